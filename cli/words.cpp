/*
 * Turns the outcome of a conversion into the words users read: the fixed line of each failure, the
 * words for each kind of note or detail, and the whole text of a run, built by RunMessages from
 * the notes first and the fault last. Each line RunMessages builds is the batch prefix (if any),
 * the program's name, the subject's display name and the words; a failure then ends with its fixed
 * line from ErrorLine. WriteErrorLine gives that same fixed line from a stack buffer, for paths
 * where memory has run out. EscapeControls and DisplayName make paths printable, and
 * PrintedLines::Line prints a library's lines with the file's name before them, with a smaller
 * line when building one fails.
 */
#include "cli/words.h"

#include <algorithm>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "cli/lines.h"
#include "sys/process.h"
#include "sys/shell.h"

namespace {
// The line's text; the two that hold sizes have a "%lldx%lld" for them. All
// but one start "Error: ", as users have always seen them.
const char* LineOf(Failure failure) {
  // Each Failure has its own text; a value outside the enumeration falls through to the empty text
  // below.
  switch (failure) {
    case Failure::kOpenTiff: return "Error: Can't open TIFF File";
    case Failure::kOpenZolt: return "Error: Can't open ZOLT File";
    case Failure::kNotZolt: return "Error: not a ZOLT file";
    case Failure::kTruncated: return "Error: ZOLT file is truncated";
    case Failure::kInvalidSize: return "Error: invalid image size %lldx%lld";
    case Failure::kUnsupported: return "Error: source file should have 1 sample per pixel, and 8 bits per sample...";
    case Failure::kNotGreyOrPaletted: return "Unsupported file format - must be either paletted or greyscale...";
    case Failure::kNoColourMap: return "Error: paletted image has no colour map";
    case Failure::kTooLarge: return "Error: image is %lldx%lld; width and height must be 1 to 32767";
    case Failure::kReadImage: return "Error: can't read image data";
    case Failure::kOpenOutput: return "Error: Can't open output file";
    case Failure::kOutputIsInput: return "Error: output file is the input file";
    case Failure::kTerminal: return "Error: won't write binary data to a terminal";
    case Failure::kWriteOutput: return "Error: can't write output file";
    case Failure::kAllocate: return "Error: can't allocate temporary buffer";
    case Failure::kPaletteIsInput: return "Error: palette file is the input file";
    case Failure::kNotInPalette: return "Error: colours not in the palette";
    case Failure::kSameOutput: return "Error: another input has the same output";
    case Failure::kInterrupted: return "Error: interrupted";
  }
  // With an empty format the fixed line is only its newline.
  return "";
}

// The system's words for an error, as they read in the middle of a line.
std::string ErrorWords(int error) {
  // An error of 0 would read as success, so it becomes EIO; the first letter is lowered so that,
  // say, "No such file or directory" reads "no such file or directory" after a colon.
  std::string words = std::strerror(error != 0 ? error : EIO);
  if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return words;
}

std::string OpenWords(const Detail& d) {
  // The four common open errors get short words of their own; kOther takes the system's words for
  // d.error.
  switch (d.open) {
    case OpenError::kFolder: return "a folder";
    case OpenError::kNoFile: return "no such file";
    case OpenError::kNoFolder: return "no such folder";
    case OpenError::kDenied: return "permission denied";
    case OpenError::kOther: break;
  }
  return ErrorWords(d.error);
}

// A TIFF image's kind, from its photometric interpretation.
const char* Kind(std::int64_t photometric) {
  // Searched in order, first match wins; codes 0 and 1 both read "greyscale", and any code not
  // listed reads "unknown kind".
  static const std::pair<std::int64_t, const char*> kKinds[] = {
      {0, "greyscale"},
      {1, "greyscale"},
      {2, "RGB"},
      {3, "paletted"},
      {4, "transparency mask"},
      {5, "CMYK"},
      {6, "YCbCr"},
      {8, "Lab"},
      {9, "Lab"},
      {10, "Lab"},
      {32844, "LogLuv"},
      {32845, "LogLuv"},
      {0xFFFF, "no photometric interpretation"},
  };
  for (const auto& [code, kind] : kKinds) {
    if (code == photometric) return kind;
  }
  return "unknown kind";
}

// What was found of an image that failure refuses, and what to do.
std::string Refusal(Failure failure, const Detail& d, const Names& names) {
  // The detail's values are read by position: samples, bits and photometric interpretation here,
  // the image's sizes in v[3] and v[4], and in v[5] which image was refused.
  const std::int64_t samples = d.v[0];
  const std::int64_t bits = d.v[1];
  const std::int64_t photometric = d.v[2];
  std::string found;
  switch (failure) {
    case Failure::kUnsupported: {
      found = std::to_string(samples) + (samples == 1 ? " sample of " : " samples of ") + std::to_string(bits) +
              " bits (" + Kind(photometric) + "); ";
      // Escaped, then quoted as a shell word, so that the suggested command can be pasted as it
      // stands.
      const std::string file = ShellWord(EscapeControls(names.inputPath));
      const std::string convert = std::string(kImageMagick) + " " + file;
      // One or two samples get advice to reduce the depth; photometric 2 (RGB) gets both the
      // --palette route and a new palette; any other gets a reduction to 256 colours, with
      // -colorspace sRGB added for 5 (CMYK). For example, 3 samples of 8 bits, photometric 2,
      // reads "3 samples of 8 bits (RGB); for art made from a ZOLT file...".
      if (samples <= 2) {
        found += "reduce it to 8 bits first, e.g. " + convert + " -depth 8 out.tif";
      } else if (photometric == 2) {
        // Art that came from a ZOLT file goes back onto its palette; only art
        // with none yet wants a new one.
        found += "for art made from a ZOLT file, give it that file's palette: zoltenc --palette ORIGINAL.zolt " + file +
                 " out.zolt; for art with no palette yet, " + convert +
                 " -colors 256 -type Palette -depth 8 out.tif makes a new palette of 256 colours";
      } else {
        found += "reduce it to 256 colours first, e.g. " + convert + (photometric == 5 ? " -colorspace sRGB" : "") +
                 " -colors 256 -type Palette -depth 8 out.tif";
      }
      break;
    }
    case Failure::kNotGreyOrPaletted:
      found = "photometric interpretation " +
              (photometric == 0xFFFF ? std::string("missing")
                                     : std::to_string(photometric) + " (" + Kind(photometric) + ")") +
              "; only greyscale and paletted images convert";
      break;
    case Failure::kNoColourMap: found = "a paletted image without its colour map (tag 320)"; break;
    // Every other refusal reports the sizes, e.g. v[3] = 40000 and v[4] = 10 give "40000 x 10
    // pixels; a ZOLT file holds 1 to 32767 each way".
    default:
      found =
          std::to_string(d.v[3]) + " x " + std::to_string(d.v[4]) + " pixels; a ZOLT file holds 1 to 32767 each way";
  }
  // A v[5] of 0 is the first image; any other value adds "image 2: ", and 2 also says that image 1
  // would have converted.
  if (d.v[5] == 0) return found;
  return "image 2: " + found +
         (d.v[5] == 2 ? "; image 1 would convert, but the second image of a file is the one converted" : "");
}

std::string Hex(std::int64_t rgb) {
  char text[8];
  // Padded to six hex digits, so 0xFF8000 reads "#FF8000"; the buffer holds '#', six digits and
  // the terminator.
  std::snprintf(text, sizeof text, "#%06llX", static_cast<unsigned long long>(rgb));
  return text;
}

std::string Six(std::int64_t rgb) {
  // The low six bits of each byte, so 0x3F2010 reads "63, 32, 16".
  return std::to_string(rgb >> 16 & 63) + ", " + std::to_string(rgb >> 8 & 63) + ", " + std::to_string(rgb & 63);
}

std::string Count(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

// What a file that should be ZOLT data starts with.
std::string NotZolt(const std::string& head) {
  // The two four-byte byte-order heads of a TIFF file, little- and big-endian, get pointed to
  // zoltenc instead.
  if (head.size() >= 4 && (head.compare(0, 4, "II*\0", 4) == 0 || head.compare(0, 4, "MM\0*", 4) == 0)) {
    return "a TIFF file; zoltenc converts TIFF to ZOLT";
  }
  std::string found = "starts with \"";
  // At most four bytes are shown; printable bytes stand as they are, but a quote, a backslash and
  // any other byte become \xHH, so the bytes 'G', 'I', 0x0A and '"' read "GI\x0A\x22".
  for (std::size_t i = 0; i < head.size() && i < 4; ++i) {
    const auto byte = static_cast<unsigned char>(head[i]);
    char text[8];
    std::snprintf(text, sizeof text, std::isprint(byte) != 0 && byte != '"' && byte != '\\' ? "%c" : "\\x%02X", byte);
    found += text;
  }
  return found + "\", not \"ZOLT\"";
}

// The words of a line about one file, after "PROGRAM: FILE: ".
std::string Words(const Detail& d, Failure failure, const Names& names) {
  // Each case below fixes which of d.v it reads; n(k) only formats d.v[k] as a decimal number.
  const auto n = [&d](std::size_t k) { return std::to_string(d.v[k]); };
  switch (d.what) {
    case What::kNothing: return "";
    case What::kCannotOpen: return OpenWords(d);
    case What::kNoNewFile: return "no new file can be made beside it: " + OpenWords(d);
    case What::kNoSpool: return "no spool file for a copy in place: " + ErrorWords(d.error);
    case What::kCannotCopyOver: return "can't open it to copy over it: " + ErrorWords(d.error);
    case What::kCopyFailed: return "the copy over it failed part way (" + ErrorWords(d.error) + "); it is incomplete";
    case What::kFolderUnsynced:
      return "replaced, but its folder could not be synced (" + ErrorWords(d.error) +
             "), so a power loss may bring back the old file";
    case What::kNotTiff: return "neither a TIFF nor a PNG file";
    case What::kZoltNotTiff: return "a ZOLT file; zoltdec converts ZOLT to TIFF";
    case What::kNotSeekable: return "not a file that can be read at any offset";
    case What::kNotZolt: return NotZolt(d.text);
    case What::kZoltTooShort: return n(0) + " bytes; a ZOLT file has at least 781";
    // For example, v = 900, 40, 30, 2000 read "900 bytes; a 40 x 30 image needs 2000".
    case What::kZoltCutShort: return n(0) + " bytes; a " + n(1) + " x " + n(2) + " image needs " + n(3);
    case What::kImageRefused: return Refusal(failure, d, names);
    case What::kHugeTiles:
      return "tiles of " + n(0) + " x " + n(1) + " pixels, far larger than the " + n(2) + " x " + n(3) + " image needs";
    case What::kLibrarySaid: return d.text;
    case What::kStripMissing: return "a strip or tile is missing or cannot be decoded";
    case What::kImageCutShort:
      return "the file ends inside its image data: it has " + n(0) + " bytes, and its image data needs " + n(1) +
             "; it was cut short, as by a copy or download that did not finish";
    case What::kMissingColours:
      return Count(d.v[0], " pixel has a colour", " pixels have colours") + " that the palette of " + names.palette +
             " lacks; the first, at x " + n(1) + ", y " + n(2) + ", is " + Hex(d.v[3]) + " (" + Six(d.v[4]) +
             " in 6 bits), and the nearest entry is " + n(5) + ", " + Hex(d.v[6]) + " (" + Six(d.v[7]) +
             "); such colours come from smoothing, antialiasing or resizing with interpolation: turn those off and "
             "paint with the palette's own colours";
    case What::kPixelsUnread: return "its pixels can't be read again";
    case What::kBatchStandardInput: return "a batch converts named files only";
    case What::kBatchSameOutput: {
      // The text is the output's name, a newline, then the other input's display name; both were
      // escaped by EscapeControls, so the first newline is always the separator.
      const std::size_t newline = d.text.find('\n');
      return "its output " + d.text.substr(0, newline) + " is that of " + d.text.substr(newline + 1) + " too";
    }
    case What::kImages: return n(0) + " images; converting image 2 (" + n(1) + " x " + n(2) + ")";
    case What::kSampleDropped:
      // A v[0] of 3 names the fourth sample, any other value the second; a nonzero v[1] marks it
      // as alpha.
      return std::string(d.v[0] == 3 ? "the fourth" : "the second") + " sample of each pixel" +
             (d.v[1] != 0 ? " (alpha)" : "") + " is ignored";
    case What::kShortColourMap:
      return "a colour map of " + n(0) + " entries; palette entries " + n(0) + " to 255 are black";
    case What::kTransparencyIgnored: return "its transparency (tRNS) is ignored: a ZOLT file has none";
    case What::kInPlace:
      return "written in place, since its folder takes no new file (" + OpenWords(d) +
             "); a power loss during the copy could leave it partial";
    case What::kTookLowest:
      return Count(d.v[0], " pixel", " pixels") + " took entry " + n(1) + " of the entries " + d.text + " that share " +
             (d.v[0] == 1 ? "its" : "their") + " colour";
    case What::kPixelsDiffer:
      return Count(d.v[0], " pixel differs", " pixels differ") + " from " + names.palette + ", within " + n(1) + "," +
             n(2) + " – " + n(3) + "," + n(4);
  }
  return "";
}

const std::string& NameOf(Subject subject, const Names& names) {
  // The palette and the output name themselves; the input, and any value not listed, take the
  // input's name.
  switch (subject) {
    case Subject::kOutput: return names.output;
    case Subject::kPalette: return names.palette;
    case Subject::kInput: break;
  }
  return names.input;
}
}  // namespace

void WriteErrorLine(Failure failure, std::int64_t width, std::int64_t height) noexcept {
  // The buffer is on the stack and nothing here allocates, so it works where memory has run out.
  char text[160];
  // The sizes fill a message's "%lldx%lld"; the others have no conversion.
  const int n = std::snprintf(text, sizeof text - 1, LineOf(failure),  // NOLINT(clang-diagnostic-format-nonliteral)
                              static_cast<long long>(width), static_cast<long long>(height));
  // A negative result becomes 0 (only the newline); a longer line is cut to 158 bytes, the most
  // snprintf wrote.
  const auto size = static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 2));
  text[size] = '\n';
  WriteText(2, text, size + 1);
}

