// zoltdec: converts a ZOLT file to an uncompressed paletted 8-bit TIFF image, an
// indexed PNG image, or its palette as a file that editors load.
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <cstdio>
#include <memory>

#include "cli/cli.h"
#include "format/zoltreader.h"
#include "sys/files.h"
#include "sys/input.h"
#include "sys/output.h"
#include "format/palettefile.h"
#include "png/codec.h"
#include "tiff/codec.h"

namespace {

// What zoltdec writes: a TIFF image, a PNG image, a swatch of the palette
// (a 16 x 16 PNG image whose pixel i is entry i), or a palette file.
const OutputFormat kFormats[] = {{"tiff", ".tif"}, {"png", ".png"}, {"swatch", ".png"}, {"gpl", ".gpl"},
                                 {"pal", ".pal"},  {"act", ".act"}, {nullptr, nullptr}};
enum class Writes { kTiff, kPng, kSwatch, kGimp, kJasc, kAct };

// The format --to names, or else the output's extension gives: .png, .gpl,
// .pal or .act in any case; anything else is a TIFF file.
Writes WhatToWrite(const Request& request) {
  const std::string out = request.to != nullptr ? std::string("out.") + request.to : request.out;
  const std::pair<const char*, Writes> kinds[] = {{".png", Writes::kPng},
                                                  {".swatch", Writes::kSwatch},
                                                  {".gpl", Writes::kGimp},
                                                  {".pal", Writes::kJasc},
                                                  {".act", Writes::kAct}};
  for (const auto& [end, writes] : kinds) {
    if (EndsWithIgnoringCase(out, end)) return writes;
  }
  return Writes::kTiff;
}

// The swatch's rows: each entry's index once, in order.
class Swatch : public RowSource {
 public:
  Outcome Rows(std::uint8_t* pixels, std::size_t count) override {
    for (std::size_t k = 0; k < count; ++k) pixels[k] = next_++;
    return {};
  }

 private:
  std::uint8_t next_ = 0;
};

// The stages in their order: the input's header, the output, and the rows
// and palette as they are read (a TIFF file), or the palette first (the
// others, whose palette comes before the rows or alone).
Outcome Decode(const Request& request, Notes& /*notes*/, std::unique_ptr<OutputFile>& out) {
  const Writes writes = WhatToWrite(request);
  const bool paletteFirst = writes != Writes::kTiff;
  errno = 0;
  // Where the palette comes first, a pipe is copied into a spool file, so
  // that it can be read from its end.
  UniqueFd fd = paletteFirst ? OpenSeekableInput(request.in) : UniqueFd();
  FilePtr in = paletteFirst ? (fd && !IsFolderFd(fd.Get()) ? StreamOf(fd) : nullptr) : OpenStreamInput(request.in);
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
  ZoltPalette palette{};
  if (paletteFirst) {
    if (Outcome fault = reader.PaletteFirst(header, palette)) return fault;
  }

  // libtiff seeks while it writes: a pipe or device gets a spool file. The
  // others are written in order.
  const auto access = writes == Writes::kTiff ? OutputFile::Access::kSeekable : OutputFile::Access::kSequential;
  if (Outcome fault = OutputFile::Open(request.out, access, request.in, inputId, out)) return fault;
  Outcome fault;
  switch (writes) {
    case Writes::kTiff:
      // The TIFF file holds more than the ZOLT file: every pixel, and a
      // colour map of twice the palette's size.
      out->Reserve(ZoltFileSize(header));
      fault = WriteTiffImage(*out, request.outName.c_str(), request.lines, header, reader);
      break;
    case Writes::kPng: fault = WritePngImage(*out, header, palette, reader); break;
    case Writes::kSwatch: {
      Swatch swatch;
      ZoltHeader square = header;
      square.width = square.height = 16;
      fault = WritePngImage(*out, square, palette, swatch);
      break;
    }
    default: {
      std::string name = std::strcmp(request.in, "-") == 0 ? "ZOLT palette" : BaseOf(request.in);
      if (EndsWithIgnoringCase(name, ".zolt")) name.resize(name.size() - 5);
      const PaletteFile format = writes == Writes::kGimp   ? PaletteFile::kGimp
                                 : writes == Writes::kJasc ? PaletteFile::kJasc
                                                           : PaletteFile::kAct;
      const std::string bytes = PaletteFileBytes(format, palette, name);
      if (!out->WriteAt(0, bytes.data(), bytes.size())) fault = Failure::kWriteOutput;
    }
  }
  in.reset();  // closed before the output may take its place, as zoltenc does
  return fault;
}

// In a batch, NAME.zolt becomes NAME.tif, or takes --to's extension.
const char* const kZoltExtensions[] = {".zolt", nullptr};

}  // namespace

int main(int argc, char** argv) {
  return RunConversion({"zoltdec", "Usage: %s in.zolt out.tiff\n",
                        "Converts a ZOLT file to an uncompressed paletted 8-bit TIFF image, an\n"
                        "indexed PNG image (out.png), or its palette as a GIMP (.gpl), JASC (.pal)\n"
                        "or Adobe (.act) palette file.\n"
                        "  in.zolt   the ZOLT file to read; - reads standard input\n"
                        "  out.tiff  the file to write, replaced only when all went well;\n"
                        "            - writes standard output\n"
                        "  --to FORMAT\n"
                        "            writes FORMAT whatever the name: tiff, png, gpl, pal, act, or\n"
                        "            swatch (a 16 x 16 PNG image of the 256 entries); before in.zolt\n"
                        "            or --batch\n"
                        "  --batch FILE...\n"
                        "            converts each NAME.zolt to NAME.tif beside it (or --to's)\n",
                        Decode, kZoltExtensions, ".tif", Failure::kOpenZolt, nullptr, kFormats},
                       argc, argv);
}
