// SPDX-License-Identifier: MIT
#include "rulefile/file_action.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "catalogue/catalogue.h"
#include "cmd_arg.h"
#include "engine/load_lock.h"
#include "engine/load_record.h"
#include "engine/send_rule.h"
#include "rulefile/fault.h"
#include "rulefile/input_text.h"
#include "rulefile/messages.h"
#include "rulefile/mmap_node.h"
#include "rulefile/rule_parser.h"
#include "rulefile/shown_path.h"
#include "rulefile/snapshot.h"

namespace {

// Owns the rule array of one rule file.
struct rule_array {
  mac_rule* rules;
  explicit rule_array(uint32_t n) : rules(static_cast<mac_rule*>(calloc(n, sizeof(mac_rule)))) {}
  rule_array(const rule_array&) = delete;
  rule_array& operator=(const rule_array&) = delete;
  ~rule_array() { free(rules); }
};

// Whether standard input was read already: a second "-f -" reads nothing.
bool input_taken;

// Whether path, "-", names standard input.
bool is_input(const char* path) { return path[0] == '-' && path[1] == '\0'; }

// Takes the load lock for a load (a check and lint never wait for it); returns 0,
// load_lock_superseded (a run started later has loaded), or -1 when it could not be had.
int lock_for_load(load_lock& lock, const run_plan& plan, fault_sink& sink) {
  if (plan.mode != MODE_LOAD) return 0;
  const int rc = take_load_lock(lock, load_lock_path, plan.started, plan.debug);
  if (rc == load_lock_busy) report(sink, FAULT_LOCK_BUSY, 1, nullptr, load_lock_path, load_lock_wait_s);
  return rc < 0 ? -1 : rc;
}

// Tells the rule at index repeated, whose address a rule before it has (the rules as the file
// gives them): a load refuses it without a message, a check names its line.
void tell_repeated_mac(fault_sink& sink, const mac_rule* rules, const unsigned* mac_line,
                       unsigned repeated) {
  unsigned first = 0;
  while (memcmp(rules[first].mac, rules[repeated].mac, mac_len) != 0) ++first;
  const uint8_t* m = rules[repeated].mac;
  char text[2 * mac_len + 1];
  snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  report(sink, FAULT_REPEATED_MAC, mac_line[repeated], nullptr, text,
         static_cast<int>(mac_line[first]));
}

// Reads the rule text of path, "-" for standard input, parses it, reporting its faults to
// sink, and delivers the rule set when the file was accepted; lint's sink takes the place
// of delivery, which then only prints the rule set with -p. A load holds the load lock from
// before the file is opened (standard input: once its text is read) until the engine has
// answered and the -p text is written; a run that a later one has superseded reads nothing
// more. Returns 0, -1 or SEND_TEXT_UNWRITTEN.
int read_rule_file(const char* path, const run_plan& plan, fault_sink& sink) {
  rule_hdr hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.support_cat = support_cat;
  hdr.cat_set_a = cat_set_a;
  hdr.cat_set_b = cat_set_b;
  hdr.cat_set_ab = cat_set_ab;
  const uint32_t user_limit = plan.user_limit;
  const bool lint = plan.mode == MODE_LINT;
  const bool progress = plan.debug && !lint;

  load_lock lock;
  input_text input;
  mmap_node_owner file(nullptr);
  const char* data;
  unsigned size;
  if (is_input(path)) {
    const int rc = input_taken ? 0 : read_input(0, input);
    input_taken = true;
    if (rc < 0 || input.size == 0) {
      report(sink, rc == input_too_large ? FAULT_TOO_LARGE : FAULT_CANNOT_OPEN, 1, nullptr,
             rc < 0 ? strerror(errno) : "empty input", static_cast<int>(max_input_bytes));
      return -1;
    }
    if (const int locked = lock_for_load(lock, plan, sink)) return locked < 0 ? -1 : 0;
    data = input.data;
    size = input.size;
  } else {
    if (const int locked = lock_for_load(lock, plan, sink)) return locked < 0 ? -1 : 0;
    file.node = new_mmap_node();
    if (file.node == nullptr) {
      report(sink, FAULT_NO_NODE, 1);
      return -1;
    }
    data = set_mmap_path(file.node, path) != nullptr ? map_mmap_node(file.node) : nullptr;
    if (data == nullptr) {
      const bool written = file.node->lease == LEASE_WRITER;
      report(sink, written ? FAULT_WRITTEN : FAULT_CANNOT_OPEN, 1, nullptr,
             written ? nullptr : map_error_text(file.node->error));
      return -1;
    }
    size = static_cast<unsigned>(file.node->data_len);
  }
  if (progress) {
    printf(msg_read_conf, static_cast<const void*>(data), static_cast<int>(size));
    if (file.node != nullptr)
      fputs(file.node->lease == LEASE_HELD ? msg_read_leased : msg_read_copied, stdout);
  }
  const rule_array array(user_limit);
  if (array.rules == nullptr) {
    report(sink, FAULT_NO_RULES, 1, nullptr, nullptr, static_cast<int>(user_limit));
    return -1;
  }

  unsigned mac_line[max_user_limit];
  uint32_t mac_offset[max_user_limit];
  rule_parse parse = {};
  parse.user_limit = user_limit;
  parse.hdr = &hdr;
  parse.rules = array.rules;
  parse.mac_line = mac_line;
  parse.mac_offset = mac_offset;
  parse.sink = &sink;
  parse.look_for_warnings = lint;
  const int rc = file.node != nullptr ? parse_snapshot(file.node, parse_lines, &parse)
                                      : parse_lines(&parse, data, size);
  // Only bytes that were the file's at one instant count, whether the parse ended well or not.
  if (rc == snapshot_changed || rc == snapshot_no_memory) {
    report(sink, rc == snapshot_changed ? FAULT_CHANGED : FAULT_NO_COPY, 1, nullptr, nullptr,
           file.node->data_len);
    return -1;
  }
  if (lint) {
    // Lint builds the rule set only to print it, after the diagnostics.
    finish_faults(sink);
    if (rc < 0 || !plan.print) return rc;
  }
  if (rc < 0) return -1;

  file.reset();  // the mapping is given back before anything is sent
  unsigned repeated = 0;
  const int sent = send_rule(sink.name, hdr, array.rules, plan.mode, plan.print, plan.debug, lock,
                             &repeated, plan.record);
  if (sent == SEND_REPEATED_MAC) tell_repeated_mac(sink, array.rules, mac_line, repeated);
  return sent == SEND_TEXT_UNWRITTEN ? sent : sent < 0 ? -1 : 0;
}

}  // namespace

