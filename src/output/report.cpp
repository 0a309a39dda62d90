// SPDX-License-Identifier: MIT
#include "output/report.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output/shown_path.h"
#include "owners.h"

// C libraries older than the flag (uClibc-ng 1.0.35) lack it; the kernel's value.
#ifndef O_PATH
#define O_PATH 010000000
#endif

namespace {

bool reserve(json_line& out, size_t more) {
  if (out.failed) return false;
  if (out.cap - out.len >= more) return true;
  size_t cap = out.cap != 0 ? out.cap : 256;
  while (cap - out.len < more) cap *= 2;
  char* grown = static_cast<char*>(realloc(out.data, cap));
  if (grown == nullptr) {
    out.failed = true;
    return false;
  }
  out.data = grown;
  out.cap = cap;
  return true;
}

void append(json_line& out, const char* text, size_t len) {
  if (!reserve(out, len)) return;
  memcpy(out.data + out.len, text, len);
  out.len += len;
}

void append(json_line& out, const char* text) { append(out, text, strlen(text)); }

void append_number(json_line& out, unsigned long n) {
  char digits[24];
  const int len = snprintf(digits, sizeof digits, "%lu", n);
  append(out, digits, static_cast<size_t>(len));
}

// One byte as the shown form's "\ooo", in JSON.
void append_octal(json_line& out, unsigned char c) {
  const char text[] = {'\\', '\\', static_cast<char>('0' + (c >> 6)),
                       static_cast<char>('0' + (c >> 3 & 7)), static_cast<char>('0' + (c & 7))};
  append(out, text, sizeof text);
}

void append_key(json_line& out, const char* key) {
  append(out, ",\"");
  append(out, key);
  append(out, "\":");
}

void append_word(json_line& out, const char* key, const char* word) {
  append_key(out, key);
  json_append_shown(out, word, strlen(word));
}

// Takes back the done bytes of a line that could not be written whole, where that can be: a
// regular file is cut back to where the line began. A pipe keeps them, but the kernel writes
// a line of at most PIPE_BUF bytes whole or not at all.
void take_back(int fd, size_t done) {
  struct stat st;
  if (done == 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // The offset after the bytes written: the line's end, with O_APPEND too.
  const off_t end = lseek(fd, 0, SEEK_CUR);
  if (end < static_cast<off_t>(done)) return;
  const off_t start = end - static_cast<off_t>(done);
  // The next line then begins there, not after a hole.
  if (ftruncate(fd, start) == 0) lseek(fd, start, SEEK_SET);
}

// Writes the line whole, its newline included, or takes back what it wrote.
int write_line(const report_file& report, json_line& line) {
  append(line, "}\n", 2);
  if (line.failed) return ENOMEM;
  size_t done = 0;
  const int err = write_all(report.fd, line.data, line.len, &done);
  if (err != 0) take_back(report.fd, done);
  return err;
}

// The descriptor N of "/dev/fd/N", or -1 when path is not of that form.
int dev_fd_number(const char* path) {
  static const char prefix[] = "/dev/fd/";
  if (strncmp(path, prefix, sizeof prefix - 1) != 0) return -1;
  const char* digits = path + sizeof prefix - 1;
  if (*digits == '\0') return -1;
  long n = 0;
  for (const char* d = digits; *d != '\0'; ++d) {
    if (*d < '0' || *d > '9' || n > 1000000) return -1;
    n = n * 10 + (*d - '0');
  }
  return static_cast<int>(n);
}

// Whether st is the file kept names: a rule file where its path leads (standard input's for
// "-"), the lock or the record as it stands at its path, opened as a path only (which calls
// no driver) so that a stand-in engine's redirection of the path applies. A file that cannot
// be looked at is not the report, which is open.
bool same_file(const struct stat& st, const kept_file& kept) {
  struct stat other;
  if (kept.kind == kept_kind::rule_file) {
    const int rc = strcmp(kept.path, "-") == 0 ? fstat(0, &other) : stat(kept.path, &other);
    if (rc != 0) return false;
  } else {
    const int fd = open(kept.path, O_PATH | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const int rc = fstat(fd, &other);
    close(fd);
    if (rc != 0) return false;
  }
  return other.st_dev == st.st_dev && other.st_ino == st.st_ino;
}

// Opens path for the report into opened, without truncating it: a symbolic link at its end
// is not followed, and a FIFO without a reader fails at once (ENXIO) instead of waiting for
// one. A file that does not exist is created (O_EXCL, so that created tells it was made here);
// the open is tried again for one that appeared meanwhile. Returns 0 or errno.
int open_report_path(report_file& opened, const char* path, bool& created) {
  const int flags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  for (int tries = 0; tries < 3 && opened.fd < 0; ++tries) {
    opened.fd = open(path, flags);
    if (opened.fd >= 0 || errno != ENOENT) break;
    opened.fd = open(path, flags | O_CREAT | O_EXCL, 0600);
    created = opened.fd >= 0;
    if (opened.fd < 0 && errno != EEXIST) break;
  }
  if (opened.fd < 0) return errno;
  // The writes wait, as those of standard output do.
  const int status = fcntl(opened.fd, F_GETFL);
  if (status < 0 || fcntl(opened.fd, F_SETFL, status & ~O_NONBLOCK) < 0) {
    const int err = errno;
    if (created) unlink(path);
    return err;
  }
  return 0;
}

}  // namespace

json_line::~json_line() { free(data); }

void json_append_raw(json_line& out, const char* bytes, size_t len) {
  const heap_block<char> shown(len * shown_byte_max + 1);
  if (shown.data == nullptr) {
    out.failed = true;
    return;
  }
  json_append_shown(out, shown.data, escape_shown(shown.data, bytes, len));
}

void json_append_shown(json_line& out, const char* text, size_t len) {
  append(out, "\"", 1);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (size_t i = 0; i < len;) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      const size_t n = utf8_len(p + i, len - i);
      // C1 controls: a terminal acts on them encoded as well as raw.
      if (n == 0 || (c == 0xC2 && p[i + 1] <= 0x9F)) {
        for (size_t k = 0; k < (n == 0 ? 1 : n); ++k) append_octal(out, p[i + k]);
        i += n == 0 ? 1 : n;
      } else {
        append(out, text + i, n);
        i += n;
      }
      continue;
    }
    ++i;
    if (c == '\\') {
      append(out, "\\\\", 2);
    } else if (c == '"') {
      append(out, "\\\"", 2);
    } else if (c < 0x20 || c == 0x7F) {
      append_octal(out, c);
    } else {
      const char one = static_cast<char>(c);
      append(out, &one, 1);
    }
  }
  append(out, "\"", 1);
}

