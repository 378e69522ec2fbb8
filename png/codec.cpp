#include "png/codec.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "sys/files.h"
#include "sys/output.h"
#include "sys/process.h"

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// The largest chunk other than image data that libspng keeps in memory, and
// all of them together: text and the like, which nothing here reads.
constexpr std::size_t kChunkLimit = std::size_t{1} << 24U;
constexpr std::size_t kCacheLimit = std::size_t{1} << 24U;
// 300 pixels per inch, in pixels per metre, as pHYs gives it.
constexpr std::uint32_t kPixelsPerMetre = 11811;

struct FreeBytes {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngPtr = std::unique_ptr<spng_ctx, SpngFree>;

enum ColourType : std::uint8_t { kGrey = 0, kRgb = 2, kIndexed = 3, kGreyAlpha = 4, kRgba = 6 };

// libspng reads the file through this, at positions of its own.
struct ReadState {
  int fd;
  std::uint64_t at = 0;
};

int ReadPng(spng_ctx* /*ctx*/, void* user, void* dst, std::size_t length) {
  auto& state = *static_cast<ReadState*>(user);
  const long long n = PreadFull(state.fd, dst, length, state.at);
  if (n < 0) return SPNG_IO_ERROR;
  state.at += static_cast<std::uint64_t>(n);
  return static_cast<std::size_t>(n) == length ? 0 : SPNG_IO_EOF;
}

Fault Damaged(int error) {
  return Fault(Failure::kReadImage, Said(Subject::kInput, What::kLibrarySaid, {}, spng_strerror(error)));
}

class PngImage : public Image {
 public:
  PngImage(const ImageSource& source, PaletteMatch* match) : read_{source.fd}, match_(match) {}

  Outcome Open(Notes& notes) {
    ctx_.reset(spng_ctx_new(0));
    if (!ctx_) return Failure::kAllocate;
    spng_set_image_limits(ctx_.get(), 0x7FFFFFFF, 0x7FFFFFFF);  // the sizes are refused below, with what they are
    spng_set_chunk_limits(ctx_.get(), kChunkLimit, kCacheLimit);
    spng_set_png_stream(ctx_.get(), ReadPng, &read_);
    if (const int error = spng_get_ihdr(ctx_.get(), &ihdr_)) return Damaged(error);
    const unsigned bits = ihdr_.bit_depth;
    const bool packed = bits <= 8 && (ihdr_.color_type == kGrey || ihdr_.color_type == kIndexed);
    colour_ = match_ != nullptr && (ihdr_.color_type == kRgb || ihdr_.color_type == kRgba);
    samples_ = ihdr_.color_type == kRgb ? 3 : ihdr_.color_type == kRgba ? 4 : ihdr_.color_type == kGreyAlpha ? 2 : 1;
    if (!packed && !colour_ && !(ihdr_.color_type == kGreyAlpha && bits == 8)) {
      // As the TIFF image of the same samples would be refused.
      const std::int64_t kind = ihdr_.color_type == kIndexed ? 3 : samples_ >= 3 ? 2 : 1;
      return Fault(Failure::kUnsupported,
                   Said(Subject::kInput, What::kImageRefused, {samples_, bits, kind, ihdr_.width, ihdr_.height, 0}));
    }
    if (ihdr_.width < 1 || ihdr_.width > kZoltMaxSide || ihdr_.height < 1 || ihdr_.height > kZoltMaxSide) {
      return Fault(Failure::kTooLarge,
                   Said(Subject::kInput, What::kImageRefused, {samples_, bits, 1, ihdr_.width, ihdr_.height, 0}),
                   ihdr_.width, ihdr_.height);
    }
    SourceColours source;
    if (ihdr_.color_type == kIndexed) {
      spng_plte plte{};
      if (const int error = spng_get_plte(ctx_.get(), &plte)) return Damaged(error);
      source.entries = plte.n_entries;
      source.ownIndices = true;
      for (std::size_t i = 0; i < plte.n_entries && i < 256; ++i) {
        source.rgb[3 * i] = static_cast<std::uint16_t>(plte.entries[i].red * 257U);
        source.rgb[3 * i + 1] = static_cast<std::uint16_t>(plte.entries[i].green * 257U);
        source.rgb[3 * i + 2] = static_cast<std::uint16_t>(plte.entries[i].blue * 257U);
      }
      if (match_ == nullptr && plte.n_entries < 256) {
        notes.push_back(Said(Subject::kInput, What::kShortColourMap, {plte.n_entries}));
      }
    } else if (!colour_) {
      source = GreyRamp(ihdr_.color_type == kGreyAlpha ? 8 : bits, Zero::kBlack);
    }
    if (samples_ == 2 || samples_ == 4) {
      notes.push_back(Said(Subject::kInput, What::kSampleDropped, {samples_ == 4 ? 3 : 1, 1}));
    }
    spng_trns trns{};
    if (spng_get_trns(ctx_.get(), &trns) == 0) notes.push_back(Said(Subject::kInput, What::kTransparencyIgnored));
    if (match_ != nullptr) {
      match_->Prepare(ihdr_.width, ihdr_.height, colour_ ? nullptr : &source);
      palette_ = match_->Palette();
    } else {
      palette_ = PaletteOf(source);
    }
    if (const int error = spng_decode_image(ctx_.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE)) {
      return Damaged(error);
    }
    return {};
  }

