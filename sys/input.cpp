// Where input comes from: a path, or "-" for standard input.
#include "sys/input.h"

#include <cstring>

#include "sys/files.h"

UniqueFd OpenSeekableInput(const char* path) {
  if (std::strcmp(path, "-") != 0) return OpenForReading(path);
  std::uint64_t size = 0;
  if (RegularFileSize(kStandardInput, size)) return DuplicateStandardInput();
  UniqueFd spool = MakeSpoolFile();
  // Read from its start, by position or in order.
  if (!spool || !CopyStream(kStandardInput, spool.Get()) || !Rewind(spool.Get())) return UniqueFd();
  return spool;
}

FilePtr OpenStreamInput(const char* path) {
  UniqueFd in = std::strcmp(path, "-") != 0 ? OpenForReading(path) : DuplicateStandardInput();
  if (!in || IsFolderFd(in.Get())) return nullptr;
  return StreamOf(in);
}
