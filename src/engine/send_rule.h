// Delivery of a finished rule set to the kernel engine, in two steps: the engine buffer
// and request are prepared, then the ioctl is run. A check stops after the first.
#ifndef ZELK_SEND_RULE_H
#define ZELK_SEND_RULE_H

#include <cstddef>
#include <cstdint>

#include "engine/engine_req.h"
#include "engine/rule_set.h"

// Puts rules[0..n) in ascending order of mac (unsigned bytes). Returns -1, leaving the
// rules as they were, when two of them share a mac; repeated (when given) then gets the
// smallest index of a rule whose mac a rule before it already has.
int sort_mac_rules(mac_rule* rules, uint8_t n, unsigned* repeated = nullptr);

// The engine buffer, owned for the length of one delivery. Its address must fit the
// request block's 32-bit field: on a build with 8-byte pointers it is mapped below 4 GiB.
struct engine_buffer {
  uint8_t* data = nullptr;
  size_t len = 0;

  engine_buffer() = default;
  engine_buffer(const engine_buffer&) = delete;
  engine_buffer& operator=(const engine_buffer&) = delete;
  ~engine_buffer();

  // Zero-filled room for size bytes; false when none could be had.
  bool allocate(size_t size);
};

// A rule set laid out for the engine: the buffer and the request block that points at it.
struct engine_load {
  engine_buffer buf;
  engine_req req;
};

enum : int {
  PREPARE_REPEATED_MAC = -1,
  PREPARE_NO_BUFFER = -2,
};

// Sorts the rules, lays header and rules out in load.buf and fills load.req. Returns 0;
// PREPARE_REPEATED_MAC, with nothing laid out, when two rules share a mac (repeated as for
// sort_mac_rules); PREPARE_NO_BUFFER when no buffer could be had.
int prepare_rule_set(engine_load& load, const rule_hdr& hdr, mac_rule* rules, uint8_t n,
                     unsigned* repeated);

// Opens device, issues request with arg and closes it again. Returns 0 or -1 (with a
// message).
int run_ioctl(const char* device, uint32_t request, void* arg);

#endif