int load_conf(const char* path, run_instant started) {
  run_plan plan;
  plan.mode = cmd_arg.lint ? MODE_LINT : cmd_arg.check ? MODE_CHECK : MODE_LOAD;
  plan.print = cmd_arg.print != 0;
  plan.debug = debug_flag != 0;
  plan.user_limit = cmd_arg.user_limit;
  plan.started = started;
  plan.record = load_record_path;
  return load_rule_file(path, plan);
}

int load_rule_file(const char* path, const run_plan& plan) {
  const bool lint = plan.mode == MODE_LINT;
  // Messages name the file with its control bytes escaped, so that a path cannot forge a
  // line of output or reach a terminal raw.
  const shown_path name(lint && is_input(path) ? "<stdin>" : path);
  if (name.text == nullptr) {
    printf(msg_no_name, strlen(path) * shown_byte_max + 1);
    return -1;
  }
  fault_sink sink = lint ? make_lint_sink(name.text)
                         : make_load_sink(name.text, plan.mode == MODE_CHECK, plan.debug);
  const int rc = read_rule_file(path, plan, sink);
  if (!lint) return rc < 0 ? -1 : 0;
  finish_faults(sink);
  if (plan.debug) printf(msg_linted, sink.name, sink.errors, sink.warnings);
  if (rc == SEND_TEXT_UNWRITTEN) return -1;
  return sink.errors != 0 ? lint_found_errors : 0;
}
