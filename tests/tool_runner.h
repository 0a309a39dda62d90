// Runs the built zelk_set_conf as a separate process with the stand-in engine preloaded,
// and collects what it printed, its exit status and what the engine received.
#ifndef ZELK_TOOL_RUNNER_H
#define ZELK_TOOL_RUNNER_H

#include <string>
#include <vector>

struct tool_options {
  std::vector<std::string> env;  // NAME=value settings of the stand-in (QINTU_...)
  std::string watch;             // a path the stand-in reports on at exit
  bool no_argv0 = false;         // start the tool with an empty argument vector
  std::string program;           // a program to run in the tool's place
  std::string preload;           // another library to preload, after the stand-in
  std::vector<int> closed_fds;   // standard descriptors the tool starts without
  bool reader_gone = false;      // standard output is a pipe whose reader has gone
  int timeout_seconds = 0;       // the tool is killed after this long (status 137)
  long max_fds = 0;              // a descriptor limit for the tool
  long stack_kib = 0;            // a stack limit for the tool
  std::string record_dir;        // where the stand-in records; default: a fresh directory
};

struct tool_run {
  int status = -1;  // exit status; 128 + the signal number when killed by one
  std::string out;
  std::string err;
  std::vector<std::string> rule_sets;  // engine buffers accepted, in order
  std::vector<std::string> requests;   // their 44-byte request blocks
  std::string log;                     // the stand-in's log
  std::string device_writes;           // what the tool wrote to the device itself
};

tool_run run_tool(const std::vector<std::string>& args, const tool_options& options = {});

// Runs the tool once for each argument list, all at the same time; each run's result as
// run_tool gives it.
std::vector<tool_run> run_tools(const std::vector<std::vector<std::string>>& arg_lists,
                                const tool_options& options = {});

// Whether a wrapper (ZELK_TEST_WRAPPER, such as valgrind) goes in front of the tool.
bool tool_wrapped();

// A fresh file holding content, removed at the end of the test program.
std::string fixture(const std::string& content);

// The stand-in's report at exit shows nothing left open or mapped.
bool left_clean(const tool_run& run);

// The whole content of a file; empty when it cannot be read.
std::string file_content(const std::string& path);

// Bytes as hex pairs, for readable comparisons.
std::string hex(const std::string& bytes);

#endif
