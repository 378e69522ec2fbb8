// zoltdec: converts a ZOLT file to an uncompressed paletted 8-bit TIFF image.
#include <cerrno>
#include <cstdio>
#include <memory>

#include "cli/cli.h"
#include "format/zoltreader.h"
#include "sys/files.h"
#include "sys/input.h"
#include "sys/output.h"
#include "tiff/codec.h"


namespace {

// The stages in their order: the input's header, the output, the rows and
// the palette, written as they are read.
Outcome Convert(const Request& request, Notes& /*notes*/, std::unique_ptr<OutputFile>& out) {
  errno = 0;
  FilePtr in = OpenStreamInput(request.in);
  FileId inputId;
  if (!in || !IdentifyFile(fileno(in.get()), inputId)) {
    const int error = errno;
    return Fault(Failure::kOpenZolt, SystemSaid(Subject::kInput, What::kCannotOpen, error,
                                                ClassifyOpenError(error, request.in, Opening::kInput)));
  }
  // Unbuffered: each run of rows is read straight into its place in the
  // strip buffer, with no stdio buffer between, nor its refills between them.
  std::setvbuf(in.get(), nullptr, _IONBF, 0);
  ZoltReader reader(in.get());
  ZoltHeader header{};
  if (Outcome fault = reader.Header(header)) return fault;

  // libtiff seeks while it writes: a pipe or device gets a spool file.
  if (Outcome fault = OutputFile::Open(request.out, OutputFile::Access::kSeekable, request.in, inputId, out)) {
    return fault;
  }
  // The TIFF file holds more than the ZOLT file: every pixel, and a colour
  // map of twice the palette's size.
  out->Reserve(ZoltFileSize(header));
  Outcome fault = WriteTiffImage(*out, request.outName.c_str(), request.lines, header, reader);
  in.reset();  // closed before the output may take its place, as zoltenc does
  return fault;
}

// In a batch, NAME.zolt becomes NAME.tif.
const char* const kZoltExtensions[] = {".zolt", nullptr};

}  // namespace

int main(int argc, char** argv) {
  return RunConversion({"zoltdec", "Usage: %s in.zolt out.tiff\n",
                        "Converts a ZOLT file to an uncompressed paletted 8-bit TIFF image.\n"
                        "  in.zolt   the ZOLT file to read; - reads standard input\n"
                        "  out.tiff  the TIFF file to write, replaced only when all went well;\n"
                        "            - writes standard output\n"
                        "  --batch FILE...\n"
                        "            converts each NAME.zolt to NAME.tif beside it\n",
                        Convert, kZoltExtensions, ".tif", Failure::kOpenZolt},
                       argc, argv);
}