std::string ErrorLine(Failure failure, std::int64_t width, std::int64_t height) {
  char text[160];
  // Unlike WriteErrorLine this allocates its result; a line over 159 bytes is cut short by
  // snprintf.
  std::snprintf(text, sizeof text, LineOf(failure),
                static_cast<long long>(width),  // NOLINT(clang-diagnostic-format-nonliteral)
                static_cast<long long>(height));
  return std::string(text) + "\n";
}

std::string RunMessages(const char* program, const Names& names, const Notes& notes, const Outcome& fault,
                        const std::string& prefix) {
  // In a batch the prefix is the file's name, so every line starts "NAME: ".
  const std::string start = prefix.empty() ? std::string() : prefix + ": ";
  std::string lines;
  const auto add = [&](const Detail& d, Failure failure) {
    // Every line about the palette file says that it is one.
    if (d.what == What::kNothing && d.subject != Subject::kPalette) return;
    std::string words = Words(d, failure, names);
    if (d.subject == Subject::kPalette) words = "the palette file" + (words.empty() ? "" : ": " + words);
    lines += start + program + ": " + NameOf(d.subject, names) + ": " + words + "\n";
  };
  // Notes come first, in their order, then the fault's detail, so that the fixed line ends the
  // run's text.
  for (const Note& note : notes) add(note, Failure::kInterrupted);
  if (fault) {
    add(fault->detail, fault->failure);
    // The fixed line gets the prefix but not the program's name, e.g. "a.tif: Error: can't write
    // output file".
    lines += start + ErrorLine(fault->failure, fault->width, fault->height);
  }
  return lines;
}

