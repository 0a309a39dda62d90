// SPDX-License-Identifier: MIT
// The tool among the other programs of a device: runs that overlap, a rule file's path
// swapped while it is opened, signals from other processes and limits the parent sets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/load_lock.h"
#include "expected_rule_set.h"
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
  ~lock_holder() { release(); }
  void release() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// A run whose text comes on standard input, read before the lock, starts first; the file is
// renamed over and a run of it loads while the first still reads. The engine ends with the
// rules of the run that started last, and the first says it loaded nothing.
TEST(OverlappingRuns, StandardInputOrderedByStart) {
  const std::string dir = fixture_dir();
  const std::string path = dir + "/zelk.conf";
  write_whole(path, device_file(1), O_CREAT | O_TRUNC);
  tool_options options;
  options.record_dir = dir;
  options.env = {"QINTU_LOCK=" + shared_lock()};
  options.timeout_seconds = 120;
  const int slow =
      tool_emulated() || tool_wrapped() || on_driver() ? 5 : 1;  // time for a run to start
  tool_options piped = options;
  piped.piped_input = true;
  piped.input = file_content(path);
  piped.input_pause_ms = 1200 * slow;
  const tool_started first = start_tool_run({"-f", "-"}, piped);
  usleep(static_cast<useconds_t>(400000 * slow));
  write_whole(path + ".new", device_file(2), O_CREAT | O_TRUNC);
  ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  const tool_run second = wait_tool_run(start_tool_run({"-f", path}, options));
  const tool_run earlier = wait_tool_run(first);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(earlier.out, superseded);
  EXPECT_EQ(earlier.status, 0);
  const std::vector<std::string> sets = recorded_rule_sets(dir);
  ASSERT_EQ(sets.size(), 1U);
  EXPECT_EQ(hex(sets[0]), hex(rule_set_of(device_file(2))));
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
    tool_options options;
    options.record_dir = dir;
    options.env = {"QINTU_LOCK=" + lock};
    options.timeout_seconds = 120;
    lock_holder holder(lock);
    ASSERT_GT(holder.pid, 0);
    std::vector<tool_started> runs;
    for (int n = 1; n <= 3; ++n) {
      runs.push_back(start_tool_run({"-f", fixture(device_file(n))}, options));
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

// Counts the opens of the watched nodes while it lives.
struct open_counter {
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  explicit open_counter(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) inotify_add_watch(fd, p.c_str(), IN_OPEN);
  }
  open_counter(const open_counter&) = delete;
  open_counter& operator=(const open_counter&) = delete;
  ~open_counter() { close(fd); }
  unsigned opens() const {
    unsigned n = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t len; (len = read(fd, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < len;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        n += (e->mask & IN_OPEN) != 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return n;
  }
};

// Another process swaps a link between a rule file and a device, and between the rule file
// and a FIFO, while the tool checks it again and again: whatever the link names at the
// instant it is opened, the device and the FIFO are never opened.
TEST(SwappedPath, OnlyARegularFileIsOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  const std::string dir = fixture("") + ".swap";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string rule_file = dir + "/zelk.conf";
  write_whole(rule_file, good_text, O_CREAT | O_TRUNC);
  const std::string device = dir + "/null";  // the numbers of /dev/null: opening it does nothing
  ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string link = dir + "/link";
  const open_counter counter({device, fifo});
  const pid_t swapper = fork();
  if (swapper == 0) {
    const std::string tmp = link + ".tmp";
    for (unsigned n = 0;; ++n) {
      const std::string& target = n % 2 == 0 ? rule_file : n % 4 == 1 ? device : fifo;
      unlink(tmp.c_str());
      if (symlink(target.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), link.c_str()) != 0)
        _exit(1);
    }
  }
  const int runs = tool_emulated() || on_driver() || tool_wrapped() ? 50 : 500;
  unsigned loaded = 0;
  for (int i = 0; i < runs; ++i) {
    tool_options options;
    options.timeout_seconds = 20;  // a tool blocked in opening the FIFO is killed
    const tool_run run = run_tool({"-c", "-f", link}, options);
    loaded += run.status == 0;
    ASSERT_NE(run.status, 137) << "blocked in open";
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  EXPECT_EQ(counter.opens(), 0U) << "of " << runs << " runs";
  EXPECT_GT(loaded, 0U) << "the rule file was never read: the case shows nothing";
}

// Without /proc the path is looked at and then opened without blocking: a rule file still
// loads, a FIFO is still refused.
TEST(SwappedPath, WithoutProc) {
  if (geteuid() != 0 || tool_emulated() || on_driver() || access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "needs root, the host's tool and unshare, to hide /proc from the tool";
  if (tool_wrapped()) GTEST_SKIP() << "a wrapper would wrap unshare, not the tool";
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' runtime reads its options and the tool's threads in /proc";
#endif
  const std::string dir = fixture_dir();
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string path = fixture(good_text);
  tool_options options;
  options.program = "/usr/bin/unshare";
  // unshare is the host's program: a stand-in of another C library cannot be preloaded
  // into it, and neither run reaches the engine.
  options.no_standin = true;
  options.timeout_seconds = 20;
  const std::string tool = tool_argv0();
  const tool_run run = run_tool(
      {"-m", "/bin/sh", "-c",
       "mount -t tmpfs none /proc && " + tool + " -c -f " + path + " && " + tool + " -f " + fifo},
      options);
  EXPECT_EQ(run.out, "Cannot open file " + fifo + "\n") << run.err;
  EXPECT_EQ(run.status, 254);
}

// A SIGIO that no lease break sent, while the lease is held and while the tool waits for a
// writer, changes nothing: the file loads.
TEST(StraySignal, SIGIOLeavesTheReadAlone) {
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
// fails with the reason, in every mode, and the files after it are not read.
TEST(Limits, UnwrittenTextFailsTheRun) {
  const std::string path = fixture(good_text);
  const std::string other = fixture(good_text);
  tool_options over_limit;
  // Over the stand-in's log, under the text's 236 bytes. A load is left out: the engine's
  // records are larger than the text.
  over_limit.max_file_bytes = 128;
  tool_options full;
  full.out_file = "/dev/full";
  const struct {
    const char* name;
    const tool_options& options;
    const char* reason;
    std::vector<const char*> modes;
  } outputs[] = {{"over the file size limit", over_limit, "File too large", {"-c", "-l"}},
                 {"on a full device", full, "No space left on device", {"-c", "-l", "-f"}}};
  for (const auto& o : outputs) {
    if (&o.options == &over_limit && tool_wrapped()) {
      // The limit would stop the wrapper's own log first.
      printf("skipped under a wrapper: %s\n", o.name);
      continue;
    }
    for (const char* mode : o.modes) {
      std::vector<std::string> args = {"-p", "-f", path, "-f", other};
      if (std::string(mode) != "-f") args.insert(args.begin(), mode);
      const tool_run run = run_tool(args, o.options);
      const std::string what = std::string(mode) + ", " + o.name;
      EXPECT_EQ(run.status, 254) << what;
      EXPECT_TRUE(std::regex_search(
          run.err, std::regex("^Cannot write the rule text: " + libc_text(o.reason) + "\n$")))
          << what << "\n"
          << run.err;
      // A load's rule set was sent before its text: the first file's, and no other.
      EXPECT_EQ(run.rule_sets.size(), std::string(mode) == "-f" ? 1U : 0U) << what;
    }
  }
}

// Standard input that is non-blocking and comes slower than the tool reads is waited for.
TEST(Limits, SlowNonBlockingInputWaitedFor) {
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
TEST(Limits, FileOver2GiBRefusedWithItsReason) {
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

// A SIGIO before any lease is taken, while the tool waits for its standard input, is ignored
// as it would be once the lease's handler is in place: the text loads.
TEST(EarlySignal, SIGIOBeforeTheLeaseIgnored) {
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
