// SPDX-License-Identifier: MIT
#include "engine/load_record.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "engine/rule_set.h"
#include "engine/rule_set_text.h"
#include "owners.h"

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
  uint64_t started;   // the start of the run that loaded, as its lock recorded it; 0: no lock
};
static_assert(offsetof(record_head, ino) == 8, "record_head.ino");
static_assert(offsetof(record_head, ctime_ns) == 32, "record_head.ctime_ns");
static_assert(offsetof(record_head, bytes) == 48, "record_head.bytes");
static_assert(offsetof(record_head, started) == 56, "record_head.started");
static_assert(sizeof(record_head) == 64, "record_head is 64 bytes, no padding");

// A record of another layout or of another program is not read as one.
constexpr char record_magic[8] = {'z', 'e', 'l', 'k', 'r', 'e', 'c', '2'};

// The most a record holds: its head, a shown name and the largest engine buffer.
constexpr size_t record_max = 1u << 20;

// The new file's name: path, then this and two hexadecimal numbers; paths longer than
// path_max are refused.
constexpr char new_infix[] = ".new.";
constexpr size_t path_max = 512;
constexpr size_t new_name_room = path_max + sizeof new_infix + 2 * 2 * sizeof(long) + 2;

void node_from_stat(device_identity& node, const struct stat& st) {
  node.rdev_major = major(st.st_rdev);
  node.rdev_minor = minor(st.st_rdev);
  node.ino = static_cast<unsigned long long>(st.st_ino);
  node.ctime_s = static_cast<long long>(st.st_ctim.tv_sec);
  node.ctime_ns = static_cast<long>(st.st_ctim.tv_nsec);
}

bool same_node(const device_identity& a, const device_identity& b) {
  return a.rdev_major == b.rdev_major && a.rdev_minor == b.rdev_minor && a.ino == b.ino &&
         a.ctime_s == b.ctime_s && a.ctime_ns == b.ctime_ns;
}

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
    // A umask that takes owner bits does not make the record unreadable to its owner.
    if (fd >= 0 && fchmod(fd, 0600) != 0) {
      const int error = errno;
      close(fd);
      unlink(name);
      errno = error;
      return -1;
    }
    // A name taken (a run at the same time without the lock): the next one is tried.
    if (fd >= 0 || errno != EEXIST || attempt == 15) return fd;
  }
}

