// SPDX-License-Identifier: MIT
#include "rulefile/file_action.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "catalogue/catalogue.h"
#include "cmd_arg.h"
#include "engine/load_lock.h"
#include "engine/rule_set_text.h"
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

// What read_rule_file returns when the -p text could not be written: the run fails, in every
// mode, as the text is the product.
constexpr int text_unwritten = -2;

// Prints the canonical text of a rule set; returns 0, or text_unwritten with a message on
// standard error when it could not be written whole.
int print_text(const engine_load& load) {
  fflush(stdout);  // what was printed before is not part of the text
  clearerr(stdout);
  print_rule_set_text(load.buf.data, load.buf.len);
  if (fflush(stdout) == 0 && ferror(stdout) == 0) return 0;
  fprintf(stderr, msg_text_not_written, strerror(errno));
  return text_unwritten;
}

// Sends the finished rule set to the engine, or in check mode lays it out and stops short
// of the device; then prints its canonical text when asked to. The load lock, held for a
// load, is given up as soon as the engine has answered. Returns 0, -1 or text_unwritten.
int deliver(const char* name, const rule_hdr& hdr, mac_rule* rules, const unsigned* mac_line,
            load_lock& lock) {
  const uint8_t n = hdr.mac_rule_cnt;
  engine_load load;
  unsigned repeated = 0;
  const int prepared = prepare_rule_set(load, hdr, rules, n, &repeated);
  if (prepared < 0) {
    // A load refuses a repeated address without a message.
    if (prepared == PREPARE_REPEATED_MAC && cmd_arg.check)
      printf(msg_duplicate_mac, mac_line[repeated]);
    return -1;
  }
  if (cmd_arg.lint) {
    // Lint prints the rule set only.
  } else if (!cmd_arg.check) {
    const int sent = run_ioctl(engine_device, engine_request, &load.req);
    release_load_lock(lock);
    if (sent < 0) return -1;
  } else if (debug_flag) {
    printf(msg_checked, name, load.req.rule_set_len, n);
  }
  if (cmd_arg.print) return print_text(load);
  return 0;
}

// Whether standard input was read already: a second "-f -" reads nothing.
bool input_taken;

// Whether path, "-", names standard input.
bool is_input(const char* path) { return path[0] == '-' && path[1] == '\0'; }

// Takes the load lock for a load (a check and lint never wait for it); returns 0, or -1 when
// another run held it too long.
int lock_for_load(load_lock& lock, fault_sink& sink) {
  if (cmd_arg.check || cmd_arg.lint || take_load_lock(lock, load_lock_path) == 0) return 0;
  ++sink.errors;
  return -1;
}

// Reads the rule text of path, "-" for standard input, parses it, reporting its faults to
// sink, and delivers the rule set when the file was accepted; lint's sink takes the place
// of delivery, which then only prints the rule set with -p. A load holds the load lock from
// before the file is opened (standard input: once its text is read) until the engine has
// answered. Returns 0, -1 or text_unwritten.
int read_rule_file(const char* path, fault_sink& sink) {
  rule_hdr hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.support_cat = support_cat;
  hdr.cat_set_a = cat_set_a;
  hdr.cat_set_b = cat_set_b;
  hdr.cat_set_ab = cat_set_ab;
  const uint32_t user_limit = cmd_arg.user_limit;
  const bool progress = debug_flag != 0 && !sink.all_faults;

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
    if (lock_for_load(lock, sink) < 0) return -1;
    data = input.data;
    size = input.size;
  } else {
    if (lock_for_load(lock, sink) < 0) return -1;
    file.node = new_mmap_node();
    if (file.node == nullptr) {
      fputs(msg_no_node, stdout);
      ++sink.errors;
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
    printf(msg_no_rules, user_limit);
    ++sink.errors;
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
  const int rc = file.node != nullptr ? parse_snapshot(file.node, parse_lines, &parse)
                                      : parse_lines(&parse, data, size);
  // Only bytes that were the file's at one instant count, whether the parse ended well or not.
  if (rc == snapshot_changed || rc == snapshot_no_memory) {
    report(sink, rc == snapshot_changed ? FAULT_CHANGED : FAULT_NO_COPY, 1, nullptr, nullptr,
           file.node->data_len);
    return -1;
  }
  if (sink.all_faults) {
    // Lint builds the rule set only to print it, after the diagnostics.
    finish_lint(sink);
    if (rc < 0 || !cmd_arg.print) return rc;
  }
  if (rc < 0) return -1;

  file.reset();  // the mapping is given back before anything is sent
  return deliver(sink.name, hdr, array.rules, mac_line, lock);
}

}  // namespace

int load_conf(const char* path) {
  const bool lint = cmd_arg.lint != 0;
  // Messages name the file with its control bytes escaped, so that a path cannot forge a
  // line of output or reach a terminal raw.
  const shown_path name(lint && is_input(path) ? "<stdin>" : path);
  if (name.text == nullptr) {
    printf(msg_no_name, strlen(path) * shown_byte_max + 1);
    return -1;
  }
  fault_sink sink = make_sink(name.text, lint);
  const int rc = read_rule_file(path, sink);
  if (!lint) return rc < 0 ? -1 : 0;
  finish_lint(sink);
  if (debug_flag) printf(msg_linted, sink.name, sink.errors, sink.warnings);
  if (rc == text_unwritten) return -1;
  return sink.errors != 0 ? lint_found_errors : 0;
}
