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
#include "exit_class.h"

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

// Sorts the rules, lays header and rules out in load.buf and fills load.req. Returns ok;
// dataerr, with nothing laid out, when two rules share a mac (repeated as for sort_mac_rules);
// software when no buffer could be had.
outcome prepare_rule_set(engine_load& load, const rule_hdr& hdr, mac_rule* rules, uint8_t n,
                         unsigned* repeated);

struct device_identity;

// Opens device, issues request with arg and closes it again. Returns ok, or with a message the
// class of the failed call and its errno: noperm when the device may not be opened (EACCES,
// EPERM), unavailable when it cannot be otherwise, protocol when the request failed; with
// debug, a progress line tells the answer. After an accepted request, node (when given) gets
// the identity of the node the request went to, and node_err 0 or the errno of the fstat that
// failed to give it.
outcome run_ioctl(const char* device, uint32_t request, void* arg, bool debug,
                  device_identity* node = nullptr, int* node_err = nullptr);

struct load_lock;

// What send_rule does with a rule set once it is laid out.
enum class delivery : uint8_t {
  send,     // to the engine
  check,    // stops short of the device; with debug, tells the rule set's size
  lay_out,  // nothing more (lint, for -p)
};

// Delivers the finished rule set of the file messages call name: prepares it, then in a load
// sends it to the engine as how says (a check, with debug, tells its size instead). A load the
// engine accepted is noted in the lock and recorded at record (unless null); a record that cannot
// be written is removed, which debug tells, and the load's outcome stays as it is. The lock is
// given up once the engine has answered and the load is recorded, and only then, with print,
// is the canonical text of a rule set that was accepted (loaded, checked or linted) printed,
// so that a reader of the text that stalls holds up no other run's load. Returns the outcome
// of the delivery (with dataerr, repeated as for sort_mac_rules); text gets that of the -p
// text: ioerr, with a message, when it could not be written whole.
outcome send_rule(const char* name, const rule_hdr& hdr, mac_rule* rules, delivery how, bool print,
                  bool debug, load_lock& lock, unsigned* repeated, const char* record,
                  outcome* text);

#endif
