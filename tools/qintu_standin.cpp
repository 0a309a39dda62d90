// SPDX-License-Identifier: MIT
// Stand-in for the kernel engine on machines without /dev/qintu, loaded with LD_PRELOAD.
//
// It answers open, ioctl and close on "/dev/qintu" only; every other call passes through.
// The ioctl is checked as the engine checks it: request code, then the request block and
// engine buffer with the driver's own checks (engine/qintu_layout.h). A bad request fails with
// EINVAL; an accepted one is recorded. Settings, from the environment:
//   QINTU_RECORD_DIR   where accepted requests are written: request.N.bin (44 bytes) and
//                      ruleset.N.bin (the engine buffer), N counting from 1, each file
//                      whole and under its own name even with runs in parallel; and
//                      device.out, what the program wrote to the device itself; a
//                      directory that does not exist fails the open with EIO, said so
//   QINTU_LOG          file to which every call, and a report at exit, is appended
//   QINTU_DEVICE       "missing": open fails with ENOENT, as without the engine; "denied":
//                      with EACCES, as for a user without the right to it; "eperm": with
//                      EPERM, as where a security module refuses it
//   QINTU_IOCTL_ERRNO  a number: the ioctl fails with that errno
//   QINTU_IOCTL_RESULT a number: what an accepted ioctl returns (default 0)
//   QINTU_WATCH        a path: the report at exit says whether it is still open or mapped
//   QINTU_QUIET        "1": no log, no records (for measurements)
//   QINTU_IOCTL_DELAY_MS a number: an accepted ioctl waits this long before it records, as a
//                      slow engine would ("ioctl delayed" is logged first)
//   QINTU_LOCK         a path: the tool's load lock file is this one instead, so that runs
//                      of different tests do not wait for each other
//   QINTU_RECORD       a path: the tool's load record is this one instead (its new files
//                      beside it too), so that no run touches the machine's own record
// A stat of "/dev/qintu" answers for the file that stands for the device (device.out, or
// /dev/null), whose identity fstat of the open device gives, so that the tool can tell the
// node it loaded through from another; without that file the node is missing.
// It defines open and open64 both, so it must see the C library's plain declarations. A C
// library that makes open64 a macro for open (musl) has no open64 of its own to answer for.
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "engine/load_lock.h"
#include "engine/load_record.h"
#include "engine/qintu_layout.h"
#include "fd_scan.h"

// C libraries older than the flag (uClibc-ng 1.0.35) lack it; the kernel's value, as on ARM
// and x86-64.
#ifndef O_TMPFILE
#define O_TMPFILE (020000000 | O_DIRECTORY)
#endif

