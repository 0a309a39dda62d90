// SPDX-License-Identifier: MIT
// Fuzz target: arbitrary bytes as a rule file, through the tool's whole reading path
// (mapping the file, the line reader, the tokenizer, the parser and the engine buffer).
// The engine is answered in-process: the calls the tool's code makes to open, ioctl,
// close, mmap and munmap are wrapped at link time. Every input is read twice, once with
// the largest user limit and an engine that accepts, once with a limit of two, progress
// lines and an engine that refuses, then checked and linted. After each run no descriptor
// and no mapping of the tool's may be left, and every rule set the engine receives must be
// well formed. Lint must never open the device, and must give the check's verdict: an
// error exactly when the check refuses the file, at the line the check's message names.
// The check and lint also write a report, read with a JSON parser: lint's holds a record of
// each fault it printed, at its place, with its message; the check's its one fault, and each
// ends with the file's record, whose cause is ok exactly when the file was accepted.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "actions/file_action.h"
#include "catalogue/catalogue.h"
#include "engine/engine_req.h"
#include "engine/load_lock.h"
#include "engine/qintu_layout.h"
#include "engine/rule_set.h"
#include "output/report.h"

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_close(int fd);
void* __real_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off);
int __real_munmap(void* addr, size_t len);
}

namespace {

int device_fd = -1;    // the descriptor handed out for the engine device, while open
int device_opens = 0;  // opens of the engine device
int ioctl_calls = 0;   // requests that reached the engine
bool engine_refuses = false;
uint32_t user_limit = max_user_limit;  // the current run's
char rule_file[64];                    // the input, as a path the tool opens

// Descriptors and mappings handed out and not yet given back. Other code linked into the
// fuzzer (libFuzzer itself) calls the same functions, so only what was handed out counts.
constexpr int max_held = 8;
int held_fds[max_held];
int open_fds = 0;
struct held_map {
  void* addr;
  bool heap;  // a heap block standing in for a file mapping
} held_maps[max_held];
int live_maps = 0;

// A refusal by the engine's own check, with its reason.
#define CHECK_ACCEPTED(why)                            \
  do {                                                 \
    const char* reason = (why);                        \
    if (reason != nullptr) {                           \
      fprintf(stderr, "engine refuses: %s\n", reason); \
      __builtin_trap();                                \
    }                                                  \
  } while (0)

#define CHECK(cond)                                 \
  do {                                              \
    if (!(cond)) {                                  \
      fprintf(stderr, "check failed: %s\n", #cond); \
      __builtin_trap();                             \
    }                                               \
  } while (0)

bool subset(const cat_bitmap& a, const cat_bitmap& b) {
  for (unsigned k = 0; k < sizeof a.bits; ++k) {
    if ((a.bits[k] & ~b.bits[k]) != 0) return false;
  }
  return true;
}

bool same(const cat_bitmap& a, const cat_bitmap& b) { return memcmp(&a, &b, sizeof a) == 0; }

// The engine's checks, and the rule set's invariants on top.
void check_rule_set(unsigned long request, const uint8_t* req) {
  CHECK(request == engine_request);
  CHECK_ACCEPTED(qintu_check_block(req));
  const uint8_t* buf = qintu_rule_set_in_process(req);
  CHECK_ACCEPTED(qintu_check_rule_set(buf, qintu_rule_set_len(req)));
  rule_hdr hdr;
  memcpy(&hdr, buf, sizeof hdr);
  CHECK(hdr.mac_rule_cnt <= user_limit);
  CHECK(hdr.global_rule_on <= 1 && hdr.reserved == 0);
  CHECK(same(hdr.support_cat, support_cat) && same(hdr.cat_set_a, cat_set_a));
  CHECK(same(hdr.cat_set_b, cat_set_b) && same(hdr.cat_set_ab, cat_set_ab));
  CHECK(subset(hdr.global_cat, support_cat));
  if (hdr.url_len != 0) {
    CHECK(memcmp(hdr.redirect_url, "http://", strlen("http://")) == 0 ||
          memcmp(hdr.redirect_url, "https://", strlen("https://")) == 0);
  }
  for (unsigned k = hdr.url_len; k < max_url_len; ++k) CHECK(hdr.redirect_url[k] == 0);
  for (unsigned k = 0; k < hdr.url_len; ++k) CHECK(hdr.redirect_url[k] != 0);
  for (unsigned i = 0; i < hdr.mac_rule_cnt; ++i) {
    mac_rule rule;
    memcpy(&rule, buf + sizeof hdr + sizeof rule * i, sizeof rule);
    CHECK(subset(rule.cat, support_cat));
  }
}

}  // namespace

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  // Each of the fuzzer's processes has a load lock of its own (the build puts the lock and
  // the record under build/fuzz/run): runs of one process start one after the other, so none
  // is taken for one that a later run superseded.
  char own_lock[sizeof ZELK_LOCK_FILE + 24];
  if (strcmp(path, load_lock_path) == 0) {
    snprintf(own_lock, sizeof own_lock, "%s.%ld", load_lock_path, static_cast<long>(getpid()));
    path = own_lock;
  }
  const bool device = strcmp(path, engine_device) == 0;
  if (device) {
    CHECK(device_fd < 0);
    ++device_opens;
  }
  const int fd = __real_open(device ? "/dev/null" : path, flags, mode);
  if (fd >= 0) {
    CHECK(open_fds < max_held);
    held_fds[open_fds++] = fd;
    if (device) device_fd = fd;
  }
  return fd;
}

