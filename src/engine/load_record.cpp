// SPDX-License-Identifier: MIT
#include "engine/load_record.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "engine/rule_set.h"
#include "engine/rule_set_text.h"

namespace {

// The record file: this head, the file's shown name (name_len bytes), the engine buffer (bytes
// bytes). Written and read by the tool of one machine, so its integers are the machine's own.
struct record_head {
  char magic[8];
  uint64_t ino;       // the engine node's inode
  int64_t ctime_s;    // and its change time
  int64_t loaded_at;  // wall-clock seconds of the load
  uint32_t ctime_ns;
  uint32_t rdev_major;  // the node's device number
  uint32_t rdev_minor;
  uint32_t name_len;
  uint32_t bytes;
  uint32_t reserved;  // 0
};
static_assert(offsetof(record_head, ino) == 8, "record_head.ino");
static_assert(offsetof(record_head, ctime_ns) == 32, "record_head.ctime_ns");
static_assert(offsetof(record_head, bytes) == 48, "record_head.bytes");
static_assert(sizeof(record_head) == 56, "record_head is 56 bytes, no padding");

// A record of another layout or of another program is not read as one.
constexpr char record_magic[8] = {'z', 'e', 'l', 'k', 'r', 'e', 'c', '1'};

// The most a record holds: its head, a shown name and the largest engine buffer.
constexpr size_t record_max = 1u << 20;

// The new file's name: path, then this and two hexadecimal numbers; paths longer than
// path_max are refused.
constexpr char new_infix[] = ".new.";
constexpr size_t path_max = 512;
constexpr size_t new_name_room = path_max + sizeof new_infix + 2 * 2 * sizeof(long) + 2;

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

// Owns a descriptor.
struct fd_closer {
  int fd;
  ~fd_closer() {
    if (fd >= 0) close(fd);
  }
};

// Writes v in hexadecimal at to; returns the end. (Shifts, where decimal would bring in the
// C runtime's division on ARM.)
char* put_hex(char* to, unsigned long v) {
  unsigned n = 1;
  while (n < 2 * sizeof v && (v >> (4 * n)) != 0) ++n;
  while (n-- > 0) *to++ = "0123456789abcdef"[(v >> (4 * n)) & 15];
  return to;
}

// Opens a file of mode 0600 beside path that did not exist before; its name goes to name,
// which has new_name_room bytes. The name holds the time of the load, so that one left by a
// killed run is not met again, and a number tried in turn. Returns the descriptor, or -1 with
// errno.
int create_beside(const char* path, size_t path_len, time_t at, char* name) {
  memcpy(name, path, path_len);
  memcpy(name + path_len, new_infix, sizeof new_infix - 1);
  char* const numbers =
      put_hex(name + path_len + sizeof new_infix - 1, static_cast<unsigned long>(at));
  *numbers = '.';
  for (unsigned attempt = 0;; ++attempt) {
    *put_hex(numbers + 1, attempt) = '\0';
    const int fd =
        open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    // A name taken (a run at the same time without the lock): the next one is tried.
    if (fd >= 0 || errno != EEXIST || attempt == 15) return fd;
  }
}

// Writes len bytes of data to fd at offset at. Returns 0 or errno.
int write_all(int fd, const char* data, size_t len, size_t at) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n = pwrite(fd, data + done, len - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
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

// Why the len bytes at data are not a whole record, or null when they are; head gets its head.
const char* record_fault(const char* data, size_t len, record_head& head) {
  if (len < sizeof head) return "not a load record";
  memcpy(&head, data, sizeof head);
  if (memcmp(head.magic, record_magic, sizeof head.magic) != 0 || head.reserved != 0)
    return "not a load record";
  if (head.name_len > len || head.bytes > len || len != sizeof head + head.name_len + head.bytes)
    return "cut short or grown";
  if (head.bytes < rule_set_size(0) ||
      head.bytes != rule_set_size(static_cast<uint8_t>(data[sizeof head + head.name_len + 1])))
    return "not a rule set";
  return nullptr;
}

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
  const size_t path_len = strlen(path);
  const size_t name_len = strlen(from.file);
  int err = 0;
  if (path_len > path_max) {
    err = ENAMETOOLONG;
  } else if (sizeof(record_head) + name_len + len > record_max) {
    err = EFBIG;
  } else {
    record_head head = {};
    memcpy(head.magic, record_magic, sizeof head.magic);
    head.ino = from.node.ino;
    head.ctime_s = from.node.ctime_s;
    head.ctime_ns = static_cast<uint32_t>(from.node.ctime_ns);
    head.rdev_major = static_cast<uint32_t>(from.node.rdev_major);
    head.rdev_minor = static_cast<uint32_t>(from.node.rdev_minor);
    head.loaded_at = static_cast<int64_t>(from.loaded_at);
    head.name_len = static_cast<uint32_t>(name_len);
    head.bytes = static_cast<uint32_t>(len);
    char name[new_name_room];
    const int fd = create_beside(path, path_len, from.loaded_at, name);
    if (fd < 0) {
      err = errno;
    } else {
      // The head, the name and the buffer, each where it lies.
      err = write_all(fd, reinterpret_cast<const char*>(&head), sizeof head, 0);
      if (err == 0) err = write_all(fd, from.file, name_len, sizeof head);
      if (err == 0)
        err = write_all(fd, reinterpret_cast<const char*>(buf), len, sizeof head + name_len);
      if (close(fd) != 0 && err == 0) err = errno;
      if (err == 0 && rename(name, path) != 0) err = errno;
      if (err == 0) return 0;
      unlink(name);
    }
  }
  unlink(path);
  return err;
}

int remove_load_record(const char* path) { return unlink(path) == 0 ? 0 : errno; }

outcome show_load_record(const char* path, const char* device, FILE* out, FILE* err) {
  const fd_closer record{open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY)};
  if (record.fd < 0 && errno == ENOENT) {
    fprintf(err, "No record of a load\n");
    return {exit_class::noinput, ENOENT};
  }
  heap_block data;
  size_t len = 0;
  const int read_err = record.fd < 0 ? errno : read_whole(record.fd, data, len);
  record_head head = {};
  const char* fault = read_err != 0 ? strerror(read_err) : record_fault(data.data, len, head);
  if (fault != nullptr) {
    fprintf(err, "Cannot read the load record %s: %s\n", path, fault);
    return {exit_class::noinput, read_err};
  }
  const char* const name = data.data + sizeof head;
  const auto* const buf = reinterpret_cast<const uint8_t*>(name + head.name_len);
  char when[32] = "?";
  const time_t at = static_cast<time_t>(head.loaded_at);
  struct tm tm;
  if (gmtime_r(&at, &tm) != nullptr) strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  fprintf(err, "# load of: %.*s\n# load at: %s\n# load bytes: %u\n",
          static_cast<int>(head.name_len), name, when, head.bytes);
  fprintf(err, "# load node: device %u:%u inode %llu changed %lld.%09u\n", head.rdev_major,
          head.rdev_minor, static_cast<unsigned long long>(head.ino),
          static_cast<long long>(head.ctime_s), head.ctime_ns);

  engine_node named;
  named.rdev_major = head.rdev_major;
  named.rdev_minor = head.rdev_minor;
  named.ino = head.ino;
  named.ctime_s = head.ctime_s;
  named.ctime_ns = static_cast<long>(head.ctime_ns);
  engine_node now;
  const int stat_err = engine_node_of_path(now, device);
  if (stat_err != 0)
    fprintf(out, "# stale: %s: %s; the engine no longer holds these rules\n", device,
            strerror(stat_err));
  else if (!same_node(named, now))
    fprintf(out,
            "# stale: %s is not the node of this load; the engine no longer holds these rules\n",
            device);
  write_rule_set_text(out, buf, head.bytes);
  if (fflush(out) != 0 || ferror(out)) {
    const int error = errno;
    fprintf(err, "The load record could not be written out: %s\n", strerror(error));
    return {exit_class::ioerr, error};
  }
  return {};
}
