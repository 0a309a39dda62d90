// SPDX-License-Identifier: MIT
#include "actions/file_action.h"

#include <stdio.h>
#include <string.h>

#include "output/report.h"
#include "output/shown_path.h"
#include "owners.h"
#include "reading/input_text.h"
#include "reading/snapshot.h"
#include "rulefile/messages.h"
#include "rulefile/rule_parser.h"

namespace {

// Whether path, "-", names standard input.
bool is_input(const char* path) { return path[0] == '-' && path[1] == '\0'; }

// Takes the load lock for a load (a check and lint never wait for it): a lock another run held
// all of plan's wait is told to sink.
outcome lock_for_load(load_lock& lock, const run_plan& plan, fault_sink& sink, file_outcome& f) {
  if (plan.mode != MODE_LOAD) return {};
  const outcome taken = take_load_lock(lock, load_lock_path, plan.started, plan.wait_s, plan.debug);
  if (taken.cls == exit_class::tempfail)
    tell_fault(sink, FAULT_LOCK_BUSY, 1, nullptr, load_lock_path, plan.wait_s);
  if (!failed(taken)) f.lock = lock.fd >= 0 || lock.superseded ? lock_use::held : lock_use::none;
  return taken;
}

// The report's side of a sink: each fault the sink tells becomes a record.
struct report_listener {
  const report_file* report;
  const char* path;  // the -f argument, raw
  int err;           // the errno of a record that could not be written
};

void tell_report(void* listener, const told_fault& t) {
  auto& to = *static_cast<report_listener*>(listener);
  if (to.err != 0) return;
  to.err = write_fault_record(*to.report, to.path, t);
}

delivery delivery_of(run_mode mode) {
  return mode == MODE_LOAD    ? delivery::send
         : mode == MODE_CHECK ? delivery::check
                              : delivery::lay_out;
}

// Reads the rule text of path, "-" for standard input, parses it, telling its faults to
// sink, and delivers the rule set when the file was accepted; lint's sink takes the place
// of delivery, which then only prints the rule set with -p. A load holds the load lock from
// before the file is opened (standard input: once its text is read) until the engine has
// answered and the load is recorded. A run that a later one has superseded has let the lock go
// by then, and reads and checks the text as -c does. Returns the file's own outcome; f gets
// the rest.
outcome read_and_deliver(const char* path, const run_plan& plan, fault_sink& sink,
                         file_outcome& f) {
  rule_hdr hdr = empty_rule_hdr();
  const uint32_t user_limit = plan.user_limit;
  const bool lint = plan.mode == MODE_LINT;
  const bool progress = plan.debug && !lint;

  load_lock lock;
  input_text input;
  mmap_node_owner file(nullptr);
  const char* data = nullptr;
  unsigned size = 0;
  if (is_input(path)) {
    const outcome read = read_rule_input(input, sink);
    if (failed(read)) return read;
    data = input.bytes.data;
    size = input.size;
  }
  if (const outcome locked = lock_for_load(lock, plan, sink, f); failed(locked)) return locked;
  // Superseded: the text is checked, so that its faults are told all the same.
  const run_mode mode = lock.superseded ? MODE_CHECK : plan.mode;
  sink.check = sink.check || lock.superseded;
  if (!is_input(path)) {
    if (const outcome mapped = map_rule_file(file, path, sink); failed(mapped)) return mapped;
    data = file.node->base;
    size = static_cast<unsigned>(file.node->data_len);
  }
  if (progress) {
    printf(msg_read_conf, static_cast<const void*>(data), static_cast<int>(size));
    if (file.node != nullptr)
      fputs(file.node->lease == LEASE_HELD ? msg_read_leased : msg_read_copied, stdout);
  }
  const heap_block<mac_rule> array(user_limit, true);
  if (array.data == nullptr)
    return tell_failure(sink, FAULT_NO_RULES, nullptr, static_cast<int>(user_limit));

  unsigned mac_line[max_user_limit];
  uint32_t mac_offset[max_user_limit];
  rule_parse parse = {};
  parse.user_limit = user_limit;
  parse.hdr = &hdr;
  parse.rules = array.data;
  parse.mac_line = mac_line;
  parse.mac_offset = mac_offset;
  parse.sink = &sink;
  parse.look_for_warnings = lint;
  // Only bytes that were the file's at one instant count, whether the parse ended well or not.
  const outcome parsed = file.node != nullptr ? parse_snapshot(file.node, parse_lines, &parse, sink)
                                              : parse_lines(&parse, data, size);
  // Lint's diagnostics come before the rule set it prints.
  if (lint) finish_faults(sink);
  if (failed(parsed)) return parsed;
  f.devices = hdr.mac_rule_cnt;
  f.bytes = rule_set_size(hdr.mac_rule_cnt);
  if (lint && !plan.print) return parsed;

  file.reset();  // the mapping is given back before anything is sent
  unsigned repeated = 0;
  const outcome sent =
      send_rule(sink.name, hdr, array.data, delivery_of(mode), plan.print && !lock.superseded,
                plan.debug, lock, &repeated, plan.record, &f.output);
  // Of what the engine is not asked, only a repeated address is the file's.
  if (sent.cls == exit_class::dataerr) {
    tell_repeated_mac(sink, array.data, mac_line, repeated);
    f.devices = f.bytes = 0;
  }
  if (lock.superseded && !failed(sent)) f.end = file_end::superseded;
  return sent;
}

const char* mode_word(run_mode mode) {
  return mode == MODE_LOAD ? "load" : mode == MODE_CHECK ? "check" : "lint";
}

// What became of a file whose own outcome is own, in a run of mode; end is superseded already
// for a superseded file whose text would have loaded.
file_end end_of(run_mode mode, outcome own, file_end end) {
  if (own.cls == exit_class::dataerr)
    return mode == MODE_LINT ? file_end::linted : file_end::refused;
  if (failed(own)) return file_end::failed;
  if (end == file_end::superseded) return end;
  // A rule set whose -p text was not written was still loaded, checked or linted.
  return mode == MODE_LOAD    ? file_end::loaded
         : mode == MODE_CHECK ? file_end::checked
                              : file_end::linted;
}

const char* const end_words[] = {"loaded", "checked", "linted", "refused", "superseded", "failed"};
static_assert(sizeof end_words / sizeof end_words[0] == static_cast<size_t>(file_end::failed) + 1,
              "a word for each end");

// Writes the file's record. Returns the errno of a failed write, else 0.
int write_outcome(const report_file& report, const char* path, run_mode mode,
                  const file_outcome& f) {
  const exit_class_row& cause = exit_class_of(file_status(f).cls);
  const report_file_outcome record = {
      path,
      mode_word(mode),
      end_words[static_cast<size_t>(f.end)],
      cause.name,
      cause.status,
      file_status(f).err,
      f.devices,
      f.bytes,
      f.lock == lock_use::held   ? "held"
      : f.lock == lock_use::none ? "none"
                                 : nullptr,
  };
  return write_file_record(report, record);
}

}  // namespace

