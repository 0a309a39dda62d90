// One rule file mapped read-only: the node owns a copy of the path, the descriptor and the
// mapping, and free_mmap_node gives all three back.
#ifndef ZELK_MMAP_NODE_H
#define ZELK_MMAP_NODE_H

#include <cstdint>

// What tells that a file was written, cut or otherwise changed: its size, its modification
// time and its status-change time, as fstat gives them.
struct file_stamp {
  int64_t size;
  int64_t mtime_sec, mtime_nsec;
  int64_t ctime_sec, ctime_nsec;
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
  file_stamp stamp;  // the file's size and times when it was opened
};

// A heap node with every field at its default, or null.
mmap_node* new_mmap_node();
void init_mmap_node(mmap_node* node);
// Replaces the node's path with a copy of path; returns the copy, or null for a null path
// or a failed copy.
char* set_mmap_path(mmap_node* node, const char* path);
// Maps the node's file; returns the mapped bytes, or null (missing, unreadable, empty or not
// a regular file) with no descriptor left open. Opening never blocks, not even on a FIFO.
char* map_mmap_node(mmap_node* node);
// Whether the mapped file changed since it was opened: its size or modification time
// differs, or its status-change time does while it still has a name. Renaming another file
// over its path changes only the old file's status-change time and takes its last link,
// which is not a change of what is read. A file that cannot be queried counts as changed.
bool mmap_node_changed(const mmap_node* node);
// Releases path, mapping, descriptor and node; does nothing for null. Returns 0.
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
