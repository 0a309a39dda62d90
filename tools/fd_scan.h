// SPDX-License-Identifier: MIT
// The descriptors open in this process, read from /proc/self/fd. C library only, so that the
// stand-in engine uses it as the tests do.
#ifndef ZELK_FD_SCAN_H
#define ZELK_FD_SCAN_H

#include <dirent.h>
#include <stdlib.h>

// Calls f(fd) for each open descriptor but the scan's own; false when the list cannot be
// read.
template <typename F>
bool for_each_open_fd(F f) {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return false;
  const int own = dirfd(d);
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const int fd = atoi(e->d_name);
    if (fd != own) f(fd);
  }
  closedir(d);
  return true;
}

#endif
