// SPDX-License-Identifier: MIT
#include "engine/send_rule.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "engine/load_lock.h"
#include "engine/load_record.h"
#include "engine/rule_set_text.h"
#include "owners.h"

namespace {

// Prints the canonical text of a rule set; returns ok, or ioerr with a message on standard
// error when it could not be written whole.
outcome print_text(const engine_load& load) {
  fflush(stdout);  // what was printed before is not part of the text
  clearerr(stdout);
  print_rule_set_text(load.buf.data, load.buf.len);
  if (fflush(stdout) == 0 && ferror(stdout) == 0) return {};
  const int error = errno;
  fprintf(stderr, "Cannot write the rule text: %s\n", strerror(error));
  return {exit_class::ioerr, error};
}

// Records the load the engine accepted of the rule set of the file messages call name, which
// went to node (node_err: why its identity could not be had), for the run that started at
// started. A record that cannot be written is removed, so that it never names rules the
// engine no longer holds. Returns whether it was written.
bool record_load(const char* record, const char* name, const engine_load& load,
                 const device_identity& node, int node_err, run_instant started, bool debug) {
  int err = node_err;
  if (err == 0) {
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const load_provenance from = {name, now.tv_sec, load.buf.len, node, started};
    err = write_load_record(record, load.buf.data, load.buf.len, from);
  } else {
    remove_load_record(record);
  }
  if (err != 0 && debug) printf("...Cannot write the load record %s: %s\n", record, strerror(err));
  return err == 0;
}

}  // namespace

engine_buffer::~engine_buffer() {
  if (data == nullptr) return;
#if UINTPTR_MAX > 0xFFFFFFFFU
  munmap(data, len);
#else
  free(data);
#endif
}

bool engine_buffer::allocate(size_t size) {
#if UINTPTR_MAX > 0xFFFFFFFFU
  constexpr uintptr_t limit = uintptr_t{1} << 32;
  int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_32BIT
  flags |= MAP_32BIT;
  void* hint = nullptr;
#else
  // Without MAP_32BIT, ask for 1 GiB, which is free on the usual layouts; the check below
  // refuses any place the kernel chooses instead that ends above 4 GiB.
  constexpr uintptr_t low_hint = 0x40000000;
  void* hint = reinterpret_cast<void*>(low_hint);
#endif
  void* p = mmap(hint, size, PROT_READ | PROT_WRITE, flags, -1, 0);
  if (p != MAP_FAILED && reinterpret_cast<uintptr_t>(p) + size > limit) {
    munmap(p, size);
    p = MAP_FAILED;
  }
  if (p == MAP_FAILED) {
    printf("Cannot place the rule set below 4 GiB\n");
    return false;
  }
  data = static_cast<uint8_t*>(p);
#else
  data = static_cast<uint8_t*>(calloc(1, size));
  if (data == nullptr) return false;
#endif
  len = size;
  return true;
}

outcome prepare_rule_set(engine_load& load, const rule_hdr& hdr, mac_rule* rules, uint8_t n,
                         unsigned* repeated) {
  if (sort_mac_rules(rules, n, repeated) < 0) return {exit_class::dataerr, 0};
  const uint32_t size = rule_set_size(n);
  if (!load.buf.allocate(size)) return {exit_class::software, 0};
  memcpy(load.buf.data, &hdr, sizeof hdr);
  if (n != 0) memcpy(load.buf.data + sizeof hdr, rules, sizeof(mac_rule) * n);

  engine_req& req = load.req;
  memset(&req, 0, sizeof req);
  req.magic = engine_magic;
  req.cmd = engine_cmd;
  req.subcmd = engine_subcmd;
  req.rule_set = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(load.buf.data));
  req.rule_set_len = size;
  return {};
}

outcome run_ioctl(const char* device, uint32_t request, void* arg, bool debug,
                  device_identity* node, int* node_err) {
  const fd_owner dev(open(device, O_RDWR | O_CLOEXEC));
  if (dev.fd < 0) {
    const int error = errno;
    printf("Cannot open file '%s' %s\n", device, strerror(error));
    const bool denied = error == EACCES || error == EPERM;
    return {denied ? exit_class::noperm : exit_class::unavailable, error};
  }
  // Cleared first, so that the progress line of a call that succeeds reads the text of 0
  // rather than that of an earlier failure.
  errno = 0;
  if (ioctl(dev.fd, request, arg) < 0) {
    const int error = errno;
    printf("Cannot run ioctl at req 0x%X with arg %p %s\n", request, arg, strerror(error));
    return {exit_class::protocol, error};
  }
  if (debug) printf("...Run ioctl on %s with req 0x%X -> %s\n", device, request, strerror(errno));
  // The node of the open descriptor is the one that took the request, even when the node at
  // the path was replaced since the open.
  if (node != nullptr) *node_err = device_identity_of_fd(*node, dev.fd);
  return {};
}

outcome send_rule(const char* name, const rule_hdr& hdr, mac_rule* rules, delivery how, bool print,
                  bool debug, load_lock& lock, unsigned* repeated, const char* record,
                  outcome* text) {
  const uint8_t n = hdr.mac_rule_cnt;
  engine_load load;
  outcome rc = prepare_rule_set(load, hdr, rules, n, repeated);
  if (failed(rc)) return rc;
  if (how == delivery::send) {
    device_identity node;
    int node_err = 0;
    mark_load(lock, debug);
    rc = run_ioctl(engine_device, engine_request, &load.req, debug, &node, &node_err);
    // The mark stays where the load is not recorded, so that -L does not show an older record.
    if (failed(rc)) unmark_load(lock);
    if (!failed(rc))
      note_load(lock, record != nullptr &&
                          record_load(record, name, load, node, node_err, lock.started, debug));
  } else if (how == delivery::check && debug) {
    printf("...Checked %s: rule set of %u bytes with %u device rules, not loaded\n", name,
           load.req.rule_set_len, n);
  }
  release_load_lock(lock);
  if (!failed(rc) && print) *text = print_text(load);
  return rc;
}
