// SPDX-License-Identifier: MIT
// What a program that runs the tool acts on: the exit status of each cause, with and without
// --exit-codes, and the file record of the report that tells the same cause.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/load_lock.h"
#include "engine/load_record.h"
#include "report_json.h"
#include "tool_runner.h"

namespace {

const std::string good_text = file_content(ZELK_EXAMPLES_DIR "/zelk.conf");

struct cause_case {
  const char* name;
  std::vector<std::string> args;  // the -f option and what goes with it
  std::vector<std::string> env;
  std::string cause;
  int status;           // with --exit-codes; 254 without
  std::string outcome;  // the file record's, or empty where the run has none
  int err = 0;          // the record's errno, 0 for null
  std::string preload = "";
  std::string out_file = "";
};

TEST(ExitStatus, EachCauseItsClass) {
  const std::string good = fixture(good_text);
  const std::string refused = fixture("mac=001122334455\ncatid=999\n");
  const std::string repeated = fixture("mac=001122334455\nmac=001122334455\n");
  const std::string dir = fixture_dir();
  std::vector<cause_case> cases = {
      {"Loaded", {"-f", good}, {}, "ok", 0, "loaded"},
      {"Checked", {"-c", "-f", good}, {}, "ok", 0, "checked"},
      {"Refused", {"-f", refused}, {}, "dataerr", 65, "refused"},
      {"RepeatedMacWithoutMessage", {"-f", repeated}, {}, "dataerr", 65, "refused"},
      {"LintErrors", {"-l", "-f", refused}, {}, "dataerr", 65, "linted"},
      {"NoSuchFile", {"-f", dir + "/none"}, {}, "noinput", 66, "failed", ENOENT},
      {"Directory", {"-f", dir}, {}, "noinput", 66, "failed"},
      {"NoDevice", {"-f", good}, {"QINTU_DEVICE=missing"}, "unavailable", 69, "failed", ENOENT},
      {"EngineRefuses", {"-f", good}, {"QINTU_IOCTL_ERRNO=22"}, "protocol", 76, "failed", EINVAL},
      // -p prints no text of a load that failed, and leaves its status as it is
      {"NoDeviceNoText",
       {"-p", "-f", good},
       {"QINTU_DEVICE=missing"},
       "unavailable",
       69,
       "failed",
       ENOENT},
      {"EngineRefusesNoText",
       {"-p", "-f", good},
       {"QINTU_IOCTL_ERRNO=22"},
       "protocol",
       76,
       "failed",
       EINVAL},
      {"BadOption", {"--bogus"}, {}, "usage", 64, ""},
      {"BadUserLimit", {"-u", "0"}, {}, "usage", 64, ""},
      {"BadWait", {"-w", "-1"}, {}, "usage", 64, ""},
      {"Version", {"-v"}, {}, "usage", 64, ""},
      {"TextUnwritten",
       {"-c", "-p", "-f", good},
       {},
       "ioerr",
       74,
       "checked",
       ENOSPC,
       "",
       "/dev/full"},
      {"ReportUnopened", {"-r", dir + "/none/report", "-f", good}, {}, "ioerr", 74, ""},
  };
  if (!on_driver()) {
    cases.push_back(
        {"NoRight", {"-f", good}, {"QINTU_DEVICE=denied"}, "noperm", 77, "failed", EACCES});
    cases.push_back(
        {"NotPermitted", {"-f", good}, {"QINTU_DEVICE=eperm"}, "noperm", 77, "failed", EPERM});
  }
  if (tool_takes_preload())
    cases.push_back({"ChangedWhileRead",
                     {"-f", good},
                     {"ZELK_FAULT_PATH=" + good, "ZELK_FAULT=grow"},
                     "tempfail",
                     75,
                     "failed",
                     0,
                     FILE_FAULT_SHIM_PATH});
  for (const cause_case& c : cases) {
    for (const bool exit_codes : {false, true}) {
      const std::string report = dir + "/" + c.name + (exit_codes ? ".codes" : ".plain");
      std::vector<std::string> args;
      if (exit_codes) args.push_back("--exit-codes");
      args.insert(args.end(), {"-r", report});
      args.insert(args.end(), c.args.begin(), c.args.end());
      tool_options options;
      options.env = c.env;
      options.preload = c.preload;
      options.out_file = c.out_file;
      const tool_run run = run_tool(args, options);
      EXPECT_EQ(run.status, exit_codes      ? c.status
                            : c.status == 0 ? 0
                                            : 254)
          << c.name << " " << exit_codes << "\n"
          << run.out;
      if (c.outcome == "failed" || c.outcome == "refused") {
        EXPECT_EQ(run.out.find("# rule set"), std::string::npos) << c.name << "\n" << run.out;
      }
      if (c.outcome.empty()) continue;
      const auto records = report_records(file_content(report));
      ASSERT_FALSE(records.empty()) << c.name;
      const nlohmann::json& file = records.back();
      EXPECT_EQ(file.value("type", ""), "file") << c.name;
      EXPECT_EQ(file.value("outcome", ""), c.outcome) << c.name;
      EXPECT_EQ(file.value("cause", ""), c.cause) << c.name;
      EXPECT_EQ(file.value("status", -1), c.status) << c.name;
      // A rule set refused is none: no devices, no bytes.
      if (c.outcome == "refused") {
        EXPECT_EQ(file.value("devices", -1), 0) << c.name;
        EXPECT_EQ(file.value("bytes", -1), 0) << c.name;
      }
      // Every load here took its lock; a check and lint take none.
      const bool loads = file.value("mode", "") == "load";
      EXPECT_EQ(file["lock"], loads ? nlohmann::json("held") : nlohmann::json()) << c.name;
      if (c.err != 0) {
        EXPECT_EQ(file.value("errno", 0), c.err) << c.name;
      } else if (c.cause != "noinput") {
        EXPECT_TRUE(file["errno"].is_null()) << c.name;
      }
    }
  }
}

// A report that cannot be had or written ends the run before anything is loaded.
TEST(Report, UnwritableFailsBeforeLoading) {
  const std::string good = fixture(good_text);
  const std::string dir = fixture_dir();
  for (const std::string& path : {dir + "/none/report", std::string("/dev/stdout")}) {
    const tool_run run = run_tool({"--exit-codes", "-r", path, "-f", good});
    EXPECT_EQ(run.status, 74) << path;
    EXPECT_EQ(run.out.rfind("Cannot open the report ", 0), 0U) << run.out;
    EXPECT_TRUE(run.rule_sets.empty()) << path;
  }
  // A file with a fault: its record is written before the load, and cannot be; the file's own
  // fault comes before the report's failure.
  const tool_run full = run_tool({"--exit-codes", "-r", "/dev/full", "-f", fixture("mac=1\n")});
  EXPECT_EQ(full.status, 65) << full.out;
  EXPECT_NE(full.out.find("Cannot write the report: "), std::string::npos) << full.out;
}

// A report that names a rule file of the run, before or after the -r, the load lock or the
// load record is refused as a bad value, and the file keeps its bytes; nothing is loaded.
TEST(Report, LeavesTheRunsFilesAsTheyWere) {
  const std::string dir = fixture_dir();
  const std::string good = fixture(good_text);
  const std::string lock = shared_lock(), record = shared_record();
  tool_options options;
  options.env = {"QINTU_LOCK=" + lock, "QINTU_RECORD=" + record};
  // A load makes the lock and the record that the refused runs aim at.
  ASSERT_EQ(run_tool({"-f", good}, options).status, 0);
  const std::string lock_bytes = file_content(lock), record_bytes = file_content(record);
  ASSERT_FALSE(record_bytes.empty());
  const std::string other_name = dir + "/other-name", unborn = dir + "/unborn";
  ASSERT_EQ(link(good.c_str(), other_name.c_str()), 0);
  const std::string kept = "; it was left as it was\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"ReportThenRuleFile",
       {"-r", good, "-f", good},
       "The report " + good + " is the rule file " + good + kept},
      {"RuleFileThenReport",
       {"-c", "-f", good, "-r", good},
       "The report " + good + " is the rule file " + good + kept},
      {"RuleFileByAnotherName",
       {"-r", other_name, "-f", good},
       "The report " + other_name + " is the rule file " + good + kept},
      {"Lock",
       {"-r", lock, "-f", good},
       "The report " + lock + " is the load lock " + load_lock_path + kept},
      {"Record",
       {"-r", record, "-f", good},
       "The report " + record + " is the load record " + load_record_path + kept},
      {"NotThereYet",
       {"-r", unborn, "-l", "-f", unborn},
       "The report " + unborn + " is the rule file " + unborn + kept},
  };
  for (const auto& c : cases) {
    for (const bool exit_codes : {false, true}) {
      std::vector<std::string> args = c.args;
      if (exit_codes) args.insert(args.begin(), "--exit-codes");
      const tool_run run = run_tool(args, options);
      EXPECT_EQ(run.status, exit_codes ? 64 : 254) << c.name;
      EXPECT_EQ(run.out, c.message) << c.name;
      EXPECT_TRUE(run.rule_sets.empty()) << c.name;
      EXPECT_EQ(file_content(good), good_text) << c.name;
      EXPECT_EQ(file_content(lock), lock_bytes) << c.name;
      EXPECT_EQ(file_content(record), record_bytes) << c.name;
      EXPECT_EQ(access(unborn.c_str(), F_OK), -1) << c.name;
    }
  }
}

