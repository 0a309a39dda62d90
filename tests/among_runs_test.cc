// SPDX-License-Identifier: MIT
// Runs that overlap: the engine ends with the rules of the run that started last.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/load_lock.h"
#include "expected_rule_set.h"
#include "report_json.h"
#include "test_files.h"
#include "tool_runner.h"

namespace {

const std::string good_text = file_content(ZELK_EXAMPLES_DIR "/zelk.conf");

// A rule file of one device, told apart by the last byte of its address; the two files of a
// trial differ only there.
std::string device_file(int n) {
  char text[64];
  snprintf(text, sizeof text, "mac=0011223344%02X\ncatid=1\n", n);
  return text;
}

// The rule set a load of text gives.
std::string rule_set_of(const std::string& text) {
  const tool_run run = run_tool({"-f", fixture(text)});
  return run.rule_sets.size() == 1 ? run.rule_sets[0] : std::string();
}

// A run reads the old file and is held in the engine's ioctl; meanwhile the file is replaced
// and another run loads it. The engine ends with the new file's rules, whichever way it
// was replaced, and neither run has a word to say.
TEST(OverlappingRuns, EngineEndsWithTheNewestFile) {
  const struct {
    const char* name;
    bool renamed;  // a new file renamed over the path, else rewritten in place
  } writers[] = {{"renamed over", true}, {"rewritten in place", false}};
  const int trials = tool_wrapped() ? 1 : 3;
  for (const auto& w : writers) {
    for (int trial = 0; trial < trials; ++trial) {
      const std::string old_text = device_file(2 * trial + 1);
      const std::string new_text = device_file(2 * trial + 2);
      const std::string path = fixture(old_text);
      const auto replace = [&] {
        if (!w.renamed) {
          ASSERT_TRUE(write_whole(path, new_text, O_TRUNC)) << path;
          return;
        }
        ASSERT_TRUE(write_whole(path + ".new", new_text)) << path;
        ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
      };
      const overlapping_runs runs = run_overlapping({"-f", path}, {"-f", path}, replace, 1000);
      const std::string what = std::string(w.name) + ", trial " + std::to_string(trial + 1);
      EXPECT_TRUE(runs.first_held) << what << "\n" << runs.first.log;
      EXPECT_EQ(runs.first.status, 0) << what << "\n" << runs.first.out;
      EXPECT_EQ(runs.second.status, 0) << what << "\n" << runs.second.out;
      EXPECT_EQ(runs.first.out + runs.second.out, "") << what;
      ASSERT_EQ(runs.recorded.size(), 2U) << what;
      EXPECT_EQ(hex(runs.recorded[0]), hex(rule_set_of(old_text))) << what;
      EXPECT_EQ(hex(runs.recorded[1]), hex(rule_set_of(new_text))) << what;
    }
  }
}

// What a run says when a run that started after it has loaded first.
const std::string superseded = "A run started later has loaded its rules; nothing was loaded\n";

// Trials of OverlappingRuns.RandomTiming: ZELK_TEST_OVERLAP_TRIALS, or 10 (3 where each run
// is emulated or wrapped). bench/writer-race runs more.
int overlap_trials() {
  if (const char* trials = getenv("ZELK_TEST_OVERLAP_TRIALS")) return atoi(trials);
  return tool_emulated() || tool_wrapped() ? 3 : 10;
}

// As on a device: a boot script's and a hotplug handler's runs start together, each slow in
// the engine; the daemon renames a new file over the path up to a second later and starts a
// run of its own. The engine ends with the new file's rules in every trial.
TEST(OverlappingRuns, RandomTiming) {
  if (on_driver()) GTEST_SKIP() << "the driver's records are cleared by each run's start";
  const std::string new_set = rule_set_of(device_file(2));
  unsigned seed = static_cast<unsigned>(time(nullptr));
  const int trials = overlap_trials();
  int newest_last = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const std::string dir = fixture_dir();
    const std::string path = dir + "/zelk.conf";
    ASSERT_TRUE(write_whole(path, device_file(1))) << path;
    const tool_options options = shared_lock_run(shared_lock(), dir);
    tool_options slow = options;
    slow.env.push_back("QINTU_IOCTL_DELAY_MS=300");
    const tool_started boot = start_tool_run({"-f", path}, slow);
    const tool_started hotplug = start_tool_run({"-f", path}, slow);
    const int delay_ms = static_cast<int>(rand_r(&seed) % 1000);
    usleep(static_cast<useconds_t>(delay_ms) * 1000);
    ASSERT_TRUE(write_whole(path + ".new", device_file(2))) << path;
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    const tool_started daemon = start_tool_run({"-f", path}, options);
    int failed = 0;
    for (const tool_started* run : {&boot, &hotplug, &daemon}) {
      const tool_run done = wait_tool_run(*run);
      failed += done.status != 0 || (done.out != "" && done.out != superseded);
    }
    EXPECT_EQ(failed, 0) << "trial " << trial + 1;
    const std::vector<std::string> sets = recorded_rule_sets(dir);
    const bool newest = !sets.empty() && sets.back() == new_set;
    newest_last += newest;
    EXPECT_TRUE(newest) << "trial " << trial + 1 << ", the file renamed after " << delay_ms
                        << " ms: " << sets.size() << " rule sets";
  }
  printf("%d trials: the newest file's rules last in %d, stale in %d\n", trials, newest_last,
         trials - newest_last);
}

