/*
 * Maps decoded pixels to indices of a chosen ZOLT palette, and reads that palette from a ZOLT file
 * or from an editor's palette file. ReadPaletteFile builds a PaletteMatch. The decoder calls
 * Prepare once, then MapIndices or MapColours from any number of threads, and Conclude after the
 * last run. Each run counts into a local Tally, which Merge adds to the shared one under mutex_. A
 * table keyed by 6-bit colour gives the lowest entry with that colour and whether others share it.
 * Rules 1 and 2 are settled per source index in Prepare, and rules 3 and 4 per pixel in ByPlace.
 */
#include "format/match.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sys/input.h"
#include "format/palettefile.h"
#include "format/zoltreader.h"

namespace {
// The largest palette file of an editor's read: 256 lines of a GIMP
// palette, with long names, are far less.
constexpr std::uint64_t kLargestPaletteFile = std::uint64_t{1} << 20U;
// Pixels compared with the palette file's in one read.
constexpr std::size_t kChunk = std::size_t{1} << 16U;
}  // namespace

SourceColours GreyRamp(unsigned bits, Zero zero) {
  SourceColours source;
  source.entries = std::size_t{1} << bits;
  for (std::size_t i = 0; i < source.entries; ++i) {
    // Spreads the entries evenly over 0 to 255: 2 bits give 0, 85, 170 and 255, and with 8 bits i
    // * 255 / 255 is i. Entries past source.entries stay zero.
    const std::size_t grey = i * 255 / (source.entries - 1);
    const std::size_t level = zero == Zero::kWhite ? 255 - grey : grey;
    // Multiplying by 257 puts the 8-bit level on the 16-bit scale, so 255 becomes 65535.
    std::fill_n(&source.rgb[3 * i], 3, static_cast<std::uint16_t>(level * 257));
  }
  return source;
}

ZoltPalette PaletteOf(const SourceColours& source) {
  ZoltPalette palette{};
  for (std::size_t i = 0; i < kZoltPaletteSize; ++i) palette.rgb[i] = ZoltFromTiffComponent(source.rgb[i]);
  return palette;
}

PaletteMatch::PaletteMatch(const ZoltPalette& palette, FilePtr file, const ZoltHeader& header)
    : palette_(palette),
      colours8_(Colours8(palette)),
      file_(std::move(file)),
      header_(header),
      table_(new std::uint16_t[1U << 18U]) {
  std::fill_n(table_.get(), 1U << 18U, kNone);
  // From the top down, so that the lowest index with a colour is the one kept.
  for (std::size_t i = 256; i-- > 0;) {
    const std::uint8_t* rgb = &palette.rgb[3 * i];
    std::uint16_t& entry = table_[Key(rgb[0] & 63U, rgb[1] & 63U, rgb[2] & 63U)];
    // Walking down, each write stores i, plus kSeveral where a higher entry wrote first. If
    // entries 3 and 7 share a colour, 7 is written, then 3 | kSeveral, so the slot keeps the
    // lowest entry and marks it shared.
    entry = static_cast<std::uint16_t>(i | (entry != kNone ? kSeveral : 0U));
  }
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint8_t* rgb = &palette.rgb[3 * i];
    const std::uint16_t entry = table_[Key(rgb[0] & 63U, rgb[1] & 63U, rgb[2] & 63U)];
    // Going up lists every entry of a shared colour under its lowest one, that one first:
    // sharing_[3] becomes {3, 7}.
    if ((entry & kSeveral) != 0) sharing_[entry & 0xFFU].push_back(static_cast<std::uint8_t>(i));
  }
}

std::uint16_t PaletteMatch::Exact(std::uint16_t entry, const std::uint16_t rgb[3]) const {
  // A colour held by one entry alone needs no 8-bit check.
  if ((entry & kSeveral) == 0) return static_cast<std::uint16_t>(entry & 0xFFU);
  // Only a value on the 8-bit grid is an 8-bit colour.
  if (rgb[0] % 257 != 0 || rgb[1] % 257 != 0 || rgb[2] % 257 != 0) return kNone;
  // The first sharing entry whose Colours8 value equals the colour divided by 257 is returned,
  // which is the lowest entry that matches.
  for (const std::uint8_t i : sharing_[entry & 0xFFU]) {
    const std::uint8_t* c = &colours8_.rgb[3 * std::size_t{i}];
    if (c[0] == rgb[0] / 257 && c[1] == rgb[1] / 257 && c[2] == rgb[2] / 257) return i;
  }
  return kNone;
}

