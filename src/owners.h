// SPDX-License-Identifier: MIT
// The owners of what a run must give back, one for each kind: a descriptor and a heap
// block, each released by its destructor on every way out; and the one loop that writes
// a buffer whole.
#ifndef ZELK_OWNERS_H
#define ZELK_OWNERS_H

#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

// Owns a descriptor: closed unless fd is -1 (given away by setting it so).
struct fd_owner {
  int fd;
  explicit fd_owner(int f) : fd(f) {}
  fd_owner(const fd_owner&) = delete;
  fd_owner& operator=(const fd_owner&) = delete;
  ~fd_owner() {
    if (fd >= 0) close(fd);
  }
};

// Owns a heap block of n records of T, zero-filled when asked; data is null when none could
// be had.
template <class T>
struct heap_block {
  T* data = nullptr;
  heap_block() = default;
  explicit heap_block(size_t n, bool zero_filled = false)
      : data(static_cast<T*>(zero_filled ? calloc(n, sizeof(T)) : malloc(n * sizeof(T)))) {}
  heap_block(const heap_block&) = delete;
  heap_block& operator=(const heap_block&) = delete;
  ~heap_block() { free(data); }
};

// Writes len bytes of data to fd at its offset, again after a signal and a short write.
// Returns 0 or the errno of the failed write (EIO for one that wrote nothing); done, when
// given, gets the bytes written.
int write_all(int fd, const void* data, size_t len, size_t* done = nullptr);

#endif