int __wrap_ioctl(int fd, unsigned long request, ...) {
  CHECK(fd >= 0 && fd == device_fd);
  ++ioctl_calls;
  va_list ap;
  va_start(ap, request);
  check_rule_set(request, static_cast<const uint8_t*>(va_arg(ap, void*)));
  va_end(ap);
  if (engine_refuses) {
    errno = EBUSY;
    return -1;
  }
  return 0;
}

int __wrap_close(int fd) {
  for (int i = 0; i < open_fds; ++i) {
    if (held_fds[i] != fd) continue;
    held_fds[i] = held_fds[--open_fds];
    if (fd == device_fd) device_fd = -1;
    break;
  }
  return __real_close(fd);
}

// A file is "mapped" into a heap block of exactly its length, so that AddressSanitizer
// sees a read one byte past the end of the file.
void* __wrap_mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off) {
  const bool file = fd >= 0 && (flags & MAP_ANONYMOUS) == 0;
  void* p;
  if (file && len == 0) {  // as the system does for an empty file
    errno = EINVAL;
    return MAP_FAILED;
  }
  if (file) {
    CHECK(off == 0 && (prot & PROT_WRITE) == 0);
    p = malloc(len);
    CHECK(p != nullptr && pread(fd, p, len, 0) == static_cast<ssize_t>(len));
  } else {
    p = __real_mmap(addr, len, prot, flags, fd, off);
    if (p == MAP_FAILED) return p;
  }
  CHECK(live_maps < max_held);
  held_maps[live_maps++] = {p, file};
  return p;
}

int __wrap_munmap(void* addr, size_t len) {
  for (int i = 0; i < live_maps; ++i) {
    if (held_maps[i].addr != addr) continue;
    const bool heap = held_maps[i].heap;
    held_maps[i] = held_maps[--live_maps];
    if (!heap) break;
    free(addr);
    return 0;
  }
  return __real_munmap(addr, len);
}

}  // extern "C"