// Reads the file at fd whole into block; its length goes to len, its status to st. Returns
// null, or why it cannot be read or is not one the record may be.
const char* read_whole(int fd, heap_block<char>& block, size_t& len, struct stat& st) {
  if (fstat(fd, &st) != 0) return strerror(errno);
  if (const char* reason = untrusted_file(st, true)) return reason;
  if (static_cast<unsigned long long>(st.st_size) > record_max) return strerror(EFBIG);
  const size_t size = static_cast<size_t>(st.st_size);
  block.data = static_cast<char*>(malloc(size + 1));
  if (block.data == nullptr) return strerror(ENOMEM);
  len = 0;
  while (len < size) {
    const ssize_t n = read(fd, block.data + len, size - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return strerror(errno);
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  return nullptr;
}

// Why the len bytes at data (which have room for a terminator after them) are not a whole
// record, or null when they are; head gets its head.
const char* record_fault(char* data, size_t len, record_head& head, control_finder control_in) {
  if (len < sizeof head) return "not a load record";
  memcpy(&head, data, sizeof head);
  if (memcmp(head.magic, record_magic, sizeof head.magic) != 0 || head.reserved != 0)
    return "not a load record";
  if (head.name_len > len || head.bytes > len || len != sizeof head + head.name_len + head.bytes)
    return "cut short or grown";
  if (head.bytes < rule_set_size(0) ||
      head.bytes != rule_set_size(static_cast<uint8_t>(data[sizeof head + head.name_len + 1])))
    return "not a rule set";
  // The name as messages showed it: nothing in it is escaped again, so it may hold no byte
  // that would be, nor a terminator.
  const char saved = data[sizeof head + head.name_len];
  data[sizeof head + head.name_len] = '\0';
  unsigned code = 0;
  const bool shown = strlen(data + sizeof head) == head.name_len &&
                     control_in(data + sizeof head, &code) == nullptr;
  data[sizeof head + head.name_len] = saved;
  if (!shown) return "a file name that messages would not show";
  return nullptr;
}

// Why the record of head, whose file is st, may not be of the last load the engine accepted,
// or null; certain: whether it is sure not to be. The lock at lock knows the start of the run
// that loaded last and the mark of a load not yet recorded.
const char* record_doubt(const record_head& head, int record, const struct stat& st,
                         const char* lock, const struct stat& node, bool& certain) {
  certain = false;
  const fd_owner file(open(lock, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  struct stat lock_st;
  if (file.fd < 0 || fstat(file.fd, &lock_st) != 0)
    return errno == ENOENT  ? "there is no load lock"
           : errno == ELOOP ? "the load lock is a symbolic link"
                            : "the load lock cannot be read";
  if (untrusted_file(lock_st, true) != nullptr) return "the load lock cannot be trusted";
  run_instant last[2] = {0, 0};
  read_lock_record(file.fd, last);
  if (last[1] != 0) return "a load did not finish its record";
  if (head.started == 0) return "the load that wrote it did not hold the load lock";
  if (last[0] != head.started) {
    certain = true;
    return "a later load is not recorded";
  }
  // Where the record cannot be replaced or removed now, a load may have left it unchanged.
  struct statvfs fs;
  if (fstatvfs(record, &fs) != 0 || (fs.f_flag & ST_RDONLY) != 0)
    return "the record's file system is read-only";
  // A user who may open the engine but not write the record loads without a record.
  if ((node.st_mode & 022) != 0 || node.st_uid != st.st_uid)
    return "users who cannot write the record may open the engine";
  return nullptr;
}

}  // namespace

int device_identity_of_fd(device_identity& node, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  node_from_stat(node, st);
  return 0;
}

int device_identity_of_path(device_identity& node, const char* path) {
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
    head.started = from.started;
    char name[new_name_room];
    const int fd = create_beside(path, path_len, from.loaded_at, name);
    if (fd < 0) {
      err = errno;
    } else {
      // The head, the name and the buffer, one after the other into the new file.
      err = write_all(fd, &head, sizeof head);
      if (err == 0) err = write_all(fd, from.file, name_len);
      if (err == 0) err = write_all(fd, buf, len);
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

outcome show_load_record(const char* path, const char* lock, const char* device,
                         control_finder control_in, FILE* out, FILE* err) {
  // No wait: a FIFO in the record's place is refused, not waited on.
  const fd_owner record(open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (record.fd < 0 && errno == ENOENT) {
    fprintf(err, "No record of a load\n");
    return {exit_class::noinput, ENOENT};
  }
  heap_block<char> data;
  size_t len = 0;
  struct stat st;
  const int open_err = record.fd < 0 ? errno : 0;
  const char* fault = record.fd >= 0   ? read_whole(record.fd, data, len, st)
                      : errno == ELOOP ? "a symbolic link"
                                       : strerror(errno);
  record_head head = {};
  if (fault == nullptr) fault = record_fault(data.data, len, head, control_in);
  if (fault != nullptr) {
    fprintf(err, "Cannot read the load record %s: %s\n", path, fault);
    return {exit_class::noinput, open_err};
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

  device_identity named;
  named.rdev_major = head.rdev_major;
  named.rdev_minor = head.rdev_minor;
  named.ino = head.ino;
  named.ctime_s = head.ctime_s;
  named.ctime_ns = static_cast<long>(head.ctime_ns);
  struct stat node;
  const int stat_err = stat(device, &node) == 0 ? 0 : errno;
  device_identity now;
  if (stat_err == 0) node_from_stat(now, node);
  bool certain = false;
  const char* doubt = nullptr;
  if (stat_err != 0)
    fprintf(out, "# stale: %s: %s; the engine no longer holds these rules\n", device,
            strerror(stat_err));
  else if (!same_node(named, now))
    fprintf(out,
            "# stale: %s is not the node of this load; the engine no longer holds these rules\n",
            device);
  else if ((doubt = record_doubt(head, record.fd, st, lock, node, certain)) != nullptr)
    fprintf(out,
            certain ? "# stale: %s; the engine no longer holds these rules\n"
                    : "# stale: cannot tell: %s; the engine may no longer hold these rules\n",
            doubt);
  write_rule_set_text(out, buf, head.bytes);
  if (fflush(out) != 0 || ferror(out)) {
    const int error = errno;
    fprintf(err, "The load record could not be written out: %s\n", strerror(error));
    return {exit_class::ioerr, error};
  }
  return {};
}
