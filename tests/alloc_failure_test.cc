// SPDX-License-Identifier: MIT
// Each heap allocation of a run made to fail in turn: the tool prints the failure line of
// that allocation (or, for the copy of a -f path, stops with its message), ends with a
// failure status, sends nothing half-built and gives back everything it holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

struct failure {
  const char* kind;     // the call that fails
  std::string message;  // the tool's last line, or for the path copy its complaint on stderr
};

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Runs args with the nth counted allocation failing (0: none) and returns the shim's log.
tool_run run_failing(const std::vector<std::string>& args, int nth, const std::string& watch,
                     std::string* log) {
  const std::string log_path = fixture("");
  unlink(log_path.c_str());
  tool_options options;
  options.preload = ALLOC_FAIL_SHIM_PATH;
  options.watch = watch;
  options.env = {"ALLOC_FAIL_NTH=" + std::to_string(nth), "ALLOC_FAIL_LOG=" + log_path};
  const tool_run run = run_tool(args, options);
  *log = file_content(log_path);
  return run;
}

TEST(AllocationFailure, EachAllocationInTurn) {
  if (!tool_takes_preload()) GTEST_SKIP() << "the allocations fail in a preloaded library";
  if (tool_has_other_libc()) GTEST_SKIP() << "the preloaded library and the texts are glibc's";
  const std::string path = fixture("mac=000000000002\ncatid=1\nmac=000000000001\n");
  const std::vector<failure> per_file = {
    {"strdup", "Assertion `cmd_arg->path_conf != ((void *)0)' failed.\n"},
    {"malloc", "Cannot create mmap node\n"},
    // -D tells the true reason
    {"strdup",
     "...Cannot open " + path + ": Cannot allocate memory\nCannot open file " + path + "\n"},
    {"calloc", "Cannot allocate rules for 2 devices\n"},
#if UINTPTR_MAX > 0xFFFFFFFFU
    {"mmap", "Cannot place the rule set below 4 GiB\n"},
#else
    {"calloc", ""},  // the engine buffer; its failure prints nothing of its own
#endif
  };
  // One file, then two in turn, where a failure in the second leaves the first delivered.
  for (int files = 1; files <= 2; ++files) {
    std::vector<std::string> args = {"-u", "2", "-D"};
    for (int f = 0; f < files; ++f) args.insert(args.end(), {"-f", path});
    const size_t expected_calls = per_file.size() * files;

    std::string log;
    const tool_run clean = run_failing(args, 0, path, &log);
    ASSERT_EQ(clean.status, 0) << clean.out << log;
    ASSERT_EQ(clean.rule_sets.size(), static_cast<size_t>(files));
    EXPECT_NE(log.find("exit calls=" + std::to_string(expected_calls) + " live=0\n"),
              std::string::npos)
        << log;

    for (size_t nth = 1; nth <= expected_calls; ++nth) {
      const failure& f = per_file[(nth - 1) % per_file.size()];
      const size_t delivered = (nth - 1) / per_file.size();
      SCOPED_TRACE("files " + std::to_string(files) + ", failing call " + std::to_string(nth));
      const tool_run run = run_failing(args, static_cast<int>(nth), path, &log);
      EXPECT_NE(log.find("call " + std::to_string(nth) + " " + f.kind + " failed\n"),
                std::string::npos)
          << log;
      EXPECT_EQ(run.rule_sets.size(), delivered);
      if (f.message.rfind("Assertion", 0) == 0) {
        // An emulator may add a line of its own about the signal.
        EXPECT_EQ(run.err.find("zelk_set_conf: zelk_set_conf.cpp:"), 0U) << run.err;
        EXPECT_NE(run.err.find(f.message), std::string::npos) << run.err;
        EXPECT_EQ(run.status, 128 + SIGABRT);
        continue;
      }
      EXPECT_TRUE(ends_with(run.out, f.message)) << run.out;
      if (f.message.empty()) {  // nothing follows the debug line of the file that failed
        const size_t read_conf = run.out.rfind("...Read conf ");
        ASSERT_NE(read_conf, std::string::npos) << run.out;
        EXPECT_EQ(run.out.find('\n', read_conf) + 1, run.out.size()) << run.out;
      }
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(run.status, 254);
      EXPECT_NE(log.find("exit calls=" + std::to_string(nth) + " live=0\n"), std::string::npos)
          << log;
      EXPECT_TRUE(left_clean(run)) << run.log;
    }
  }
}

}  // namespace
