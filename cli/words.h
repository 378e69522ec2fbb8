// What a run tells its user, every word of it. The fixed messages that end
// standard error when a run fails: the README's table and users' scripts rely
// on them word for word. Before one may come lines of the program's own,
// "PROGRAM: FILE: what": notes on what a conversion did that the user may
// not expect, and the detail of the failure. The stages below cli/ return
// these as values (sys/fault.h); only this file words them.
#ifndef ZOLT_CLI_WORDS_H
#define ZOLT_CLI_WORDS_H

#include <string>

#include "sys/fault.h"

// How the files of one conversion are named in its lines: each as the user
// gave it, "-" as "standard input" or "standard output", control characters
// escaped (see DisplayName). inputPath is the input as given, for advice
// that names it in a command to copy.
struct Names {
  std::string input;
  std::string output;
  std::string palette;
  std::string inputPath;
};

// The line a failure ends standard error with ("Error: " and the message,
// for all but kNotGreyOrPaletted), with the width and height where it holds
// them, and a newline.
std::string ErrorLine(Failure failure, std::int64_t width = 0, std::int64_t height = 0);
// Writes that line to standard error, in one write, allocating nothing.
void WriteErrorLine(Failure failure, std::int64_t width = 0, std::int64_t height = 0) noexcept;

// Everything a run has to say, in the order it is said: each note, then the
// fault's detail and its fixed line. The lines of the program's own start
// "PROGRAM: FILE: ", and with prefix, "PREFIX: " before that.
std::string RunMessages(const char* program, const Names& names, const Notes& notes, const Outcome& fault,
                        const std::string& prefix = "");

// How a path is named in messages: "standard input" or "standard output"
// for "-", otherwise the path as given, each control character (a newline, an
// escape) written as \n, \t, \r or \xHH, so that every line stays one line
// that starts with the name it is about.
enum class Stream { kInput, kOutput };
std::string DisplayName(const char* path, Stream stream);
std::string EscapeControls(const std::string& text);

#endif
