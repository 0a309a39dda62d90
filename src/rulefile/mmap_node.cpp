// SPDX-License-Identifier: MIT
#include "rulefile/mmap_node.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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
}

namespace {

// The one lease this process holds at a time: its descriptor, whether a writer broke it, and
// the SIGIO disposition and signal mask to restore when it is given up.
int leased_fd = -1;
volatile sig_atomic_t lease_broken = 0;
struct sigaction previous_io;
sigset_t previous_mask;

// A writer opened or truncated the leased file: it waits until the lease is given up, which
// happens here, and the read counts as changed.
void on_lease_break(int) {
  const int saved_errno = errno;
  fcntl(leased_fd, F_SETLEASE, F_UNLCK);
  lease_broken = 1;
  errno = saved_errno;
}

void restore_io() {
  sigaction(SIGIO, &previous_io, nullptr);
  sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  leased_fd = -1;
}

// Takes a read lease on fd, waiting up to lease_wait_ms while the file is open for writing.
// SIGIO, which tells of a lease break, is caught and unblocked while the lease is held,
// whatever the parent left: otherwise it would kill the tool or never be seen.
lease_state take_lease(int fd) {
  struct sigaction act = {};
  act.sa_handler = on_lease_break;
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
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return LEASE_HELD;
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
  return node->file_path;
}

char* map_mmap_node(mmap_node* node) {
  if (node->file_path == nullptr) return nullptr;
  // Only a regular file is a rule file. Anything else is refused before it is opened, as
  // opening a device can act (a watchdog starts, a tape rewinds).
  struct stat st;
  if (stat(node->file_path, &st) < 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  // Non-blocking and without a controlling terminal, should the path have been replaced
  // by something else since.
  const int fd = open(node->file_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  // The lease comes before the size, so that the size is the one the lease keeps.
  node->lease = take_lease(fd);
  if (node->lease == LEASE_WRITER) {
    close(fd);
    return nullptr;
  }
  // A size that data_len cannot hold is refused like an unreadable file.
  if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > INT_MAX) {
    drop_descriptor(node, fd);
    return nullptr;
  }
  node->data_len = static_cast<int>(st.st_size);
  void* p = mmap(node->addr_hint, static_cast<size_t>(node->data_len), node->prot, node->flags, fd,
                 node->offset);
  if (p == MAP_FAILED) {  // an empty file ends here too: a zero length cannot be mapped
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
  // tells it afterwards.
  fcntl(leased_fd, F_SETLEASE, F_UNLCK);
  const bool whole = lease_broken == 0;
  restore_io();
  node->lease = LEASE_NONE;
  return whole;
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
