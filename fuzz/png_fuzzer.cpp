// Arbitrary bytes as a PNG file, through zoltenc's PNG reader: alone, and
// onto a palette (--palette, which takes RGB too). An accepted image fits a
// ZOLT header, every band lies inside it, and a finished read put every pixel
// exactly once.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include "format/match.h"
#include "memtiff.h"
#include "png/codec.h"

namespace {

// As for TIFF: a few bytes can describe a large image, legitimately; the
// bands stop past this many pixels, to keep each input quick.
constexpr std::uint64_t kPixelBudget = std::uint64_t{1} << 24U;

// An interlaced image is decoded whole before its first band: one of more
// pixels than this is left at its header, which the reader has checked.
constexpr std::uint64_t kInterlacedPixels = std::uint64_t{1} << 22U;

void Check(int fd, bool interlaced, PaletteMatch* match) {
  Notes notes;
  std::unique_ptr<Image> image;
  if (OpenPngImage(ImageSource{fd, "fuzz", nullptr}, match, notes, image)) return;
  const std::uint32_t width = image->Width();
  const std::uint32_t height = image->Height();
  if (width < 1 || height < 1 || width > std::uint32_t{kZoltMaxSide} || height > std::uint32_t{kZoltMaxSide}) {
    Fail("accepted an image of a size it cannot hold");
  }
  const std::uint64_t count = std::uint64_t{width} * height;
  if (interlaced && count > kInterlacedPixels) return;
  CountingSink sink(count, kPixelBudget);
  const Outcome fault = image->Bands(sink, 1);
  if (sink.outside) Fail("a band outside the image");
  if (!fault && sink.written != count) Fail("pixels missing or written twice");
  if (!fault && match != nullptr) (void)match->Conclude(notes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes sit in a regular (memory-backed) file, as zoltenc's input does.
  const int fd = memfd_create("png", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) Fail("memfd");
  // The interlace method, where IHDR stands first, as it must.
  const bool interlaced = size > 28 && data[28] != 0;
  Check(fd, interlaced, nullptr);
  // A palette of greys and of colours spread over the cube, some shared.
  ZoltPalette palette{};
  for (unsigned i = 0; i < 256; ++i) {
    palette.rgb[3 * i] = static_cast<std::uint8_t>(i < 64 ? i : i * 7 % 64);
    palette.rgb[3 * i + 1] = static_cast<std::uint8_t>(i < 64 ? i : i * 13 % 64);
    palette.rgb[3 * i + 2] = static_cast<std::uint8_t>(i < 64 ? i : i * 29 % 64);
  }
  PaletteMatch match(palette, nullptr, ZoltHeader{});
  Check(fd, interlaced, &match);
  close(fd);
  return 0;
}
