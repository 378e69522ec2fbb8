// Where cli/ prints a library's lines about one file: each as one whole
// line, after the file's name in a batch.
#ifndef ZOLT_CLI_LINES_H
#define ZOLT_CLI_LINES_H

#include <string>

#include "sys/fault.h"

class PrintedLines : public LibraryLines {
 public:
  // prefix: "" for a run of one file, the file's name (as lines give it) in a batch.
  explicit PrintedLines(std::string prefix) : prefix_(std::move(prefix)) {}
  void Line(const char* module, const char* text, bool warning) noexcept override;

 private:
  std::string prefix_;
};

#endif
