// SPDX-License-Identifier: MIT
// The tool run again and again while another program rewrites the rule file in place with
// one of two files: each run loads the one, loads the other, or refuses with a message,
// and never loads a device of each.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tool_runner.h"

namespace {

// Two devices, one at each end of about 48 KB of category lines; a and b differ only in
// the devices' last bytes.
std::string rule_file(const char* first, const char* second) {
  std::string text = std::string("mac=00000000") + first + "\n";
  for (int i = 0; i < 3000; ++i) text += "catid=1\n";
  text += std::string("mac=00000000") + second + "\n";
  for (int i = 0; i < 3000; ++i) text += "catid=2\n";
  return text;
}

enum class rewrite { in_place, truncating, in_halves };

// Rewrites path with a and b in turn until killed: in place, cut to nothing first, or cut and
// written in two halves 20 ms apart through one descriptor; with pause_us between rewrites.
pid_t start_writer(const std::string& path, const std::string& a, const std::string& b, rewrite how,
                   int pause_us) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  for (unsigned n = 0;; ++n) {
    const std::string& text = n % 2 == 0 ? b : a;
    const int fd = open(path.c_str(), O_WRONLY | (how == rewrite::in_place ? 0 : O_TRUNC));
    const size_t half = how == rewrite::in_halves ? text.size() / 2 : text.size();
    if (fd < 0 || write(fd, text.data(), half) != static_cast<ssize_t>(half)) _exit(1);
    if (half < text.size()) {
      usleep(20000);
      const size_t rest = text.size() - half;
      if (write(fd, text.data() + half, rest) != static_cast<ssize_t>(rest)) _exit(1);
    }
    close(fd);
    if (pause_us > 0) usleep(static_cast<useconds_t>(pause_us));
  }
}

struct tally {
  unsigned a = 0, b = 0, refused = 0, other = 0, mixed = 0;
};

// Runs with each pausing writer: ZELK_TEST_RACE_RUNS, or 1000 (100 where each run is
// emulated or slow, on the emulated device); with each writer in a loop,
// ZELK_TEST_RACE_LOOP_RUNS, or a fiftieth of those. bench/writer-race runs more.
int runs_per_writer() {
  if (const char* runs = getenv("ZELK_TEST_RACE_RUNS")) return atoi(runs);
  return tool_emulated() || on_driver() ? 100 : 1000;
}

TEST(WriterRace, NeverMixed) {
  if (tool_wrapped()) GTEST_SKIP() << "thousands of runs under a wrapper";
  const std::string a = rule_file("CC01", "CC02");
  const std::string b = rule_file("CC03", "CC04");
  const tool_run whole_a = run_tool({"-f", fixture(a)});
  const tool_run whole_b = run_tool({"-f", fixture(b)});
  const tool_run mixed_ab = run_tool({"-f", fixture(rule_file("CC01", "CC04"))});
  const tool_run mixed_ba = run_tool({"-f", fixture(rule_file("CC03", "CC02"))});
  ASSERT_EQ(whole_a.rule_sets.size(), 1U);
  ASSERT_EQ(whole_b.rule_sets.size(), 1U);
  const std::string path = fixture(a);
  const bool leased = fixtures_leased();
  const struct {
    rewrite how;
    int pause_us;
    const char* name;
  } writers[] = {{rewrite::in_place, 0, "in place, in a loop"},
                 {rewrite::in_place, 2000, "in place, 2 ms pause"},
                 {rewrite::truncating, 0, "cut and rewritten, in a loop"},
                 {rewrite::truncating, 2000, "cut and rewritten, 2 ms pause"},
                 {rewrite::in_halves, 2000, "cut, half written, 20 ms, the rest, 2 ms pause"}};
  for (const auto& w : writers) {
    // A writer in a loop keeps the file open for writing most of the time, so that each run
    // waits for it up to a second: fewer of those.
    const char* loop_runs = getenv("ZELK_TEST_RACE_LOOP_RUNS");
    const int runs = w.pause_us > 0         ? runs_per_writer()
                     : loop_runs != nullptr ? atoi(loop_runs)
                                            : runs_per_writer() / 50 + 1;
    const pid_t writer = start_writer(path, a, b, w.how, w.pause_us);
    ASSERT_GT(writer, 0);
    tally t;
    for (int i = 0; i < runs; ++i) {
      const tool_run run = run_tool({"-f", path});
      if (run.rule_sets.empty()) {
        ++t.refused;
        EXPECT_EQ(run.status, 254) << run.out << run.err;
        EXPECT_FALSE(run.out.empty()) << "refused without a message, status " << run.status;
      } else if (run.rule_sets[0] == whole_a.rule_sets[0]) {
        ++t.a;
      } else if (run.rule_sets[0] == whole_b.rule_sets[0]) {
        ++t.b;
      } else if (run.rule_sets[0] == mixed_ab.rule_sets[0] ||
                 run.rule_sets[0] == mixed_ba.rule_sets[0]) {
        ++t.mixed;
      } else {
        ++t.other;  // a state of the file part-way through a rewrite
      }
    }
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    printf("%s, %s: %d runs: %u A, %u B, %u refused, %u part-way, %u mixed\n",
           leased ? "read lease" : "copy compared", w.name, runs, t.a, t.b, t.refused, t.other,
           t.mixed);
    // Under a lease no state but a whole file is read. A copy compared again is a state the
    // file held, which a writer caught in a loop can make part-way through its rewrite.
    if (leased || w.pause_us > 0) {
      EXPECT_EQ(t.mixed, 0U) << w.name;
    }
    if (leased) {
      EXPECT_EQ(t.other, 0U) << w.name;
    }
  }
}

}  // namespace
