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
#include "rulefile/line_source.h"
#include "rulefile/messages.h"
#include "rulefile/mmap_node.h"
#include "rulefile/report.h"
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
int lock_for_load(load_lock& lock, const run_plan& plan, fault_sink& sink, file_result& result) {
  if (plan.mode != MODE_LOAD) return 0;
  const int rc = take_load_lock(lock, load_lock_path, plan.started, plan.debug);
  if (rc == load_lock_busy) {
    report(sink, FAULT_LOCK_BUSY, 1, nullptr, load_lock_path, load_lock_wait_s);
    result.cause = fault_cause(FAULT_LOCK_BUSY);
  } else if (rc == load_lock_refused) {
    // A lock file the run cannot trust is the system's fault, not the rule file's.
    result.cause = exit_class::software;
  } else if (rc == load_lock_superseded) {
    result.superseded = true;
  }
  return rc < 0 ? -1 : rc;
}

// Reports a fault of the whole file or of the run, which decides the file's class.
void fail(fault_sink& sink, file_result& result, fault_kind kind, const char* text = nullptr,
          int number = 0, int err = 0) {
  report(sink, kind, 1, nullptr, text, number);
  result.cause = fault_cause(kind);
  result.err = err;
}

// The report's side of a sink: each fault the sink tells becomes a record.
struct report_listener {
  const report_file* report;
  const char* path;  // the -f argument, raw
  int err;           // the errno of a record that could not be written
};

void tell_report(fault_sink& sink, const fault& f) {
  auto& to = *static_cast<report_listener*>(sink.told_to);
  if (to.err != 0) return;
  char message[line_cap * shown_byte_max + 256];
  fault_message(message, sizeof message, sink, f);
  const report_fault record = {
      to.path, f.line, fault_column(sink, f), fault_is_warning(f.kind), fault_code(f.kind),
      message};
  to.err = write_fault_record(*to.report, record);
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
// more. Returns 0, -1 or SEND_TEXT_UNWRITTEN; result gets the class of a failure.
int read_rule_file(const char* path, const run_plan& plan, fault_sink& sink, file_result& result) {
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
      const int err = rc < 0 && rc != input_too_large ? errno : 0;
      fail(sink, result, rc == input_too_large ? FAULT_TOO_LARGE : FAULT_CANNOT_OPEN,
           rc < 0 ? strerror(errno) : "empty input", static_cast<int>(max_input_bytes), err);
      return -1;
    }
    if (const int locked = lock_for_load(lock, plan, sink, result)) return locked < 0 ? -1 : 0;
    data = input.data;
    size = input.size;
  } else {
    if (const int locked = lock_for_load(lock, plan, sink, result)) return locked < 0 ? -1 : 0;
    file.node = new_mmap_node();
    if (file.node == nullptr) {
      fail(sink, result, FAULT_NO_NODE);
      return -1;
    }
    const bool named = set_mmap_path(file.node, path) != nullptr;
    data = named ? map_mmap_node(file.node) : nullptr;
    if (data == nullptr) {
      const bool written = file.node->lease == LEASE_WRITER;
      const int error = file.node->error;
      fail(sink, result, written ? FAULT_WRITTEN : FAULT_CANNOT_OPEN,
           written ? nullptr : map_error_text(error), 0, error > 0 ? error : 0);
      // The path's copy could not be had: memory, not the file.
      if (!named) result.cause = exit_class::software;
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
    fail(sink, result, FAULT_NO_RULES, nullptr, static_cast<int>(user_limit));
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
    fail(sink, result, rc == snapshot_changed ? FAULT_CHANGED : FAULT_NO_COPY, nullptr,
         file.node->data_len);
    return -1;
  }
  if (rc < 0) result.cause = exit_class::dataerr;
  result.built = rc == 0;
  result.devices = hdr.mac_rule_cnt;
  result.bytes = rule_set_size(hdr.mac_rule_cnt);
  if (lint) {
    // Lint builds the rule set only to print it, after the diagnostics.
    finish_faults(sink);
    if (rc < 0 || !plan.print) return rc;
  }
  if (rc < 0) return -1;

  file.reset();  // the mapping is given back before anything is sent
  unsigned repeated = 0;
  int err = 0;
  const int sent = send_rule(sink.name, hdr, array.rules, plan.mode, plan.print, plan.debug, lock,
                             &repeated, plan.record, &err);
  result.err = err;
  switch (sent) {
    case 0:
      break;
    case SEND_REPEATED_MAC:
      tell_repeated_mac(sink, array.rules, mac_line, repeated);
      result.cause = exit_class::dataerr;
      result.built = false;
      break;
    case SEND_TEXT_UNWRITTEN:
      result.cause = exit_class::ioerr;
      break;
    case SEND_NO_DEVICE:
      result.cause = err == EACCES || err == EPERM ? exit_class::noperm : exit_class::unavailable;
      break;
    case SEND_REFUSED:
      result.cause = exit_class::protocol;
      break;
    default:  // no buffer for the rule set
      result.cause = exit_class::software;
      break;
  }
  return sent == SEND_TEXT_UNWRITTEN ? sent : sent < 0 ? -1 : 0;
}

