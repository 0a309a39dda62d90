// SPDX-License-Identifier: MIT
#include "output/report.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

using ordered_json = nlohmann::ordered_json;

// The bytes a shown-form string stands for.
std::string unshow(const std::string& shown) {
  // Walks the shown form left to right, with i on the first character not yet decoded. Tests
  // compare its result with the raw input to prove that no byte was lost.
  std::string bytes;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\') {
      bytes += shown[i];
      continue;
    }
    // at() throws when a lone backslash ends the text, where operator[] would hand back the
    // terminating NUL as if it were an escape letter.
    const char c = shown.at(++i);
    if (c == '\\')
      bytes += '\\';
    else if (c == 'n')
      bytes += '\n';
    else if (c == 't')
      bytes += '\t';
    else if (c == 'r')
      bytes += '\r';
    else {
      // What follows the backslash must be three octal digits: "033" becomes 27, the ESC byte, and
      // "377" becomes 255.
      const std::string digits = shown.substr(i, 3);
      EXPECT_EQ(digits.find_first_not_of("01234567"), std::string::npos) << shown;
      bytes += static_cast<char>(std::stoi(digits, nullptr, 8));
      // Two digits are skipped here and the loop's ++i skips the third.
      i += 2;
    }
  }
  return bytes;
}

// The JSON string value json_append_raw writes for bytes, read by the parser.
std::string raw_value(const std::string& bytes) {
  // A fresh json_line holds nothing but the one string, so its buffer is a complete JSON document.
  json_line line;
  json_append_raw(line, bytes.data(), bytes.size());
  EXPECT_FALSE(line.failed);
  // The parser throws on invalid JSON or UTF-8, so this is the validity check too. It undoes the
  // JSON layer only: ESC stands in the line as \\033 and comes back as \033. The length is passed
  // because the buffer has no terminating NUL.
  return nlohmann::json::parse(std::string(line.data, line.len)).get<std::string>();
}

TEST(ReportString, ShowsEveryByteLosslesslyAsValidUtf8) {
  struct {
    // A std::string, as one case holds a NUL byte and gives its length, 13, explicitly.
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"plain/path.conf", "plain/path.conf"},
      {"a\\b\"c", "a\\\\b\"c"},
      {"l\nt\tc\r", "l\\nt\\tc\\r"},
      {std::string("nul\0esc\x1b del\x7f", 13), "nul\\000esc\\033 del\\177"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xd0\x80", "\xd0\x80"},  // a continuation byte of 0x80
      {"c1 \xc2\x9b \xc2\x80 \xc2\x9f \xc2\xa0", "c1 \\302\\233 \\302\\200 \\302\\237 \xc2\xa0"},
      {"raw \x80\x9f\xa0\xff", "raw \\200\\237\\240\\377"},
      {"overlong \xc0\xaf \xe0\x80\xaf \xe0\x80\x80",
       "overlong \\300\\257 \\340\\200\\257 \\340\\200\\200"},
      {"surrogate \xed\xa0\x80", "surrogate \\355\\240\\200"},
      {"high \xf4\x90\x80\x80", "high \\364\\220\\200\\200"},
      {"cut \xe2\x82", "cut \\342\\202"},
      {"cut at end \xf0\x9f\x98", "cut at end \\360\\237\\230"},
  };
  // Each case is checked both ways: the exact shown text, then its decoding back to the input
  // bytes.
  for (const auto& c : cases) {
    const std::string value = raw_value(c.bytes);
    EXPECT_EQ(value, c.shown);
    EXPECT_EQ(unshow(value), c.bytes) << c.shown;
  }
  // Every byte value, alone and after a lead byte.
  std::string all;
  // An int counter, since an unsigned char would wrap from 255 to 0 and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    // Each round adds b, 0xE2, b, and the next round begins with b + 1. Valid three-byte sequences
    // therefore form across rounds: 0x80 and then 0x81 give E2 80 81. Lead bytes followed by
    // anything else must come out in octal.
    all += static_cast<char>(b);
    all += '\xe2';
    all += static_cast<char>(b);
  }
  EXPECT_EQ(unshow(raw_value(all)), all);
  // Random bytes, most of them high, where sequences valid and invalid meet.
  std::mt19937 random(30);
  // The generator's fixed seed gives the same 2000 strings on every run, so a failure can be
  // repeated.
  for (int n = 0; n < 2000; ++n) {
    // Lengths run from 0 to 11, short enough that sequences are often cut off by the end of the
    // string.
    std::string bytes(random() % 12, '\0');
    for (auto& b : bytes)
      b = static_cast<char>(random() % 4 == 0 ? random() % 0x80 : 0x80 + random() % 0x80);
    EXPECT_EQ(unshow(raw_value(bytes)), bytes);
  }
}

