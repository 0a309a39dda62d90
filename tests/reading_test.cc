// SPDX-License-Identifier: MIT
// Reading the rule file: one that changes while it is read, one kept open for writing
// elsewhere, stray SIGIOs while it is read, standard input that comes slowly, and a file too
// large to be read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The rule set a load of text gives.
std::string rule_set_of(const std::string& text) {
  const tool_run run = run_tool({"-f", fixture(text)});
  return run.rule_sets.size() == 1 ? run.rule_sets[0] : std::string();
}

tool_options fault(const std::string& path, const std::string& what) {
  tool_options options;
  options.preload = FILE_FAULT_SHIM_PATH;
  options.env = {"ZELK_FAULT_PATH=" + path, "ZELK_FAULT=" + what};
  options.watch = path;
  return options;
}

TEST(Reading, ChangedWhileReadRefusedWithNothingSent) {
  if (!tool_takes_preload()) GTEST_SKIP() << "the file is changed by a preloaded library";
  // The same bytes but one, for a rewrite that keeps the size.
  std::string one_byte_other = good_text;
  one_byte_other[one_byte_other.find("mac=") + 4] ^= 1;
  // The change is always the last line; what comes before it is what the cut file read as.
  struct {
    std::string fault;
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
      // no lease, and a rewrite of the same size after the copy was taken: found by the
      // compare after the parse
      {"nolease-rewrite=" + fixture(one_byte_other), good_text, ""},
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
      const std::string what =
          c.fault + (parent[0].empty() ? "" : ", blocked") + (parent[1].empty() ? "" : ", ignored");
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
TEST(Reading, RewrittenInPlaceIsNeverMixed) {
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
TEST(Reading, BytesUnchangedIsNoChange) {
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
TEST(Reading, OpenForWritingWaitedForThenRefused) {
  if (!fixtures_leased())
    GTEST_SKIP() << "no lease on this file system: the bytes are compared instead";
  const std::string path = fixture(good_text);
  const int writer = open(path.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  // With --exit-codes beside, at the same time: a writer that finishes is worth a retry.
  const std::vector<tool_run> runs = run_tools({{"-D", "-f", path}, {"--exit-codes", "-f", path}});
  const tool_run& refused = runs[0];
  EXPECT_EQ(refused.out, "Rule file " + path + " stays open for writing elsewhere\n");
  EXPECT_EQ(refused.status, 254);
  EXPECT_EQ(runs[1].status, 75);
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

// A SIGIO that no lease break sent, while the lease is held and while the tool waits for a
// writer, changes nothing: the file loads.
TEST(Reading, StraySIGIOLeavesTheReadAlone) {
  if (!fixtures_leased()) GTEST_SKIP() << "no lease on this file system";
  const std::string path = fixture(good_text);
  const std::string expected = rule_set_of(good_text);
  if (tool_takes_preload()) {
    tool_options options;
    options.preload = FILE_FAULT_SHIM_PATH;
    options.env = {"ZELK_FAULT_PATH=" + path, "ZELK_FAULT=sigio"};
    options.timeout_seconds = 60;
    const tool_run run = run_tool({"-f", path}, options);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.rule_sets.size(), 1U);
    EXPECT_EQ(hex(run.rule_sets[0]), hex(expected));
  }
  // A wrapper's slow start would meet the signals before the tool has its handler.
  if (tool_wrapped()) GTEST_SKIP() << "the signals come before a wrapped tool's start ends";
  // A writer keeps the file open for 400 ms: the tool waits for it, signalled meanwhile.
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = open(path.c_str(), O_WRONLY);
    usleep(400000);
    close(fd);
    _exit(0);
  }
  usleep(50000);
  tool_options options;
  options.signal = SIGIO;
  options.signal_at_ms = {100, 200};
  options.timeout_seconds = 60;
  const tool_run run = run_tool({"-f", path}, options);
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.rule_sets.size(), 1U);
  EXPECT_EQ(hex(run.rule_sets[0]), hex(expected));
}

// The -p text is the product: when the file size limit or a full device stops it, the run

// Standard input that is non-blocking and comes slower than the tool reads is waited for.
TEST(Reading, SlowNonBlockingInputWaitedFor) {
  tool_options options;
  options.piped_input = true;
  options.input_nonblocking = true;
  options.input_pause_ms = 300;
  options.input = good_text;
  const tool_run run = run_tool({"-f", "-"}, options);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.rule_sets.size(), 1U);
  EXPECT_EQ(hex(run.rule_sets[0]), hex(rule_set_of(good_text)));
}

// A file too large to be read is refused with that reason.
TEST(Reading, FileOver2GiBRefusedWithItsReason) {
  const std::string path = fixture("");
  ASSERT_EQ(truncate(path.c_str(), (off_t{1} << 31) + 1), 0);
  const tool_run load = run_tool({"-D", "-f", path});
  EXPECT_TRUE(std::regex_search(
      load.out, std::regex("\\.\\.\\.Cannot open " + path + ": " + libc_text("File too large") +
                           "\nCannot open file " + path + "\n$")))
      << load.out;
  EXPECT_EQ(load.status, 254);
  const tool_run lint = run_tool({"-l", "-f", path});
  EXPECT_TRUE(std::regex_search(
      lint.out, std::regex(path + ":1:1: error: cannot read: " + libc_text("File too large"))))
      << lint.out;
  truncate(path.c_str(), 0);
}

// Control bytes of a path are escaped in every message and lint line; a printable path

// A SIGIO before any lease is taken, while the tool waits for its standard input, is ignored
// as it would be once the lease's handler is in place: the text loads.
TEST(Reading, SIGIOBeforeTheLeaseIgnored) {
  const int slow = tool_emulated() || tool_wrapped() || on_driver() ? 5 : 1;
  tool_options options;
  options.piped_input = true;
  options.input = good_text;
  options.input_pause_ms = 600 * slow;
  options.signal = SIGIO;
  options.signal_at_ms = {300 * slow};
  options.timeout_seconds = 60;
  const tool_run run = run_tool({"-f", "-"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.rule_sets.size(), 1U);
}

}  // namespace