std::string EscapeControls(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only bytes below 0x20 and 0x7F are escaped; bytes from 0x80 pass, so multibyte names stay
    // readable.
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
      continue;
    }
    char code[8];
    // A tab becomes a backslash and 't', and other control bytes become \xHH, e.g. byte 1 reads
    // "\x01".
    std::snprintf(code, sizeof code,
                  byte == '\n'   ? "\\n"
                  : byte == '\t' ? "\\t"
                  : byte == '\r' ? "\\r"
                                 : "\\x%02X",
                  byte);
    escaped += code;
  }
  return escaped;
}

std::string DisplayName(const char* path, Stream stream) {
  // Only "-" means a standard stream; any other path is shown escaped.
  if (std::strcmp(path, "-") != 0) return EscapeControls(path);
  return stream == Stream::kOutput ? "standard output" : "standard input";
}

void PrintedLines::Line(const char* module, const char* text, bool warning) noexcept {
  // In libtiff's own format, after the prefix; where the prefix names the
  // file, libtiff's own naming of it is left out: no line names it twice.
  const std::size_t named = prefix_.size();
  // Where the text already begins "PREFIX: ", that part is skipped: prefix "a.tif" and text
  // "a.tif: bad tag" print "a.tif: bad tag." rather than naming the file twice.
  if (named > 0 && std::strncmp(text, prefix_.c_str(), named) == 0 && std::strncmp(text + named, ": ", 2) == 0) {
    text += named + 2;
  }
  try {
    // The line is built whole and then passed to WriteText in one call, so that it reaches
    // standard error as one line.
    std::string line = prefix_ + (named > 0 ? ": " : "");
    if (module != nullptr) line += std::string(module) + ": ";
    line += std::string(warning ? "Warning, " : "") + text + ".\n";
    WriteText(2, line);
  } catch (const std::exception&) {
    // No memory for the line: libtiff's words alone (at most 1023 bytes), whole.
    char line[1100];
    // Any exception from building the line lands here; the stack buffer takes at most 1023 bytes
    // of the text plus ".\n", without the prefix or module.
    const int n = std::snprintf(line, sizeof line, "%.1023s.\n", text);
    WriteText(2, line, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof line) - 1)));
  }
}