const char* mode_word(run_mode mode) {
  return mode == MODE_LOAD ? "load" : mode == MODE_CHECK ? "check" : "lint";
}

// The outcome word of a file's record.
const char* outcome_word(run_mode mode, const file_result& r) {
  if (r.superseded) return "superseded";
  if (r.cause == exit_class::dataerr) return mode == MODE_LINT ? "linted" : "refused";
  // A rule set that reached the engine, or was checked or linted, whose -p text was not
  // written, was still loaded, checked or linted.
  if (r.cause == exit_class::ok || (r.cause == exit_class::ioerr && r.built))
    return mode == MODE_LOAD ? "loaded" : mode == MODE_CHECK ? "checked" : "linted";
  return "failed";
}

// Writes the file's record; a report that cannot be written fails the file, whose class is
// then ioerr. Returns the errno of a failed write, else 0.
int write_outcome(const report_file& report, const char* path, const run_plan& plan,
                  const file_result& r) {
  const report_file_outcome record = {
      path,
      mode_word(plan.mode),
      outcome_word(plan.mode, r),
      exit_class_of(r.cause).name,
      exit_class_of(r.cause).status,
      r.err,
      r.built ? r.devices : 0,
      r.built ? r.bytes : 0,
  };
  return write_file_record(report, record);
}

void tell_report_unwritten(int err) { printf("Cannot write the report: %s\n", strerror(err)); }

}  // namespace

int load_conf(const char* path, run_instant started, file_result* result) {
  run_plan plan;
  plan.mode = cmd_arg.lint ? MODE_LINT : cmd_arg.check ? MODE_CHECK : MODE_LOAD;
  plan.print = cmd_arg.print != 0;
  plan.debug = debug_flag != 0;
  plan.user_limit = cmd_arg.user_limit;
  plan.started = started;
  plan.record = load_record_path;
  plan.report = cmd_arg.report;
  return load_rule_file(path, plan, result);
}

int load_rule_file(const char* path, const run_plan& plan, file_result* result_out) {
  file_result own;
  file_result& result = result_out != nullptr ? *result_out : own;
  result = file_result();
  const bool lint = plan.mode == MODE_LINT;
  // Messages name the file with its control bytes escaped, so that a path cannot forge a
  // line of output or reach a terminal raw.
  const shown_path name(lint && is_input(path) ? "<stdin>" : path);
  if (name.text == nullptr) {
    printf(msg_no_name, strlen(path) * shown_byte_max + 1);
    result.cause = exit_class::software;
    if (plan.report != nullptr) write_outcome(*plan.report, path, plan, result);
    return -1;
  }
  fault_sink sink = lint ? make_lint_sink(name.text)
                         : make_load_sink(name.text, plan.mode == MODE_CHECK, plan.debug);
  report_listener listener = {plan.report, path, 0};
  if (plan.report != nullptr) {
    sink.told = tell_report;
    sink.told_to = &listener;
  }
  int rc = read_rule_file(path, plan, sink, result);
  if (lint) {
    finish_faults(sink);
    if (plan.debug) printf(msg_linted, sink.name, sink.errors, sink.warnings);
    if (sink.errors != 0 && result.cause == exit_class::ok) result.cause = exit_class::dataerr;
    rc = rc == SEND_TEXT_UNWRITTEN ? -1 : sink.errors != 0 ? lint_found_errors : 0;
  } else {
    rc = rc < 0 ? -1 : 0;
  }
  if (plan.report != nullptr) {
    if (listener.err == 0) listener.err = write_outcome(*plan.report, path, plan, result);
    if (listener.err != 0) {
      tell_report_unwritten(listener.err);
      result.cause = exit_class::ioerr;
      return -1;
    }
  }
  return rc;
}
