/*
 * Adapts a libtiff handle to the Image interface and writes ZOLT images as TIFF. Open makes the
 * handle over the source's descriptor and inspects it, filling palette_ and image_, which Width,
 * Height and Palette then report and Bands decodes through ReadData. OpenTiffImage hands out the
 * reader only once Open succeeds. WriteTiffImage writes header, rows and palette through a writing
 * handle, then flushes it.
 */
#include "tiff/codec.h"

#include "sys/files.h"
#include "tiff/handle.h"
#include "tiff/inspect.h"
#include "tiff/readdata.h"
#include "tiff/writedata.h"

namespace {

class TiffImageReader : public Image {
 public:
  TiffImageReader(const ImageSource& source, PaletteMatch* match) : source_(source), match_(match) {
    messages_.lines = source.lines;
  }

  // Must run before any other member: the getters read what InspectTiff fills, and Bands needs
  // tif_.
  Outcome Open(Notes& notes) {
    tif_.reset(OpenTiffOnFd(source_.fd, source_.name, "rm", &messages_));
    if (!tif_) return Fault(Failure::kOpenTiff, NotTiff());
    return InspectTiff(tif_.get(), palette_, image_, notes, match_);
  }

  std::uint32_t Width() const override { return image_.width; }
  std::uint32_t Height() const override { return image_.height; }
  const ZoltPalette& Palette() const override { return palette_; }
  Outcome Bands(PixelSink& sink, unsigned threads) override {
    return ReadData(tif_.get(), image_, sink, source_.fd, threads, match_);
  }

 private:
  // What the file is, where libtiff cannot open it as a TIFF file.
  Detail NotTiff() const {
    // Checked in order: a ZOLT signature first, then a regular file that is not TIFF, then a
    // folder; anything else cannot be read by position.
    std::uint8_t head[4] = {};
    if (PreadFull(source_.fd, head, sizeof head, 0) == 4 && StartsAsZolt(head, sizeof head)) {
      return Said(Subject::kInput, What::kZoltNotTiff);
    }
    std::uint64_t size = 0;
    if (RegularFileSize(source_.fd, size)) return Said(Subject::kInput, What::kNotTiff);
    if (IsFolderFd(source_.fd)) return SystemSaid(Subject::kInput, What::kCannotOpen, 0, OpenError::kFolder);
    return Said(Subject::kInput, What::kNotSeekable);
  }

  ImageSource source_;
  PaletteMatch* match_;
  TiffMessages messages_;  // libtiff's lines, whole even when several threads decode
  TiffPtr tif_;
  ZoltPalette palette_{};
  TiffImage image_;
};

}  // namespace

Outcome OpenTiffImage(const ImageSource& source, PaletteMatch* match, Notes& notes, std::unique_ptr<Image>& image) {
  auto reader = std::make_unique<TiffImageReader>(source, match);
  // On failure image is left untouched and the reader is freed here.
  if (Outcome fault = reader->Open(notes)) return fault;
  image = std::move(reader);
  return {};
}

Outcome WriteTiffImage(OutputFile& out, const char* name, LibraryLines* lines, const ZoltHeader& header,
                       ZoltReader& reader) {
  TiffMessages messages;
  messages.lines = lines;
  TiffPtr tif(OpenTiffForWriting(out, name, &messages));
  if (!tif) return Failure::kWriteOutput;
  Outcome fault = WriteData(tif.get(), header, reader);
  // Flushing is needed to learn whether held-back bytes were written; closing writes them but
  // cannot report failure.
  if (!fault && !FlushTiff(tif.get())) fault = Failure::kWriteOutput;
  // Closing a failed output only makes libtiff repeat the failure.
  if (fault) messages.quiet = true;
  return fault;
}