report_file::~report_file() {
  if (fd >= 0) close(fd);
}

bool report_names_stdout(const char* path) {
  return strcmp(path, "/dev/stdout") == 0 || strcmp(path, "/proc/self/fd/1") == 0 ||
         dev_fd_number(path) == 1;
}

report_opened open_report(report_file& report, const char* path, const kept_file* kept,
                          size_t kept_count) {
  if (report_names_stdout(path)) return {EINVAL, nullptr};
  report_file opened;
  bool created = false;
  const int given = dev_fd_number(path);
  if (given >= 0) {
    // The caller's descriptor as it is: opening /dev/fd/N anew would follow its link and,
    // for a file, truncate what the caller may be appending to.
    const int flags = fcntl(given, F_GETFL);
    if (flags < 0) return {errno, nullptr};
    if ((flags & O_ACCMODE) == O_RDONLY) return {EBADF, nullptr};
    opened.fd = fcntl(given, F_DUPFD_CLOEXEC, 3);
    if (opened.fd < 0) return {errno, nullptr};
  } else {
    const int err = open_report_path(opened, path, created);
    if (err != 0) return {err, nullptr};
  }
  struct stat st;
  const kept_file* is_kept = nullptr;
  int err = fstat(opened.fd, &st) != 0 ? errno : 0;
  for (size_t i = 0; err == 0 && is_kept == nullptr && i < kept_count; ++i) {
    if (same_file(st, kept[i])) is_kept = &kept[i];
  }
  // A path's file truncated only now that it is known to be none that must be left as it is.
  if (err == 0 && is_kept == nullptr && given < 0 && !created && S_ISREG(st.st_mode) &&
      ftruncate(opened.fd, 0) != 0)
    err = errno;
  if (err != 0 || is_kept != nullptr) {
    if (created) unlink(path);
    return {err, is_kept};
  }
  if (report.fd >= 0) close(report.fd);
  report.fd = opened.fd;
  opened.fd = -1;
  return {0, nullptr};
}

int write_fault_record(const report_file& report, const char* file, const told_fault& fault) {
  json_line line;
  append(line, "{\"type\":\"fault\"");
  append_key(line, "file");
  json_append_raw(line, file, strlen(file));
  append_key(line, "line");
  append_number(line, fault.line);
  append_key(line, "column");
  append_number(line, fault.column);
  append_word(line, "severity", fault.warning ? "warning" : "error");
  append_word(line, "code", fault.code);
  append_key(line, "message");
  json_append_shown(line, fault.message, strlen(fault.message));
  return write_line(report, line);
}

int write_file_record(const report_file& report, const report_file_outcome& outcome) {
  json_line line;
  append(line, "{\"type\":\"file\"");
  append_key(line, "file");
  json_append_raw(line, outcome.file, strlen(outcome.file));
  append_word(line, "mode", outcome.mode);
  append_word(line, "outcome", outcome.outcome);
  append_word(line, "cause", outcome.cause);
  append_key(line, "status");
  append_number(line, static_cast<unsigned long>(outcome.status));
  append_key(line, "errno");
  if (outcome.err != 0)
    append_number(line, static_cast<unsigned long>(outcome.err));
  else
    append(line, "null");
  append_key(line, "devices");
  append_number(line, outcome.devices);
  append_key(line, "bytes");
  append_number(line, outcome.bytes);
  append_key(line, "lock");
  if (outcome.lock != nullptr)
    json_append_shown(line, outcome.lock, strlen(outcome.lock));
  else
    append(line, "null");
  return write_line(report, line);
}
