// SPDX-License-Identifier: MIT
// The report for programs: JSON lines, one record per line, each line written whole with one
// write(2) as the run goes, so that a run killed midway leaves whole lines; a line a write
// cut short (a full file system) is taken back from a regular file. Strings are valid
// JSON and valid UTF-8 whatever their bytes: a string's value is its bytes in the form messages
// show them (backslash as "\\", LF, TAB and CR as "\n", "\t", "\r", other control bytes, C1
// controls raw or UTF-8-encoded and bytes outside valid UTF-8 as "\ooo", three octal digits
// per byte), which the JSON layer then escapes.
#ifndef ZELK_REPORT_H
#define ZELK_REPORT_H

#include <stddef.h>

// Owns the report's descriptor; closing it is all the release there is, as every line is
// already written.
struct report_file {
  int fd = -1;
  report_file() = default;
  report_file(const report_file&) = delete;
  report_file& operator=(const report_file&) = delete;
  ~report_file();
};

// Whether path names standard output ("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"), which
// the report never takes: standard output keeps the tool's own text.
bool report_names_stdout(const char* path);

// A file the report must never be: a rule file of the run ("-": standard input), the load
// lock or the load record. A rule file is looked at where its path leads, the lock and the
// record as they stand at their paths (a symbolic link there is none of them).
enum class kept_kind : unsigned char { rule_file, load_lock, load_record };
struct kept_file {
  kept_kind kind;
  const char* path;
};

// How open_report ended: the report is open (err 0, kept null); it is the file kept points
// to, which was left as it was; or the call failed with errno err.
struct report_opened {
  int err;
  const kept_file* kept;
};

// Opens the report at path: "/dev/fd/N" takes a copy of descriptor N, which the caller opened
// for writing, as it stands; any other path is opened without following a symbolic link at
// its end and without waiting for a FIFO's reader (none: ENXIO), or created with mode 0600.
// The report's file is then compared (device and inode) with each of the kept_count files
// of kept; only a report that is none of them is truncated and replaces the one before. A
// report created here and found to be one of them is removed. EINVAL: path names standard
// output.
report_opened open_report(report_file& report, const char* path, const kept_file* kept,
                          size_t kept_count);

// A fault of a rule file as its listeners take it, formatted once where it is told: lint's
// printer and the report. message: what lint says of it as one line without its newline, in
// the shown form (the message of a run's error for those that have no reason).
struct told_fault {
  unsigned line;
  unsigned column;
  bool warning;
  const char* code;
  const char* message;
};

// The outcome of one -f. file is the -f argument's raw bytes (the shown form is applied); mode,
// outcome and cause are plain words; err is the errno of the failed call, 0 when none failed
// (written as null); lock a plain word or null.
struct report_file_outcome {
  const char* file;
  const char* mode;
  const char* outcome;
  const char* cause;
  int status;
  int err;
  unsigned long devices;
  unsigned long bytes;
  const char* lock = nullptr;  // the load lock: "held", "none" (gone on without), null: none taken
};

// Write one record as a line. Return 0, or the errno of the failed write (ENOMEM when the
// line could not be built). A line that could not be written whole is cut off again where
// the report is a regular file; on a pipe, a line of at most PIPE_BUF bytes is written whole
// or not at all. file: as for an outcome.
int write_fault_record(const report_file& report, const char* file, const told_fault& fault);
int write_file_record(const report_file& report, const report_file_outcome& outcome);

// A line being built, owned for one record.
struct json_line {
  char* data = nullptr;
  size_t len = 0;
  size_t cap = 0;
  bool failed = false;  // room could not be had; the line is unusable
  json_line() = default;
  json_line(const json_line&) = delete;
  json_line& operator=(const json_line&) = delete;
  ~json_line();
};

// Append a JSON string, quotes included: from raw bytes (the shown form, then the UTF-8 and
// JSON layers), or from text already in the shown form (the UTF-8 and JSON layers only).
void json_append_raw(json_line& out, const char* bytes, size_t len);
void json_append_shown(json_line& out, const char* text, size_t len);

#endif
