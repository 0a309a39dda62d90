// SPDX-License-Identifier: MIT
// The tool under the conditions a device meets: rule files that are corrupt, change while
// they are read or are not files at all, standard descriptors closed or broken, an
// environment that would change option scanning, and tight limits on the stand-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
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

tool_options fault(const std::string& path, const std::string& what) {
  tool_options options;
  options.preload = FILE_FAULT_SHIM_PATH;
  options.env = {"ZELK_FAULT_PATH=" + path, "ZELK_FAULT=" + what};
  options.watch = path;
  return options;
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
  };
  // The same with SIGBUS, and SIGIO that tells of a lease break, blocked or ignored by the
  // parent: the guard still catches the fault.
  const std::vector<std::vector<int>> parents[] = {
      {{}, {}}, {{SIGBUS, SIGIO}, {}}, {{}, {SIGBUS, SIGIO}}};
  for (const auto& parent : parents) {
    for (const auto& c : cases) {
      const std::string path = fixture(c.text);
      tool_options options = fault(path, c.fault);
      options.blocked_signals = parent[0];
      options.ignored_signals = parent[1];
      options.timeout_seconds = 60;
      const tool_run run = run_tool({"-f", path, "-f", path}, options);
      const std::string what = std::string(c.fault) + (parent[0].empty() ? "" : ", blocked") +
                               (parent[1].empty() ? "" : ", ignored");
      // A copy is taken before the parse: a cut past its first page faults there.
      if (fixtures_leased() || run.out != changed(path)) {
        EXPECT_EQ(run.out, c.before + changed(path)) << what;
      }
      EXPECT_EQ(run.status, 254) << what << "\n" << run.err;
      EXPECT_TRUE(run.rule_sets.empty()) << what;
      EXPECT_EQ(run.log.find("open /dev/qintu"), std::string::npos) << what;
      EXPECT_TRUE(left_clean(run)) << what << "\n" << run.log;
    }
  }
}

// A file rewritten in place while it is read, as an editor or a script without a rename
// does: the rule set sent, if any, is the old file's or the new one's whole, never one
// device of each.
TEST(ChangedWhileRead, RewrittenInPlaceIsNeverMixed) {
  if (!tool_takes_preload()) GTEST_SKIP() << "the file is changed by a preloaded library";
  const std::string a = "mac=00000000CC01\ncatid=1\nmac=00000000CC02\ncatid=2\n";
  const std::string b = "mac=00000000CC03\ncatid=1\nmac=00000000CC04\ncatid=2\n";
  const std::string path = fixture(a);
  const tool_run whole_b = run_tool({"-f", fixture(b)});
  ASSERT_EQ(whole_b.rule_sets.size(), 1U);
  const tool_run run = run_tool({"-f", path}, fault(path, "rewrite=" + fixture(b)));
  if (run.status == 0) {  // the copy and the file held B at one instant
    ASSERT_EQ(run.rule_sets.size(), 1U);
    EXPECT_EQ(hex(run.rule_sets[0]), hex(whole_b.rule_sets[0]));
  } else {
    EXPECT_EQ(run.out, changed(path));
    EXPECT_TRUE(run.rule_sets.empty());
  }
}

// What leaves the file's bytes as they were is no change: new times or mode, a new file
// renamed over the path (the old file having a second name or not), the file moved away
// to keep a backup, its name removed. The file is read as it was.
TEST(ChangedWhileRead, BytesUnchangedIsNoChange) {
  if (!tool_takes_preload()) GTEST_SKIP() << "the file is changed by a preloaded library";
  const tool_run plain = run_tool({"-f", fixture(good_text)});
  ASSERT_EQ(plain.rule_sets.size(), 1U);
  for (const char* what : {"touch", "chmod", "rename", "relink", "move", "unlink"}) {
    const std::string path = fixture(good_text);
    const tool_run run = run_tool({"-f", path}, fault(path, what));
    EXPECT_EQ(run.out, "") << what;
    EXPECT_EQ(run.status, 0) << what;
    ASSERT_EQ(run.rule_sets.size(), 1U) << what;
    EXPECT_EQ(hex(run.rule_sets[0]), hex(plain.rule_sets[0])) << what;
  }
}

