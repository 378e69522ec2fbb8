// The command line both programs share: the arguments besides the paths, a
// run of one file or of many, and the one place where what a run has to say
// is printed.
#ifndef ZOLT_CLI_CLI_H
#define ZOLT_CLI_CLI_H

#include <memory>
#include <string>

#include "sys/fault.h"

class OutputFile;

// One conversion, as the command line asks for it: the file in to the file
// out ("-": standard input or output), the ZOLT file whose palette the
// output takes (--palette) or null, the names that libraries' lines give the
// input and the output, where those lines go, and how many threads may
// decode (decided once, by the command line).
struct Request {
  const char* in;
  const char* out;
  const char* palette;
  std::string inName;
  std::string outName;
  LibraryLines* lines;
  unsigned threads;
  const char* to;  // the output's format (--to), or null: as its name says
};

// A format a program's output can take: the name --to gives, and the
// extension its outputs get in a batch.
struct OutputFormat {
  const char* name;
  const char* extension;
};

// A program: its name (in its own lines too), its usage line with one %s for
// the name it was run as, the help that describes its arguments, its
// conversion, what names its inputs have in a batch and what its outputs
// get instead (".tif" and ".tiff" become ".zolt"; a list ending in null),
// the failure of an input that cannot be opened, and whether it takes
// --palette, with the usage line that --palette with too few or too many
// arguments gets (null: the program takes none), and the formats --to names
// (null: the program takes no --to; a list ending in a null name). The
// conversion returns why it failed, or leaves in out the whole output, still
// to be committed; it adds to notes what the user should know either way.
struct Program {
  const char* name;
  const char* usage;
  const char* help;
  Outcome (*convert)(const Request& request, Notes& notes, std::unique_ptr<OutputFile>& out);
  const char* const* inputExtensions;
  const char* outputExtension;
  Failure openInput;
  const char* paletteUsage = nullptr;
  const OutputFormat* formats = nullptr;
};

// Runs a program and returns its exit status. "--help" (or "-h") and
// "--version" as the only argument, and any argument count other than two
// paths (after "--palette FILE" where the program takes it), print to
// standard output and end with 0 (or 5 with the usage line); two paths are
// converted: the notes and, on failure, the detail and the fixed message go
// to standard error, in that order, and the status is 1. "--batch" and one
// file or more convert each (see RunBatch). "--to FORMAT" before either
// gives every output that format, where the program has formats. Where memory runs out in code
// that allocates with new (a path, a handle), every owner on the way cleans
// up as for any other failure, and it ends as a failed buffer allocation
// does: the message, status 1.
int RunConversion(const Program& program, int argc, char** argv);

// Converts each of count files at names to the name its output gets beside
// it, each as a run of its own would, on DecodeThreads() threads. Each line
// a file causes starts with its name: libtiff's as they come, the program's
// own together, in the order of the files, once the file's outcome is final; the status is 1 if any failed, 128
// plus the signal's number when interrupted (what was converted stays), and
// a last line counts what was converted and what failed when there was more
// than one file.
int RunBatch(const Program& program, char** names, int count, const OutputFormat* to);

// Whether name ends in end, in any case, after at least one character more.
bool EndsWithIgnoringCase(const std::string& name, const char* end);

// The request for one conversion, and how its lines name its files.
Request MakeRequest(const char* in, const char* out, const char* palette, LibraryLines& lines, unsigned threads,
                    const OutputFormat* to);
struct Names;
Names NamesOf(const char* in, const char* out, const char* palette);

#endif
