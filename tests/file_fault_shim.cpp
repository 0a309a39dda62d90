// SPDX-License-Identifier: MIT
// Preloaded into the tool, changes the rule file right after the tool has mapped it, as
// another program writing the file or a file system losing it would: the change is made by
// a child process, which the tool waits for (at most 10 s: a write held back by a lease that
// is never given up ends the wait). It acts once, on the first mapping of the file at
// ZELK_FAULT_PATH, as ZELK_FAULT says:
//   truncate=N    cut the file to N bytes
//   grow          append a line to it
//   rewrite=FILE  write FILE's bytes over it in place
//   touch         give it another modification time, its bytes unchanged
//   chmod         change its mode: only its status-change time moves
//   rename        rename a new file over its path; the mapped file keeps its bytes
//   relink        the same, after giving the file a second name
//   move          rename the file away, as a backup is kept
//   unlink        remove its name
//   sigio         send the tool a SIGIO, as another process may, the file unchanged
// Two more act in the tool itself, at a later instant:
//   nolease-rewrite=FILE  refuse the tool a lease on the file, as a file system without
//                 leases does, and write FILE's bytes over it in place at the tool's first
//                 look at its size after mapping it: after its copy was taken and parsed
//   fifo          rename a FIFO over ZELK_FAULT_PATH right after the tool's first stat of
//                 that path, between its look at the path and its open
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

bool done = false;
bool mapped = false;  // the fault file was mapped: a nolease-rewrite may act

// fstat and stat through fstatat, which this library leaves alone, as its own fstat and stat
// stand in front of the C library's.
int real_fstat(int fd, struct stat* st) { return fstatat(fd, "", st, AT_EMPTY_PATH); }

int real_stat(const char* path, struct stat* st) { return fstatat(AT_FDCWD, path, st, 0); }

