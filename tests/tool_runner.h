// SPDX-License-Identifier: MIT
// Runs the built zelk_set_conf as a separate process with the stand-in engine preloaded,
// and collects what it printed, its exit status and what the engine received.
//
// On the emulated device the kernel driver is the engine instead, when ZELK_TEST_DRIVER
// names its module file: no stand-in is preloaded, records and log are the driver's, and
// the stand-in's settings are carried out by the driver. ZELK_TEST_TOOL names another
// tool binary to run (a static build, say), ZELK_TEST_STANDIN another copy of the stand-in.
#ifndef ZELK_TOOL_RUNNER_H
#define ZELK_TOOL_RUNNER_H

#include <sys/file.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct tool_options {
  std::vector<std::string> env;      // NAME=value settings of the stand-in (QINTU_...)
  std::string watch;                 // a path the stand-in reports on at exit
  bool no_argv0 = false;             // start the tool with an empty argument vector
  std::string program;               // a program to run in the tool's place
  bool no_standin = false;           // the stand-in not preloaded: the run needs no engine
  std::string preload;               // another library to preload, after the stand-in
  std::vector<int> closed_fds;       // standard descriptors the tool starts without
  bool reader_gone = false;          // standard output is a pipe whose reader has gone
  int timeout_seconds = 0;           // the tool is killed after this long (status 137)
  long max_fds = 0;                  // a descriptor limit for the tool
  long stack_kib = 0;                // a stack limit for the tool
  std::string record_dir;            // where the stand-in records; default: a fresh directory
  bool unprivileged = false;         // run the tool as user and group 65534
  std::vector<int> blocked_signals;  // signals the tool starts with blocked, as a parent left them
  std::vector<int> ignored_signals;  // signals the tool starts with ignored
  std::string out_file;              // standard output goes to this file (/dev/full, say)
  bool full_pipe = false;            // standard output is a full non-blocking pipe
  bool piped_input = false;          // standard input is a pipe that gives input, then its end
  bool input_nonblocking = false;    // that pipe is non-blocking on the tool's side
  int input_pause_ms = 0;            // the input comes in two halves with this pause between
  std::string input;
  long max_file_bytes = 0;  // a file size limit for the tool (ulimit -f)
  int signal = 0;           // a signal sent to the tool at each of signal_at_ms
  std::vector<int> signal_at_ms;
};

struct tool_run {
  int status = -1;  // exit status; 128 + the signal number when killed by one
  std::string out;
  std::string err;
  std::vector<std::string> rule_sets;  // engine buffers accepted, in order
  std::vector<std::string> requests;   // their 44-byte request blocks
  std::string log;                     // the stand-in's log, or the driver's
  std::string device_writes;           // what the tool wrote to the device itself
};

// Whether the engine is the kernel driver rather than the stand-in.
bool on_driver();

// Whether the tool is dynamically linked, so that a library can be preloaded into it.
bool tool_takes_preload();

// The program name the tool is started with (its argv[0], which its complaints about options
// begin with): the path of the tool under test.
std::string tool_argv0();

tool_run run_tool(const std::vector<std::string>& args, const tool_options& options = {});

// Runs the tool once for each argument list, all at the same time (on the driver, one
// after another); each run's result as run_tool gives it.
std::vector<tool_run> run_tools(const std::vector<std::vector<std::string>>& arg_lists,
                                const tool_options& options = {});

// A run started and not yet waited for.
struct started_run;
struct tool_started {
  std::shared_ptr<started_run> run;
};
tool_started start_tool_run(const std::vector<std::string>& args, const tool_options& options);
// Waits for the run (killed after options.timeout_seconds of the start, when set).
tool_run wait_tool_run(const tool_started& started);
// Waits up to timeout_ms for the stand-in's log of the run to hold text; false when it did not,
// when the run ended first, or on the driver, whose log is not the run's own.
bool wait_for_log(const tool_started& started, const std::string& text, int timeout_ms);

