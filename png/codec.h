// The PNG codec, over libspng: a PNG image opened as an Image, and a ZOLT
// file's image written as an indexed PNG file.
#ifndef ZOLT_PNG_CODEC_H
#define ZOLT_PNG_CODEC_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "format/image.h"
#include "format/match.h"
#include "format/zoltfile.h"
#include "format/zoltreader.h"

// Whether the first count bytes of a file are the PNG signature.
bool StartsAsPng(const std::uint8_t* bytes, std::size_t count);

// Opens the PNG image at source into image, checked as a TIFF image is:
// indexed of 1, 2, 4 or 8 bits (each index kept, each PLTE value v as v >> 2,
// a short PLTE padded with black, with a note), greyscale of 1, 2, 4 or 8
// bits (the grey ramp), grey and alpha of 8 bits (the alpha dropped, with a
// note); with match, RGB and RGBA of 8 or 16 bits too, and every image's
// indices mapped to match's palette as they are decoded. tRNS is ignored,
// with a note. Rows are decoded as they are placed, a band at a time; an
// interlaced image is decoded whole first, which takes its decoded size in
// memory (width x height bytes for 8-bit indices). A file that libspng
// refuses fails with kReadImage and libspng's reason.
Outcome OpenPngImage(const ImageSource& source, PaletteMatch* match, Notes& notes, std::unique_ptr<Image>& image);

// Writes the ZOLT image of header, whose rows rows gives next and whose
// palette is palette, to out as an 8-bit indexed PNG: a PLTE of all 256
// entries in their 8-bit colours (Colours8), no tRNS, pHYs at 300 pixels per
// inch, the indices as they are. out is written in order, from its start.
class OutputFile;
Outcome WritePngImage(OutputFile& out, const ZoltHeader& header, const ZoltPalette& palette, RowSource& rows);

#endif