// A run whose text comes on standard input, read before the lock, starts first; the file is
// renamed over and a run of it loads while the first still reads. The engine ends with the
// rules of the run that started last, and the first says it loaded nothing.
TEST(OverlappingRuns, StandardInputOrderedByStart) {
  const std::string dir = fixture_dir();
  const std::string path = dir + "/zelk.conf";
  ASSERT_TRUE(write_whole(path, device_file(1))) << path;
  const tool_options options = shared_lock_run(shared_lock(), dir);
  const int slow =
      tool_emulated() || tool_wrapped() || on_driver() ? 5 : 1;  // time for a run to start
  tool_options piped = options;
  piped.piped_input = true;
  piped.input = file_content(path);
  piped.input_pause_ms = 1200 * slow;
  const std::string report = dir + "/report";
  const tool_started first = start_tool_run({"--exit-codes", "-r", report, "-f", "-"}, piped);
  usleep(static_cast<useconds_t>(400000 * slow));
  ASSERT_TRUE(write_whole(path + ".new", device_file(2))) << path;
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  const tool_run second = wait_tool_run(start_tool_run({"-f", path}, options));
  const tool_run earlier = wait_tool_run(first);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(earlier.out, superseded);
  EXPECT_EQ(earlier.status, 0);
  // Its report says so: nothing loaded, and no failure.
  const auto records = report_records(file_content(report));
  ASSERT_EQ(records.size(), 1U) << file_content(report);
  EXPECT_EQ(records[0].value("outcome", ""), "superseded");
  EXPECT_EQ(records[0].value("cause", ""), "ok");
  EXPECT_EQ(records[0].value("status", -1), 0);
  const std::vector<std::string> sets = recorded_rule_sets(dir);
  ASSERT_EQ(sets.size(), 1U);
  EXPECT_EQ(hex(sets[0]), hex(rule_set_of(device_file(2))));
}

// Records in the lock file at path what a run that loaded would: that a run started at instant
// has loaded.
void record_loaded_run(const std::string& path, run_instant instant) {
  unsigned char b[8];
  for (unsigned k = 0; k < sizeof b; ++k) b[k] = static_cast<unsigned char>(instant >> (8 * k));
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, b, sizeof b, 0), static_cast<ssize_t>(sizeof b));
  close(fd);
}