  std::uint32_t Width() const override { return ihdr_.width; }
  std::uint32_t Height() const override { return ihdr_.height; }
  const ZoltPalette& Palette() const override { return palette_; }

  // Rows in order, on this thread: libspng decodes one stream.
  Outcome Bands(PixelSink& sink, unsigned /*threads*/) override {
    const std::size_t width = ihdr_.width;
    const std::size_t rowBytes = (width * samples_ * ihdr_.bit_depth + 7) / 8;
    const auto bandRows = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kBandBytes / width, 1, ihdr_.height));
    const bool interlaced = ihdr_.interlace_method != SPNG_INTERLACE_NONE;
    std::unique_ptr<std::uint8_t[]> band(new (std::nothrow) std::uint8_t[width * bandRows + kCopyAlignment]);
    // An interlaced image comes in passes over the whole of it; any other,
    // a row at a time. Zeroed: libspng ORs each pass's samples of fewer than
    // 8 bits into the bytes they share. calloc's fresh pages are zero without
    // being written, so a short file that declares a large image costs no
    // more than the rows it has.
    // Whole, an interlaced image may take at most what the largest image of
    // 8-bit indices takes (1 GiB); one of colours beyond that is refused as
    // memory that cannot be had.
    const std::uint64_t whole = std::uint64_t{rowBytes} * ihdr_.height;
    if (interlaced && whole > std::uint64_t{kZoltMaxSide} * kZoltMaxSide) return Failure::kAllocate;
    const std::unique_ptr<std::uint8_t[], FreeBytes> rows(
        static_cast<std::uint8_t*>(std::calloc(interlaced ? static_cast<std::size_t>(whole) : rowBytes, 1)));
    if (!band || !rows) return Failure::kAllocate;
    if (interlaced) {
      for (;;) {
        spng_row_info info{};
        const int where = spng_get_row_info(ctx_.get(), &info);
        // An image of one row has no seventh pass: libspng's last row then
        // succeeds, and the end of the image comes here instead.
        if (where == SPNG_EOI) break;
        if (where != 0) return Damaged(where);
        const int status = spng_decode_row(ctx_.get(), rows.get() + rowBytes * info.row_num, rowBytes);
        if (status == SPNG_EOI) break;
        if (status != 0) return Damaged(status);
      }
    }
    for (std::uint32_t top = 0; top < ihdr_.height; top += bandRows) {
      if (Interrupted() != 0) return Failure::kInterrupted;
      const std::uint32_t count = std::min(bandRows, ihdr_.height - top);
      const std::uint64_t first = std::uint64_t{top} * width;
      std::uint8_t* dst = AlignedFor(band.get(), sink.Origin() + first);
      for (std::uint32_t r = 0; r < count; ++r) {
        const std::uint8_t* row = rows.get() + (interlaced ? rowBytes * (top + r) : 0);
        if (!interlaced) {
          const int status = spng_decode_row(ctx_.get(), rows.get(), rowBytes);
          if (status != 0 && !(status == SPNG_EOI && top + r + 1 == ihdr_.height)) return Damaged(status);
        }
        std::uint8_t* out = dst + width * r;
        if (colour_) {
          const std::uint8_t* planes[3] = {row, nullptr, nullptr};
          match_->MapColours(first + width * r, planes, 1, samples_, ihdr_.bit_depth, width, out);
        } else {
          UnpackSamples(out, row, width, samples_, ihdr_.bit_depth);
        }
      }
      if (match_ != nullptr && !colour_) match_->MapIndices(first, dst, width * count);
      if (!sink.Put(first, dst, width * count)) return Failure::kWriteOutput;
    }
    return {};
  }

 private:
  ReadState read_;
  PaletteMatch* match_;
  SpngPtr ctx_;
  spng_ihdr ihdr_{};
  unsigned samples_ = 1;
  bool colour_ = false;
  ZoltPalette palette_{};
};