namespace {

constexpr const char* device_path = "/dev/qintu";

using open_fn = int (*)(const char*, int, ...);
using close_fn = int (*)(int);
#ifdef __GLIBC__
using ioctl_fn = int (*)(int, unsigned long, ...);
#else
using ioctl_fn = int (*)(int, int, ...);
#endif

int device_fd = -1;  // the descriptor handed out for the device, while open
unsigned opens = 0;
unsigned closes = 0;

template <typename T>
T next(const char* name) {
  return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

// The C library's open, or its open64: the one the program's first open bound already, so
// that the device's placeholder costs no second look-up.
open_fn bound_open = nullptr;

int real_open(const char* path, int flags, mode_t mode) {
  if (bound_open == nullptr) bound_open = next<open_fn>("open");
  return bound_open(path, flags, mode);
}

int real_close(int fd) {
  static close_fn fn = next<close_fn>("close");
  return fn(fd);
}

bool quiet() {
  const char* q = getenv("QINTU_QUIET");
  return q != nullptr && strcmp(q, "1") == 0;
}

// The file that stands for the device: the record directory's device.out, so that anything
// the program writes to the device shows there, or else /dev/null.
const char* placeholder_path() {
  const char* dir = getenv("QINTU_RECORD_DIR");
  static char path[4096];
  if (dir == nullptr || quiet()) return "/dev/null";
  snprintf(path, sizeof path, "%s/device.out", dir);
  return path;
}

// The descriptor that stands for the device.
int open_placeholder(int flags) {
  return real_open(placeholder_path(), O_RDWR | O_CREAT | O_APPEND | flags, 0644);
}

// Opens a file the stand-in writes. A tool run with a tight descriptor limit may hold the
// last free number with the device itself: the device's number is then lent for the one
// file, and end_write gives the device its number back.
int begin_write(const char* path, int flags, bool* lent) {
  *lent = false;
  int fd = real_open(path, flags, 0644);
  if (fd >= 0 || errno != EMFILE || device_fd < 0) return fd;
  real_close(device_fd);
  fd = real_open(path, flags, 0644);
  *lent = true;
  return fd;
}

void end_write(int fd, bool lent) {
  if (fd >= 0) real_close(fd);
  if (!lent) return;
  const int fd_again = open_placeholder(O_CLOEXEC);
  if (fd_again >= 0 && fd_again != device_fd) {
    dup2(fd_again, device_fd);
    real_close(fd_again);
  }
}

// Writes all of len bytes; false when any is lost.
bool write_all(int fd, const void* data, size_t len) {
  const auto* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = write(fd, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Buffers are static, not on the stack: the tool may run with a small stack.
char log_text[512];

void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* fmt, ...) {
  const char* path = getenv("QINTU_LOG");
  if (path == nullptr || quiet()) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(log_text, sizeof log_text, fmt, ap);
  va_end(ap);
  if (n <= 0) return;
  bool lent;
  const int fd = begin_write(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, &lent);
  const size_t len =
      static_cast<size_t>(n) < sizeof log_text ? static_cast<size_t>(n) : sizeof log_text - 1;
  if (fd < 0 || !write_all(fd, log_text, len)) {
    static const char lost[] = "qintu stand-in: cannot write its log\n";
    if (write(2, lost, sizeof lost - 1) < 0) {
    }
  }
  end_write(fd, lent);
}

long env_number(const char* name, long fallback) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? strtol(v, nullptr, 0) : fallback;
}

char record_path[4096];
char temp_path[4096];

// Writes data whole to a new temporary file in dir; false when it could not be.
bool write_temp(const char* dir, const char* name, const void* data, size_t len) {
  static unsigned serial = 0;
  snprintf(temp_path, sizeof temp_path, "%s/.%s.%ld.%u.tmp", dir, name, static_cast<long>(getpid()),
           ++serial);
  bool lent;
  const int fd = begin_write(temp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, &lent);
  const bool ok = fd >= 0 && write_all(fd, data, len);
  end_write(fd, lent);
  if (!ok) unlink(temp_path);
  return ok;
}

// Gives the temporary file the name dir/name.N.bin; false when that name is taken.
bool publish(const char* dir, const char* name, unsigned n) {
  snprintf(record_path, sizeof record_path, "%s/%s.%u.bin", dir, name, n);
  return link(temp_path, record_path) == 0;
}

// Records an accepted request as request.N.bin and ruleset.N.bin for the first N whose
// request name is free. Each file appears whole (written, then linked under its name), and
// the request's name is taken with link, which fails when another process has it, so runs in
// parallel neither lose nor tear a record. Returns false, after saying so, when it cannot.
bool record(const char* dir, const uint8_t* req, const uint8_t* buf, uint32_t len) {
  unsigned n = 1;
  if (!write_temp(dir, "request", req, QINTU_REQ_SIZE)) return false;
  while (!publish(dir, "request", n)) {
    if (errno != EEXIST) {
      unlink(temp_path);
      return false;
    }
    ++n;
  }
  unlink(temp_path);
  if (!write_temp(dir, "ruleset", buf, len)) return false;
  const bool ok = publish(dir, "ruleset", n);
  unlink(temp_path);
  return ok;
}

// Why the request is refused, or null when the engine takes it: the driver's checks.
const char* check_request(unsigned long request, const uint8_t* req) {
  if (request != QINTU_REQUEST) return "request code";
  if (req == nullptr) return "no request block";
  const char* why = qintu_check_block(req);
  return why != nullptr
             ? why
             : qintu_check_rule_set(qintu_rule_set_in_process(req), qintu_rule_set_len(req));
}

// A call that succeeds leaves errno as the caller had it, as the kernel does.
struct errno_keeper {
  int saved = errno;
  ~errno_keeper() {
    if (!failed) errno = saved;
  }
  bool failed = false;
};

int handle_ioctl(unsigned long request, void* arg) {
  errno_keeper keep;
  const long fail = env_number("QINTU_IOCTL_ERRNO", 0);
  if (fail != 0) {
    log_line("ioctl failed errno=%ld\n", fail);
    keep.failed = true;
    errno = static_cast<int>(fail);
    return -1;
  }
  const auto* req = static_cast<const uint8_t*>(arg);
  const char* why = check_request(request, req);
  if (why != nullptr) {
    log_line("ioctl refused: %s\n", why);
    keep.failed = true;
    errno = EINVAL;
    return -1;
  }
  const uint8_t* buf = qintu_rule_set_in_process(req);
  const uint32_t len = qintu_rule_set_len(req);
  if (const long delay_ms = env_number("QINTU_IOCTL_DELAY_MS", 0)) {
    log_line("ioctl delayed %ld ms\n", delay_ms);
    const struct timespec delay = {delay_ms / 1000, delay_ms % 1000 * 1000000L};
    nanosleep(&delay, nullptr);
  }
  const char* dir = getenv("QINTU_RECORD_DIR");
  if (dir != nullptr && !quiet() && !record(dir, req, buf, len)) {
    // An engine that cannot keep what it was given says so and refuses it.
    const int n = snprintf(log_text, sizeof log_text, "qintu stand-in: cannot record in %s: %s\n",
                           dir, strerror(errno));
    if (n > 0 && write(2, log_text, strnlen(log_text, sizeof log_text)) < 0) {
    }
    keep.failed = true;
    errno = EIO;
    return -1;
  }
  log_line("ioctl accepted len=%u rules=%u\n", len, buf[QINTU_HDR_MAC_RULE_CNT]);
  return static_cast<int>(env_number("QINTU_IOCTL_RESULT", 0));
}

// C libraries whose headers lack the flag (uClibc-ng 1.0.35); the kernel's value.
#ifndef O_PATH
#define O_PATH 010000000
#endif

// Whether an open with flags at path reaches the device's driver: one of the path only
// (O_PATH) does not, in the kernel either, and is passed on.
bool is_device(const char* path, int flags) {
  return path != nullptr && (flags & O_PATH) == 0 && strcmp(path, device_path) == 0;
}

// The path a file of the tool's record is reached at: QINTU_RECORD in place of the record's
// path, the rest of the name (".new..." of a new record) kept; room has 4096 bytes. The path
// is compared first, and by hand: the environment is looked at only for the record's own
// files, and no library call is bound for the others (a measured run counts each binding).
const char* record_path_in(const char* path, char* room) {
  if (path == nullptr) return path;
  const char* rest = path;
  for (const char* r = load_record_path; *r != '\0'; ++r, ++rest) {
    if (*rest != *r) return path;
  }
  if (*rest != '\0' && *rest != '.') return path;
  // The setting is the process's own for its whole run.
  static const char* const record = getenv("QINTU_RECORD");
  if (record == nullptr) return path;
  size_t n = 0;
  const char* const parts[] = {record, rest};
  for (const char* from : parts) {
    for (; *from != '\0'; ++from) {
      if (n == 4095) return path;
      room[n++] = *from;
    }
  }
  room[n] = '\0';
  return room;
}

// The path a file is opened at: QINTU_LOCK in place of the tool's load lock file, QINTU_RECORD
// in place of its record.
const char* opened_path(const char* path) {
  if (path != nullptr && strcmp(path, load_lock_path) == 0) {
    // Logged, so that a test knows the run has started: it takes its start instant first.
    log_line("open load lock\n");
    const char* lock = getenv("QINTU_LOCK");
    return lock != nullptr ? lock : path;
  }
  static char room[4096];
  return record_path_in(path, room);
}

int open_device(int flags) {
  errno_keeper keep;
  keep.failed = true;
  const char* mode = getenv("QINTU_DEVICE");
  if (mode != nullptr && strcmp(mode, "missing") == 0) {
    log_line("open %s: missing\n", device_path);
    errno = ENOENT;
    return -1;
  }
  if (mode != nullptr && (strcmp(mode, "denied") == 0 || strcmp(mode, "eperm") == 0)) {
    const bool eperm = mode[0] == 'e';
    log_line("open %s: %s\n", device_path, mode);
    errno = eperm ? EPERM : EACCES;
    return -1;
  }
  if (device_fd >= 0) {
    errno = EBUSY;
    return -1;
  }
  device_fd = open_placeholder(flags & O_CLOEXEC);
  const char* dir = getenv("QINTU_RECORD_DIR");
  if (device_fd < 0 && errno == ENOENT && dir != nullptr && !quiet()) {
    // A records directory that is not there is the caller's slip, not a missing engine.
    const int n = snprintf(log_text, sizeof log_text,
                           "qintu stand-in: cannot record in %s: no such directory\n", dir);
    if (n > 0 && write(2, log_text, strnlen(log_text, sizeof log_text)) < 0) {
    }
    errno = EIO;
    return -1;
  }
  if (device_fd >= 0) {
    keep.failed = false;
    ++opens;
    log_line("open %s flags=0x%x -> %d\n", device_path, static_cast<unsigned>(flags), device_fd);
  }
  return device_fd;
}

mode_t mode_arg(int flags, va_list ap) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(ap, int))
             : 0;
}