// Text already in the shown form must not be escaped a second time: \033 stays four characters,
// where json_append_raw would double its backslash. Only the stray byte 0xFF, which is not valid
// UTF-8, is still turned into \377.
TEST(ReportString, ShownTextKeepsItsEscapes) {
  const std::string shown = "cannot open a\\033b\\\\c\\n \xff";
  json_line line;
  json_append_shown(line, shown.data(), shown.size());
  const std::string value =
      nlohmann::json::parse(std::string(line.data, line.len)).get<std::string>();
  EXPECT_EQ(value, "cannot open a\\033b\\\\c\\n \\377");
}

// Opens a report that no file of a run's is kept from; returns the errno.
int open_plain(report_file& report, const char* path) {
  // With a count of 0 the comparison loop in open_report does not run, so the null array is not
  // read.
  const report_opened opened = open_report(report, path, nullptr, 0);
  EXPECT_EQ(opened.kept, nullptr) << path;
  return opened.err;
}

struct ReportFile : ::testing::Test {
  // Members are initialized in the order of declaration, so dir has to stay above path, which is
  // built from it.
  std::string dir = make_temp_dir("report_test");
  std::string path = dir + "/report.json";
  // A failed ASSERT only returns from the test body, so the directory is removed after such a test
  // as well.
  ~ReportFile() override { remove_tree(dir); }

  // Parses the report line by line and throws on a line that is not whole JSON. getline also
  // accepts a last line without its newline, so a test that cares about the newline checks it
  // separately.
  std::vector<ordered_json> lines() {
    std::ifstream in(path);
    std::vector<ordered_json> parsed;
    for (std::string l; std::getline(in, l);) parsed.push_back(ordered_json::parse(l));
    return parsed;
  }
};

// Gives the keys in the order written, because ordered_json keeps insertion order where plain json
// would sort them.
std::vector<std::string> keys(const ordered_json& record) {
  std::vector<std::string> k;
  for (const auto& item : record.items()) k.push_back(item.key());
  return k;
}

