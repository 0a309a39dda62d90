// SPDX-License-Identifier: MIT
#include "owners.h"

#include <errno.h>

// Resumes each write at the count already written: of 10 bytes, a write of 4 leaves 6 from offset
// 4, and EINTR changes nothing, so the call repeats.
int write_all(int fd, const void* data, size_t len, size_t* done) {
  const char* const bytes = static_cast<const char*>(data);
  size_t written = 0;
  int err = 0;
  while (written < len && err == 0) {
    const ssize_t n = write(fd, bytes + written, len - written);
    if (n > 0)
      written += static_cast<size_t>(n);
    else if (n == 0)
      err = EIO;
    else if (errno != EINTR)
      err = errno;
  }
  if (done != nullptr) *done = written;
  return err;
}
