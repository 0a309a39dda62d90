// SPDX-License-Identifier: MIT
#include "reading/mmap_node.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// C libraries whose headers lack the flag (uClibc-ng 1.0.35); the kernel's value, as on ARM
// and x86-64.
#ifndef O_PATH
#define O_PATH 010000000
#endif

mmap_node* new_mmap_node() {
  auto* node = static_cast<mmap_node*>(malloc(sizeof(mmap_node)));
  if (node != nullptr) init_mmap_node(node);
  return node;
}

void init_mmap_node(mmap_node* node) {
  node->base = nullptr;
  node->map_len = 0;
  node->file_path = nullptr;
  node->addr_hint = nullptr;
  node->fd = -1;
  node->data_len = 0;
  node->prot = PROT_READ;
  node->flags = MAP_PRIVATE;
  node->offset = 0;
  node->lease = LEASE_NONE;
  node->error = 0;
}

const char* map_error_text(int error) {
  if (error == map_error_not_regular) return "not a regular file";
  if (error == map_error_empty) return "empty file";
  return strerror(error);
}

namespace {

// The one lease this process holds at a time: its descriptor, whether it is held, whether a
// writer broke it, and the SIGIO disposition and signal mask to restore when it is given up.
int leased_fd = -1;
volatile sig_atomic_t lease_held = 0;
volatile sig_atomic_t lease_broken = 0;
struct sigaction previous_io;
sigset_t previous_mask;

// Whether the lease on leased_fd is being broken: the kernel then reports the type it is to
// be broken to, which for a read lease is none.
bool lease_breaking() { return fcntl(leased_fd, F_GETLEASE) != F_RDLCK; }

// SIGIO: when a writer opened or truncated the leased file, it waits until the lease is
// given up, which happens here, and the read counts as changed. Any other SIGIO (another
// process's kill, say) leaves the lease and the read as they are.
void on_sigio(int) {
  const int saved_errno = errno;
  if (lease_held != 0 && lease_breaking()) {
    fcntl(leased_fd, F_SETLEASE, F_UNLCK);
    lease_broken = 1;
  }
  errno = saved_errno;
}

void restore_io() {
  lease_held = 0;
  sigaction(SIGIO, &previous_io, nullptr);
  sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  leased_fd = -1;
}

// Takes a read lease on fd, waiting up to lease_wait_ms while the file is open for writing.
// SIGIO, which tells of a lease break, is caught and unblocked while the lease is held,
// whatever the parent left: otherwise it would kill the tool or never be seen.
lease_state take_lease(int fd) {
  struct sigaction act = {};
  act.sa_handler = on_sigio;
  sigemptyset(&act.sa_mask);
  act.sa_flags = SA_RESTART;
  if (sigaction(SIGIO, &act, &previous_io) < 0) return LEASE_NONE;
  sigset_t io;
  sigemptyset(&io);
  sigaddset(&io, SIGIO);
  sigprocmask(SIG_UNBLOCK, &io, &previous_mask);
  leased_fd = fd;
  lease_broken = 0;
  constexpr int step_ms = 10;
  for (int waited = 0;; waited += step_ms) {
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
      // A break that came before the handler knew of the lease is seen when it is given up.
      lease_held = 1;
      return LEASE_HELD;
    }
    if (errno != EAGAIN || waited >= lease_wait_ms) break;
    const struct timespec step = {0, step_ms * 1000000L};
    nanosleep(&step, nullptr);
  }
  // EAGAIN: still open for writing; anything else: no lease on this file system or for
  // this caller.
  const lease_state state = errno == EAGAIN ? LEASE_WRITER : LEASE_NONE;
  restore_io();
  return state;
}

// Closes fd after giving up a lease taken on it; for the failure paths of mapping.
void drop_descriptor(mmap_node* node, int fd) {
  const int saved_errno = errno;
  release_mmap_lease(node);
  close(fd);
  errno = saved_errno;
}

}  // namespace

