// SPDX-License-Identifier: MIT
// The record of the last load and -L, which shows it: what an accepted load leaves there,
// what a refused one leaves as it was, a record that cannot be written, and a stale record
// once the engine was loaded again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "test_files.h"
#include "tool_runner.h"

namespace {

std::string devices(unsigned n) {
  std::string text = "enable_global_rule=1\ncatid=3\nredirect_url=http://block.example/\n";
  for (unsigned i = 1; i <= n; ++i) {
    char line[64];
    snprintf(line, sizeof line, "mac=0011AABB%04X\ncatid=%u\n", i, i % 2 != 0 ? 39u : 3u);
    text += line;
  }
  return text;
}

// Runs that share one engine, one record and one lock.
struct shared_engine {
  tool_options options;
  std::string record = shared_record();
  std::string lock = shared_lock();

  shared_engine() {
    options.record_dir = fixture_dir();
    options.env = {"QINTU_RECORD=" + record, "QINTU_LOCK=" + lock};
  }
  tool_run run(const std::vector<std::string>& args, std::vector<std::string> env = {}) const {
    tool_options o = options;
    o.env.insert(o.env.end(), env.begin(), env.end());
    return run_tool(args, o);
  }
};

// The provenance -L prints on standard error, for a load of the file shown as name.
std::regex provenance(const std::string& name, unsigned bytes) {
  return std::regex(
      "# load of: " + name +
      "\n# load at: 2[0-9]{3}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z\n"
      "# load bytes: " +
      std::to_string(bytes) +
      "\n# load node: device [0-9]+:[0-9]+ inode [0-9]+ changed [0-9]+\\.[0-9]{9}\n");
}

// -L shows the rule text of the last accepted load, byte for byte what -c -p prints for its
// file, so that a diff of the two shows what a load would change; a refused load leaves the
// record as it was, as the engine holds the rules it held.
TEST(Loaded, ShowsTheLastAcceptedLoad) {
  const shared_engine engine;
  const std::string first = fixture(devices(3));
  const std::string second = fixture(devices(40));
  const std::string refused = fixture(devices(2) + "catid=7\n");

  unlink(engine.record.c_str());  // on the device, the record of the tests before
  const tool_run none = engine.run({"-L"});
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "No record of a load\n");
  EXPECT_EQ(none.status, 254);

  ASSERT_EQ(engine.run({"-f", first}).status, 0);
  const std::string first_text = run_tool({"-c", "-p", "-f", first}).out;
  const tool_run shown = engine.run({"--loaded"});
  EXPECT_EQ(shown.out, first_text);
  EXPECT_TRUE(std::regex_match(shown.err, provenance(first, 212 + 3 * 22))) << shown.err;
  EXPECT_EQ(shown.status, 0);

  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
  } refusals[] = {
      {"a file refused", {"-f", refused}, {}},
      {"a file that cannot be opened", {"-f", refused + ".missing"}, {}},
      {"the engine refused the request", {"-f", second}, {"QINTU_IOCTL_ERRNO=16"}},
      {"a check", {"-c", "-f", second}, {}},
      {"lint", {"-l", "-f", second}, {}},
  };
  for (const auto& r : refusals) {
    engine.run(r.args, r.env);
    const tool_run after = engine.run({"-L"});
    EXPECT_EQ(after.out, first_text) << r.name;
    EXPECT_EQ(after.status, 0) << r.name;
  }

  // Options act in order: the record before the load and after it.
  const tool_run both = engine.run({"-L", "-f", second, "--lo"});
  EXPECT_EQ(both.out, first_text + run_tool({"-c", "-p", "-f", second}).out);
  EXPECT_EQ(both.status, 0);
}

