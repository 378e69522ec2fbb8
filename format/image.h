// An image on its way into a ZOLT file, as every image codec (tiff/) hands it
// over: its size and palette, then its rows, in bands, as palette indices.
#ifndef ZOLT_FORMAT_IMAGE_H
#define ZOLT_FORMAT_IMAGE_H

#include <cstddef>
#include <cstdint>

#include "format/zoltfile.h"
#include "sys/fault.h"

// Rows are gathered into bands of about this size before they are handed on.
constexpr std::uint64_t kBandBytes = std::uint64_t{1} << 20U;

// Takes the pixels as they are decoded: count palette indices, the pixels
// from index first (row * width + column) on, in one run.
class PixelSink {
 public:
  PixelSink() = default;
  PixelSink(const PixelSink&) = delete;
  PixelSink& operator=(const PixelSink&) = delete;
  virtual ~PixelSink() = default;
  // False stops the conversion. With more than one thread, Put is called
  // from all of them at once, with runs in any order.
  virtual bool Put(std::uint64_t first, const std::uint8_t* pixels, std::size_t count) = 0;
  // Where pixel 0 lands in the file the sink writes: each band is placed in
  // memory at the same offset modulo kCopyAlignment as its file offset.
  virtual std::uint64_t Origin() const { return 0; }
};

// Copies the first sample of count pixels from a decoded row to one byte
// each: every step-th byte with 8 bits per sample (step 2 takes the first of
// each interleaved pair), or, with 1, 2 or 4 bits, each value unpacked from
// its byte, the first pixel in the high bits.
void UnpackSamples(std::uint8_t* dst, const std::uint8_t* src, std::size_t count, std::size_t step, unsigned bits);

// An image a codec has opened and checked: 1 to 32767 pixels each way, with
// the palette its indices take (or, with --palette, the palette file's).
class Image {
 public:
  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  virtual ~Image() = default;

  virtual std::uint32_t Width() const = 0;
  virtual std::uint32_t Height() const = 0;
  virtual const ZoltPalette& Palette() const = 0;
  // Decodes every row into sink, in bands, on up to threads threads. The
  // result is that of the first band, from the top, that fails: kReadImage,
  // kAllocate, kWriteOutput where the sink failed, kInterrupted.
  virtual Outcome Bands(PixelSink& sink, unsigned threads) = 0;
};

// Where a writer takes an image's rows from, in order: count pixels at a
// time, rows after rows.
class RowSource {
 public:
  virtual Outcome Rows(std::uint8_t* pixels, std::size_t count) = 0;

 protected:
  RowSource() = default;
  RowSource(const RowSource&) = default;
  RowSource& operator=(const RowSource&) = default;
  ~RowSource() = default;
};

// Where a codec reads an image from: a descriptor that can be read at any
// offset, and where the library's own lines go, naming the file as name.
struct ImageSource {
  int fd = -1;
  const char* name = "";
  LibraryLines* lines = nullptr;
};

#endif