// libspng writes the file through this, in order from its start.
struct WriteState {
  OutputFile& out;
  std::uint64_t at = 0;
};

int WritePng(spng_ctx* /*ctx*/, void* user, void* src, std::size_t length) {
  auto& state = *static_cast<WriteState*>(user);
  if (!state.out.WriteAt(state.at, src, length)) return SPNG_IO_ERROR;
  state.at += length;
  return 0;
}

// zlib's Z_RLE strategy: matches of the byte before only, coded as runs.
constexpr int kZlibRuns = 3;

// Whether the palette's colours rise steadily with the index, or fall, as a
// grey ramp's do (the palette of every greyscale input): the indices are then
// levels of one scale, which PNG's row filters predict as they predict grey
// samples. The 6-bit colours decide; the low bits that Colours8 adds to tell
// shared colours apart do not.
bool IsRamp(const ZoltPalette& palette) {
  bool rises = true;
  bool falls = true;
  for (std::size_t i = 3; i < kZoltPaletteSize; ++i) {
    const unsigned before = palette.rgb[i - 3] & 63U;
    const unsigned here = palette.rgb[i] & 63U;
    rises = rises && here >= before;
    falls = falls && here <= before;
  }
  for (std::size_t c = 0; c < 3; ++c) {
    if ((palette.rgb[c] & 63U) != (palette.rgb[kZoltPaletteSize - 3 + c] & 63U)) return rises || falls;
  }
  return false;  // one colour throughout
}

}  // namespace

bool StartsAsPng(const std::uint8_t* bytes, std::size_t count) {
  return count >= sizeof kSignature && std::memcmp(bytes, kSignature, sizeof kSignature) == 0;
}

Outcome OpenPngImage(const ImageSource& source, PaletteMatch* match, Notes& notes, std::unique_ptr<Image>& image) {
  auto png = std::make_unique<PngImage>(source, match);
  if (Outcome fault = png->Open(notes)) return fault;
  image = std::move(png);
  return {};
}

Outcome WritePngImage(OutputFile& out, const ZoltHeader& header, const ZoltPalette& palette, RowSource& rows) {
  const SpngPtr ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Failure::kAllocate;
  WriteState state{out};
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(header.width);
  ihdr.height = static_cast<std::uint32_t>(header.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = kIndexed;
  const ZoltColours8 colours = Colours8(palette);
  spng_plte plte{};
  plte.n_entries = 256;
  for (std::size_t i = 0; i < 256; ++i) {
    plte.entries[i].red = colours.rgb[3 * i];
    plte.entries[i].green = colours.rgb[3 * i + 1];
    plte.entries[i].blue = colours.rgb[3 * i + 2];
  }
  spng_phys phys{kPixelsPerMetre, kPixelsPerMetre, 1};
  // Indices into an unordered palette are best left unfiltered, as libspng
  // leaves them, at zlib's default level. Those of a ramp are filtered as
  // grey samples are (each row by the filter of the smallest sum of
  // differences, as libpng and ImageMagick do for grey), and the filtered
  // rows coded as runs, which keeps what the filters gained at a fraction of
  // the default's time: on the benchmark's 8192 x 8192 image, 1.5 s of CPU
  // and 21.8 MB, against 13.7 s and 23.6 MB at zlib's default, and 3.0 s and
  // 33.6 MB unfiltered.
  const bool ramp = IsRamp(palette);
  if (spng_set_png_stream(ctx.get(), WritePng, &state) != 0 || spng_set_ihdr(ctx.get(), &ihdr) != 0 ||
      spng_set_plte(ctx.get(), &plte) != 0 || spng_set_phys(ctx.get(), &phys) != 0 ||
      (ramp && (spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL) != 0 ||
                spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_STRATEGY, kZlibRuns) != 0)) ||
      spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0) {
    return Failure::kWriteOutput;
  }
  // The rows come a band at a time.
  const std::size_t width = ihdr.width;
  const auto bandRows = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(kBandBytes / width, 1, ihdr.height));
  std::vector<std::uint8_t> band(width * bandRows);
  for (std::uint32_t top = 0; top < ihdr.height; top += bandRows) {
    if (Interrupted() != 0) return Failure::kInterrupted;
    const std::uint32_t count = std::min(bandRows, ihdr.height - top);
    if (Outcome fault = rows.Rows(band.data(), width * count)) return fault;
    for (std::uint32_t r = 0; r < count; ++r) {
      const int status = spng_encode_row(ctx.get(), band.data() + width * r, width);
      if (status != 0 && !(status == SPNG_EOI && top + r + 1 == ihdr.height)) return Failure::kWriteOutput;
    }
  }
  return {};
}