// A FIFO that no one reads is no report: the run does not wait for a reader.
TEST(Report, FifoWithoutReaderFailsAtOnce) {
  const std::string fifo = fixture_dir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  tool_options options;
  options.timeout_seconds = 10;  // killed: status 137
  const tool_run run = run_tool({"--exit-codes", "-r", fifo, "-f", fixture(good_text)}, options);
  EXPECT_EQ(run.status, 74);
  EXPECT_EQ(run.out, "Cannot open the report " + fifo + ": " + strerror(ENXIO) + "\n");
  EXPECT_TRUE(run.rule_sets.empty());
}

// On a full file system the report holds whole records only, each one JSON: the one a write
// cut short is taken back.
TEST(Report, FullFileSystemLeavesWholeLines) {
  if (geteuid() != 0 || tool_emulated() || on_driver() || access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "needs root, the host's tool and unshare, for a small file system of its own";
  if (tool_wrapped()) GTEST_SKIP() << "a wrapper would wrap unshare, not the tool";
  std::string faults;
  for (int i = 0; i < 200; ++i) faults += "catid=999\n";
  const std::string rules = fixture(faults);
  const std::string mount_point = fixture_dir();
  tool_options options;
  options.program = "/usr/bin/unshare";
  options.no_standin = true;  // lint reaches no engine
  options.timeout_seconds = 20;
  const std::string report = mount_point + "/report";
  const tool_run run = run_tool({"-m", "/bin/sh", "-c",
                                 "mount -t tmpfs -o size=4k none " + mount_point + " && " +
                                     tool_argv0() + " --exit-codes -l -r " + report + " -f " +
                                     rules + " >/dev/null; echo $? >&2; cat " + report},
                                options);
  if (run.err.find("unshare") != std::string::npos || run.err.find("mount") != std::string::npos)
    GTEST_SKIP() << "no private mount here: " << run.err;
  // The file's own faults come before the report that could not be written whole.
  EXPECT_EQ(run.err, "65\n");
  ASSERT_FALSE(run.out.empty());
  EXPECT_LT(run.out.size(), 4096U) << "the file system was never full";
  EXPECT_EQ(run.out.back(), '\n') << run.out;
  const auto records = report_records(run.out);
  EXPECT_GT(records.size(), 10U);
  for (const auto& record : records)
    EXPECT_TRUE(record.is_object() && record.value("type", "") == "fault") << run.out;
}

// A file's own fault and the engine's answer come before an output that could not be written;
// an output that fails after an accepted load says so, and the rules stay loaded.
TEST(ExitStatus, OwnFaultBeforeOutput) {
  const std::string good = fixture(good_text);
  const std::string bad = fixture("mac=001122334455\ncatid=999\n");
  const std::string record = shared_record();
  // The load and -L share a lock, by which -L knows the record is the last load's.
  const std::string lock = shared_lock();
  const struct {
    std::vector<std::string> args;
    std::string out_file;
    int status;
    size_t loaded;
  } cases[] = {
      {{"-c", "-r", "/dev/full", "-f", bad}, "", 65, 0},
      {{"-r", "/dev/full", "-f", bad}, "", 65, 0},
      {{"-r", "/dev/full", "-f", good}, "", 74, 1},
      {{"-l", "-p", "-f", bad, "-f", good}, "/dev/full", 65, 0},
      {{"-p", "-f", good}, "/dev/full", 74, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--exit-codes"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    tool_options options;
    options.out_file = c.out_file;
    options.env = {"QINTU_RECORD=" + record, "QINTU_LOCK=" + lock};
    options.record_dir = fixture_dir();
    const tool_run run = run_tool(args, options);
    const std::string what = c.args[0] + " " + c.args[1] + " " + c.out_file;
    EXPECT_EQ(run.status, c.status) << what << "\n" << run.out;
    EXPECT_EQ(recorded_rule_sets(options.record_dir).size(), c.loaded) << what;
    if (c.loaded == 0) continue;
    // -L shows them as loaded.
    tool_options shown;
    shown.env = options.env;
    shown.record_dir = options.record_dir;
    const tool_run loaded = run_tool({"-L"}, shown);
    EXPECT_EQ(loaded.status, 0) << what << "\n" << loaded.err;
    EXPECT_EQ(loaded.out, run_tool({"-c", "-p", "-f", good}).out) << what;
  }
}

// -r acts on the files after it, a later one replacing it; every record is a line of valid
// JSON whatever the bytes of the path.
TEST(Report, ActsOnTheFilesAfterIt) {
  const std::string dir = fixture_dir();
  const std::string odd = dir + "/\xff\x1b[1m\\\"";
  {
    FILE* f = fopen(odd.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(good_text.c_str(), f);
    fclose(f);
  }
  const std::string first = dir + "/first", second = dir + "/second";
  const tool_run run = run_tool({"-c", "-p", "-f", odd, "-r", first, "-f", odd, "-r", second, "-f",
                                 odd, "-f", dir + "/none"});
  EXPECT_EQ(run.status, 254);
  const auto one = report_records(file_content(first));
  ASSERT_EQ(one.size(), 1U);
  EXPECT_EQ(one[0].value("file", ""), dir + "/\\377\\033[1m\\\\\"");
  EXPECT_EQ(one[0].value("outcome", ""), "checked");
  EXPECT_GT(one[0].value("devices", 0), 0);
  const size_t size_at = run.out.find("# rule set of ");
  ASSERT_NE(size_at, std::string::npos) << run.out;
  EXPECT_EQ(one[0].value("bytes", 0ul), std::stoul(run.out.substr(size_at + 14)));
  const auto two = report_records(file_content(second));
  ASSERT_EQ(two.size(), 3U);
  EXPECT_EQ(two[1].value("code", ""), "cannot-open");
  EXPECT_EQ(two[2].value("cause", ""), "noinput");
}

}  // namespace