std::uint8_t PaletteMatch::ByPlace(std::uint16_t entry, std::uint32_t key, unsigned other, Tally& found) const {
  const auto lowest = static_cast<std::uint8_t>(entry & 0xFFU);
  if ((entry & kSeveral) == 0) return lowest;
  // other is 256 where the file's pixel was not read. An index below 256 is kept only where its
  // entry has the pixel's 6-bit colour, key.
  if (other < 256) {
    const std::uint8_t* rgb = &palette_.rgb[3 * std::size_t{other}];
    if (Key(rgb[0] & 63U, rgb[1] & 63U, rgb[2] & 63U) == key) return static_cast<std::uint8_t>(other);
  }
  // Rule 4, counted so that Conclude can note how many pixels it decided.
  ++found.lowest[lowest];
  return lowest;
}

void PaletteMatch::Prepare(std::uint32_t width, std::uint32_t height, const SourceColours* source) {
  width_ = width;
  // Rule 3 needs the ZOLT file itself, which a palette file of an editor's never supplies, and a
  // header of exactly this width and height.
  byPlace_ = file_ && std::uint32_t(header_.width) == width && std::uint32_t(header_.height) == height;
  // With no source, MapColours computes keys per pixel, so decided_, keys_ and source_ are left
  // untouched.
  if (source == nullptr) return;
  std::copy_n(source->rgb, kZoltPaletteSize, source_);
  for (std::size_t s = 0; s < 256; ++s) {
    const std::uint16_t* rgb = &source->rgb[3 * s];
    // Dropping the low 10 bits of a 16-bit component leaves its 6-bit value: 65535 becomes 63.
    keys_[s] = Key(rgb[0] >> 10U, rgb[1] >> 10U, rgb[2] >> 10U);
    const std::uint16_t entry = table_[keys_[s]];
    decided_[s] = kNone;
    if (entry == kNone) continue;
    // Rule 1, where the input's map holds the colour once.
    std::size_t same = 0;
    // When s is at or past entries the loop does not run, so same stays 0 and rule 1 is not tried
    // for that index.
    for (std::size_t j = 0; j < source->entries && s < source->entries; ++j) {
      same += std::equal(rgb, rgb + 3, &source->rgb[3 * j]) ? 1 : 0;
    }
    if (same == 1) decided_[s] = Exact(entry, rgb);
    // Rule 2.
    const std::uint8_t* own = &palette_.rgb[3 * s];
    // Rule 2 keeps index s itself where palette entry s has source colour s's 6-bit colour.
    if (decided_[s] == kNone && source->ownIndices && Key(own[0] & 63U, own[1] & 63U, own[2] & 63U) == keys_[s]) {
      decided_[s] = static_cast<std::uint16_t>(s);
    }
  }
}

bool PaletteMatch::Place(std::uint64_t first, std::size_t count, std::uint8_t* chunk) {
  if (!byPlace_) return false;
  // The file stores one byte per pixel right after its header, so pixel n is at kZoltHeaderSize +
  // n. A positional read needs no lock.
  if (PreadFull(fileno(file_.get()), chunk, count, kZoltHeaderSize + first) == static_cast<long long>(count)) {
    return true;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  // A short read does not stop mapping. It only drops rule 3 for this chunk, and Conclude then
  // returns kReadImage.
  readFailed_ = true;
  return false;
}

void PaletteMatch::Add(Tally& found, std::uint64_t first, const std::uint8_t* mapped, const std::uint8_t* other,
                       std::size_t count) {
  for (std::size_t k = 0; other != nullptr && k < count; ++k) {
    if (mapped[k] == other[k]) continue;
    ++found.differ;
    // Pixels are counted row after row: with width 100, pixel 250 is at x 50, y 2.
    const auto x = static_cast<std::uint32_t>((first + k) % width_);
    const auto y = static_cast<std::uint32_t>((first + k) / width_);
    found.box[0] = std::min(found.box[0], x);
    found.box[1] = std::min(found.box[1], y);
    found.box[2] = std::max(found.box[2], x);
    found.box[3] = std::max(found.box[3], y);
  }
}

void PaletteMatch::MapIndices(std::uint64_t first, std::uint8_t* pixels, std::size_t count) {
  Tally found;
  std::vector<std::uint8_t> other(byPlace_ ? std::min(count, kChunk) : 0);
  // Chunking bounds the buffer for the file's pixels: 150000 pixels go as 65536, 65536 and 18928.
  for (std::size_t start = 0; start < count; start += kChunk) {
    const std::size_t n = std::min(kChunk, count - start);
    const bool placed = Place(first + start, n, other.data());
    std::uint8_t* chunk = pixels + start;
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint8_t s = chunk[k];
      if (decided_[s] != kNone) {
        chunk[k] = static_cast<std::uint8_t>(decided_[s]);
        continue;
      }
      const std::uint16_t entry = table_[keys_[s]];
      if (entry == kNone) {
        // A missing colour leaves the index unchanged; Conclude fails the conversion for it
        // anyway.
        Missing(found, first + start + k, &source_[3 * std::size_t{s}]);
        continue;
      }
      chunk[k] = ByPlace(entry, keys_[s], placed ? other[k] : 256U, found);
    }
    Add(found, first + start, chunk, placed ? other.data() : nullptr, n);
  }
  // Taking the lock once per call, not once per pixel.
  Merge(found);
}