// The rule sets the stand-in recorded in dir (tool_options.record_dir), or the driver, in the
// order the engine took them.
std::vector<std::string> recorded_rule_sets(const std::string& dir);

// A fresh directory, removed at the end of the test program.
std::string fixture_dir();

// A load lock file for runs that are to share one (QINTU_LOCK=...): a fresh path with the
// stand-in; on the device, the tool's own lock file.
std::string shared_lock();

// The options of a run that shares the load lock at lock with others and records its rule
// sets in record_dir; it may wait for the others, so it is given two minutes.
tool_options shared_lock_run(const std::string& lock, const std::string& record_dir);

// A load record for runs that are to share one (QINTU_RECORD=...): a fresh path with the
// stand-in; on the device, the tool's own record.
std::string shared_record();

// Loads the engine again, as a driver reloaded would be: a new device node, none of its rules.
// With the stand-in, the node is the file that stands for the device in record_dir, the runs'
// tool_options.record_dir.
void reload_engine(const std::string& record_dir);

// Holds the load lock at path as another run would (op: LOCK_EX or LOCK_SH), from a process
// of its own, until released; pid is -1 when it could not be had.
struct lock_holder {
  pid_t pid = -1;
  explicit lock_holder(const std::string& path, int op = LOCK_EX);
  lock_holder(const lock_holder&) = delete;
  lock_holder& operator=(const lock_holder&) = delete;
  ~lock_holder() { release(); }
  void release();
};

// Two runs of the tool sharing a load lock and an engine: the first is started with the
// engine slow in its ioctl (delay_ms before it records: QINTU_IOCTL_DELAY_MS, or the
// driver's ioctl_delay_ms); once the engine holds it there, between() runs, and then the
// second is started.
struct overlapping_runs {
  tool_run first;
  tool_run second;
  bool first_held = false;            // the first run was seen in the engine's ioctl
  std::vector<std::string> recorded;  // the rule sets the engine took, in the order it took them
};
overlapping_runs run_overlapping(const std::vector<std::string>& first_args,
                                 const std::vector<std::string>& second_args,
                                 const std::function<void()>& between, int delay_ms);

// Why the tool cannot be run as user 65534 (options.unprivileged): the tests do not run as
// root, or that user cannot start it (a loader or library it cannot reach); empty when it can.
std::string unprivileged_unavailable();

// Whether the tool runs under a user-mode emulator (a cross build's tests).
bool tool_emulated();

// Whether a wrapper (ZELK_TEST_WRAPPER, such as valgrind) goes in front of the tool.
bool tool_wrapped();

// A fresh file holding content, removed at the end of the test program.
std::string fixture(const std::string& content);

// The stand-in's report at exit shows nothing left open or mapped; with the driver, every
// open of the device was closed by the tool itself.
bool left_clean(const tool_run& run);

// The whole content of a file; empty when it cannot be read.
std::string file_content(const std::string& path);

// Whether the tool under test is built for another C library than the tests: a separate
// build of the tool, or ZELK_TEST_OTHER_LIBC set (the emulated device sets it for such a tool).
bool tool_has_other_libc();

// A text the tool takes from its C library (strerror's), as a regular expression: the text
// itself, or any text on one line when the tool has another C library than the tests. text
// holds no regex special characters.
std::string libc_text(const std::string& text);

// The progress line after "...Read conf at", which tells how the file was read: under a
// read lease, or where none can be had, as a copy compared again; a regular expression.
inline const std::string read_way_line =
    "\\.\\.\\.Read conf (under a read lease|as a copy, compared again after parsing)\n";

// Whether the tool reads the fixtures' files under a read lease, rather than as a copy
// compared again (a file system without leases, such as ramfs).
bool fixtures_leased();

// Bytes as hex pairs, for readable comparisons.
std::string hex(const std::string& bytes);

#endif