// Descriptors open before the program started: not the program's to close (a tool it runs
// under, such as valgrind, keeps its log and its own descriptors open).
constexpr unsigned max_inherited = 64;
int inherited[max_inherited];
unsigned inherited_count = 0;

bool is_inherited(int fd) {
  for (unsigned i = 0; i < inherited_count; ++i) {
    if (inherited[i] == fd) return true;
  }
  return false;
}

__attribute__((constructor)) void note_inherited_fds() {
  for_each_open_fd([](int fd) {
    if (fd > 2 && inherited_count < max_inherited) inherited[inherited_count++] = fd;
  });
}

// How many descriptors above the standard three the program opened and left open, and
// whether watched is one.
void count_fds(const char* watched, unsigned* fds, bool* watched_open) {
  *fds = 0;
  *watched_open = false;
  for_each_open_fd([&](int fd) {
    if (fd <= 2 || is_inherited(fd)) return;
    ++*fds;
    static char link[64];
    static char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n > 0 && watched != nullptr) {
      target[n] = '\0';
      if (strcmp(target, watched) == 0) *watched_open = true;
    }
  });
}

bool is_mapped(const char* watched) {
  if (watched == nullptr) return false;
  FILE* maps = fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  static char line[4608];
  bool found = false;
  const size_t wl = strlen(watched);
  while (!found && fgets(line, sizeof line, maps) != nullptr) {
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    found = n >= wl && strcmp(line + n - wl, watched) == 0 && (n == wl || line[n - wl - 1] == ' ');
  }
  fclose(maps);
  return found;
}

