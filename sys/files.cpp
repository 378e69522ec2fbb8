// What is built on the system's file primitives, the same everywhere.
#include "sys/files.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

bool CopyStream(int from, int to, From where) {
  if (where == From::kStart && !Rewind(from)) return false;
  // On the stack: a copy over a file in place has emptied it already, and
  // must not then fail for want of memory.
  std::uint8_t buffer[std::size_t{1} << 16U];
  for (;;) {
    const long long n = ReadSome(from, buffer, sizeof buffer);
    if (n <= 0) return n == 0;
    if (!WriteFull(to, buffer, static_cast<std::size_t>(n), kAppend)) return false;
  }
}

std::string DirOf(const std::string& path) {
  const std::size_t slash = path.find_last_of(kPathSeparators);
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);  // the root keeps its separator
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.find_last_of(kPathSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && std::string(kPathSeparators).find(folder.back()) != std::string::npos) return folder + name;
  return folder + kPathSeparators[0] + name;
}

std::string TakeName(const std::string& prefix, const std::function<bool(const std::string&)>& create) {
  // Shared by every thread of a batch.
  static std::atomic<unsigned> counter{0};
  for (int i = 0; i < 100; ++i) {
    std::string name = prefix + std::to_string(counter.fetch_add(1)) + ".tmp";
    if (create(name)) return name;
    if (errno != EEXIST) break;
  }
  return {};
}

bool IsFolder(const char* path, Which which) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  try {
    fs::path name = fs::u8path(path);
    if (which == Which::kItsFolder) name = name.has_parent_path() ? name.parent_path() : fs::path(".");
    return fs::is_directory(name, ignored);
  } catch (const std::exception&) {  // a name that is no path here
    return false;
  }
}

OpenError ClassifyOpenError(int error, const char* path, Opening opening) {
  if (IsFolder(path)) return OpenError::kFolder;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return opening == Opening::kOutput || !IsFolder(path, Which::kItsFolder) ? OpenError::kNoFolder
                                                                               : OpenError::kNoFile;
    case EACCES:
    case EPERM: return OpenError::kDenied;
    default: return OpenError::kOther;
  }
}