// A record that cannot be written is not left naming older rules; the load stands, and -D
// tells why.
TEST(Loaded, UnwrittenRecordIsRemoved) {
  const shared_engine engine;
  const std::string small = fixture(devices(1));
  const std::string large = fixture(devices(60));
  ASSERT_EQ(engine.run({"-f", small}).status, 0);

  tool_options limited = engine.options;
  // Room for the rule set of 60 devices, as the stand-in keeps it, and not for its record.
  limited.max_file_bytes = 212 + 60 * 22 + 8;
  const tool_run cut = run_tool({"-D", "-f", large}, limited);
  EXPECT_EQ(cut.status, 0);
  EXPECT_TRUE(std::regex_search(cut.out, std::regex("\n\\.\\.\\.Cannot write the load record "
                                                    "/run/zelk_set_conf\\.loaded: " +
                                                    libc_text("File too large") + "\n$")))
      << cut.out;
  EXPECT_EQ(run_tool({"-f", large}, limited).out, "");  // without -D, nothing is said
  const tool_run gone = engine.run({"-L"});
  EXPECT_EQ(gone.out, "");
  EXPECT_EQ(gone.err, "No record of a load\n");
  EXPECT_EQ(gone.status, 254);

  // A directory in the record's place.
  ASSERT_EQ(mkdir(engine.record.c_str(), 0700), 0);
  const tool_run blocked = engine.run({"-D", "-f", small});
  EXPECT_EQ(rmdir(engine.record.c_str()), 0);
  EXPECT_EQ(blocked.status, 0);
  EXPECT_TRUE(std::regex_search(blocked.out, std::regex("\n\\.\\.\\.Cannot write the load record "
                                                        "/run/zelk_set_conf\\.loaded: [^\n]+\n$")))
      << blocked.out;
}

// What -L's status says: a record in the record's place that -L may not trust (never waited
// on) is no input, as an unreadable one; a text that cannot be written out is an output error.
TEST(Loaded, StatusOfWhatItCannotShow) {
  if (on_driver()) GTEST_SKIP() << "the device's record is the tests' own at its real path";
  const shared_engine engine;
  const std::string fifo = fixture_dir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* plant : {"a FIFO", "a symbolic link"}) {
    unlink(engine.record.c_str());
    if (std::string(plant) == "a FIFO")
      ASSERT_EQ(mkfifo(engine.record.c_str(), 0600), 0);
    else
      ASSERT_EQ(symlink(fifo.c_str(), engine.record.c_str()), 0);
    tool_options options = engine.options;
    options.timeout_seconds = 10;  // a wait fails the case
    const tool_run run = run_tool({"--exit-codes", "-L"}, options);
    EXPECT_EQ(run.status, 66) << plant;
    EXPECT_EQ(run.err, std::string("Cannot read the load record /run/zelk_set_conf.loaded: ") +
                           (std::string(plant) == "a FIFO" ? "not a regular file" : plant) + "\n");
  }
  unlink(engine.record.c_str());
  ASSERT_EQ(engine.run({"-f", fixture(devices(1))}).status, 0);
  tool_options full = engine.options;
  full.out_file = "/dev/full";
  EXPECT_EQ(run_tool({"--exit-codes", "-L"}, full).status, 74);
}

// Once the engine is loaded again its rules are gone: -L marks the record stale, having
// looked at the device node without opening it.
TEST(Loaded, StaleOnceTheEngineIsLoadedAgain) {
  const shared_engine engine;
  const std::string file = fixture(devices(2));
  ASSERT_EQ(engine.run({"-f", file}).status, 0);
  const std::string text = run_tool({"-c", "-p", "-f", file}).out;
  const tool_run fresh = engine.run({"-L"});
  EXPECT_EQ(fresh.out, text);
  EXPECT_EQ(fresh.log.find("open /dev/qintu"), std::string::npos) << fresh.log;

  const tool_run missing = engine.run({"-L"}, {"QINTU_DEVICE=missing"});
  EXPECT_TRUE(std::regex_match(
      missing.out, std::regex("# stale: /dev/qintu: " + libc_text("No such file or directory") +
                              "; the engine no longer holds these rules\n(.|\n)*")))
      << missing.out;
  EXPECT_EQ(missing.out.substr(missing.out.find('\n') + 1), text);
  EXPECT_EQ(missing.status, 0);

  reload_engine(engine.options.record_dir);
  const tool_run stale = engine.run({"-L"});
  EXPECT_EQ(stale.out,
            "# stale: /dev/qintu is not the node of this load; the engine no longer holds these "
            "rules\n" +
                text);
  EXPECT_TRUE(std::regex_match(stale.err, provenance(file, 212 + 2 * 22))) << stale.err;
  EXPECT_EQ(stale.status, 0);
  EXPECT_EQ(stale.log.find("open /dev/qintu"), std::string::npos) << stale.log;

  // A load through the new node makes the record fresh again.
  ASSERT_EQ(engine.run({"-f", file}).status, 0);
  EXPECT_EQ(engine.run({"-L"}).out, text);
}

}  // namespace