// A file kept open for writing elsewhere is waited for, about a second, then refused; one
// closed meanwhile is read.
TEST(OpenForWriting, WaitedForThenRefused) {
  if (!fixtures_leased())
    GTEST_SKIP() << "no lease on this file system: the bytes are compared instead";
  const std::string path = fixture(good_text);
  const int writer = open(path.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const tool_run refused = run_tool({"-D", "-f", path});
  EXPECT_EQ(refused.out, "Rule file " + path + " stays open for writing elsewhere\n");
  EXPECT_EQ(refused.status, 254);
  EXPECT_TRUE(refused.rule_sets.empty());
  EXPECT_TRUE(left_clean(refused)) << refused.log;

  const pid_t closer = fork();
  if (closer == 0) {
    usleep(200 * 1000);
    _exit(0);  // closes its copy of the writer's descriptor
  }
  close(writer);  // only the child holds it now
  const tool_run waited = run_tool({"-f", path});
  waitpid(closer, nullptr, 0);
  EXPECT_EQ(waited.status, 0) << waited.out;
  EXPECT_EQ(waited.rule_sets.size(), 1U);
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
  // Never opened: opening a device can act. The stand-in logs every open of its device.
  for (const std::string& path :
       {fifo, sock, dir, std::string("/dev/null"), std::string("/dev/qintu")}) {
    tool_options options;
    options.timeout_seconds = 20;  // a tool blocked in open is killed, and the case fails
    const tool_run run = run_tool({"-c", "-f", path}, options);
    EXPECT_EQ(run.out, "Cannot open file " + path + "\n");
    EXPECT_EQ(run.status, 254) << path;
    EXPECT_EQ(run.log.find("open /dev/qintu"), std::string::npos) << path << "\n" << run.log;
    EXPECT_TRUE(left_clean(run)) << path << "\n" << run.log;
  }
  // A writer blocked in opening the FIFO goes on only once a reader opens it: it still
  // waits after the tool has run.
  const pid_t writer = fork();
  if (writer == 0) {
    open(fifo.c_str(), O_WRONLY);
    _exit(0);
  }
  const tool_run run = run_tool({"-f", fifo});
  EXPECT_EQ(run.status, 254);
  usleep(100 * 1000);
  EXPECT_EQ(waitpid(writer, nullptr, WNOHANG), 0) << "the tool opened the FIFO";
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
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

// For -p the text is the product: one that cannot be written whole fails the run, on
// standard error; the rule set loaded before stays loaded.
TEST(StandardDescriptors, UnwrittenRuleTextFails) {
  const std::string path = fixture(good_text);
  tool_options full_disk;
  full_disk.out_file = "/dev/full";
  tool_options full_pipe;
  full_pipe.full_pipe = true;
  for (const tool_options& options : {full_disk, full_pipe}) {
    for (const char* mode : {"-c", "-D"}) {
      const tool_run run = run_tool({mode, "-p", "-f", path, "-f", path}, options);
      EXPECT_EQ(run.status, 254) << mode;
      EXPECT_TRUE(std::regex_match(
          run.err, std::regex("Cannot write the rule text: " + libc_text("[^\n]+") + "\n")))
          << run.err;
      EXPECT_EQ(run.rule_sets.size(), mode[1] == 'c' ? 0U : 1U) << mode;
    }
  }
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

// The tool's own descriptors (the load lock, and the rule file opened as a path and then
// for reading), and a small stack: the stand-in still records.
TEST(StandIn, RecordsWithTheToolsLimits) {
  // A wrapper such as valgrind needs descriptors and stack of its own: under a small stack
  // limit valgrind itself fails about every other start.
  if (tool_wrapped()) GTEST_SKIP() << "a wrapper needs descriptors and stack of its own";
  const std::string path = fixture(good_text);
  const tool_run plain = run_tool({"-f", path});
  ASSERT_EQ(plain.rule_sets.size(), 1U);
  tool_options few_fds;
  few_fds.max_fds = 6;
  tool_options small_stack;
  // glibc's loader alone, mapping a preloaded library, needs nearly 16 KiB on some x86-64
  // machines (a quarter of starts fail there, in the loader, before the tool runs); large
  // stack frames in the tool and the stand-in fail their build.
  small_stack.stack_kib = 24;
  for (const tool_options& options : {small_stack, few_fds}) {
    const tool_run run = run_tool({"-D", "-f", path}, options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_EQ(run.rule_sets.size(), 1U) << run.out << run.err;
    EXPECT_EQ(hex(run.rule_sets[0]), hex(plain.rule_sets[0]));
    EXPECT_TRUE(left_clean(run)) << run.log;
  }
}

}  // namespace
