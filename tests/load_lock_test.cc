// SPDX-License-Identifier: MIT
// The load lock: runs wait for each other's loads, only a user who may load rules can hold
// it, and a lock file the tool cannot trust stops the load rather than turning the lock off.
#include "engine/load_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "engine/load_record.h"
#include "expected_rule_set.h"
#include "report_json.h"
#include "tool_runner.h"

namespace {

const std::string good_text = file_content(ZELK_EXAMPLES_DIR "/zelk.conf");

// Seconds on the monotonic clock, to time a wait end to end.
double now_s() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A load waits for the lock another run holds, and gives up after its bound (20 s, or -w) with
// its own message and nothing loaded; a check and lint never wait for it.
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
  // -w sets how long a load waits, 0 not at all; the message names the time.
  options.timeout_seconds = 60;
  const struct {
    std::vector<std::string> wait;
    int seconds;
  } cases[] = {{{"-w", "1"}, 1}, {{"--wait=0"}, 0}, {{"--w", "2"}, 2}};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--exit-codes"};
    args.insert(args.end(), c.wait.begin(), c.wait.end());
    args.insert(args.end(), {"-f", path});
    const double start = now_s();
    const tool_run run = run_tool(args, options);
    const double waited = now_s() - start;
    EXPECT_EQ(run.out, std::string("Another run held the load lock ") + load_lock_path + " for " +
                           std::to_string(c.seconds) + " s; nothing was loaded\n");
    EXPECT_EQ(run.status, 75);
    EXPECT_GE(waited, c.seconds) << c.wait[0];
    EXPECT_LT(waited, c.seconds + 10.0) << c.wait[0];
    EXPECT_TRUE(run.rule_sets.empty());
  }
  // Every build waits as long; the device's builds are spared the wait.
  if (on_driver()) GTEST_SKIP() << "a load's whole wait, 20 s, is run on the host";
  options.timeout_seconds = 20 + 60;
  // With a report and --exit-codes beside, at the same time: the busy lock is worth a retry.
  const std::string report = fixture_dir() + "/report";
  const double start = now_s();
  const std::vector<tool_run> runs = run_tools(
      {{"-D", "-f", path, "-f", path}, {"--exit-codes", "-r", report, "-f", path}}, options);
  // Given up after the whole wait, not before (generous above: runs start slowly emulated).
  const double waited = now_s() - start;
  EXPECT_GE(waited, 20.0);
  EXPECT_LT(waited, 20.0 + 30);
  const tool_run& run = runs[0];
  EXPECT_EQ(run.out, std::string("Another run held the load lock ") + load_lock_path +
                         " for 20 s; nothing was loaded\n");
  EXPECT_EQ(run.status, 254);
  EXPECT_EQ(runs[1].status, 75);
  const auto records = report_records(file_content(report));
  ASSERT_EQ(records.size(), 2U) << file_content(report);
  EXPECT_EQ(records[0].value("code", ""), "lock-busy");
  EXPECT_EQ(records[1].value("cause", ""), "tempfail");
  EXPECT_EQ(records[1].value("outcome", ""), "failed");
  EXPECT_TRUE(records[1]["lock"].is_null());
  EXPECT_TRUE(run.rule_sets.empty());
  EXPECT_EQ(run.log.find("open /dev/qintu"), std::string::npos) << run.log;
}

// A load waits while another run holds the lock, even shared, and loads once it is given up,
// 3 s later, well within its wait.
TEST(LoadLock, WaitsForTheHolderThenLoads) {
  const std::string lock = shared_lock();
  const std::string dir = fixture_dir();
  lock_holder holder(lock, LOCK_SH);
  ASSERT_GT(holder.pid, 0);
  tool_options options;
  options.env = {"QINTU_LOCK=" + lock};
  options.record_dir = dir;
  options.timeout_seconds = 60;
  const double start = now_s();
  const tool_started started = start_tool_run({"-f", fixture(good_text)}, options);
  usleep(3000000);
  EXPECT_TRUE(recorded_rule_sets(dir).empty()) << "loaded while another run held the lock";
  holder.release();
  const tool_run run = wait_tool_run(started);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(recorded_rule_sets(dir).size(), 1U);
  EXPECT_LT(now_s() - start, 3.0 + 15) << "waited on after the holder let go";
}

