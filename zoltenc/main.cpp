// zoltenc: converts a greyscale or paletted TIFF or PNG image to a ZOLT file, or any
// image onto the palette of a ZOLT file (--palette).

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cli/cli.h"
#include "format/image.h"
#include "format/match.h"
#include "format/zoltfile.h"
#include "sys/files.h"
#include "sys/input.h"
#include "sys/output.h"
#include "png/codec.h"
#include "tiff/codec.h"

namespace {

// Places decoded pixels at their offset in the output, from any thread.
class OutputSink : public PixelSink {
 public:
  explicit OutputSink(OutputFile& out) : out_(out) {}
  bool Put(std::uint64_t first, const std::uint8_t* pixels, std::size_t count) override {
    return out_.WriteAt(kZoltHeaderSize + first, pixels, count);
  }
  std::uint64_t Origin() const override { return kZoltHeaderSize; }

 private:
  OutputFile& out_;
};

// The stages in their order: the input, the palette file, the image, the
// output, the rows, the palette.
Outcome Encode(const Request& request, Notes& notes, std::unique_ptr<OutputFile>& out) {
  UniqueFd input = OpenSeekableInput(request.in);
  if (!input) {
    const int error = errno;
    // libtiff's line for a file it cannot open, as it has always come first.
    request.lines->Line("TIFFOpen", (request.inName + ": " + std::strerror(error)).c_str(), false);
    return Fault(Failure::kOpenTiff, SystemSaid(Subject::kInput, What::kCannotOpen, error,
                                                ClassifyOpenError(error, request.in, Opening::kInput)));
  }
  FileId inputId;
  if (!IdentifyFile(input.Get(), inputId)) return Fault(Failure::kOpenTiff, Said(Subject::kInput, What::kNotTiff));
  // With --palette, the palette comes first: the file it names may be the
  // output, which nothing has touched yet.
  std::unique_ptr<PaletteMatch> match;
  if (request.palette != nullptr) {
    if (Outcome fault = ReadPaletteFile(request.palette, request.in, inputId, match)) return fault;
  }
  // PNG by its signature, whatever the name; anything else is for libtiff.
  std::uint8_t signature[8] = {};
  const bool png = PreadFull(input.Get(), signature, sizeof signature, 0) == sizeof signature &&
                   StartsAsPng(signature, sizeof signature);
  const ImageSource source{input.Get(), request.inName.c_str(), request.lines};
  std::unique_ptr<Image> image;
  if (Outcome fault = (png ? OpenPngImage : OpenTiffImage)(source, match.get(), notes, image)) return fault;
  ZoltHeader header{};
  std::memcpy(header.magic, kZoltMagic, sizeof header.magic);
  header.width = static_cast<std::int16_t>(image->Width());
  header.height = static_cast<std::int16_t>(image->Height());

  if (Outcome fault = OutputFile::Open(request.out, OutputFile::Access::kSequential, request.in, inputId, out)) {
    return fault;
  }
  std::uint8_t head[kZoltHeaderSize];
  EncodeZoltHeader(header, head);
  out->Reserve(ZoltFileSize(header));
  if (!out->WriteAt(0, head, sizeof head)) return Failure::kWriteOutput;
  // Several threads decode only where pieces can be placed in any order.
  OutputSink sink(*out);
  if (Outcome fault = image->Bands(sink, out->Positioned() ? request.threads : 1)) return fault;
  if (match) {
    if (Outcome fault = match->Conclude(notes)) return fault;
  }
  std::uint8_t tail[kZoltTailSize];
  EncodeZoltTail(image->Palette(), tail);
  // All is read: the input is closed before the output takes its place,
  // which may be the input's own (some systems replace no open file).
  image.reset();
  input.Close();
  if (!out->WriteAt(kZoltHeaderSize + ZoltPixelCount(header), tail, sizeof tail)) return Failure::kWriteOutput;
  return {};
}

// In a batch, NAME.tif, NAME.tiff or NAME.png becomes NAME.zolt.
const char* const kImageExtensions[] = {".tif", ".tiff", ".png", nullptr};

}  // namespace

int main(int argc, char** argv) {
  return RunConversion(
      {"zoltenc", "Usage: %s in.tiff out.zolt\n",
       "Converts a greyscale or paletted TIFF or PNG image of 1, 2, 4 or 8 bits per\n"
       "sample to a ZOLT file.\n"
       "  in.tiff   the TIFF or PNG file to read (told apart by content); - reads\n"
       "            standard input\n"
       "  out.zolt  the ZOLT file to write, replaced only when all went well;\n"
       "            - writes standard output\n"
       "  --palette game.zolt in.tiff out.zolt\n"
       "            gives out.zolt the palette of game.zolt, all 256 entries in\n"
       "            their order, and each pixel the entry of its colour: for an\n"
       "            image edited in RGB or renumbered; RGB and RGBA of 8 or 16 bits\n"
       "            are taken too. game.zolt may be out.zolt, not in.tiff\n"
       "  --batch FILE...\n"
       "            converts each NAME.tif, NAME.tiff or NAME.png to NAME.zolt beside it\n",
       Encode, kImageExtensions, ".zolt", Failure::kOpenTiff, "Usage: %s --palette game.zolt in.tiff out.zolt\n"},
      argc, argv);
}
