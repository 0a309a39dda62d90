// SPDX-License-Identifier: MIT
// The tool among the other programs of a device: runs that overlap, the load lock they
// share, and names that hold control bytes.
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

#include <string>
#include <vector>

#include "engine/load_lock.h"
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

void write_whole(const std::string& path, const std::string& text, int flags) {
  const int fd = open(path.c_str(), O_WRONLY | flags, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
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
        if (!w.renamed) return write_whole(path, new_text, O_TRUNC);
        write_whole(path + ".new", new_text, O_CREAT | O_TRUNC);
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
    write_whole(path, device_file(1), O_CREAT | O_TRUNC);
    tool_options options;
    options.record_dir = dir;
    options.env = {"QINTU_LOCK=" + shared_lock()};
    options.timeout_seconds = 120;
    tool_options slow = options;
    slow.env.push_back("QINTU_IOCTL_DELAY_MS=300");
    const tool_started boot = start_tool_run({"-f", path}, slow);
    const tool_started hotplug = start_tool_run({"-f", path}, slow);
    const int delay_ms = static_cast<int>(rand_r(&seed) % 1000);
    usleep(static_cast<useconds_t>(delay_ms) * 1000);
    write_whole(path + ".new", device_file(2), O_CREAT | O_TRUNC);
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    const tool_started daemon = start_tool_run({"-f", path}, options);
    int failed = 0;
    for (const tool_started* run : {&boot, &hotplug, &daemon})
      failed += wait_tool_run(*run).status != 0;
    EXPECT_EQ(failed, 0) << "trial " << trial + 1;
    const std::vector<std::string> sets = recorded_rule_sets(dir);
    const bool newest = sets.size() == 3 && sets.back() == new_set;
    newest_last += newest;
    EXPECT_TRUE(newest) << "trial " << trial + 1 << ", the file renamed after " << delay_ms
                        << " ms: " << sets.size() << " rule sets";
  }
  printf("%d trials: the newest file's rules last in %d, stale in %d\n", trials, newest_last,
         trials - newest_last);
}

// Holds the load lock as another run would, from a process of its own, until released.
struct lock_holder {
  pid_t pid = -1;
  explicit lock_holder(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
      if (write(ready[1], "1", 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) pid = -1;
    close(ready[0]);
  }
  lock_holder(const lock_holder&) = delete;
  lock_holder& operator=(const lock_holder&) = delete;
  ~lock_holder() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
};

// A load waits for the lock another run holds, and gives up after its bound with its own
// message and nothing loaded; a check and lint never wait for it.
TEST(LoadLock, HeldByAnotherRun) {
  const std::string lock = shared_lock();
  const lock_holder holder(lock);
  ASSERT_GT(holder.pid, 0);
  const std::string path = fixture(good_text);
  tool_options options;
  options.env = {"QINTU_LOCK=" + lock};
  options.timeout_seconds = 10;  // neither waits: a wait fails the case
  for (const char* mode : {"-c", "-l"}) {
    const tool_run run = run_tool({mode, "-f", path}, options);
    EXPECT_EQ(run.status, 0) << mode << "\n" << run.out;
  }
  // Every build waits as long; the device's builds are spared the wait.
  if (on_driver())
    GTEST_SKIP() << "a load's whole wait, " << load_lock_wait_s << " s, is run on the host";
  options.timeout_seconds = load_lock_wait_s + 60;
  const tool_run run = run_tool({"-D", "-f", path, "-f", path}, options);
  EXPECT_EQ(run.out, std::string("Another run held the load lock ") + load_lock_path + " for " +
                         std::to_string(load_lock_wait_s) + " s; nothing was loaded\n");
  EXPECT_EQ(run.status, 254);
  EXPECT_TRUE(run.rule_sets.empty());
  EXPECT_EQ(run.log.find("open /dev/qintu"), std::string::npos) << run.log;
}

// Where no lock file can be made, a load goes on as a run alone would, and -D says why.
TEST(LoadLock, NoneToBeHad) {
  if (on_driver()) GTEST_SKIP() << "the device has its lock directory";
  const std::string path = fixture(good_text);
  tool_options options;
  options.env = {"QINTU_LOCK=/nonexistent/zelk.lock"};
  const tool_run run = run_tool({"-D", "-f", path}, options);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.rule_sets.size(), 1U);
  const tool_run plain = run_tool({"-f", path});
  EXPECT_EQ(run.out.find(std::string("...No load lock at ") + load_lock_path + ": "), 0U)
      << run.out;
  EXPECT_NE(run.out.find("; loads are not serialised\n...Read conf at"), std::string::npos)
      << run.out;
  EXPECT_EQ(plain.out, "");
}

// Control bytes of a path are escaped in every message and lint line; a printable path
// keeps its bytes.
TEST(PathNames, ControlBytesEscaped) {
  const std::string dir = fixture("") + ".names";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string raw = dir + "/a\nb\033[2Jc\t\177.conf";
  const std::string shown = dir + "/a\\nb\\033[2Jc\\t\\177.conf";
  write_whole(raw, "mac=00112233445\n", O_CREAT | O_TRUNC);
  const tool_run lint = run_tool({"-l", "-f", raw});
  EXPECT_EQ(lint.out, shown + ":1:5: error: '00112233445' is not 12 hex digits\n");
  const std::string missing = dir + "/gone\n.conf";
  const tool_run load = run_tool({"-f", missing});
  EXPECT_EQ(load.out, "Cannot open file " + dir + "/gone\\n.conf\n");
  write_whole(raw, good_text, O_CREAT | O_TRUNC);
  const tool_run check = run_tool({"-D", "-c", "-f", raw});
  EXPECT_NE(check.out.find("...Checked " + shown + ": rule set of"), std::string::npos)
      << check.out;
  const std::string plain = dir + "/printable \\ name.conf";
  write_whole(plain, "mac=00112233445\n", O_CREAT | O_TRUNC);
  EXPECT_EQ(run_tool({"-l", "-f", plain}).out,
            plain + ":1:5: error: '00112233445' is not 12 hex digits\n");
}

}  // namespace
