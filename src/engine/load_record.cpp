// SPDX-License-Identifier: MIT
#include "engine/load_record.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "engine/rule_set_text.h"

namespace {

// Every provenance line starts so; the canonical text has no such line.
constexpr char provenance_prefix[] = "# load ";
constexpr char node_format[] = "# load node: device %lu:%lu inode %llu changed %lld.%09ld\n";
constexpr char node_scan[] = "# load node: device %lu:%lu inode %llu changed %lld.%ld";

// The record is canonical text of at most 255 device rules: far below this.
constexpr size_t record_max = 16u << 20;

void node_from_stat(engine_node& node, const struct stat& st) {
  node.rdev_major = major(st.st_rdev);
  node.rdev_minor = minor(st.st_rdev);
  node.ino = static_cast<unsigned long long>(st.st_ino);
  node.ctime_s = static_cast<long long>(st.st_ctim.tv_sec);
  node.ctime_ns = static_cast<long>(st.st_ctim.tv_nsec);
}

bool same_node(const engine_node& a, const engine_node& b) {
  return a.rdev_major == b.rdev_major && a.rdev_minor == b.rdev_minor && a.ino == b.ino &&
         a.ctime_s == b.ctime_s && a.ctime_ns == b.ctime_ns;
}

// Owns a heap block.
struct heap_block {
  char* data = nullptr;
  heap_block() = default;
  heap_block(const heap_block&) = delete;
  heap_block& operator=(const heap_block&) = delete;
  ~heap_block() { free(data); }
};

// Opens a file of mode 0600 beside path that did not exist before; its name goes to name,
// which has room for strlen(path) + 40 bytes. Returns the descriptor, or -1 with errno.
int create_beside(const char* path, char* name, size_t room) {
  for (int attempt = 0;; ++attempt) {
    snprintf(name, room, "%s.new.%ld.%d", path, static_cast<long>(getpid()), attempt);
    const int fd =
        open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    // A name taken stays taken (left by a killed run of the same number, or a run at the
    // same time without the lock): the next one is tried.
    if (fd >= 0 || errno != EEXIST || attempt == 7) return fd;
  }
}

// Writes the provenance lines and the rule text to fd, which it closes. Returns 0 or errno.
int write_record_text(int fd, const uint8_t* buf, size_t len, const load_provenance& from) {
  FILE* out = fdopen(fd, "w");
  if (out == nullptr) {
    const int err = errno;
    close(fd);
    return err;
  }
  char when[32] = "?";
  struct tm tm;
  if (gmtime_r(&from.loaded_at, &tm) != nullptr)
    strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  fprintf(out, "# load of: %s\n# load at: %s\n# load bytes: %zu\n", from.file, when, from.bytes);
  fprintf(out, node_format, from.node.rdev_major, from.node.rdev_minor, from.node.ino,
          from.node.ctime_s, from.node.ctime_ns);
  write_rule_set_text(out, buf, len);
  int err = 0;
  if (fflush(out) != 0)
    err = errno;
  else if (ferror(out))
    err = EIO;
  if (fclose(out) != 0 && err == 0) err = errno;
  return err;
}

// Reads the file at fd whole into block; its length goes to len. Returns 0 or errno.
int read_whole(int fd, heap_block& block, size_t& len) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (static_cast<unsigned long long>(st.st_size) > record_max) return EFBIG;
  const size_t size = static_cast<size_t>(st.st_size);
  block.data = static_cast<char*>(malloc(size + 1));
  if (block.data == nullptr) return ENOMEM;
  len = 0;
  while (len < size) {
    const ssize_t n = read(fd, block.data + len, size - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  return 0;
}

// Owns a descriptor.
struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

int engine_node_of_fd(engine_node& node, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  node_from_stat(node, st);
  return 0;
}

int engine_node_of_path(engine_node& node, const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return errno;
  node_from_stat(node, st);
  return 0;
}

int write_load_record(const char* path, const uint8_t* buf, size_t len,
                      const load_provenance& from) {
  const size_t room = strlen(path) + 40;
  heap_block name;
  name.data = static_cast<char*>(malloc(room));
  int err = ENOMEM;
  if (name.data != nullptr) {
    const int fd = create_beside(path, name.data, room);
    if (fd < 0) {
      err = errno;
    } else {
      err = write_record_text(fd, buf, len, from);
      if (err == 0 && rename(name.data, path) != 0) err = errno;
      if (err == 0) return 0;
      unlink(name.data);
    }
  }
  unlink(path);
  return err;
}

int show_load_record(const char* path, const char* device, FILE* out, FILE* err) {
  const fd_closer record{open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY)};
  if (record.fd < 0 && errno == ENOENT) {
    fprintf(err, "No record of a load\n");
    return LOAD_RECORD_NONE;
  }
  heap_block text;
  size_t len = 0;
  const int read_err = record.fd < 0 ? errno : read_whole(record.fd, text, len);
  if (read_err != 0) {
    fprintf(err, "Cannot read the load record %s: %s\n", path, strerror(read_err));
    return LOAD_RECORD_UNREADABLE;
  }
  text.data[len] = '\0';
  // The provenance lines, up to the first line of rule text.
  engine_node named;
  bool names_node = false;
  size_t at = 0;
  while (at < len &&
         strncmp(text.data + at, provenance_prefix, sizeof provenance_prefix - 1) == 0) {
    const char* end = static_cast<const char*>(memchr(text.data + at, '\n', len - at));
    const size_t line_len =
        end != nullptr ? static_cast<size_t>(end - (text.data + at)) + 1 : len - at;
    if (sscanf(text.data + at, node_scan, &named.rdev_major, &named.rdev_minor, &named.ino,
               &named.ctime_s, &named.ctime_ns) == 5)
      names_node = true;
    fwrite(text.data + at, 1, line_len, err);
    at += line_len;
  }
  engine_node now;
  const int stat_err = engine_node_of_path(now, device);
  if (!names_node)
    fprintf(out, "# stale: the record names no device node; the engine may not hold these rules\n");
  else if (stat_err != 0)
    fprintf(out, "# stale: %s: %s; the engine no longer holds these rules\n", device,
            strerror(stat_err));
  else if (!same_node(named, now))
    fprintf(out,
            "# stale: %s is not the node of this load; the engine no longer holds these rules\n",
            device);
  fwrite(text.data + at, 1, len - at, out);
  if (fflush(out) != 0 || ferror(out)) {
    fprintf(err, "The load record could not be written out: %s\n", strerror(errno));
    return LOAD_RECORD_UNWRITTEN;
  }
  return LOAD_RECORD_SHOWN;
}