// Where no lock file can be made, a load goes on as a run alone would and -D says why; the
// engine's call still reads as the success it is, and a closed standard descriptor is never
// handed to the engine.
TEST(LoadLock, NoneToBeHad) {
  if (on_driver()) GTEST_SKIP() << "the device has its lock directory";
  const std::string path = fixture(good_text);
  tool_options options;
  options.env = {"QINTU_LOCK=/nonexistent/zelk.lock"};
  const tool_run run = run_tool({"-D", "-f", path}, options);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.rule_sets.size(), 1U);
  EXPECT_EQ(run.out.find(std::string("...No load lock at ") + load_lock_path + ": "), 0U)
      << run.out;
  EXPECT_NE(run.out.find("; loads are not serialised\n...Read conf at"), std::string::npos)
      << run.out;
  // The ioctl line's text is that of errno 0: nothing before the ioctl left it set.
  EXPECT_TRUE(std::regex_search(run.out, std::regex(" -> " + libc_text("Success") + "\n")))
      << run.out;
  EXPECT_EQ(run_tool({"-f", path}).out, "");
  // The report says the load went on without it.
  const std::string report = fixture_dir() + "/report";
  EXPECT_EQ(run_tool({"-r", report, "-f", path}, options).status, 0);
  const auto records = report_records(file_content(report));
  ASSERT_EQ(records.size(), 1U) << file_content(report);
  EXPECT_EQ(records[0].value("lock", ""), "none");

  options.closed_fds = {2};
  const tool_run closed = run_tool({"-D", "-f", path}, options);
  EXPECT_EQ(closed.status, 0) << closed.out;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(closed.log, m, std::regex("open /dev/qintu flags=0x[0-9a-f]+ -> (\\d+)")))
      << closed.log;
  EXPECT_NE(m[1], "2");
}

// What a run finds at the lock's path, planted by someone who may write its directory: each
// is refused with its reason and nothing loaded, and a link's target is never made.
TEST(LoadLock, UntrustedLockFileRefused) {
  if (on_driver()) GTEST_SKIP() << "the device's runs share its one lock file";
  const std::string good = fixture(good_text);
  struct plant {
    const char* name;
    std::string reason;
    bool needs_root;
  } plants[] = {
      {"a symbolic link", "a symbolic link", false},
      {"a directory", libc_text("Is a directory"), false},
      {"a FIFO", "not a regular file", false},
      {"a file with another name", "the file has other names", false},
      {"another user's file", "owned by another user", true},
  };
  for (const plant& p : plants) {
    if (p.needs_root && geteuid() != 0) {
      printf("skipped, as it needs root: %s\n", p.name);
      continue;
    }
    const std::string dir = fixture_dir();
    const std::string lock = dir + "/lock";
    const std::string target = dir + "/target";
    const std::string what = p.name;
    if (what == "a symbolic link") {
      ASSERT_EQ(symlink(target.c_str(), lock.c_str()), 0);
    } else if (what == "a directory") {
      ASSERT_EQ(mkdir(lock.c_str(), 0700), 0);
    } else if (what == "a FIFO") {
      ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
    } else {
      const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      close(fd);
      if (p.needs_root)
        ASSERT_EQ(chown(lock.c_str(), 65534, 65534), 0);
      else
        ASSERT_EQ(link(lock.c_str(), target.c_str()), 0);
    }
    tool_options options;
    options.env = {"QINTU_LOCK=" + lock};
    options.timeout_seconds = 10;
    const tool_run run = run_tool({"-f", good}, options);
    EXPECT_TRUE(std::regex_match(
        run.out, std::regex(std::string("Cannot use the load lock ") + load_lock_path + ": " +
                            p.reason + "; nothing was loaded\n")))
        << what << "\n"
        << run.out;
    EXPECT_EQ(run.status, 254) << what;
    EXPECT_TRUE(run.rule_sets.empty()) << what;
    // The system's fault, not one a retry mends.
    EXPECT_EQ(run_tool({"--exit-codes", "-f", good}, options).status, 70) << what;
    struct stat st;
    if (what == "a symbolic link") {
      EXPECT_NE(lstat(target.c_str(), &st), 0) << "target made";
    }
  }
}