bool is_fault_file(int fd, const char* path) {
  struct stat a;
  struct stat b;
  return real_fstat(fd, &a) == 0 && real_stat(path, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// The fault when ZELK_FAULT begins with kind, and ZELK_FAULT_PATH; else null.
const char* fault_of_kind(const char* kind, const char** path) {
  const char* fault = getenv("ZELK_FAULT");
  *path = getenv("ZELK_FAULT_PATH");
  if (fault == nullptr || *path == nullptr || strncmp(fault, kind, strlen(kind)) != 0)
    return nullptr;
  return fault;
}

void change(const char* path, const char* fault) {
  if (strncmp(fault, "truncate=", 9) == 0) {
    if (truncate(path, atol(fault + 9)) != 0) perror("truncate");
  } else if (strcmp(fault, "grow") == 0) {
    const int fd = open(path, O_WRONLY | O_APPEND);
    if (fd < 0 || write(fd, "catid=1\n", 8) != 8) perror("grow");
    if (fd >= 0) close(fd);
  } else if (strncmp(fault, "rewrite=", 8) == 0) {
    const int from = open(fault + 8, O_RDONLY);
    const int fd = open(path, O_WRONLY);
    static char buf[1 << 16];
    ssize_t n = 0;
    while (from >= 0 && fd >= 0 && (n = read(from, buf, sizeof buf)) > 0) {
      if (write(fd, buf, static_cast<size_t>(n)) != n) break;
    }
    if (from < 0 || fd < 0 || n != 0) perror("rewrite");
    if (from >= 0) close(from);
    if (fd >= 0) close(fd);
  } else if (strcmp(fault, "touch") == 0) {
    const struct timespec times[2] = {{1, 0}, {1, 0}};
    if (utimensat(AT_FDCWD, path, times, 0) != 0) perror("touch");
  } else if (strcmp(fault, "chmod") == 0) {
    if (chmod(path, 0600) != 0) perror("chmod");
  } else if (strcmp(fault, "rename") == 0 || strcmp(fault, "relink") == 0) {
    static char link_path[4096];
    snprintf(link_path, sizeof link_path, "%s.link", path);
    if (strcmp(fault, "relink") == 0 && link(path, link_path) != 0) perror("relink");
    static char other[4096];
    snprintf(other, sizeof other, "%s.new", path);
    const int fd = open(other, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, "mac=0000000000FF\n", 17) != 17) perror("rename");
    if (fd >= 0) close(fd);
    if (rename(other, path) != 0) perror("rename");
  } else if (strcmp(fault, "move") == 0) {
    static char old_path[4096];
    snprintf(old_path, sizeof old_path, "%s.old", path);
    if (rename(path, old_path) != 0) perror("move");
  } else if (strcmp(fault, "unlink") == 0) {
    if (unlink(path) != 0) perror("unlink");
  } else if (strcmp(fault, "sigio") == 0) {
    if (kill(getppid(), SIGIO) != 0) perror("sigio");
  }
}

using mmap_fn = void* (*)(void*, size_t, int, int, int, off_t);

void* after_mapping(void* p, int fd) {
  const char* path = getenv("ZELK_FAULT_PATH");
  const char* fault = getenv("ZELK_FAULT");
  if (p != MAP_FAILED && !done && fd >= 0 && path != nullptr && fault != nullptr &&
      is_fault_file(fd, path)) {
    if (strncmp(fault, "nolease-rewrite=", 16) == 0) {
      mapped = true;
      return p;
    }
    if (strcmp(fault, "fifo") == 0) return p;
    done = true;
    const pid_t child = fork();
    if (child == 0) {
      change(path, fault);
      _exit(0);
    }
    // Bounded: a writer held back by a lease is let go once the lease is given up.
    for (int waited_ms = 0; child > 0 && waited_ms < 10000; ++waited_ms) {
      if (waitpid(child, nullptr, WNOHANG) != 0) break;
      const struct timespec ms = {0, 1000000};
      nanosleep(&ms, nullptr);
    }
  }
  return p;
}

// Before the tool's look at the size of the mapped file: the rewrite, in the tool itself,
// as no lease holds a writer back.
void before_fstat(int fd) {
  const char* path;
  const char* fault = fault_of_kind("nolease-rewrite=", &path);
  if (fault == nullptr || done || !mapped || !is_fault_file(fd, path)) return;
  done = true;
  change(path, fault + 8);  // "rewrite=FILE"
}

// After the tool's look at the path: the FIFO in the file's place.
void after_stat(const char* looked_at) {
  const char* path;
  if (fault_of_kind("fifo", &path) == nullptr || done || strcmp(looked_at, path) != 0) return;
  done = true;
  static char fifo[4096];
  snprintf(fifo, sizeof fifo, "%s.fifo", path);
  if (mkfifo(fifo, 0644) != 0 || rename(fifo, path) != 0) perror("fifo");
}

// F_SETLEASE refused on the fault file, as on a file system without leases.
bool lease_refused(int fd, int cmd) {
  const char* path;
  return cmd == F_SETLEASE && fault_of_kind("nolease-rewrite=", &path) != nullptr &&
         is_fault_file(fd, path);
}

using fcntl_fn = int (*)(int, int, ...);

// Every command's argument is an int or a pointer, which the C library itself takes as a
// pointer.
int pass_fcntl(const char* name, int fd, int cmd, void* arg) {
  if (lease_refused(fd, cmd)) {
    errno = EINVAL;
    return -1;
  }
  const auto real = reinterpret_cast<fcntl_fn>(dlsym(RTLD_NEXT, name));
  return real(fd, cmd, arg);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return pass_fcntl("fcntl", fd, cmd, arg);
}

__attribute__((visibility("default"))) int fstat(int fd, struct stat* st) {
  before_fstat(fd);
  return real_fstat(fd, st);
}

__attribute__((visibility("default"))) int stat(const char* path, struct stat* st) {
  const int rc = real_stat(path, st);
  after_stat(path);
  return rc;
}

#ifdef __GLIBC__
__attribute__((visibility("default"))) int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return pass_fcntl("fcntl64", fd, cmd, arg);
}

__attribute__((visibility("default"))) int fstat64(int fd, struct stat64* st) {
  before_fstat(fd);
  return fstatat64(fd, "", st, AT_EMPTY_PATH);
}

__attribute__((visibility("default"))) int stat64(const char* path, struct stat64* st) {
  const int rc = fstatat64(AT_FDCWD, path, st, 0);
  after_stat(path);
  return rc;
}
#endif

__attribute__((visibility("default"))) void* mmap(void* addr, size_t len, int prot, int flags,
                                                  int fd, off_t off) {
  static auto real = reinterpret_cast<mmap_fn>(dlsym(RTLD_NEXT, "mmap"));
  return after_mapping(real(addr, len, prot, flags, fd, off), fd);
}

#ifdef __GLIBC__
__attribute__((visibility("default"))) void* mmap64(void* addr, size_t len, int prot, int flags,
                                                    int fd, off64_t off) {
  using mmap64_fn = void* (*)(void*, size_t, int, int, int, off64_t);
  static auto real = reinterpret_cast<mmap64_fn>(dlsym(RTLD_NEXT, "mmap64"));
  return after_mapping(real(addr, len, prot, flags, fd, off), fd);
}
#endif

}  // extern "C"
