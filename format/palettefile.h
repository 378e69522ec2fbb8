// A palette as a file of its own, in the formats editors load: GIMP's
// (.gpl), JASC's (.pal: Paint Shop Pro, GrafX2, Aseprite, Pro Motion) and
// Adobe's colour table (.act). Each holds all 256 entries in their 8-bit
// colours (Colours8), so that a colour painted from it is its entry's.
//
//   .gpl  "GIMP Palette", "Name: NAME", "Columns: 16", "#", then a line
//         "R G B<tab>Index N" per entry (GIMP wants the name before the columns)
//   .pal  "JASC-PAL", "0100", "256", then a line "R G B" per entry, CRLF
//   .act  768 bytes: red, green and blue of each entry
#ifndef ZOLT_FORMAT_PALETTEFILE_H
#define ZOLT_FORMAT_PALETTEFILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "format/zoltfile.h"

enum class PaletteFile { kGimp, kJasc, kAct };

// The file's bytes; name is GIMP's name for the palette.
std::string PaletteFileBytes(PaletteFile format, const ZoltPalette& palette, const std::string& name);

// Reads a palette file of any of the three formats, told apart by content,
// into palette (each 8-bit value v as v >> 2; entries the file lacks are
// black). False when bytes is none of them.
bool ParsePaletteFile(const std::string& bytes, ZoltPalette& palette);

#endif
