// Runs the programs under test as a user or script would, and captures what
// they do.
#include "run.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "tiffgen.h"

// Reads the whole file as raw bytes into a string; RunCommand uses it to collect the child's
// captured standard output and error.
std::string Slurp(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadFileBytes(path);
  return {bytes.begin(), bytes.end()};
}

// The words of ZOLT_TEST_WRAPPER, split at whitespace with no quoting, come before the program, so
// every run goes through that wrapper; unset or empty adds nothing. For example, "valgrind -q"
// with program "zoltenc" and args {"a.tif"} gives {"valgrind", "-q", "zoltenc", "a.tif"}.
std::vector<std::string> CommandWords(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  std::istringstream wrapper(std::getenv("ZOLT_TEST_WRAPPER") != nullptr ? std::getenv("ZOLT_TEST_WRAPPER") : "");
  for (std::string word; wrapper >> word;) words.push_back(word);
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// The words are taken by value so that data() yields writable char* buffers that stay alive until
// execvp replaces the process; execvp searches PATH for the first word.
[[noreturn]] void Exec(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  // Reached only when exec fails; _exit runs no atexit handlers and flushes none of the stdio
  // buffers the child inherited from the parent.
  _exit(127);
}

// The child takes standard input from options.input or /dev/null, and standard output from
// options.output when it is a descriptor (>= 0), else a file in TempDir; standard error always
// goes to a file. The parent waits and then reads both files back.
RunResult RunCommand(const std::vector<std::string>& words, const RunOptions& options) {
  const std::string dir = TempDir();
  const std::string outPath = dir + "/stdout";
  const std::string errPath = dir + "/stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open(options.input.empty() ? "/dev/null" : options.input.c_str(), O_RDONLY);
    const int out = options.output >= 0 ? options.output : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Soft and hard limits are both fileLimit, so the program cannot raise its own limit; zero
    // leaves the limit unchanged.
    const rlimit limit{options.fileLimit, options.fileLimit};
    if (options.fileLimit != 0) setrlimit(RLIMIT_FSIZE, &limit);
    const uid_t user = options.user;
    // The order matters: supplementary groups and the group must be dropped while still
    // privileged, because after setuid they can no longer be changed. The uid is used as the gid
    // too, and a failure at any step exits 126, before exec.
    if (user != 0 && (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0)) _exit(126);
    Exec(words);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A run killed by a signal reports 128 plus the signal number, as a shell does; for example,
  // SIGKILL (9) gives 137.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), Slurp(outPath), Slurp(errPath)};
}

// The options are, in order, the file-size limit, the user, no input file, and -1 so that standard
// output is captured.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, rlim_t fileLimit, uid_t user) {
  return RunCommand(CommandWords(program, args), {fileLimit, user, "", -1});
}

// Runs without the wrapper and with default options.
RunResult RunShell(const std::string& command) { return RunCommand({"/bin/sh", "-c", command}); }

// The words are joined unquoted, each followed by a space, ready to prefix a command passed to
// RunShell.
std::string Shell(const std::string& program) {
  std::string words;
  for (const std::string& word : CommandWords(program, {})) words += word + " ";
  return words;
}

// stat follows symbolic links, so a dangling link counts as absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// A set, non-empty variable names another program to test instead of the built one.
std::string UnderTest(const char* variable, const char* built) {
  const char* other = std::getenv(variable);
  return other != nullptr && *other != '\0' ? other : built;
}

// On Windows builds, maps a Unix path onto drive Z: with backslashes; for example, "/tmp/a.tif"
// becomes "Z:\tmp\a.tif".
std::string AsRun(const std::string& program) {
  if (!kWindows) return program;
  std::string name = "Z:" + program;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

namespace {
// The tests that mean nothing for one system's programs, and why; where
// there is a counterpart, it is named.
struct NotHere {
  const char* name;
  bool windows;  // skipped for Windows programs, else for Linux ones
  const char* reason;
};
const NotHere kNotHere[] = {
    {"EncDevFull", true, "Windows has no device that is always full"},
    {"DecDevFull", true, "Windows has no device that is always full"},
    {"EncFileTooLarge", true, "Windows limits no process's file size (RLIMIT_FSIZE)"},
    {"DecFileTooLarge", true, "Windows limits no process's file size (RLIMIT_FSIZE)"},
    {"EncNul", false, "NUL is a device on Windows only; EncDevNull is the counterpart"},
    {"DecNul", false, "NUL is a device on Windows only; DecDevNull is the counterpart"},
    {"EncConsole", false, "CON is a device on Windows only; StandardInputAndOutput refuses a terminal"},
    {"DecConsoleExtension", false, "CON is a device on Windows only; StandardInputAndOutput refuses a terminal"},
    {"EncConsoleInFolder", false, "CON is a device on Windows only; StandardInputAndOutput refuses a terminal"},
    {"DecConsoleOutput", false, "CONOUT$ is a device on Windows only; StandardInputAndOutput refuses a terminal"},
    {"EncConsoleInput", false, "CONIN$ is a device on Windows only; StandardInputAndOutput refuses a terminal"},
    {"DecNulExtension", false, "NUL is a device on Windows only; DecDevNull is the counterpart"},
    {"KeepsMode", true, "Windows files have no permission bits; ReadOnlyAttributeRefused is the counterpart"},
    {"KeepsExecMode", true, "Windows files have no permission bits; ReadOnlyAttributeRefused is the counterpart"},
    {"ReadOnlyFileRefused", true, "no setuid on Windows; ReadOnlyAttributeRefused is the counterpart"},
    {"ReadOnlyFolderWritesInPlace", true, "no setuid on Windows, and Wine runs as root here, whom no folder refuses"},
    {"ReadOnlyFolderNoFile", true, "no setuid on Windows, and Wine runs as root here, whom no folder refuses"},
    {"ReadOnlyFolderOutputIsInput", true, "no setuid on Windows, and Wine runs as root here, whom no folder refuses"},
    {"ReadOnlyFolderFailingKeepsOld", true, "no setuid on Windows, and Wine runs as root here, whom no folder refuses"},
    {"InterruptHalfWay", true, "no FIFOs on Windows to hold a run half way, and Wine passes no SIGINT on"},
    {"ReadOnlyAttributeRefused", false,
     "root may write a read-only file on Linux; ReadOnlyFileRefused is the counterpart"},
    {"FifoOutput", true, "no FIFOs on Windows; pipes are in StandardInputAndOutput"},
    {"LinkKeptTargetReplaced", true,
     "Wine shows a Windows program a Unix symbolic link as the file it names, not as a link"},
    {"DanglingLinkCreatesTarget", true,
     "Wine shows a Windows program a Unix symbolic link as the file it names, not as a link"},
};
}  // namespace

// A test is skipped only when its name matches and the row's system is the one built for; nullptr
// means the test applies.
const char* NotHereReason(const std::string& name) {
  for (const NotHere& n : kNotHere) {
    if (name == n.name && n.windows == kWindows) return n.reason;
  }
  return nullptr;
}
// The pairs are applied in order, each to every occurrence, so later pairs also see earlier
// values. The search resumes after the inserted value, so a value that contains its own name is
// not expanded again.
std::string Expand(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}