// A run that a later-started one supersedes while it waits for the lock still reads and checks
// its own text, as -c does, and never opens the engine: a text with a fault, or one that cannot
// be read, ends with -c's messages, fault and status; only a text that would have loaded ends
// "superseded", status 0.
TEST(OverlappingRuns, SupersededStillChecksItsText) {
  const int slow = tool_emulated() || tool_wrapped() || on_driver() ? 5 : 1;
  const std::string dir = fixture_dir();
  const struct {
    const char* name;
    std::string text;  // empty: no such file
    bool piped;        // given on standard input
    int status;
    std::string outcome;
    std::string code;  // of the fault record, empty for none
  } cases[] = {
      {"good", good_text, false, 0, "superseded", ""},
      {"good, piped", device_file(1), true, 0, "superseded", ""},
      {"unsupported category", "mac=001122334455\ncatid=7\n", false, 65, "refused",
       "unsupported-category"},
      {"outside a rule, piped", "catid=7\n", true, 65, "refused", "outside-rule"},
      {"repeated address", "mac=001122334455\nmac=001122334455\n", false, 65, "refused",
       "repeated-mac"},
      {"missing", "", false, 66, "failed", "cannot-open"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string lock = shared_lock();
    const std::string records_dir = fixture_dir();
    const std::string path = c.piped ? "-" : c.text.empty() ? dir + "/none" : fixture(c.text);
    const std::string report = dir + "/report." + std::to_string(++n);
    tool_options options = shared_lock_run(lock, records_dir);
    options.piped_input = c.piped;
    options.input = c.text;
    const tool_run checked = run_tool({"--exit-codes", "-c", "-f", path}, options);
    lock_holder holder(lock);
    ASSERT_GT(holder.pid, 0);
    const tool_started run = start_tool_run({"--exit-codes", "-r", report, "-f", path}, options);
    usleep(static_cast<useconds_t>(500000 * slow));  // time for the run to start, and wait
    record_loaded_run(lock, run_instant_now());
    holder.release();
    const tool_run done = wait_tool_run(run);
    EXPECT_EQ(done.status, c.status) << c.name << "\n" << done.out;
    EXPECT_EQ(done.status, checked.status) << c.name;
    EXPECT_EQ(done.out, superseded + checked.out) << c.name;
    EXPECT_TRUE(recorded_rule_sets(records_dir).empty()) << c.name;
    EXPECT_EQ(done.log.find("open /dev/qintu"), std::string::npos) << c.name << "\n" << done.log;
    const auto records = report_records(file_content(report));
    ASSERT_EQ(records.size(), c.code.empty() ? 1U : 2U) << c.name << "\n" << file_content(report);
    if (!c.code.empty()) {
      EXPECT_EQ(records[0].value("code", ""), c.code) << c.name;
    }
    const nlohmann::json& file = records.back();
    EXPECT_EQ(file.value("mode", ""), "load") << c.name;
    EXPECT_EQ(file.value("outcome", ""), c.outcome) << c.name;
    EXPECT_EQ(file.value("status", -1), c.status) << c.name;
    EXPECT_EQ(file.value("lock", ""), "held") << c.name;
  }
}

// Runs of different files start one after another while the lock is held; whichever takes
// it first once it is given up, the engine ends with the file of the run that started last.
TEST(OverlappingRuns, DifferentFilesInStartOrder) {
  const int trials = tool_emulated() || tool_wrapped() ? 3 : 6;
  const int slow = tool_emulated() || tool_wrapped() || on_driver() ? 5 : 1;
  const std::string lock = shared_lock();
  int in_order = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const std::string dir = fixture_dir();
    const tool_options options = shared_lock_run(lock, dir);
    lock_holder holder(lock);
    ASSERT_GT(holder.pid, 0);
    std::vector<tool_started> runs;
    for (int n = 1; n <= 3; ++n) {
      runs.push_back(start_tool_run({"-f", fixture(device_file(n))}, options));
      // A run has taken its start instant once it opens the lock: the next starts after it,
      // however long a loaded machine or a wrapper takes to start it. On the driver, whose
      // log is not the run's, a pause stands in for that.
      if (!wait_for_log(runs.back(), "open load lock", 60000))
        usleep(static_cast<useconds_t>(100000 * slow));
    }
    holder.release();
    for (const tool_started& run : runs) {
      const tool_run done = wait_tool_run(run);
      EXPECT_EQ(done.status, 0) << "trial " << trial + 1;
      EXPECT_TRUE(done.out == "" || done.out == superseded) << done.out;
    }
    const std::vector<std::string> sets = recorded_rule_sets(dir);
    const bool last = !sets.empty() && sets.back() == rule_set_of(device_file(3));
    in_order += last;
    EXPECT_TRUE(last) << "trial " << trial + 1 << ": " << sets.size() << " rule sets";
  }
  printf("%d trials: the last run's file loaded last in %d\n", trials, in_order);
}

}  // namespace
