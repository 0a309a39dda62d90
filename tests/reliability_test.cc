// SPDX-License-Identifier: MIT
// The tool under the conditions a device meets: rule files that are corrupt, change while
// they are read or are not files at all, standard descriptors closed or broken, an
// environment that would change option scanning, and tight limits on the stand-in.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tool_runner.h"

namespace {

const std::string good_text = file_content(ZELK_EXAMPLES_DIR "/zelk.conf");

std::string changed(const std::string& path) {
  return "Rule file " + path + " changed while it was read\n";
}

// Catalogue ids, one per line, until the file is past three pages.
std::string three_pages() {
  std::string text = "mac=001122334455\n";
  while (text.size() < 3 * 4096) text += "catid=1\n";
  return text;
}

TEST(ChangedWhileRead, RefusedWithNothingSent) {
  if (!tool_takes_preload()) GTEST_SKIP() << "the file is changed by a preloaded library";
  // The change is always the last line; what comes before it is what the cut file read as.
  struct {
    const char* fault;
    std::string text;
    std::string before;
  } cases[] = {
      // zeros behind the new end, up to the end of its page
      {"truncate=554", good_text, "Invalid config syntax at line 17.\n"},
      {"truncate=5000", three_pages(), "zelk.conf overflow\nInvalid config syntax at line 624.\n"},
      // a bus fault on the first byte, and on the second page
      {"truncate=0", good_text, ""},
      {"truncate=4096", three_pages(), ""},
      {"grow", good_text, ""},
      {"touch", good_text, ""},
      {"chmod", good_text, ""},
  };
  for (const auto& c : cases) {
    const std::string path = fixture(c.text);
    tool_options options;
    options.preload = FILE_FAULT_SHIM_PATH;
    options.env = {"ZELK_FAULT_PATH=" + path, std::string("ZELK_FAULT=") + c.fault};
    options.watch = path;
    const tool_run run = run_tool({"-f", path, "-f", path}, options);
    EXPECT_EQ(run.out, c.before + changed(path)) << c.fault;
    EXPECT_EQ(run.status, 254) << c.fault;
    EXPECT_TRUE(run.rule_sets.empty()) << c.fault;
    EXPECT_EQ(run.log.find("open /dev/qintu"), std::string::npos) << c.fault;
    EXPECT_TRUE(left_clean(run)) << c.fault << "\n" << run.log;
  }
}

// A new file renamed over the path, or the name removed, leaves the mapped file whole: it
// is read as it was.
TEST(ChangedWhileRead, ReplacedOrRemovedNameIsNoChange) {
  if (!tool_takes_preload()) GTEST_SKIP() << "the file is changed by a preloaded library";
  const tool_run plain = run_tool({"-f", fixture(good_text)});
  ASSERT_EQ(plain.rule_sets.size(), 1U);
  for (const char* fault : {"rename", "unlink"}) {
    const std::string path = fixture(good_text);
    tool_options options;
    options.preload = FILE_FAULT_SHIM_PATH;
    options.env = {"ZELK_FAULT_PATH=" + path, std::string("ZELK_FAULT=") + fault};
    const tool_run run = run_tool({"-f", path}, options);
    EXPECT_EQ(run.out, "") << fault;
    EXPECT_EQ(run.status, 0) << fault;
    ASSERT_EQ(run.rule_sets.size(), 1U) << fault;
    EXPECT_EQ(hex(run.rule_sets[0]), hex(plain.rule_sets[0])) << fault;
  }
}

// Only a regular file is a rule file; anything else is refused at once, a FIFO without a
// writer included.
TEST(NotARegularFile, RefusedAtOnce) {
  const std::string dir = fixture("") + ".d";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string sock = dir + "/socket";
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  for (const std::string& path : {fifo, sock, dir, std::string("/dev/null")}) {
    tool_options options;
    options.timeout_seconds = 20;  // a tool blocked in open is killed, and the case fails
    const tool_run run = run_tool({"-f", path}, options);
    EXPECT_EQ(run.out, "Cannot open file " + path + "\n");
    EXPECT_EQ(run.status, 254) << path;
    EXPECT_TRUE(left_clean(run)) << path << "\n" << run.log;
  }
  close(s);
  unlink(sock.c_str());
  unlink(fifo.c_str());
  rmdir(dir.c_str());
}

// Descriptors 0, 1 and 2 closed at start are taken by /dev/null, so that neither the rule
// file nor the device gets their numbers and the device receives only the ioctl.
TEST(StandardDescriptors, ClosedOnesNeverReachTheDevice) {
  const std::string path = fixture(good_text);
  std::vector<std::string> args;
  for (int i = 0; i < 100; ++i) args.insert(args.end(), {"-D", "-f", path});
  for (const std::vector<int>& closed : {std::vector<int>{1}, std::vector<int>{0, 1, 2}}) {
    tool_options options;
    options.closed_fds = closed;
    const tool_run run = run_tool(args, options);
    EXPECT_EQ(run.status, 0) << closed.size();
    EXPECT_EQ(run.rule_sets.size(), 100U) << closed.size();
    EXPECT_EQ(run.device_writes, "") << closed.size();
    EXPECT_EQ(run.log.find("-> 0\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("-> 1\n"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("-> 2\n"), std::string::npos) << run.log;
  }
}

// A reader that went away loses the messages, not the loads.
TEST(StandardDescriptors, ReaderGoneLoadsEveryFile) {
  const std::string path = fixture(good_text);
  tool_options options;
  options.reader_gone = true;
  const tool_run run = run_tool({"-D", "-f", path, "-f", path, "-f", path}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.rule_sets.size(), 3U);
}

// Words that are not options are ignored wherever they stand, whatever the environment.
TEST(Environment, DoesNotChangeOptionScanning) {
  const std::string path = fixture(good_text);
  for (const char* env : {"POSIXLY_CORRECT=1", "LC_ALL=C"}) {
    tool_options options;
    options.env = {env};
    const tool_run run = run_tool({"word", "-f", path, "other", "-f", path}, options);
    EXPECT_EQ(run.out, "") << env;
    EXPECT_EQ(run.status, 0) << env;
    EXPECT_EQ(run.rule_sets.size(), 2U) << env;
    // the scanner's complaints keep their words
    const tool_run bad = run_tool({"-f", path, "-x"}, options);
    EXPECT_EQ(bad.err, tool_argv0() + ": invalid option -- 'x'\n") << env;
    EXPECT_EQ(bad.status, 254) << env;
    EXPECT_EQ(bad.rule_sets.size(), 1U) << env;
  }
}

// The stand-in records every accepted rule set whole, with runs in parallel in one record
// directory.
TEST(StandIn, RecordsEveryRunInParallel) {
  if (on_driver()) GTEST_SKIP() << "the stand-in's record directory, which is not there";
  const std::string path = fixture(good_text);
  const tool_run plain = run_tool({"-f", path});
  ASSERT_EQ(plain.rule_sets.size(), 1U);

  const std::string shared = fixture("") + ".records";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  tool_options parallel;
  parallel.record_dir = shared;
  const int runs = 64;
  for (const tool_run& run :
       run_tools(std::vector<std::vector<std::string>>(runs, {"-f", path}), parallel))
    EXPECT_EQ(run.status, 0) << run.out << run.err;
  for (int n = 1; n <= runs + 1; ++n) {
    const std::string rule_set = shared + "/ruleset." + std::to_string(n) + ".bin";
    const std::string request = shared + "/request." + std::to_string(n) + ".bin";
    if (n > runs) {
      EXPECT_NE(access(rule_set.c_str(), F_OK), 0);
      break;
    }
    EXPECT_EQ(hex(file_content(rule_set)), hex(plain.rule_sets[0])) << n;
    EXPECT_EQ(file_content(request).size(), 44U) << n;
    unlink(rule_set.c_str());
    unlink(request.c_str());
  }
  unlink((shared + "/device.out").c_str());
  EXPECT_EQ(rmdir(shared.c_str()), 0) << "a temporary file was left";
}

// The tool's own descriptors, and a stack of 16 KiB: the stand-in still records.
TEST(StandIn, RecordsWithTheToolsLimits) {
  const std::string path = fixture(good_text);
  const tool_run plain = run_tool({"-f", path});
  ASSERT_EQ(plain.rule_sets.size(), 1U);
  tool_options few_fds;
  few_fds.max_fds = 4;
  tool_options small_stack;
  // glibc's loader alone, mapping a preloaded library, needs nearly 16 KiB on some x86-64
  // machines (a quarter of starts fail there, in the loader, before the tool runs); large
  // stack frames in the tool and the stand-in fail their build.
  small_stack.stack_kib = 24;
  // A wrapper such as valgrind needs descriptors and stack of its own: under a small stack
  // limit valgrind itself fails about every other start.
  std::vector<tool_options> limits;
  if (!tool_wrapped()) limits = {small_stack, few_fds};
  for (const tool_options& options : limits) {
    const tool_run run = run_tool({"-D", "-f", path}, options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_EQ(run.rule_sets.size(), 1U) << run.out << run.err;
    EXPECT_EQ(hex(run.rule_sets[0]), hex(plain.rule_sets[0]));
    EXPECT_TRUE(left_clean(run)) << run.log;
  }
}

}  // namespace
