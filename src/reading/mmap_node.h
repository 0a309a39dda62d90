// SPDX-License-Identifier: MIT
// One rule file mapped read-only: the node owns a copy of the path, the descriptor and the
// mapping, and free_mmap_node gives all three back.
#ifndef ZELK_MMAP_NODE_H
#define ZELK_MMAP_NODE_H

#include <stdint.h>

// Whether a read lease guards the mapped file: while one is held, nobody can open the file
// for writing or truncate it, so its bytes stay what they were when it was mapped.
enum lease_state : uint8_t {
  LEASE_NONE,    // none to be had here (file system, owner): the bytes are checked instead
  LEASE_HELD,    // held since before the file's size was taken
  LEASE_WRITER,  // the file stayed open for writing elsewhere: it was not mapped
};

struct mmap_node {
  char* base;        // start of the mapping, null while nothing is mapped
  uint32_t map_len;  // length to unmap
  char* file_path;   // heap copy of the path
  void* addr_hint;   // address hint for mmap; null, so the system chooses
  int fd;            // held while the mapping lives, else -1
  int data_len;      // number of file bytes readable at base
  int prot;          // PROT_READ
  int flags;         // MAP_PRIVATE
  int offset;        // always 0: a file is mapped from its first byte
  lease_state lease;
  int error;  // why the file was not mapped: an errno value, or a map_error_* value
};

// Why a file was not mapped, where no errno value tells it.
enum : int {
  map_error_not_regular = -1,  // neither a regular file nor a directory
  map_error_empty = -2,        // a regular file of no bytes: a zero length cannot be mapped
};

// The reason of a node's error, as messages give it.
const char* map_error_text(int error);

// A heap node with every field at its default, or null.
mmap_node* new_mmap_node();
void init_mmap_node(mmap_node* node);
// Replaces the node's path with a copy of path; returns the copy, or null for a null path
// or a failed copy.
char* set_mmap_path(mmap_node* node, const char* path);
// Maps the node's file under a read lease where one can be had; returns the mapped bytes, or
// null (missing, unreadable, empty, not a regular file, over INT_MAX bytes, or open for
// writing elsewhere for longer than lease_wait_ms: lease is then LEASE_WRITER) with error set
// and no descriptor left open. Whatever the path names at the instant it is opened, only a
// regular file is opened for reading: a device, a FIFO or a socket never is.
char* map_mmap_node(mmap_node* node);
// How long a file open for writing elsewhere is waited for before it is refused.
constexpr int lease_wait_ms = 1000;
// Gives up the node's lease; returns whether it held, unbroken, since the file was mapped. A
// writer that opens or truncates the file meanwhile breaks it: it is then given up at once,
// so that the writer waits no longer than it must, and the bytes read count as changed.
bool release_mmap_lease(mmap_node* node);
// The file's size now, or -1 when it cannot be had.
int64_t mmap_node_file_size(const mmap_node* node);
// Releases lease, path, mapping, descriptor and node; does nothing for null. Returns 0.
int free_mmap_node(mmap_node* node);

// Owns a node for the length of one scope.
struct mmap_node_owner {
  mmap_node* node;
  explicit mmap_node_owner(mmap_node* n) : node(n) {}
  mmap_node_owner(const mmap_node_owner&) = delete;
  mmap_node_owner& operator=(const mmap_node_owner&) = delete;
  ~mmap_node_owner() { free_mmap_node(node); }
  // Releases the node now, before the end of the scope.
  void reset() {
    free_mmap_node(node);
    node = nullptr;
  }
};

#endif
