/*
 * Writes a palette as GIMP, JASC or Adobe colour-table bytes, and reads any of the three back into
 * 6-bit components. Writing goes through Colours8, so entries that share a 6-bit colour get
 * distinct 8-bit colours. Reading tells the format apart by its first line and takes anything else
 * as a raw colour table.
 */
#include "format/palettefile.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

std::string PaletteFileBytes(PaletteFile format, const ZoltPalette& palette, const std::string& name) {
  const ZoltColours8 colours = Colours8(palette);
  // The .act output is only the 768 8-bit bytes, with no count or transparent index after them.
  if (format == PaletteFile::kAct) return std::string(colours.rgb, colours.rgb + kZoltPaletteSize);
  const bool gimp = format == PaletteFile::kGimp;
  std::string text = gimp ? "GIMP Palette\nName: " + name + "\nColumns: 16\n#\n" : "JASC-PAL\r\n0100\r\n256\r\n";
  for (std::size_t i = 0; i < 256; ++i) {
    char line[48];
    const std::uint8_t* c = &colours.rgb[3 * i];
    // i is a size_t, matching %zu; the JASC format ignores it. The longest GIMP line, "255 255
    // 255\tIndex 255\n", fits easily in 48 bytes.
    std::snprintf(line, sizeof line, gimp ? "%3u %3u %3u\tIndex %zu\n" : "%u %u %u\r\n", c[0], c[1], c[2], i);
    text += line;
  }
  return text;
}

bool ParsePaletteFile(const std::string& bytes, ZoltPalette& palette) {
  palette = ZoltPalette{};
  // rfind from position 0 only matches at the start, so this is a prefix test.
  const bool gimp = bytes.rfind("GIMP Palette", 0) == 0;
  const bool jasc = bytes.rfind("JASC-PAL", 0) == 0;
  if (!gimp && !jasc) {
    // An Adobe colour table: 768 bytes, and perhaps a count and a
    // transparent index after them.
    if (bytes.size() != kZoltPaletteSize && bytes.size() != kZoltPaletteSize + 4) return false;
    // Each 8-bit byte shifted right by 2 gives its component: 255 gives 63 and 130 gives 32. The 4
    // trailing bytes, if present, are ignored.
    for (std::size_t i = 0; i < kZoltPaletteSize; ++i) palette.rgb[i] = static_cast<std::uint8_t>(bytes[i]) >> 2U;
    return true;
  }
  std::istringstream in(bytes);
  std::string line;
  std::getline(in, line);           // the format's name
  // JASC's count line is skipped, not trusted; at most 256 entries are read whatever it says.
  std::size_t skip = jasc ? 2 : 0;  // JASC's version and count
  std::size_t entry = 0;
  while (entry < 256 && std::getline(in, line)) {
    if (skip > 0) {
      --skip;
      continue;
    }
    // GIMP's header lines and comments; an entry starts with a number.
    const std::size_t start = line.find_first_not_of(" \t");
    // GIMP's "Name:", "Columns:" and "#" lines fail this test, as do blank lines.
    if (start == std::string::npos || line[start] < '0' || line[start] > '9') continue;
    const char* at = line.c_str() + start;
    for (std::size_t k = 0; k < 3; ++k) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(at, &end, 10);
      if (end == at || value > 255) return false;
      // "255 128 0" becomes 63, 32, 0.
      palette.rgb[3 * entry + k] = static_cast<std::uint8_t>(value >> 2U);
      at = end;
    }
    ++entry;
  }
  // A header with no entries fails. Entries past the last one read stay black from the reset
  // above.
  return entry > 0;
}