namespace {

// What the tool printed since the last call, as a string (standard output is a file).
const char* take_output() {
  static char out[1 << 16];
  fflush(stdout);
  const ssize_t n = pread(fileno(stdout), out, sizeof out - 1, 0);
  out[n > 0 ? n : 0] = '\0';
  if (ftruncate(fileno(stdout), 0) < 0 || fseek(stdout, 0, SEEK_SET) != 0) abort();
  return out;
}

// The line a check's message names ("... at line N."), or 0 for none; repeated tells
// whether it is a repeated address.
unsigned named_line(const char* out, bool* repeated) {
  const char* at = nullptr;
  for (const char* p = strstr(out, " at line "); p != nullptr; p = strstr(p + 1, " at line "))
    at = p;
  if (at == nullptr) return 0;
  *repeated = strncmp(at - strlen("Duplicate mac address"), "Duplicate mac address",
                      strlen("Duplicate mac address")) == 0;
  return static_cast<unsigned>(atoi(at + strlen(" at line ")));
}

// Whether a lint line is an error, its line in *line and whether it is a repeated address.
bool lint_error(const char* line_start, unsigned* line, bool* repeated) {
  const char* p = line_start + strlen(rule_file) + 1;
  *line = static_cast<unsigned>(strtoul(p, const_cast<char**>(&p), 10));
  p = strchr(p + 1, ':');
  if (p == nullptr || strncmp(p, ": error: ", strlen(": error: ")) != 0) return false;
  *repeated = strncmp(p + strlen(": error: "), "MAC ", strlen("MAC ")) == 0 &&
              strstr(p, " given twice, first at line ") != nullptr;
  return true;
}

// The lint output against the check's verdict: an error exactly when the check refused.
// When its message named a line: no error before it but a repeated address (which a check
// tells only of a file without other faults), an error at that line, and when it named a
// repeated address, that is the first error.
report_file report;  // on a memory file, emptied before each run that writes it

// The report's text, and the report emptied.
std::string take_report() {
  std::string text;
  char block[4096];
  for (off_t at = 0;; at += static_cast<off_t>(sizeof block)) {
    const ssize_t n = pread(report.fd, block, sizeof block, at);
    if (n <= 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  if (ftruncate(report.fd, 0) < 0 || lseek(report.fd, 0, SEEK_SET) != 0) abort();
  return text;
}

// The report of a run against what it printed: every line a JSON object; for lint, a fault
// record for each diagnostic, in order and at its place; the file's record last.
void check_report(const std::string& text, const char* out, bool lint, bool refused) {
  std::vector<nlohmann::json> records;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    CHECK(end != std::string::npos);
    records.push_back(nlohmann::json::parse(text.begin() + static_cast<long>(at),
                                            text.begin() + static_cast<long>(end), nullptr, false));
    CHECK(records.back().is_object());
  }
  CHECK(!records.empty());
  const nlohmann::json& file = records.back();
  CHECK(file.value("type", "") == "file");
  CHECK((file.value("cause", "") == "ok") == !refused);
  if (!lint) {
    CHECK(records.size() == (refused ? 2U : 1U));
    return;
  }
  size_t i = 0;
  for (const char* l = out; *l != '\0'; ++i) {
    const char* end = strchr(l, '\n');
    CHECK(i + 1 < records.size());
    const nlohmann::json& f = records[i];
    // The line as the report writes text that lint shows: bytes outside valid UTF-8 escaped.
    json_line shown;
    json_append_shown(shown, l, static_cast<size_t>(end - l));
    CHECK(!shown.failed);
    const nlohmann::json as_reported =
        nlohmann::json::parse(shown.data, shown.data + shown.len, nullptr, false);
    CHECK(as_reported.is_string());
    const std::string line = as_reported.get<std::string>();
    const std::string place = ":" + std::to_string(f.value("line", 0u)) + ":" +
                              std::to_string(f.value("column", 0u)) + ": " +
                              f.value("severity", "") + ": " + f.value("message", "");
    CHECK(f.value("type", "") == "fault");
    CHECK(line.find(place) != std::string::npos);
    l = end + 1;
  }
  CHECK(i + 1 == records.size());
}

void check_lint_verdict(const char* lint_out, bool refused, unsigned named, bool named_repeat) {
  bool any_error = false, at_named = false;
  for (const char* l = lint_out; *l != '\0';) {
    const char* end = strchr(l, '\n');
    CHECK(end != nullptr && strncmp(l, rule_file, strlen(rule_file)) == 0);
    unsigned line;
    bool repeated;
    if (lint_error(l, &line, &repeated)) {
      if (!any_error && named_repeat) CHECK(line == named && repeated);
      if (line < named) CHECK(repeated);
      if (line == named) at_named = true;
      any_error = true;
    }
    l = end + 1;
  }
  CHECK(any_error == refused);
  if (named != 0) CHECK(at_named);
}

}  // namespace

extern "C" {

int LLVMFuzzerInitialize(int*, char***) {
  if (init_support_cat() < 0) abort();
  const int out = memfd_create("tool_output", 0);
  if (out < 0 || dup2(out, fileno(stdout)) < 0) abort();
  close(out);
  report.fd = memfd_create("report", 0);
  if (report.fd < 0) abort();
  const int fd = memfd_create("rule_file", 0);
  if (fd < 0) abort();
  snprintf(rule_file, sizeof rule_file, "/proc/self/fd/%d", fd);
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = atoi(rule_file + strlen("/proc/self/fd/"));
  if (ftruncate(fd, 0) < 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
  // A load, a load with a small limit that the engine refuses, and a check that prints the
  // rule set: the check accepts exactly what the first load did, without the device.
  // Then a check and lint with the small limit, whose verdicts must agree.
  struct run {
    uint32_t user_limit;
    bool debug;
    bool refuse;
    bool check;
    bool lint;
  } runs[] = {{max_user_limit, false, false, false, false},
              {2, true, true, false, false},
              {max_user_limit, true, false, true, false},
              {2, false, false, true, false},
              {2, false, false, false, true}};
  int loaded = 0;
  bool refused = false;
  unsigned named = 0;
  bool named_repeat = false;
  for (const run& r : runs) {
    run_plan plan;
    plan.mode = r.lint ? MODE_LINT : r.check ? MODE_CHECK : MODE_LOAD;
    plan.print = r.check;
    plan.debug = r.debug;
    plan.user_limit = user_limit = r.user_limit;
    plan.started = run_instant_now();
    plan.report = r.check || r.lint ? &report : nullptr;
    engine_refuses = r.refuse;
    ioctl_calls = 0;
    device_opens = 0;
    take_output();
    const file_outcome file = load_conf(rule_file, plan);
    const int rc = failed(file_status(file)) ? -1 : 0;
    CHECK(!failed(file.output));
    CHECK(open_fds == 0 && live_maps == 0 && device_fd < 0);
    CHECK(ioctl_calls <= 1);
    const char* out = take_output();
    if (plan.report != nullptr) check_report(take_report(), out, r.lint, rc != 0);
    if (r.lint) {
      CHECK(device_opens == 0 && ioctl_calls == 0);
      CHECK(failed(file.own) == refused);
      check_lint_verdict(out, refused, named, named_repeat);
    } else if (r.check) {
      CHECK(ioctl_calls == 0 && device_opens == 0);
      if (r.user_limit == max_user_limit) CHECK(rc == loaded);
      refused = rc != 0;
      named = named_line(out, &named_repeat);
      CHECK(named == 0 || refused);
    } else {
      // Success means the engine took the rule set; the refusing engine never lets it.
      CHECK(rc != 0 || (ioctl_calls == 1 && !r.refuse));
      if (!r.refuse) loaded = rc;
    }
  }
  return 0;
}

}  // extern "C"