TEST_F(ReportFile, WritesRecordsInTheirShapes) {
  {
    report_file report;
    ASSERT_EQ(open_plain(report, path.c_str()), 0);
    // The message is passed in the shown form already, while the file name goes in as raw bytes.
    // Both must read the same in the record: dir/\377\nx.conf.
    const told_fault fault = {3, 7, false, "unsupported-category",
                              "catid=200 is not supported in dir/\\377\\nx.conf"};
    const told_fault warning = {0, 0, true, "no-device-rules", "no rules"};
    // lock is left out and so takes its default, a null pointer. That and the err of 0 are both to
    // be written as null.
    const report_file_outcome refused = {
        "dir/\xff\nx.conf", "load", "refused", "dataerr", 65, 0, 0, 0};
    const report_file_outcome failed = {"y.conf", "load", "failed", "unavailable", 69,
                                        ENOENT,   2,      256,      "held"};
    EXPECT_EQ(write_fault_record(report, "dir/\xff\nx.conf", fault), 0);
    EXPECT_EQ(write_fault_record(report, "x.conf", warning), 0);
    EXPECT_EQ(write_file_record(report, refused), 0);
    EXPECT_EQ(write_file_record(report, failed), 0);
  }
  const auto got = lines();
  // Four lines for four records, although two of the file names contain a line feed: it is escaped
  // and does not split a record.
  ASSERT_EQ(got.size(), 4u);
  const std::vector<std::string> fault_keys = {"type",     "file", "line",   "column",
                                               "severity", "code", "message"};
  const std::vector<std::string> file_keys = {"type",   "file",  "mode",    "outcome", "cause",
                                              "status", "errno", "devices", "bytes",   "lock"};
  EXPECT_EQ(keys(got[0]), fault_keys);
  EXPECT_EQ(keys(got[2]), file_keys);
  // In the raw literal, \\377 is a JSON escape for the four characters \377.
  EXPECT_EQ(got[0], ordered_json::parse(R"({"type":"fault","file":"dir/\\377\\nx.conf",
      "line":3,"column":7,"severity":"error","code":"unsupported-category",
      "message":"catid=200 is not supported in dir/\\377\\nx.conf"})"));
  EXPECT_EQ(got[1]["severity"], "warning");
  EXPECT_EQ(unshow(got[2]["file"].get<std::string>()), "dir/\xff\nx.conf");
  EXPECT_TRUE(got[2]["errno"].is_null());
  EXPECT_TRUE(got[2]["lock"].is_null());
  EXPECT_EQ(got[3], ordered_json::parse(R"({"type":"file","file":"y.conf","mode":"load",
      "outcome":"failed","cause":"unavailable","status":69,"errno":2,"devices":2,
      "bytes":256,"lock":"held"})"));
}

