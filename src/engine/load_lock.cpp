// SPDX-License-Identifier: MIT
#include "engine/load_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

namespace {

// There is no lock to be had: the run goes on as a run alone would.
int without_lock(const char* path, bool debug) {
  if (debug) printf("...No load lock at %s: %s; loads are not serialised\n", path, strerror(errno));
  return 0;
}

}  // namespace

void release_load_lock(load_lock& lock) {
  if (lock.fd < 0) return;
  close(lock.fd);
  lock.fd = -1;
}

int take_load_lock(load_lock& lock, const char* path, bool debug) {
  // Read-only is enough for flock, so any user may take the lock once the file exists; no
  // link is followed, so that nobody can make the tool create a file elsewhere.
  const int fd =
      open(path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd < 0) return without_lock(path, debug);
  // Polled rather than blocking, so that the wait is bounded without a timer signal.
  constexpr long step_ms = 10;
  constexpr long wait_ms = load_lock_wait_s * 1000L;
  for (long waited = 0;; waited += step_ms) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      lock.fd = fd;
      return 0;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (waited >= wait_ms) {
      close(fd);
      return -1;
    }
    const struct timespec step = {0, step_ms * 1000000L};
    nanosleep(&step, nullptr);
  }
  // A file system without locks.
  const int rc = without_lock(path, debug);
  close(fd);
  return rc;
}
