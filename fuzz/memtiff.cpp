/*
 * Backs libtiff's client I/O with a MemFile, so fuzz targets can read and write TIFFs in memory,
 * and checks what ReadData makes of a TIFF. Read, Write and Seek share the MemFile's position.
 * Seeking past the end is allowed: reads there return nothing, and a write zero-fills the gap.
 * VectorSink and CountingSink take decoded pieces, possibly from several threads, and flag any
 * piece that falls outside the image. CheckTiffRead passes a CountingSink to ReadData and aborts
 * through Fail when the result breaks the rules.
 */
#include "memtiff.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Writes go no further than this, so that a wild offset cannot exhaust memory.
constexpr std::uint64_t kMaxSize = 1ULL << 30;

// The handle is the MemFile given to TIFFClientOpen.
MemFile& File(thandle_t handle) { return *static_cast<MemFile*>(handle); }

tmsize_t Read(thandle_t handle, void* buffer, tmsize_t size) {
  MemFile& f = File(handle);
  if (size < 0) return -1;
  // A position at or past the end yields 0 bytes rather than an error.
  const std::uint64_t avail = f.pos < f.bytes.size() ? f.bytes.size() - f.pos : 0;
  const std::size_t n = std::min<std::uint64_t>(avail, static_cast<std::uint64_t>(size));
  if (n > 0) std::memcpy(buffer, f.bytes.data() + f.pos, n);
  f.pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t Write(thandle_t handle, void* buffer, tmsize_t size) {
  MemFile& f = File(handle);
  // Checking size against kMaxSize - pos only after pos <= kMaxSize keeps pos + size from
  // overflowing.
  if (size < 0 || f.pos > kMaxSize || static_cast<std::uint64_t>(size) > kMaxSize - f.pos) return -1;
  const std::uint64_t end = f.pos + static_cast<std::uint64_t>(size);
  if (end > f.bytes.size()) f.bytes.resize(end);
  if (size > 0) std::memcpy(f.bytes.data() + f.pos, buffer, static_cast<std::size_t>(size));
  f.pos = end;
  return size;
}

toff_t Seek(thandle_t handle, toff_t offset, int whence) {
  MemFile& f = File(handle);
  const std::uint64_t base = whence == SEEK_CUR ? f.pos : whence == SEEK_END ? f.bytes.size() : 0;
  // An unknown whence fails and leaves the position unchanged.
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return static_cast<toff_t>(-1);
  // libtiff passes negative offsets as their two's complement.
  f.pos = base + offset;
  return f.pos;
}

int Close(thandle_t /*handle*/) { return 0; }
toff_t Size(thandle_t handle) { return File(handle).bytes.size(); }
// Returning 0 reports that no mapping was made, so libtiff reads through Read.
int Map(thandle_t /*handle*/, void** /*base*/, toff_t* /*size*/) { return 0; }
void Unmap(thandle_t /*handle*/, void* /*base*/, toff_t /*size*/) {}
}  // namespace

TIFF* OpenMemTiff(MemFile& file, const char* mode) {
  return TIFFClientOpen("memory", mode, &file, Read, Write, Seek, Close, Size, Map, Unmap);
}

void QuietTiff() {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
}

bool VectorSink::Put(std::uint64_t first, const std::uint8_t* data, std::size_t count) {
  // Comparing count with size - first avoids overflow in first + count.
  if (first > pixels.size() || count > pixels.size() - first) {
    outside = true;
    return false;
  }
  std::memcpy(pixels.data() + first, data, count);
  // Duplicated pieces push written past the buffer's size, which the checks compare against.
  written += count;
  return true;
}

bool CountingSink::Put(std::uint64_t first, const std::uint8_t* /*data*/, std::size_t count) {
  if (first > size || count > size - first) {
    outside = true;
    return false;
  }
  // Once the total exceeds budget (2^24, or 16,777,216 in CheckTiffRead), this returns false to
  // stop decoding, without setting outside.
  return (written += count) <= budget;
}

void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

namespace {

// A few bytes can describe a large image whose strips all decode from
// repeated data: legitimate, and bounded in memory, but slow under the
// sanitizers. Decoding stops past this many pixels.
constexpr std::uint64_t kPixelBudget = std::uint64_t{1} << 24U;
}  // namespace

void CheckTiffRead(TIFF* tif, int fd) {
  ZoltPalette palette{};
  TiffImage image;
  Notes notes;
  // When InspectTiff's result is true, there is nothing more to check.
  if (InspectTiff(tif, palette, image, notes)) return;
  if (image.width < 1 || image.height < 1 || image.width > std::uint32_t{kZoltMaxSide} ||
      image.height > std::uint32_t{kZoltMaxSide}) {
    Fail("accepted an image of a size it cannot hold");
  }
  const std::uint64_t count = std::uint64_t{image.width} * image.height;
  CountingSink sink(count, kPixelBudget);
  const Outcome fault = ReadData(tif, image, sink, fd, 1);
  if (sink.outside) Fail("a piece outside the image");
  // A short count is allowed only when ReadData reports a fault; a fault-free read must put
  // exactly width x height pixels.
  if (!fault && sink.written != count) Fail("pixels missing or written twice");
}