__attribute__((destructor)) void report_at_exit() {
  if (getenv("QINTU_LOG") == nullptr || quiet()) return;
  const char* watched = getenv("QINTU_WATCH");
  unsigned fds;
  bool watched_open;
  count_fds(watched, &fds, &watched_open);
  log_line(
      "exit opens=%u closes=%u device_open=%d extra_fds=%u watched_open=%d watched_mapped=%d\n",
      opens, closes, device_fd >= 0 ? 1 : 0, fds, watched_open ? 1 : 0, is_mapped(watched) ? 1 : 0);
}

}  // namespace

extern "C" {

// The open calls: the device's path is answered here, any other goes to the next definition.
// Those with a variadic mode take it only when the flags create a file. The parameters
// before the flags come in parentheses, as does their use in the call passed on.
#define PARAMS(...) __VA_ARGS__
// keep: what becomes of the next definition; KEEP_AS_OPEN for the calls like open, whose
// definition then stands for open in the stand-in's own opens.
#define KEEP_AS_OPEN(fn) \
  if (bound_open == nullptr) bound_open = fn;
#define NOT_KEPT(fn)
#define STANDIN_OPEN(name, params, args, keep)                                     \
  __attribute__((visibility("default"))) int name(PARAMS params, int flags, ...) { \
    static auto fn = next<int (*)(PARAMS params, int, ...)>(#name);                \
    keep(fn);                                                                      \
    if (is_device(path, flags)) return open_device(flags);                         \
    va_list ap;                                                                    \
    va_start(ap, flags);                                                           \
    const mode_t mode = mode_arg(flags, ap);                                       \
    va_end(ap);                                                                    \
    path = opened_path(path);                                                      \
    return fn(PARAMS args, flags, mode);                                           \
  }
// The fortified opens, without a mode.
#define STANDIN_OPEN_2(name)                                                     \
  __attribute__((visibility("default"))) int name(const char* path, int flags) { \
    if (is_device(path, flags)) return open_device(flags);                       \
    path = opened_path(path);                                                    \
    static auto fn = next<int (*)(const char*, int)>(#name);                     \
    return fn(path, flags);                                                      \
  }

STANDIN_OPEN(open, (const char* path), (path), KEEP_AS_OPEN)
STANDIN_OPEN(openat, (int dirfd, const char* path), (dirfd, path), NOT_KEPT)
STANDIN_OPEN_2(__open_2)
#ifndef open64
STANDIN_OPEN(open64, (const char* path), (path), KEEP_AS_OPEN)
STANDIN_OPEN_2(__open64_2)
#endif
#ifndef openat64
STANDIN_OPEN(openat64, (int dirfd, const char* path), (dirfd, path), NOT_KEPT)
#endif

#ifdef __GLIBC__
__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
#else
__attribute__((visibility("default"))) int ioctl(int fd, int request, ...) {
#endif
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if (fd >= 0 && fd == device_fd)
    return handle_ioctl(static_cast<unsigned long>(static_cast<uint32_t>(request)), arg);
  static ioctl_fn fn = next<ioctl_fn>("ioctl");
  return fn(fd, request, arg);
}

// Renames and removals of the tool's record, at QINTU_RECORD's path instead.
#ifdef __THROW
#define STANDIN_THROW __THROW
#else
#define STANDIN_THROW
#endif
// The calls go on as their *at forms, which reach the C library's own.
__attribute__((visibility("default"))) int rename(const char* from, const char* to) STANDIN_THROW {
  static char from_room[4096];
  static char to_room[4096];
  return renameat(AT_FDCWD, record_path_in(from, from_room), AT_FDCWD, record_path_in(to, to_room));
}

// The lock's too: a report the tool created at the lock's path and then refused is removed.
__attribute__((visibility("default"))) int unlink(const char* path) STANDIN_THROW {
  return unlinkat(AT_FDCWD, opened_path(path), 0);
}

// A stat of the device's path looks at the file that stands for the device. The status record
// is passed on untyped; each is defined under a name of its own and given the C library's
// symbol, as some C libraries' headers (uClibc-ng's fcntl.h) declare stat with its type.
#define STANDIN_STAT(name)                                                         \
  __attribute__((visibility("default"))) int standin_##name(const char* path, void* st) \
      __asm__(#name);                                                              \
  int standin_##name(const char* path, void* st) {                                 \
    static auto fn = next<int (*)(const char*, void*)>(#name);                     \
    const char* mode = getenv("QINTU_DEVICE");                                     \
    if (path != nullptr && strcmp(path, device_path) == 0) {                       \
      if (mode != nullptr && strcmp(mode, "missing") == 0) {                       \
        errno = ENOENT;                                                            \
        return -1;                                                                 \
      }                                                                            \
      path = placeholder_path();                                                   \
    }                                                                              \
    if (fn == nullptr) {                                                           \
      errno = ENOSYS;                                                              \
      return -1;                                                                   \
    }                                                                              \
    return fn(path, st);                                                           \
  }
STANDIN_STAT(stat)
#ifndef stat64
STANDIN_STAT(stat64)
#endif
// musl on 32-bit targets names its stat with 64-bit times so.
STANDIN_STAT(__stat_time64)

__attribute__((visibility("default"))) int close(int fd) {
  if (fd >= 0 && fd == device_fd) {
    device_fd = -1;
    ++closes;
    log_line("close %s\n", device_path);
  }
  return real_close(fd);
}

}  // extern "C"
