// SPDX-License-Identifier: MIT
#include "engine/load_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "owners.h"

// C libraries whose headers lack it; Linux has had it since 2.6.39.
#if !defined(CLOCK_BOOTTIME) && defined(__linux__)
#define CLOCK_BOOTTIME 7
#endif

namespace {

// The lock file's record: at 0 the instant the run that loaded last started, at 8 the mark of
// a run that called the engine and has not yet noted and recorded its load (its start; 0:
// none), each as eight bytes, least significant first.
constexpr unsigned instant_len = 8;
constexpr unsigned mark_at = 8;
constexpr unsigned record_len = 16;

// There is no lock to be had: the run goes on as a run alone would.
outcome without_lock(load_lock& lock, const char* path, int error, bool debug) {
  lock.unlocked_err = error;
  if (debug)
    printf("...No load lock at %s: %s; loads are not serialised\n", path, strerror(error));
  return {};
}

outcome refuse(const char* path, const char* reason, int err = 0) {
  printf("Cannot use the load lock %s: %s; nothing was loaded\n", path, reason);
  return {exit_class::software, err};
}

// Whether a file system has no room for the lock file (no block, no inode, no quota).
bool no_room(int error) { return error == ENOSPC || error == EDQUOT; }

// Whether an open of the lock file that failed with error means there is no lock to be had:
// it cannot exist there (no such directory, a read-only file system, no room for it), or this
// user may not open it, and then may not open the engine either.
bool no_lock_possible(int error) {
  return error == ENOENT || error == ENOTDIR || error == EROFS || no_room(error) ||
         (error == EACCES && geteuid() != 0);
}

// Why the lock file open at fd is not one a run may trust, or null when it is; a file of
// this user of another mode (one others may open, as an older version left it, or one a
// umask took owner bits from) is made the owner's alone.
const char* distrust(int fd, const char* path, bool debug) {
  struct stat st;
  if (fstat(fd, &st) != 0) return strerror(errno);
  if (const char* reason = untrusted_file(st, false)) return reason;
  if ((st.st_mode & 07777) == load_lock_mode) return nullptr;
  if (fchmod(fd, load_lock_mode) != 0) return strerror(errno);
  if (debug) printf("...Load lock %s made mode 0%o\n", path, load_lock_mode);
  return nullptr;
}

// Writes the n instants v at offset at of the lock file.
bool write_instants(int fd, const run_instant* v, unsigned n, unsigned at) {
  unsigned char b[record_len];
  for (unsigned k = 0; k < n * instant_len; ++k)
    b[k] = static_cast<unsigned char>(v[k / instant_len] >> (8 * (k % instant_len)));
  const ssize_t len = static_cast<ssize_t>(n * instant_len);
  return pwrite(fd, b, static_cast<size_t>(len), at) == len;
}

// Called with the lock held: whether a run that started after started has loaded, which sets
// lock.superseded. A file too short to hold a record gets the rest of one first, so that
// recording a load later needs no new space; a file system without room for it leaves the run
// without the lock. A record later than now was made before this boot and counts for nothing.
outcome check_record(load_lock& lock, int fd, const char* path, run_instant started, bool debug) {
  struct stat st;
  if (fstat(fd, &st) != 0) return refuse(path, strerror(errno), errno);
  run_instant found[2] = {0, 0};
  read_lock_record(fd, found);
  if (st.st_size < static_cast<off_t>(record_len)) {
    const unsigned from = st.st_size < static_cast<off_t>(instant_len) ? 0 : 1;
    found[0] = from == 0 ? 0 : found[0];
    found[1] = 0;
    if (!write_instants(fd, found + from, 2 - from, from * instant_len)) {
      const int error = errno;
      if (no_room(error)) return without_lock(lock, path, error, debug);
      return refuse(path, strerror(error), error);
    }
  }
  lock.mark_found = found[1];
  const run_instant last = found[0];
  if (last <= started || last > run_instant_now()) return {};
  printf("A run started later has loaded its rules; nothing was loaded\n");
  lock.superseded = true;
  return {};
}

}  // namespace

run_instant run_instant_now() {
  struct timespec ts;
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0 && clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<run_instant>(ts.tv_sec) * 1000000000u + static_cast<run_instant>(ts.tv_nsec);
}

void release_load_lock(load_lock& lock) {
  if (lock.fd < 0) return;
  close(lock.fd);
  lock.fd = -1;
}

outcome take_load_lock(load_lock& lock, const char* path, run_instant started, int wait_s,
                       bool debug) {
  // Made for its owner alone; no link is followed, so that nobody can make the tool create,
  // change or lock a file elsewhere.
  fd_owner file(open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
                     load_lock_mode));
  if (file.fd < 0) {
    const int error = errno;
    if (no_lock_possible(error)) return without_lock(lock, path, error, debug);
    return refuse(path, error == ELOOP ? "a symbolic link" : strerror(error), error);
  }
  if (const char* reason = distrust(file.fd, path, debug)) return refuse(path, reason);
  // Polled rather than blocking, so that the wait is bounded without a timer signal; timed by
  // the clock, so that a slow machine waits no longer than asked.
  constexpr long step_ms = 10;
  const run_instant until = run_instant_now() + static_cast<run_instant>(wait_s) * 1000000000u;
  for (;;) {
    if (flock(file.fd, LOCK_EX | LOCK_NB) == 0) break;
    const int error = errno;
    if (error == ENOLCK || error == EOPNOTSUPP) return without_lock(lock, path, error, debug);
    if (error != EWOULDBLOCK && error != EINTR) return refuse(path, strerror(error), error);
    if (run_instant_now() >= until) return {exit_class::tempfail, 0};
    const struct timespec step = {0, step_ms * 1000000L};
    nanosleep(&step, nullptr);
  }
  const outcome checked = check_record(lock, file.fd, path, started, debug);
  if (failed(checked) || lock.superseded || lock.unlocked_err != 0) return checked;
  lock.fd = file.fd;
  lock.started = started;
  file.fd = -1;
  return {};
}

void mark_load(const load_lock& lock, bool debug) {
  if (lock.fd < 0) return;
  if (!write_instants(lock.fd, &lock.started, 1, mark_at) && debug)
    printf("...Cannot mark the load in the load lock: %s\n", strerror(errno));
}

void unmark_load(const load_lock& lock) {
  if (lock.fd >= 0) write_instants(lock.fd, &lock.mark_found, 1, mark_at);
}

void note_load(const load_lock& lock, bool recorded) {
  if (lock.fd < 0) return;
  const run_instant v[2] = {lock.started, recorded ? 0 : lock.started};
  if (!write_instants(lock.fd, v, 2, 0))
    printf("Cannot record the load in the load lock: %s\n", strerror(errno));
}

void read_lock_record(int fd, run_instant* v) {
  unsigned char b[record_len] = {};
  if (pread(fd, b, sizeof b, 0) < 0) return;
  for (unsigned i = 0; i < 2; ++i) {
    v[i] = 0;
    for (unsigned k = instant_len; k-- > 0;) v[i] = v[i] << 8 | b[i * instant_len + k];
  }
}

const char* untrusted_file(const struct stat& st, bool root_too) {
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? strerror(EISDIR) : "not a regular file";
  if (st.st_uid != geteuid() && !(root_too && st.st_uid == 0)) return "owned by another user";
  // Another name for the file would let its writes and mode reach a file elsewhere.
  if (st.st_nlink != 1) return "the file has other names";
  return nullptr;
}
