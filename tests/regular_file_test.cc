// SPDX-License-Identifier: MIT
// Only a regular file is a rule file: anything else at the path is refused without being
// opened, whether it is there from the start, swapped in while the tool opens the path, or
// met where /proc is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_files.h"
#include "tool_runner.h"

namespace {

const std::string good_text = file_content(ZELK_EXAMPLES_DIR "/zelk.conf");

// Only a regular file is a rule file; anything else is refused at once, a FIFO without a
// writer included.
TEST(RegularFile, OthersRefusedAtOnce) {
  const std::string dir = fixture("") + ".d";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string sock = dir + "/socket";
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  // Never opened: opening a device can act. The stand-in logs every open of its device.
  for (const std::string& path :
       {fifo, sock, dir, std::string("/dev/null"), std::string("/dev/qintu")}) {
    tool_options options;
    options.timeout_seconds = 20;  // a tool blocked in open is killed, and the case fails
    const tool_run run = run_tool({"-c", "-f", path}, options);
    EXPECT_EQ(run.out, "Cannot open file " + path + "\n");
    EXPECT_EQ(run.status, 254) << path;
    EXPECT_EQ(run.log.find("open /dev/qintu"), std::string::npos) << path << "\n" << run.log;
    EXPECT_TRUE(left_clean(run)) << path << "\n" << run.log;
  }
  // A writer blocked in opening the FIFO goes on only once a reader opens it: it still
  // waits after the tool has run.
  const pid_t writer = fork();
  if (writer == 0) {
    open(fifo.c_str(), O_WRONLY);
    _exit(0);
  }
  const tool_run run = run_tool({"-f", fifo});
  EXPECT_EQ(run.status, 254);
  usleep(100 * 1000);
  EXPECT_EQ(waitpid(writer, nullptr, WNOHANG), 0) << "the tool opened the FIFO";
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  close(s);
  unlink(sock.c_str());
  unlink(fifo.c_str());
  rmdir(dir.c_str());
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
TEST(RegularFile, SwappedPathOpensOnlyTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  const std::string dir = fixture("") + ".swap";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string rule_file = dir + "/zelk.conf";
  ASSERT_TRUE(write_whole(rule_file, good_text)) << rule_file;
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
// loads, a FIFO is still refused, one swapped in after the look too.
TEST(RegularFile, WithoutProc) {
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
  const tool_run run =
      run_tool({"-m", "/bin/sh", "-c",
                // A /run of its own: the load takes its lock there, never the machine's.
                "mount -t tmpfs none /proc && mount -t tmpfs none /run && " + tool + " -c -f " +
                    path + " && " + tool + " -f " + fifo},
               options);
  EXPECT_EQ(run.out, "Cannot open file " + fifo + "\n") << run.err;
  EXPECT_EQ(run.status, 254);
  // A FIFO renamed over the rule file between the look at the path and its open: the open
  // does not wait for a writer, and the FIFO is refused. The library that swaps it is
  // preloaded into the tool alone, as it is built for the tool's C library.
  if (!tool_takes_preload()) return;
  const std::string swapped = fixture(good_text);
  const std::string shim = FILE_FAULT_SHIM_PATH;
  options.env = {"ZELK_FAULT_PATH=" + swapped, "ZELK_FAULT=fifo"};
  const tool_run swap = run_tool(
      {"-m", "/bin/sh", "-c",
       "mount -t tmpfs none /proc && LD_PRELOAD=" + shim + " " + tool + " -c -f " + swapped},
      options);
  EXPECT_EQ(swap.out, "Cannot open file " + swapped + "\n") << swap.err;
  EXPECT_EQ(swap.status, 254);
}

}  // namespace