void PaletteMatch::MapColours(std::uint64_t first, const std::uint8_t* const planes[3], std::size_t planeCount,
                              std::size_t step, unsigned bits, std::size_t count, std::uint8_t* dst) {
  // Sample s of pixel k on the 16-bit scale: 8-bit samples times 257,
  // 16-bit ones as they are (in the host's order, as libtiff decodes them).
  const auto sample = [&](std::size_t k, unsigned s) -> std::uint16_t {
    // With several planes, sample s sits in plane s at k * step. Interleaved, it sits at k * step
    // + s: for 8-bit RGBA (step 4), green of pixel 2 is byte 9.
    const std::uint8_t* plane = planeCount > 1 ? planes[s] : planes[0];
    const std::size_t at = planeCount > 1 ? k * step : k * step + s;
    if (bits == 8) return static_cast<std::uint16_t>(plane[at] * 257U);
    std::uint16_t value = 0;
    // A 16-bit sample at position at starts at byte 2 * at, and memcpy reads it without needing
    // alignment.
    std::memcpy(&value, plane + 2 * at, 2);
    return value;
  };
  Tally found;
  std::vector<std::uint8_t> other(byPlace_ ? std::min(count, kChunk) : 0);
  for (std::size_t start = 0; start < count; start += kChunk) {
    const std::size_t n = std::min(kChunk, count - start);
    const bool placed = Place(first + start, n, other.data());
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint16_t rgb[3] = {sample(start + k, 0), sample(start + k, 1), sample(start + k, 2)};
      const std::uint32_t key = Key(rgb[0] >> 10U, rgb[1] >> 10U, rgb[2] >> 10U);
      const std::uint16_t entry = table_[key];
      if (entry == kNone) {
        Missing(found, first + start + k, rgb);
        // 0 only fills the place, because kNotInPalette ends the conversion.
        dst[start + k] = 0;
        continue;
      }
      // Rule 1 is tried per pixel here because there is no source map to settle it in Prepare, and
      // rule 2 has no indices to use.
      const std::uint16_t exact = Exact(entry, rgb);
      dst[start + k] =
          exact != kNone ? static_cast<std::uint8_t>(exact) : ByPlace(entry, key, placed ? other[k] : 256U, found);
    }
    Add(found, first + start, dst + start, placed ? other.data() : nullptr, n);
  }
  Merge(found);
}

void PaletteMatch::Missing(Tally& found, std::uint64_t pixel, const std::uint16_t rgb[3]) {
  // Counts every missing pixel, but keeps the place and colour of only the first one this tally
  // saw.
  if (found.missing++ > 0) return;
  found.firstMissing = pixel;
  for (std::size_t c = 0; c < 3; ++c) {
    found.colour8[c] = static_cast<std::uint8_t>(rgb[c] >> 8U);
    found.colour6[c] = static_cast<std::uint8_t>(rgb[c] >> 10U);
  }
}

void PaletteMatch::Merge(const Tally& found) {
  const std::lock_guard<std::mutex> lock(mutex_);
  found_.missing += found.missing;
  // Runs merge in any order, so the least index across all tallies is kept, not the first one
  // merged.
  if (found.firstMissing < found_.firstMissing) {
    found_.firstMissing = found.firstMissing;
    std::copy_n(found.colour8, 3, found_.colour8);
    std::copy_n(found.colour6, 3, found_.colour6);
  }
  for (std::size_t i = 0; i < 256; ++i) found_.lowest[i] += found.lowest[i];
  found_.differ += found.differ;
  for (std::size_t k = 0; k < 4; ++k) {
    // A tally with no differing pixel still holds {~0, ~0, 0, 0}, which changes neither the minima
    // nor the maxima.
    found_.box[k] = k < 2 ? std::min(found_.box[k], found.box[k]) : std::max(found_.box[k], found.box[k]);
  }
}

bool PaletteMatch::Result(Tally& found) {
  const std::lock_guard<std::mutex> lock(mutex_);
  found = found_;
  return !readFailed_;
}

