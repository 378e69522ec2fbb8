#ifndef ZOLT_FORMAT_MATCH_H
#define ZOLT_FORMAT_MATCH_H

// The stage of zoltenc --palette, after decoding: every pixel's colour
// becomes the index of the entry of a given ZOLT file's palette that has it.
// Entries may share a 6-bit colour (a game's two blacks, a cycling band);
// each pixel takes, in this order:
//   1. the entry whose 8-bit colour (Colours8) the pixel has exactly: an
//      editor that kept the colour gives back the entry. An indexed input
//      whose own map holds that colour at several indices learns nothing
//      from it;
//   2. an indexed input's own index, where that entry has the pixel's 6-bit
//      colour;
//   3. where the image has the palette file's size, the index of the file's
//      pixel at the same place, where that entry has the pixel's 6-bit colour;
//   4. the lowest entry of the colour, counted for a note.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sys/files.h"
#include "sys/fault.h"
#include "sys/resources.h"
#include "format/zoltfile.h"

// What an image of indices shows for each index, on the 16-bit scale (an
// 8-bit value v as v * 257): a colour map, or the grey levels.
struct SourceColours {
  std::uint16_t rgb[kZoltPaletteSize] = {};
  std::size_t entries = 256;  // how many of them the map holds
  bool ownIndices = false;    // the indices are entries of a palette (rule 2)
};

// The grey levels of samples of bits bits, spread over 0 to 255 (the
// identity for 8 bits), 0 black or white.
enum class Zero { kBlack, kWhite };
SourceColours GreyRamp(unsigned bits, Zero zero);
// The ZOLT palette that shows source: each component shifted right by 10.
ZoltPalette PaletteOf(const SourceColours& source);

class PaletteMatch {
 private:
  // What the match counts: pixels with no entry of their colour (the first of
  // them, its colour in 8 and 6 bits); how many pixels rule 4 gave each
  // lowest entry of several; and, where the palette file has the image's
  // size, the pixels whose index differs from the file's, within a box.
  struct Tally {
    std::uint64_t missing = 0;
    std::uint64_t firstMissing = ~std::uint64_t{0};
    std::uint8_t colour8[3] = {};
    std::uint8_t colour6[3] = {};
    std::uint64_t lowest[256] = {};
    std::uint64_t differ = 0;
    std::uint32_t box[4] = {~0U, ~0U, 0, 0};  // left, top, right, bottom
  };

 public:
  // The palette of the ZOLT file open as file, whose pixels, of the size
  // header gives, rule 3 reads from it where the image has that size. Builds
  // the map from every 6-bit colour to the lowest entry with it (2^18
  // entries, 512 KiB). Throws std::bad_alloc when there is no memory for it.
  PaletteMatch(const ZoltPalette& palette, FilePtr file, const ZoltHeader& header);

  const ZoltPalette& Palette() const { return palette_; }

  // Readies the match for an image of width x height pixels: of indices
  // whose colours are source's, or, with source null, of red, green and blue
  // samples (MapColours).
  void Prepare(std::uint32_t width, std::uint32_t height, const SourceColours* source);
  // Replaces count indices, of pixels first to first + count - 1, by theirs.
  // Safe from several threads at once.
  void MapIndices(std::uint64_t first, std::uint8_t* pixels, std::size_t count);
  // Writes to dst the index of each of count pixels, of pixels first on,
  // whose red, green and blue are samples 0, 1 and 2 of step samples of bits
  // (8 or 16) bits each at planes[0], or with three planes, the first sample
  // of each. Safe from several threads at once.
  void MapColours(std::uint64_t first, const std::uint8_t* const planes[3], std::size_t planeCount, std::size_t step,
                  unsigned bits, std::size_t count, std::uint8_t* dst);

  // What the match found, once every pixel is mapped: kNotInPalette for
  // colours that no entry has (the first of them, and the nearest entry),
  // kReadImage where the palette file's pixels could not be read again; notes
  // of the pixels rule 4 decided, and of those that differ from the file's.
  Outcome Conclude(Notes& notes);

 private:
  static constexpr std::uint16_t kSeveral = 0x100;
  static constexpr std::uint16_t kNone = 0xFFFF;
  static std::uint32_t Key(unsigned r, unsigned g, unsigned b) { return (r << 12U) | (g << 6U) | b; }
  // The entry rule 1 gives a colour of 16-bit components, or kNone.
  std::uint16_t Exact(std::uint16_t entry, const std::uint16_t rgb[3]) const;
  // Rules 3 and 4 for a pixel whose colour entry (table_'s) has, where the
  // file's pixel at its place is given (other < 256).
  std::uint8_t ByPlace(std::uint16_t entry, std::uint32_t key, unsigned other, Tally& found) const;
  // Reads the palette file's pixels first to first + count - 1 into chunk,
  // where rule 3 applies; false when it does not, or they cannot be read.
  bool Place(std::uint64_t first, std::size_t count, std::uint8_t* chunk);
  // Counts where count mapped indices differ from the file's (other).
  void Add(Tally& found, std::uint64_t first, const std::uint8_t* mapped, const std::uint8_t* other, std::size_t count);
  // Adds what one call found.
  void Merge(const Tally& found);
  // Counts a pixel no entry has, and keeps the first one's place and colour.
  static void Missing(Tally& found, std::uint64_t pixel, const std::uint16_t rgb[3]);
  // What was found; false where the palette file's pixels could not be read.
  bool Result(Tally& found);
  // The entry nearest a 6-bit colour: the lowest index at the least distance.
  unsigned Nearest(const std::uint8_t colour[3]) const;

  ZoltPalette palette_;
  ZoltColours8 colours8_;
  FilePtr file_;
  ZoltHeader header_;
  std::unique_ptr<std::uint16_t[]> table_;  // by Key: lowest entry | kSeveral, or kNone
  std::vector<std::uint8_t> sharing_[256];  // by lowest entry of several: all of them
  std::uint32_t width_ = 0;
  bool byPlace_ = false;             // rule 3 applies
  std::uint16_t decided_[256] = {};  // by source index: rule 1 or 2's entry, or kNone
  std::uint32_t keys_[256] = {};     // by source index: its 6-bit colour
  std::uint16_t source_[kZoltPaletteSize] = {};
  std::mutex mutex_;
  Tally found_;              // under mutex_
  bool readFailed_ = false;  // under mutex_
};

// Reads the palette of the whole ZOLT file at path ("-": standard input), or
// of a palette file (.gpl, .pal, .act, told apart by content), which must
// not be the input being converted (inputPath, input), into match.
Outcome ReadPaletteFile(const char* path, const char* inputPath, const FileId& input,
                        std::unique_ptr<PaletteMatch>& match);

#endif