// The lock file is made for its owner alone whatever the umask, and one an older version
// left readable by others is made so by its owner's load.
TEST(LoadLock, OwnersAlone) {
  const std::string good = fixture(good_text);
  if (on_driver()) {
    // The device's lock file at its real path, as its runs leave it.
    ASSERT_EQ(run_tool({"-f", good}).status, 0);
    struct stat st;
    ASSERT_EQ(stat(load_lock_path, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    EXPECT_EQ(st.st_uid, geteuid());
    return;
  }
  const struct {
    const char* name;
    mode_t found;  // the mode of the lock file found; 0: none
    mode_t mask;   // the run's umask
  } cases[] = {
      {"a new one", 0, 0},
      {"a new one under a umask that takes owner bits", 0, 0277},
      {"an older version's", 0644, 0},
      {"one its group may open", 0640, 022},
  };
  for (const auto& c : cases) {
    const std::string dir = fixture_dir();
    const std::string lock = dir + "/lock";
    if (c.found != 0) {
      const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(fchmod(fd, c.found), 0);
      close(fd);
    }
    tool_options options;
    options.env = {"QINTU_LOCK=" + lock, "QINTU_RECORD=" + dir + "/loaded"};
    const mode_t umask_was = umask(c.mask);
    const tool_run run = run_tool({"-f", good}, options);
    umask(umask_was);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.rule_sets.size(), 1U);
    for (const std::string& file : {lock, dir + "/loaded"}) {
      struct stat st;
      ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
      EXPECT_EQ(st.st_mode & 07777, 0600U) << c.name << ": " << file;
      EXPECT_EQ(st.st_uid, geteuid());
    }
  }
}

// The lock file's 16 bytes: the start of the run that loaded last and the mark of an
// unfinished load, each least significant byte first.
std::string lock_bytes(uint64_t last, uint64_t mark) {
  std::string bytes;
  for (uint64_t v : {last, mark})
    for (int k = 0; k < 8; ++k) bytes += static_cast<char>(v >> (8 * k));
  return bytes;
}

// What a load leaves in the lock's record: a refused load leaves the instant and the mark as
// they were, so that a run that started before it still loads after it; an instant later
// than now, from before a reboot, counts for nothing; an accepted load records its start and
// clears the mark once recorded.
TEST(LoadLock, WhatALoadLeavesInTheLockRecord) {
  if (on_driver()) GTEST_SKIP() << "the device's runs share its one lock file";
  const std::string good = fixture(good_text);
  const struct {
    const char* name;
    std::string found;
    std::vector<std::string> env;
    bool loads;
    bool same;  // the lock's record as it was found
  } cases[] = {
      {"a load the engine refused", lock_bytes(1, 0), {"QINTU_IOCTL_ERRNO=16"}, false, true},
      {"a refused load after one killed", lock_bytes(1, 7), {"QINTU_IOCTL_ERRNO=16"}, false, true},
      {"no device", lock_bytes(1, 0), {"QINTU_DEVICE=missing"}, false, true},
      {"an instant from before a reboot", lock_bytes(~uint64_t{0} >> 1, 0), {}, true, false},
      {"an accepted load", lock_bytes(1, 7), {}, true, false},
      {"an older version's 8 bytes", lock_bytes(1, 0).substr(0, 8), {}, true, false},
  };
  for (const auto& c : cases) {
    const std::string dir = fixture_dir();
    const std::string lock = dir + "/lock";
    ASSERT_EQ(rename(fixture(c.found).c_str(), lock.c_str()), 0);
    ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
    tool_options options;
    options.env = c.env;
    options.env.push_back("QINTU_LOCK=" + lock);
    const tool_run run = run_tool({"-f", good}, options);
    EXPECT_EQ(run.rule_sets.size(), c.loads ? 1U : 0U) << c.name << "\n" << run.out;
    const std::string after = file_content(lock);
    if (c.same) {
      EXPECT_EQ(after, c.found) << c.name;
      continue;
    }
    ASSERT_EQ(after.size(), 16U) << c.name;
    EXPECT_NE(after.substr(0, 8), c.found.substr(0, 8)) << c.name;
    EXPECT_EQ(after.substr(8), std::string(8, '\0')) << c.name << ": the mark is cleared";
  }
}

// Runs a shell script as root in a private /run (a tmpfs of options), for cases that need
// /run itself; why when it cannot.
std::string in_private_run(const std::string& options, const std::string& script, tool_run& run) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0 ||
      access("/usr/bin/setpriv", X_OK) != 0)
    return "needs root, unshare and setpriv, for a private /run";
  if (tool_emulated() || on_driver() || tool_wrapped() || tool_has_other_libc())
    return "the stand-in is preloaded into unshare and the shell, with the host's tool";
  tool_options o;
  o.program = "/usr/bin/unshare";
  o.env = {std::string("QINTU_LOCK=") + load_lock_path,
           std::string("QINTU_RECORD=") + load_record_path};
  o.timeout_seconds = 15;  // a wait for the lock fails the case
  run = run_tool(
      {"-m", "/bin/sh", "-c", "mount -t tmpfs -o " + options + " none /run && " + script}, o);
  if (run.status != 0 && run.err.find("unshare") != std::string::npos)
    return "unshare is not possible here: " + run.err;
  return "";
}