unsigned PaletteMatch::Nearest(const std::uint8_t colour[3]) const {
  unsigned best = 0;
  int bestDistance = 1 << 30;
  for (unsigned i = 0; i < 256; ++i) {
    int distance = 0;
    for (unsigned k = 0; k < 3; ++k) {
      const int d = (palette_.rgb[3 * i + k] & 63) - colour[k];
      distance += d * d;
    }
    // Strict less-than keeps the lowest index among equal distances. The starting value is above
    // the largest possible distance, 3 * 63 * 63.
    if (distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

namespace {
// Packs the components as 0xRRGGBB: 255, 128, 0 gives 0xFF8000.
std::int64_t Packed(const std::uint8_t* rgb) { return std::int64_t{rgb[0]} << 16 | rgb[1] << 8 | rgb[2]; }
std::int64_t Packed6(const std::uint8_t* rgb) {
  return std::int64_t{rgb[0] & 63} << 16 | (rgb[1] & 63) << 8 | (rgb[2] & 63);
}
}  // namespace

Outcome PaletteMatch::Conclude(Notes& notes) {
  const auto found = std::make_unique<Tally>();
  if (!Result(*found)) return Fault(Failure::kReadImage, Said(Subject::kPalette, What::kPixelsUnread));
  if (found->missing > 0) {
    const unsigned nearest = Nearest(found->colour6);
    return Fault(
        Failure::kNotInPalette,
        Said(Subject::kInput, What::kMissingColours,
             {std::int64_t(found->missing), std::int64_t(found->firstMissing % width_),
              std::int64_t(found->firstMissing / width_), Packed(found->colour8), Packed(found->colour6), nearest,
              Packed(&colours8_.rgb[3 * std::size_t{nearest}]), Packed6(&palette_.rgb[3 * std::size_t{nearest}])}));
  }
  for (unsigned lowest = 0; lowest < 256; ++lowest) {
    if (found->lowest[lowest] == 0) continue;
    std::string entries;
    // Lists every entry that shares the colour, so entries 3 and 7 read as "3, 7".
    for (const std::uint8_t i : sharing_[lowest]) entries += (entries.empty() ? "" : ", ") + std::to_string(i);
    notes.push_back(Said(Subject::kInput, What::kTookLowest, {std::int64_t(found->lowest[lowest]), lowest}, entries));
  }
  // Differences are counted only where rule 3 applied.
  if (byPlace_ && found->differ > 0) {
    notes.push_back(Said(Subject::kInput, What::kPixelsDiffer,
                         {std::int64_t(found->differ), found->box[0], found->box[1], found->box[2], found->box[3]}));
  }
  return {};
}

Outcome ReadPaletteFile(const char* path, const char* inputPath, const FileId& input,
                        std::unique_ptr<PaletteMatch>& match) {
  const bool standard = std::strcmp(path, "-") == 0;
  // Both paths "-" would read the same standard input.
  if (standard && std::strcmp(inputPath, "-") == 0) return Failure::kPaletteIsInput;
  // Cleared so that the errno read on failure comes from the calls that follow.
  errno = 0;
  // Seekable, so that its pixels can be read again beside the image's (a
  // pipe is copied into a spool file first).
  UniqueFd fd = OpenSeekableInput(path);
  FileId id;
  if (!fd || IsFolderFd(fd.Get()) || !IdentifyFile(fd.Get(), id)) {
    const int error = errno;
    return Fault(Failure::kOpenZolt, SystemSaid(Subject::kPalette, What::kCannotOpen, error,
                                                ClassifyOpenError(error, path, Opening::kInput)));
  }
  // Compares file identity rather than paths, so another name for the input is caught; a zero
  // inode skips the check.
  if (!standard && id.inode != 0 && id == input) return Failure::kPaletteIsInput;
  // A palette file of an editor's, told apart by content: it has no pixels.
  std::uint8_t head[4] = {};
  // Four bytes decide the kind: anything that starts as ZOLT is read as ZOLT, whatever its name.
  const long long got = PreadFull(fd.Get(), head, sizeof head, 0);
  std::uint64_t size = 0;
  if (got >= 0 && !StartsAsZolt(head, static_cast<std::size_t>(got)) && RegularFileSize(fd.Get(), size) &&
      size <= kLargestPaletteFile) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    ZoltPalette palette{};
    if (PreadFull(fd.Get(), &bytes[0], bytes.size(), 0) == static_cast<long long>(size) &&
        ParsePaletteFile(bytes, palette)) {
      match = std::make_unique<PaletteMatch>(palette, nullptr, ZoltHeader{});
      return {};
    }
  }
  FilePtr file = StreamOf(fd);
  if (!file) return Failure::kAllocate;
  ZoltReader reader(file.get());
  ZoltHeader header{};
  ZoltPalette palette{};
  Outcome fault = reader.Header(header);
  // The palette follows the pixels, so ZoltPixelCount(header) bytes of rows are skipped first.
  if (!fault) fault = reader.SkipRows(ZoltPixelCount(header));
  if (!fault) fault = reader.Palette(palette);
  if (fault) {
    // Every line names the palette file, as the input is named elsewhere.
    fault->detail.subject = Subject::kPalette;
    return fault;
  }
  match = std::make_unique<PaletteMatch>(palette, std::move(file), header);
  return {};
}