char* set_mmap_path(mmap_node* node, const char* path) {
  free(node->file_path);
  node->file_path = path != nullptr ? strdup(path) : nullptr;
  if (path != nullptr && node->file_path == nullptr) node->error = ENOMEM;
  return node->file_path;
}

namespace {

// Why st is no rule file: 0 for a regular file, else an error as mmap_node holds it.
int regular_file_error(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return 0;
  return S_ISDIR(st.st_mode) ? EISDIR : map_error_not_regular;
}

// Whether a file of size bytes can be mapped whole into data_len; error then says why not.
int size_error(const struct stat& st) {
  if (st.st_size == 0) return map_error_empty;
  return st.st_size < 0 || st.st_size > INT_MAX ? EFBIG : 0;
}

// Opens path for reading when it names a regular file at the instant it is opened: it is
// first opened as a path only (O_PATH, which calls no driver), looked at, and only then
// opened again, through /proc, for reading. Without /proc, the path is looked at and then
// opened without blocking and without a controlling terminal, should it have become
// something else in between. Returns the descriptor, or -1 with *error set.
int open_regular(const char* path, int* error) {
  constexpr int read_flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  struct stat st;
  const int path_fd = open(path, O_PATH | O_CLOEXEC);
  if (path_fd < 0) {
    *error = errno;
    return -1;
  }
  int fd = -1;
  bool no_proc = false;
  if (fstat(path_fd, &st) < 0) {
    *error = errno;
  } else if ((*error = regular_file_error(st)) == 0) {
    char proc_path[32];
    snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", path_fd);
    fd = open(proc_path, read_flags);
    if (fd < 0) *error = errno;
    no_proc = fd < 0 && errno == ENOENT;
  }
  close(path_fd);
  if (!no_proc) return fd;
  if (stat(path, &st) < 0) {
    *error = errno;
    return -1;
  }
  if ((*error = regular_file_error(st)) != 0) return -1;
  fd = open(path, read_flags);
  if (fd < 0) *error = errno;
  return fd;
}

}  // namespace

char* map_mmap_node(mmap_node* node) {
  if (node->file_path == nullptr) return nullptr;
  const int fd = open_regular(node->file_path, &node->error);
  if (fd < 0) return nullptr;
  // The lease comes before the size, so that the size is the one the lease keeps.
  node->lease = take_lease(fd);
  if (node->lease == LEASE_WRITER) {
    close(fd);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) < 0) {
    node->error = errno;
  } else if ((node->error = regular_file_error(st)) == 0) {
    node->error = size_error(st);
  }
  if (node->error != 0) {
    drop_descriptor(node, fd);
    return nullptr;
  }
  node->data_len = static_cast<int>(st.st_size);
  void* p = mmap(node->addr_hint, static_cast<size_t>(node->data_len), node->prot, node->flags, fd,
                 node->offset);
  if (p == MAP_FAILED) {
    node->error = errno;
    drop_descriptor(node, fd);
    return nullptr;
  }
  node->base = static_cast<char*>(p);
  node->fd = fd;
  node->map_len = static_cast<uint32_t>(node->data_len);
  return node->base;
}

bool release_mmap_lease(mmap_node* node) {
  if (node->lease != LEASE_HELD) return false;
  // A break signalled before this call is handled as the call returns, so lease_broken
  // tells it afterwards; one whose signal never came shows in the lease's state.
  const bool whole = !lease_breaking();
  lease_held = 0;  // a SIGIO from here on is not this lease's
  fcntl(leased_fd, F_SETLEASE, F_UNLCK);
  const bool unbroken = whole && lease_broken == 0;
  restore_io();
  node->lease = LEASE_NONE;
  return unbroken;
}

int64_t mmap_node_file_size(const mmap_node* node) {
  struct stat st;
  if (node->fd < 0 || fstat(node->fd, &st) < 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int free_mmap_node(mmap_node* node) {
  if (node == nullptr) return 0;
  release_mmap_lease(node);
  free(node->file_path);
  if (node->base != nullptr) munmap(node->base, node->map_len);
  if (node->fd >= 0) close(node->fd);
  free(node);
  return 0;
}
