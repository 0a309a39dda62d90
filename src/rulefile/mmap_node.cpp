#include "rulefile/mmap_node.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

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
  node->stamp = file_stamp{};
}

namespace {

file_stamp stamp_of(const struct stat& st) {
  return {static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
          static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<int64_t>(st.st_ctim.tv_sec),
          static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

}  // namespace

char* set_mmap_path(mmap_node* node, const char* path) {
  free(node->file_path);
  node->file_path = path != nullptr ? strdup(path) : nullptr;
  return node->file_path;
}

char* map_mmap_node(mmap_node* node) {
  if (node->file_path == nullptr) return nullptr;
  // Non-blocking, so that a FIFO without a writer is refused at once instead of waiting.
  const int fd = open(node->file_path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  // Only a regular file is a rule file; a size that data_len cannot hold is refused like an
  // unreadable file.
  if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > INT_MAX) {
    close(fd);
    return nullptr;
  }
  node->stamp = stamp_of(st);
  node->data_len = static_cast<int>(st.st_size);
  void* p = mmap(node->addr_hint, static_cast<size_t>(node->data_len), node->prot, node->flags, fd,
                 node->offset);
  if (p == MAP_FAILED) {  // an empty file ends here too: a zero length cannot be mapped
    close(fd);
    return nullptr;
  }
  node->base = static_cast<char*>(p);
  node->fd = fd;
  node->map_len = static_cast<uint32_t>(node->data_len);
  return node->base;
}

bool mmap_node_changed(const mmap_node* node) {
  struct stat st;
  if (node->fd < 0 || fstat(node->fd, &st) < 0) return true;
  const file_stamp now = stamp_of(st);
  const file_stamp& then = node->stamp;
  if (now.size != then.size || now.mtime_sec != then.mtime_sec || now.mtime_nsec != then.mtime_nsec)
    return true;
  return st.st_nlink != 0 && (now.ctime_sec != then.ctime_sec || now.ctime_nsec != then.ctime_nsec);
}

int free_mmap_node(mmap_node* node) {
  if (node == nullptr) return 0;
  free(node->file_path);
  if (node->base != nullptr) munmap(node->base, node->map_len);
  if (node->fd >= 0) close(node->fd);
  free(node);
  return 0;
}
