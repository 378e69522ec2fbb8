/*
 * Turns failures and notes into the text a run writes to standard error, and names files and
 * system errors for those lines. LineOf gives each Failure its fixed wording, ErrorLine fills in
 * any sizes, and RunMessages joins the notes, the fault's detail and that fixed line, in that
 * order.
 */
#include "messages.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "files.h"

namespace {
// The line's text; the two that hold sizes have a "%lldx%lld" for them. All
// but one start "Error: ", as users have always seen them.
const char* LineOf(Failure failure) {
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
  // Reached only for a value with no case above, which gives a line with only the newline.
  return "";
}
}  // namespace

std::string ErrorLine(Failure failure, long long width, long long height) {
  char text[160];
  // The sizes fill a message's "%lldx%lld"; the others have no conversion.
  std::snprintf(text, sizeof text, LineOf(failure), width, height);  // NOLINT(clang-diagnostic-format-nonliteral)
  // For kTooLarge at 40000 by 100 this gives "Error: image is 40000x100; width and height must be
  // 1 to 32767" and a newline. Longer text than the buffer is cut by snprintf.
  return std::string(text) + "\n";
}

std::string RunMessages(const char* program, const Notes& notes, const Outcome& fault, const std::string& prefix) {
  // An empty prefix adds nothing; "batch" adds "batch: " before every line, the fixed one
  // included.
  const std::string start = prefix.empty() ? std::string() : prefix + ": ";
  std::string lines;
  const auto add = [&](const Note& note) {
    // Notes with empty text are skipped, so a Fault with no detail adds no line of its own.
    if (!note.text.empty()) lines += start + program + ": " + note.file + ": " + note.text + "\n";
  };
  for (const Note& note : notes) add(note);
  if (fault) {
    // The detail comes before the fixed line, so the fixed line is always the last one.
    add(fault->detail);
    lines += start + ErrorLine(fault->failure, fault->width, fault->height);
  }
  return lines;
}

std::string EscapeControls(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes 0x20 to 0x7E and every byte from 0x80 up are kept as they are, so UTF-8 names pass
    // unchanged; only bytes below 0x20 and 0x7F are escaped.
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
      continue;
    }
    char code[8];
    // Any control other than newline, tab and return becomes \xHH: escape (0x1B) gives \x1B. Its
    // five bytes with the terminator fit code.
    std::snprintf(code, sizeof code, byte == '\n' ? "\\n" : byte == '\t' ? "\\t" : byte == '\r' ? "\\r" : "\\x%02X", byte);
    escaped += code;
  }
  return escaped;
}

std::string DisplayName(const char* path, bool output) {
  if (std::strcmp(path, "-") != 0) return EscapeControls(path);
  return output ? "standard output" : "standard input";
}

std::string ErrorWords(int error) {
  std::string words = std::strerror(error);
  // The system text often starts with a capital, as in "No such file or directory"; the lowered
  // first letter reads right after a colon.
  if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return words;
}

std::string OpenFailure(int error, const char* path, bool output) {
  if (IsFolder(path)) return "a folder";
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return output || !IsFolder(path, true) ? "no such folder" : "no such file";
    case EACCES:
    case EPERM:
      return "permission denied";
    default:
      return ErrorWords(error);
  }
}
