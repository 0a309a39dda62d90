// SPDX-License-Identifier: MIT
// The stand-in engine itself: the end-to-end tests trust it to refuse what the engine would,
// and to record every rule set it accepts, within the tool's limits.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/send_rule.h"
#include "expected_rule_set.h"
#include "test_files.h"
#include "tool_runner.h"

namespace {

const std::string good_text = file_content(ZELK_EXAMPLES_DIR "/zelk.conf");

using open_fn = int (*)(const char*, int, ...);
using ioctl_fn = int (*)(int, unsigned long, ...);
using close_fn = int (*)(int);

class Standin : public testing::Test {
 protected:
  void SetUp() override {
    lib_ = dlopen(QINTU_STANDIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    open_ = reinterpret_cast<open_fn>(dlsym(lib_, "open"));
    ioctl_ = reinterpret_cast<ioctl_fn>(dlsym(lib_, "ioctl"));
    close_ = reinterpret_cast<close_fn>(dlsym(lib_, "close"));
    ASSERT_TRUE(open_ && ioctl_ && close_);
    unsetenv("QINTU_RECORD_DIR");
    unsetenv("QINTU_LOG");
  }
  void TearDown() override { dlclose(lib_); }

  // The ioctl's result and errno for a request block and buffer.
  int call(unsigned long request, uint8_t* req, int* err) {
    const int fd = open_("/dev/qintu", O_RDWR);
    EXPECT_GE(fd, 0);
    errno = 0;
    const int rc = ioctl_(fd, request, req);
    *err = errno;
    close_(fd);
    return rc;
  }

  void* lib_ = nullptr;
  open_fn open_ = nullptr;
  ioctl_fn ioctl_ = nullptr;
  close_fn close_ = nullptr;
};

// A request block for a copy of buf, placed where a 32-bit address reaches it as the tool
// places its own.
struct request {
  uint8_t block[44] = {0xBF, 0, 0, 0, 0x0E, 0x0B};
  engine_buffer low;
  explicit request(const std::string& buf) {
    if (!low.allocate(buf.size())) abort();
    memcpy(low.data, buf.data(), buf.size());
    put_le32(block + 8, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(low.data)));
    put_le32(block + 12, static_cast<uint32_t>(buf.size()));
  }
};

TEST_F(Standin, ChecksRequests) {
  const std::string two = bytes_of({false, {}, "", {{"000000000001", {}}, {"000000000002", {}}}});
  const std::string unsorted =
      bytes_of({false, {}, "", {{"000000000002", {}}, {"000000000001", {}}}});
  const std::string dup = bytes_of({false, {}, "", {{"000000000001", {}}, {"000000000001", {}}}});
  std::string long_url = two;
  long_url[2] = static_cast<char>(129);
  struct {
    const char* what;
    std::string buf;
    unsigned long code;
    int byte;  // an offset of the block to change, or -1
    uint8_t value;
    int rc;
  } cases[] = {
      {"good", two, 0xC02CBF0E, -1, 0, 0},           {"request code", two, 0xC02CBF0F, -1, 0, -1},
      {"magic", two, 0xC02CBF0E, 0, 0xBE, -1},       {"cmd", two, 0xC02CBF0E, 4, 0x0D, -1},
      {"subcmd", two, 0xC02CBF0E, 5, 0x0A, -1},      {"reserved", two, 0xC02CBF0E, 7, 1, -1},
      {"reserved tail", two, 0xC02CBF0E, 43, 1, -1}, {"length", two, 0xC02CBF0E, 12, 1, -1},
      {"unsorted", unsorted, 0xC02CBF0E, -1, 0, -1}, {"duplicate", dup, 0xC02CBF0E, -1, 0, -1},
      {"url_len", long_url, 0xC02CBF0E, -1, 0, -1},
  };
  for (auto& c : cases) {
    request r(c.buf);
    if (c.byte >= 0) r.block[c.byte] = c.value;
    int err;
    EXPECT_EQ(call(c.code, r.block, &err), c.rc) << c.what;
    EXPECT_EQ(err, c.rc == 0 ? 0 : EINVAL) << c.what;
  }
}

TEST_F(Standin, Settings) {
  request r(bytes_of({}));
  int err;
  setenv("QINTU_IOCTL_RESULT", "3", 1);
  EXPECT_EQ(call(0xC02CBF0E, r.block, &err), 3);
  unsetenv("QINTU_IOCTL_RESULT");
  setenv("QINTU_IOCTL_ERRNO", "5", 1);
  EXPECT_EQ(call(0xC02CBF0E, r.block, &err), -1);
  EXPECT_EQ(err, 5);
  unsetenv("QINTU_IOCTL_ERRNO");
  setenv("QINTU_DEVICE", "missing", 1);
  errno = 0;
  EXPECT_EQ(open_("/dev/qintu", O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  unsetenv("QINTU_DEVICE");
  // A records directory that is not there is not a missing engine.
  setenv("QINTU_RECORD_DIR", (fixture("") + ".absent").c_str(), 1);
  errno = 0;
  EXPECT_EQ(open_("/dev/qintu", O_RDWR), -1);
  EXPECT_EQ(errno, EIO);
  unsetenv("QINTU_RECORD_DIR");
  // Other paths pass through.
  const int fd = open_("/dev/null", O_RDONLY);
  EXPECT_GE(fd, 0);
  close_(fd);
}

// The stand-in records every accepted rule set whole, with runs in parallel in one record
// directory.
TEST(StandinRecords, EveryRunInParallel) {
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
TEST(StandinRecords, WithTheToolsLimits) {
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