file_outcome load_conf(const char* path, const run_plan& plan) {
  file_outcome f;
  const bool lint = plan.mode == MODE_LINT;
  // Messages name the file with its control bytes escaped, so that a path cannot forge a
  // line of output or reach a terminal raw.
  const shown_path name(lint && is_input(path) ? "<stdin>" : path);
  report_listener listener = {plan.report, path, 0};
  if (name.text == nullptr) {
    printf(msg_no_name, strlen(path) * shown_byte_max + 1);
    f.own = {exit_class::software, 0};
  } else {
    fault_sink sink = lint ? make_lint_sink(name.text)
                           : make_load_sink(name.text, plan.mode == MODE_CHECK, plan.debug);
    if (plan.report != nullptr) {
      sink.told = tell_report;
      sink.told_to = &listener;
    }
    f.own = read_and_deliver(path, plan, sink, f);
    if (lint) {
      finish_faults(sink);
      if (plan.debug) printf(msg_linted, sink.name, sink.errors, sink.warnings);
    }
  }
  f.end = end_of(plan.mode, f.own, f.end);
  if (plan.report != nullptr) {
    if (listener.err == 0) listener.err = write_outcome(*plan.report, path, plan.mode, f);
    if (listener.err != 0) {
      printf("Cannot write the report: %s\n", strerror(listener.err));
      f.output = fold_outcome(f.output, {exit_class::ioerr, listener.err});
    }
  }
  return f;
}
