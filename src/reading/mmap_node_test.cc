// SPDX-License-Identifier: MIT
#include "reading/mmap_node.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "test_files.h"

namespace {

// Checks the life of a mapped node on real files: a mapping gives the file's bytes and holds one
// descriptor, a refused file leaves neither, and a path can be replaced or cleared. SetUp gives
// each test its own temporary directory, which TearDown removes. The leak checks compare two
// results of open_fd_count, so nothing unrelated may open or close a descriptor between them.
class MmapNode : public testing::Test {
 protected:
  void SetUp() override { dir_ = make_temp_dir("mmap_node"); }
  void TearDown() override { EXPECT_TRUE(remove_tree(dir_)); }
  std::string file(const char* name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir_;
};

TEST_F(MmapNode, MapsAFile) {
  const std::string path = file("rules", "mac=001122334455\n");
  mmap_node* node = new_mmap_node();
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->fd, -1);
  EXPECT_EQ(node->base, nullptr);
  ASSERT_NE(set_mmap_path(node, path.c_str()), nullptr);
  const char* data = map_mmap_node(node);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, node->data_len), "mac=001122334455\n");
  // 4 bytes of "mac=", 12 digits and the line feed.
  EXPECT_EQ(node->map_len, 17U);
  EXPECT_GE(node->fd, 0);
  const int fds = open_fd_count();
  EXPECT_EQ(free_mmap_node(node), 0);
  EXPECT_EQ(open_fd_count(), fds - 1);
}

// Whether mapping path fails and leaves nothing open.
bool refused_cleanly(const std::string& path) {
  const int fds = open_fd_count();
  mmap_node* node = new_mmap_node();
  const bool refused = set_mmap_path(node, path.c_str()) != nullptr &&
                       map_mmap_node(node) == nullptr && node->base == nullptr && node->fd == -1 &&
                       open_fd_count() == fds;
  free_mmap_node(node);
  return refused;
}

TEST_F(MmapNode, FailuresLeaveNothingOpen) {
  // Each path fails at a different depth: the missing one at the first open, the directory at the
  // type check, the empty file only once its descriptor is open for reading.
  const std::string paths[] = {dir_ + "/missing", file("empty", ""), dir_};
  for (const auto& path : paths) EXPECT_TRUE(refused_cleanly(path)) << path;
}

// Root opens a file of any mode: as root a child process tries it as user 65534.
TEST_F(MmapNode, UnreadableLeavesNothingOpen) {
  const std::string unreadable = file("unreadable", "x\n");
  ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
  // The other user must be able to search the directory, or the refusal would not come from the
  // file's own mode.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  constexpr int cannot_switch = 3;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Groups and gid go first, since after setuid the process may no longer change them.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(cannot_switch);
    // _exit keeps the child from running on into TearDown, which would remove the directory under
    // the parent.
    _exit(refused_cleanly(unreadable) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == cannot_switch) GTEST_SKIP() << "cannot run as user 65534";
  EXPECT_EQ(WEXITSTATUS(status), 0) << unreadable;
}

TEST_F(MmapNode, Paths) {
  mmap_node* node = new_mmap_node();
  EXPECT_EQ(map_mmap_node(node), nullptr);  // no path yet
  char* first = set_mmap_path(node, "/first");
  ASSERT_NE(first, nullptr);
  // This frees the first copy, so first must not be read from here on.
  char* second = set_mmap_path(node, "/second");
  EXPECT_STREQ(second, "/second");
  EXPECT_EQ(node->file_path, second);
  EXPECT_EQ(set_mmap_path(node, nullptr), nullptr);
  EXPECT_EQ(node->file_path, nullptr);
  free_mmap_node(node);
  EXPECT_EQ(free_mmap_node(nullptr), 0);
}

}  // namespace
