// How this system's command line is used: the help option, quoting for its
// shell, the name of ImageMagick's converter, variables, wildcards and the
// manual page. cli/ builds the words a user reads from these.
#ifndef ZOLT_SYS_SHELL_H
#define ZOLT_SYS_SHELL_H

#include <string>
#include <vector>

// Whether arg asks for the help: "--help" or "-h", and on Windows "/?".
bool AsksForHelp(const char* arg);

// How this system's shell takes name as one word, in a command the user may
// copy ('it'\''s' for a POSIX shell, "a b.tif" for cmd); the name of
// ImageMagick's converter there ("convert", or "magick" on Windows, where
// convert is the system's disk tool); and a variable set for the commands
// that follow ("NAME=VALUE", or "set NAME=VALUE" in cmd).
std::string ShellWord(const std::string& name);
extern const char kImageMagick[];
std::string VariableSetting(const char* name, const char* value);

// The count names given, each that holds * or ? replaced on Windows by the
// files it matches there, in order (cmd, unlike a POSIX shell, leaves that
// to the program); a pattern that matches nothing stays as it is.
std::vector<std::string> ExpandWildcards(char** names, int count);

// Where the program's manual page is, as its help names it: "zoltenc(1)",
// or on Windows the HTML page beside the program.
std::string ManualPage(const char* program);

#endif
