// SPDX-License-Identifier: MIT
// The classes a run's outcome falls in, each with the exit status --exit-codes gives it (the
// sysexits numbers, which systemd prints by name) and the name the report's "cause" carries.
// Without --exit-codes a run exits as it always has: 0, 254 or 255.
#ifndef ZELK_EXIT_CLASS_H
#define ZELK_EXIT_CLASS_H

#include <stddef.h>

enum class exit_class : unsigned char {
  ok,
  usage,
  dataerr,
  noinput,
  unavailable,
  software,
  ioerr,
  tempfail,
  protocol,
  noperm,
};

struct exit_class_row {
  exit_class cls;
  const char* name;
  int status;
  const char* meaning;
};

// In the order of the enum, which the build checks.
constexpr exit_class_row exit_class_table[] = {
    {exit_class::ok, "ok", 0, "success"},
    {exit_class::usage, "usage", 64, "a bad option or value, -h, -v"},
    {exit_class::dataerr, "dataerr", 65, "the rule file was refused"},
    {exit_class::noinput, "noinput", 66,
     "the file cannot be opened or read, is not a regular file or is over a bound"},
    {exit_class::unavailable, "unavailable", 69, "no engine device"},
    {exit_class::software, "software", 70,
     "the catalogue failed, or a resource the run could not have (memory)"},
    {exit_class::ioerr, "ioerr", 74, "the -p text or the report could not be written"},
    {exit_class::tempfail, "tempfail", 75,
     "the load lock stayed busy, or the file changed while read or stays open for writing"},
    {exit_class::protocol, "protocol", 76, "the engine refused the request"},
    {exit_class::noperm, "noperm", 77, "no right to open the engine device"},
};

constexpr size_t exit_class_count = sizeof exit_class_table / sizeof exit_class_table[0];

constexpr const exit_class_row& exit_class_of(exit_class c) {
  return exit_class_table[static_cast<size_t>(c)];
}

namespace exit_class_check {
constexpr bool rows_in_enum_order() {
  for (size_t i = 0; i < exit_class_count; ++i)
    if (static_cast<size_t>(exit_class_table[i].cls) != i) return false;
  return true;
}
constexpr bool statuses_apart() {
  for (size_t i = 0; i < exit_class_count; ++i)
    for (size_t j = i + 1; j < exit_class_count; ++j)
      if (exit_class_table[i].status == exit_class_table[j].status) return false;
  return true;
}
}  // namespace exit_class_check

static_assert(exit_class_check::rows_in_enum_order(), "exit_class_table out of enum order");
static_assert(exit_class_count == static_cast<size_t>(exit_class::noperm) + 1,
              "a class without its row");
static_assert(exit_class_check::statuses_apart(), "two classes share a status");
static_assert(exit_class_of(exit_class::ok).status == 0, "success must exit 0");

// What became of a step of a run (a rule file, the lock, the engine's answer, an output): the
// class it ends in and, where a call failed, its errno (0 where none did). Every layer answers
// with one from where a failure is found; none is translated again on its way up.
struct outcome {
  exit_class cls = exit_class::ok;
  int err = 0;
};

constexpr bool failed(outcome o) { return o.cls != exit_class::ok; }

// The one rule by which outcomes fold into a file's and a run's: the first failure counts, but
// an output that could not be written (ioerr: the -p text, the report, -L's text) gives way to
// every other failure, so that a rule file's own fault and the engine's answer come before it.
constexpr outcome fold_outcome(outcome so_far, outcome next) {
  if (!failed(next)) return so_far;
  if (!failed(so_far)) return next;
  return so_far.cls == exit_class::ioerr && next.cls != exit_class::ioerr ? next : so_far;
}

// The statuses without --exit-codes: every failure but the catalogue's exits 254, and a run
// whose built-in catalogue could not be built 255.
constexpr int exit_status_failed = 254;
constexpr int exit_status_no_catalogue = 255;

// The status of a run that ends in class c.
constexpr int exit_status(exit_class c, bool exit_codes) {
  return exit_codes ? exit_class_of(c).status : c == exit_class::ok ? 0 : exit_status_failed;
}

// The status of a run whose catalogue could not be built (class software).
constexpr int no_catalogue_status(bool exit_codes) {
  return exit_codes ? exit_class_of(exit_class::software).status : exit_status_no_catalogue;
}

#endif
