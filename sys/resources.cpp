/*
 * Owns a descriptor, handing it over on move and closing it once.
 */
#include "sys/resources.h"

#include "sys/files.h"

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { Close(); }

int UniqueFd::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// Release empties fd_ before the close, so a failed close is never retried.
bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  return CloseFd(Release());
}
