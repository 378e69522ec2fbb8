// The TIFF codec as the programs use it: a TIFF image opened as an Image,
// and a ZOLT file's image written as a TIFF file.
#ifndef ZOLT_TIFF_CODEC_H
#define ZOLT_TIFF_CODEC_H

#include <memory>

#include "format/image.h"
#include "format/match.h"
#include "format/zoltreader.h"

// Opens the image of the TIFF file at source (see InspectTiff) into image.
// Fails with kOpenTiff where libtiff takes no TIFF file there, saying what
// the file is instead. With match, the image's indices are mapped to
// match's palette as they are decoded.
Outcome OpenTiffImage(const ImageSource& source, PaletteMatch* match, Notes& notes, std::unique_ptr<Image>& image);

// Writes the image whose header has been read from reader, and then its rows
// and palette, as a paletted 8-bit TIFF (see WriteData) to out, opened
// kSeekable with nothing written yet, little-endian whatever the host's
// order. libtiff's lines go to lines, naming the file as name.
class OutputFile;
Outcome WriteTiffImage(OutputFile& out, const char* name, LibraryLines* lines, const ZoltHeader& header,
                       ZoltReader& reader);

#endif