// A /run without room for the lock file, or for the rest of its record: loads go on without
// the lock, as where none can be had, and -D says why.
TEST(LoadLock, AFullRunLoadsWithoutIt) {
  const std::string good = fixture(good_text);
  const std::string tool = tool_argv0();
  const std::string lock = load_lock_path;
  const std::string no_lock = std::string("...No load lock at ") + load_lock_path + ": " +
                              libc_text("No space left on device") + "; loads are not serialised\n";
  const struct {
    const char* name;
    const char* options;
    std::string fill;
  } cases[] = {
      {"no inode for it", "size=4k,nr_inodes=1", ""},
      {"an empty lock file and no block", "size=4k,nr_inodes=4",
       ": >" + lock + " && chmod 600 " + lock +
           " && { head -c 8192 /dev/zero >/run/fill; true; } && "},
  };
  for (const auto& c : cases) {
    tool_run run;
    const std::string why =
        in_private_run(c.options, c.fill + tool + " -D -f " + good + "; echo status $?", run);
    if (!why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(run.out.find(no_lock), 0U) << c.name << "\n" << run.out << run.err;
    EXPECT_NE(run.out.find("\nstatus 0\n"), std::string::npos) << c.name << "\n" << run.out;
    EXPECT_EQ(run.rule_sets.size(), 1U) << c.name;
  }
}

// /run made read-only after a load: the next load cannot replace the record nor remove it,
// and -L says it cannot tell rather than show the old record as the engine's.
TEST(LoadLock, ARecordLeftByAReadOnlyRunIsDoubted) {
  const std::string first = fixture(good_text);
  const std::string second = fixture("enable_global_rule=1\ncatid=3\n");
  const std::string tool = tool_argv0();
  tool_run run;
  const std::string why =
      in_private_run("size=64k",
                     tool + " -f " + first + " && mount -o remount,ro /run && " + tool + " -f " +
                         second + " && " + tool + " -L 2>/dev/null | head -n 1",
                     run);
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(run.out,
            "# stale: cannot tell: the record's file system is read-only; the engine may no "
            "longer hold these rules\n")
      << run.err;
  EXPECT_EQ(run.rule_sets.size(), 2U);
}

// Whether user 65534 can open path for reading, from a process of that user.
bool other_user_opens(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    _exit(fd >= 0 ? 0 : errno == EACCES ? 1 : 3);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// User 65534 against root's runs: it cannot open root's lock file to hold it, and its own
// run goes on without the lock (then to fail at the engine's device on a device).
TEST(LoadLock, OtherUserCannotHoldIt) {
  const std::string why = unprivileged_unavailable();
  if (!why.empty()) GTEST_SKIP() << why;
  if (on_driver()) GTEST_SKIP() << "the device's lock is the host case's own at its real path";
  // A directory of run-time state that every user may enter, as /run is; the fixtures'
  // directory is the tests' own.
  char dir[] = "/tmp/zelk_lock.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  ASSERT_EQ(chmod(dir, 0755), 0);
  const std::string lock = std::string(dir) + "/lock";
  const std::string good = fixture(good_text);
  ASSERT_EQ(chmod(good.c_str(), 0644), 0);
  tool_options options;
  options.env = {"QINTU_LOCK=" + lock};
  EXPECT_EQ(run_tool({"-f", good}, options).status, 0);
  EXPECT_FALSE(other_user_opens(lock));
  tool_options other = options;
  other.unprivileged = true;
  const tool_run run = run_tool({"-D", "-f", good}, other);
  EXPECT_NE(run.out.find(std::string("...No load lock at ") + load_lock_path + ": " +
                         "Permission denied; loads are not serialised\n"),
            std::string::npos)
      << run.out;
  unlink(lock.c_str());
  rmdir(dir);
}

// The same at the lock's real path in a private /run: a root run makes it, user 65534 cannot
// open it, even with a program of its own, and root's next load does not wait.
TEST(LoadLock, OtherUserAtTheRealPath) {
  const std::string good = fixture(good_text);
  const std::string tool = tool_argv0();
  const std::string lock = load_lock_path;
  const std::string script = tool + " -f " + good + " && stat -c '%a %u' " + lock +
                             " && { setpriv --reuid=65534 --regid=65534 --clear-groups flock -n " +
                             lock + " true 2>/dev/null && echo held || echo refused; } && " + tool +
                             " -f " + good + " && echo loaded";
  tool_run run;
  const std::string why = in_private_run("mode=1777", script, run);
  if (!why.empty()) GTEST_SKIP() << why;
  EXPECT_EQ(run.out, "600 0\nrefused\nloaded\n") << run.err;
  EXPECT_EQ(run.rule_sets.size(), 2U);
}

}  // namespace

// A load's -p text is written after the lock is given up (the record is written under it), so
// that a reader of the text that stalls holds up no other run's load: a run whose text fills a
// pipe nobody reads yet has given the lock up once the engine has its rule set, and its text
// still comes whole once read.
TEST(LoadLock, GivenUpBeforeThePrintedText) {
  std::string cats;
  for (int id : catalogue_all()) cats += "catid=" + std::to_string(id) + "\n";
  std::string text;
  char mac[32];
  for (int d = 1; d <= 253; ++d) {
    snprintf(mac, sizeof mac, "mac=0211AABBCC%02X\n", d);
    text += mac + cats;
  }
  ASSERT_GT(text.size(), 96U * 1024) << "well over what a pipe holds (64 KiB)";
  const std::string dir = fixture_dir();
  const std::string fifo = dir + "/out";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string lock = shared_lock();
  tool_options options = shared_lock_run(lock, dir);
  options.out_file = fifo;
  const tool_started run = start_tool_run({"-p", "-f", fixture(text)}, options);
  for (int waited_ms = 0; recorded_rule_sets(dir).empty() && waited_ms < 60000; waited_ms += 10)
    usleep(10000);
  ASSERT_EQ(recorded_rule_sets(dir).size(), 1U);
  // The lock is free while the text waits for its reader (polled: it is given up just after
  // the engine's answer is recorded).
  const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  bool free_before_read = false;
  for (int waited_ms = 0; !free_before_read && waited_ms < 30000; waited_ms += 10) {
    free_before_read = flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!free_before_read) usleep(10000);
  }
  EXPECT_TRUE(free_before_read) << "the lock was held while the text waited";
  flock(fd, LOCK_UN);
  close(fd);
  fcntl(reader, F_SETFL, 0);
  std::string out;
  char buf[65536];
  for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(reader);
  const tool_run done = wait_tool_run(run);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_GT(out.size(), text.size() / 2) << "the text came whole";
}