TEST_F(ReportFile, OpensAPathAsANewPrivateFile) {
  {
    // The unnamed stream is destroyed at the end of the statement, so the text is in the file
    // before the report opens it.
    std::ofstream(path) << "old text that is longer than a record\n";
    chmod(path.c_str(), 0600);
    report_file report;
    ASSERT_EQ(open_plain(report, path.c_str()), 0);
    EXPECT_EQ(fcntl(report.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(write_file_record(report, {"f", "lint", "linted", "ok", 0, 0, 1, 234}), 0);
  }
  EXPECT_EQ(lines().size(), 1u);
  const std::string fresh = dir + "/fresh.json";
  // This path does not exist yet, so the first open fails with ENOENT and the second one creates
  // the file.
  report_file report;
  ASSERT_EQ(open_plain(report, fresh.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // The mask drops the file type and keeps all permission bits, the set-ID and sticky bits
  // included.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ReportFile, RefusesWhatItMustNotWrite) {
  const std::string link = dir + "/link.json";
  // The link dangles, as its target has not been created. O_NOFOLLOW makes the open fail with
  // ELOOP, which ends the attempts before the one that creates a file.
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  const int readonly = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readonly, 0);
  const std::string readonly_path = "/dev/fd/" + std::to_string(readonly);
  struct {
    std::string path;
    int err;
  } cases[] = {
      {"/dev/stdout", EINVAL},
      {"/dev/fd/1", EINVAL},
      {"/proc/self/fd/1", EINVAL},
      {link, ELOOP},
      {dir + "/no/such/dir/r.json", ENOENT},
      {readonly_path, EBADF},
      {"/dev/fd/999", EBADF},
  };
  for (const auto& c : cases) {
    report_file report;
    EXPECT_EQ(open_plain(report, c.path.c_str()), c.err) << c.path;
    // open_report hands over a descriptor only on success, so a refused report keeps its -1.
    EXPECT_EQ(report.fd, -1) << c.path;
  }
  close(readonly);
  EXPECT_EQ(access(path.c_str(), F_OK), -1) << "the link's target was created";
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A report that is a file of the run, by any name, is refused and leaves it as it was; one
// created for the check is removed again.
TEST_F(ReportFile, LeavesAFileOfTheRunAsItWas) {
  // The hard link shares the inode of rules.conf under another name, so comparing paths would not
  // find it; device and inode do.
  const std::string rules = dir + "/rules.conf", other_name = dir + "/hard.conf";
  const std::string text = "mac=001122334455\ncatid=1\n";
  std::ofstream(rules) << text;
  ASSERT_EQ(link(rules.c_str(), other_name.c_str()), 0);
  const int appending = open(rules.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(appending, 0);
  const std::string by_fd = "/dev/fd/" + std::to_string(appending);
  // This file exists only once open_report creates it. The comparison then finds the new file at
  // the kept path, and it must be unlinked again.
  const std::string unborn = dir + "/unborn.json";
  struct {
    std::string report;
    kept_kind kind;
    std::string kept;
  } cases[] = {
      {rules, kept_kind::rule_file, rules},
      {dir + "/./rules.conf", kept_kind::rule_file, other_name},
      {by_fd, kept_kind::rule_file, rules},
      {rules, kept_kind::rule_file, "-"},  // standard input is the file
      {rules, kept_kind::load_lock, rules},
      {other_name, kept_kind::load_record, rules},
      {unborn, kept_kind::rule_file, unborn},
      {unborn, kept_kind::load_lock, unborn},
  };
  // The loop puts other files on descriptor 0, so the original is saved for the tests that run
  // later in this process.
  const int saved_input = dup(0);
  ASSERT_GE(saved_input, 0);
  for (const auto& c : cases) {
    // For the kept name "-", same_file looks at descriptor 0, so standard input is made the rules
    // file in that case and /dev/null in the others.
    const int input = open(c.kept == "-" ? rules.c_str() : "/dev/null", O_RDONLY);
    ASSERT_GE(input, 0);
    ASSERT_EQ(dup2(input, 0), 0);
    close(input);
    // The first entry cannot be opened and so counts as no match; the search has to go on to the
    // second. The result points into this array, which is why its address can be compared.
    const kept_file kept[] = {{kept_kind::load_lock, "/nonexistent/lock"},
                              {c.kind, c.kept.c_str()}};
    report_file report;
    const report_opened opened = open_report(report, c.report.c_str(), kept, 2);
    // A refusal is not an errno: err stays 0 and kept alone tells of it.
    EXPECT_EQ(opened.err, 0) << c.report;
    EXPECT_EQ(opened.kept, &kept[1]) << c.report << " as " << c.kept;
    EXPECT_EQ(report.fd, -1) << c.report;
    // The text survives because open_report truncates only after the comparison.
    EXPECT_EQ(read_all(rules), text) << c.report;
    EXPECT_EQ(access(unborn.c_str(), F_OK), -1) << c.report;
  }
  dup2(saved_input, 0);
  close(saved_input);
  close(appending);
  // A lock that is a symbolic link to the report is no lock file of the run's.
  const std::string link_path = dir + "/lock";
  // The lock is opened with O_NOFOLLOW, so the link's own inode is compared, not the report's.
  // Kept as a rule file, the same link would be followed and the report refused.
  ASSERT_EQ(symlink(path.c_str(), link_path.c_str()), 0);
  const kept_file lock = {kept_kind::load_lock, link_path.c_str()};
  report_file report;
  EXPECT_EQ(open_report(report, path.c_str(), &lock, 1).kept, nullptr);
  EXPECT_GE(report.fd, 0);
}

// A FIFO with no reader fails at once; one with a reader is written with waits, as a pipe.
TEST_F(ReportFile, OpensAFifoWithoutWaiting) {
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  report_file report;
  EXPECT_EQ(open_plain(report, path.c_str()), ENXIO);
  // A non-blocking open for reading succeeds without a writer, so one thread can hold both ends.
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(open_plain(report, path.c_str()), 0);
  // O_NONBLOCK serves the open only. Left set, a write to a full pipe would fail with EAGAIN
  // instead of waiting.
  EXPECT_EQ(fcntl(report.fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(write_file_record(report, {"f", "lint", "linted", "ok", 0, 0, 1, 234}), 0);
  char buf[512];
  EXPECT_GT(read(reader, buf, sizeof buf), 0);
  close(reader);
}

// Records written until the file size limit stops them (a write cut short, as on a full file
// system): the report holds whole lines only, appended to the caller's descriptor too.
TEST_F(ReportFile, TakesBackALineWrittenInPart) {
  const std::string first_line = "{\"type\":\"before\"}\n";
  for (const bool callers : {false, true}) {
    std::ofstream(path, std::ios::trunc) << first_line;
    // The size limit and the ignored signal hold for a whole process, so a child takes them on and
    // the other tests are not affected.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // SIGXFSZ would kill the child by default; ignored, it lets the write fail with EFBIG.
      signal(SIGXFSZ, SIG_IGN);
      // A record below is 108 bytes. Nine make 972, so the tenth gets 28 bytes in before the limit
      // of 1000. After the 18 bytes of first_line, nine end at 990 and the tenth gets 10 bytes in.
      // Those are the bytes to be taken back.
      const rlimit limit = {1000, 1000};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
      std::string name = path;
      if (callers) {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0) _exit(2);
        name = "/dev/fd/" + std::to_string(fd);
      }
      report_file report;
      if (open_report(report, name.c_str(), nullptr, 0).err != 0) _exit(2);
      for (int i = 0; i < 100; ++i) {
        const int err = write_fault_record(report, "f.conf", {1, 1, false, "no-key", "a fault"});
        // Success is EFBIG after at least one whole record. Status 2 means the setup failed, 1 a
        // wrong result. _exit skips destructors, so the child does not remove the directory that
        // the parent still reads.
        if (err != 0) _exit(err == EFBIG && i > 0 ? 0 : 1);
      }
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(status, 0) << callers;
    const std::string got = read_all(path);
    ASSERT_FALSE(got.empty()) << callers;
    EXPECT_EQ(got.back(), '\n') << callers;
    // The earlier line stays only when the caller's descriptor is used; a report opened by path
    // truncates the file first.
    EXPECT_EQ(got.rfind(first_line, 0) == 0, callers) << got;
    const auto parsed = lines();
    EXPECT_EQ(parsed.back()["code"], "no-key") << callers;
  }
}

TEST(Report, TakesTheCallersDescriptorAndReportsWriteErrors) {
  int pipe_fd[2];
  ASSERT_EQ(pipe(pipe_fd), 0);
  {
    report_file report;
    ASSERT_EQ(open_plain(report, ("/dev/fd/" + std::to_string(pipe_fd[1])).c_str()), 0);
    // The report holds a duplicate, so closing it leaves the caller's descriptor open.
    EXPECT_NE(report.fd, pipe_fd[1]);
    EXPECT_EQ(write_file_record(report, {"-", "check", "checked", "ok", 0, 0, 0, 212}), 0);
  }
  // With the last write end closed, the read below returns 0 instead of blocking if nothing was
  // written.
  close(pipe_fd[1]);
  char buf[512];
  const ssize_t n = read(pipe_fd[0], buf, sizeof buf);
  close(pipe_fd[0]);
  ASSERT_GT(n, 0);
  const std::string text(buf, static_cast<size_t>(n));
  ASSERT_EQ(text.back(), '\n');
  // parse accepts the trailing newline as white space but throws if a second record follows.
  EXPECT_EQ(nlohmann::json::parse(text)["bytes"], 212);

  report_file full;
  // Linux's /dev/full opens normally and fails each write with ENOSPC, which must come back
  // unchanged.
  ASSERT_EQ(open_plain(full, "/dev/full"), 0);
  EXPECT_EQ(write_fault_record(full, "f", {1, 1, false, "c", "m"}), ENOSPC);
}

}  // namespace
