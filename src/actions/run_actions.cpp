// SPDX-License-Identifier: MIT
#include "actions/run_actions.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "engine/engine_req.h"
#include "engine/load_lock.h"
#include "engine/load_record.h"
#include "output/shown_path.h"

// Turns the result of opening the report into the run's outcome, and passes the last load's record
// to the standard streams. plan keeps a pointer to report, set only on success, so report must
// outlive plan's use of it.
outcome open_run_report(report_file& report, const char* path, const kept_file* kept,
                        size_t kept_count, run_plan& plan) {
  const bool listed = kept != nullptr;
  // Without the list, open_report is not called and ENOMEM stands as the error, so a kept file
  // cannot be overwritten unnoticed.
  const report_opened opened =
      listed ? open_report(report, path, kept, kept_count) : report_opened{ENOMEM, nullptr};
  if (opened.err == 0 && opened.kept == nullptr) {
    plan.report = &report;
    return {};
  }
  const shown_path name(path);
  // A null text must not reach printf's %s, so the message then shows an empty name.
  const char* const shown = name.text != nullptr ? name.text : "";
  if (opened.kept != nullptr) {
    const kept_kind kind = opened.kept->kind;
    const shown_path file(opened.kept->path);
    printf("The report %s is the %s %s; it was left as it was\n", shown,
           kind == kept_kind::rule_file   ? "rule file"
           : kind == kept_kind::load_lock ? "load lock"
                                          : "load record",
           file.text != nullptr ? file.text : "");
    return {exit_class::usage, 0};
  }
  printf("Cannot open the report %s: %s\n", shown,
         opened.err == EINVAL && report_names_stdout(path) ? "standard output keeps the tool's text"
                                                           : strerror(opened.err));
  return {listed ? exit_class::ioerr : exit_class::software, opened.err};
}

outcome show_last_load() {
  // Text still buffered for standard output would otherwise appear after what is written to
  // unbuffered standard error.
  fflush(stdout);
  return show_load_record(load_record_path, load_lock_path, engine_device, first_control, stdout,
                          stderr);
}
