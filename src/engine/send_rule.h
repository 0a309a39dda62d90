// SPDX-License-Identifier: MIT
// Delivery of a finished rule set to the kernel engine, in two steps: the engine buffer
// and request are prepared, then the ioctl is run. A check stops after the first.
// send_rule does both for a run, with its -p text and the load lock's release.
#ifndef ZELK_SEND_RULE_H
#define ZELK_SEND_RULE_H

#include <stddef.h>
#include <stdint.h>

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

struct engine_node;

enum : int {
  RUN_IOCTL_NO_DEVICE = -1,  // the device could not be opened
  RUN_IOCTL_REFUSED = -2,    // the request failed
};

// Opens device, issues request with arg and closes it again. Returns 0 or one of the values
// above (with a message), err (when given) then getting the failed call's errno; with debug,
// a progress line tells the answer. After an accepted request, node (when given) gets the
// identity of the node the request went to, and node_err 0 or the errno of the fstat that
// failed to give it.
int run_ioctl(const char* device, uint32_t request, void* arg, bool debug, int* err = nullptr,
              engine_node* node = nullptr, int* node_err = nullptr);

struct load_lock;

// What a run does with the rule sets of its files.
enum run_mode : uint8_t {
  MODE_LOAD,   // sends each to the engine
  MODE_CHECK,  // lays each out and stops short of the device
  MODE_LINT,   // tells every fault of each file; lays a rule set out only for -p
};

enum : int {
  SEND_FAILED = -1,          // no buffer for the rule set (with a message)
  SEND_TEXT_UNWRITTEN = -2,  // the -p text could not be written whole (with a message)
  SEND_REPEATED_MAC = -3,    // two rules share a mac; nothing was laid out or sent
  SEND_NO_DEVICE = -4,       // the engine's device could not be opened (with a message)
  SEND_REFUSED = -5,         // the engine refused the request (with a message)
};

// Delivers the finished rule set of the file messages call name: prepares it, then in a load
// sends it to the engine (a check, with debug, tells its size instead), then with print
// prints its canonical text. A load the engine accepted writes the load record at record
// (unless null) before that text; one that cannot be written is removed, which debug tells,
// and the load's outcome stays as it is. A load gives the lock up once the engine has
// answered and the record and the text are written, so that records and texts of runs come
// in the order of their loads. Returns 0 or one of the values above; with SEND_REPEATED_MAC,
// repeated as for sort_mac_rules. err, when given, gets the errno of the call that failed, 0
// when none did.
int send_rule(const char* name, const rule_hdr& hdr, mac_rule* rules, run_mode mode, bool print,
              bool debug, load_lock& lock, unsigned* repeated, const char* record = nullptr,
              int* err = nullptr);

#endif
