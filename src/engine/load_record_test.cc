// SPDX-License-Identifier: MIT
#include "engine/load_record.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "catalogue/catalogue.h"
#include "engine/rule_set_text.h"
#include "engine/send_rule.h"
#include "test_files.h"

namespace {

// What a FILE* received, through a memory stream.
struct captured {
  char* data = nullptr;
  size_t len = 0;
  FILE* file = open_memstream(&data, &len);
  ~captured() {
    if (file != nullptr) fclose(file);
    free(data);
  }
  std::string text() {
    fflush(file);
    return std::string(data, len);
  }
};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

struct LoadRecord : ::testing::Test {
  std::string dir = make_temp_dir("load_record_test");
  std::string record = dir + "/zelk_set_conf.loaded";
  std::string device = dir + "/qintu";  // stands for the device node: its inode and ctime
  engine_load load;
  load_provenance from = {"rules/a\\nb.conf", 1798915200, 0, {}};

  void SetUp() override {
    ASSERT_EQ(init_support_cat(), 0);
    std::ofstream(device).put('\0');
    ASSERT_EQ(engine_node_of_path(from.node, device.c_str()), 0);
    rule_hdr hdr = {};
    hdr.global_rule_on = 1;
    hdr.mac_rule_cnt = 2;
    hdr.url_len = 4;
    memcpy(hdr.redirect_url, "http", 4);
    cat_bit_add(hdr.global_cat, 3);
    mac_rule rules[2] = {};
    rules[0].mac[5] = 2;
    rules[1].mac[5] = 1;
    cat_bit_add(rules[1].cat, 9);
    ASSERT_FALSE(failed(prepare_rule_set(load, hdr, rules, 2, nullptr)));
    from.bytes = load.buf.len;
  }
  ~LoadRecord() override { remove_tree(dir); }

  std::string canonical() {
    captured text;
    write_rule_set_text(text.file, load.buf.data, load.buf.len);
    return text.text();
  }

  exit_class show(std::string& out, std::string& err) {
    captured o, e;
    const exit_class rc = show_load_record(record.c_str(), device.c_str(), o.file, e.file).cls;
    out = o.text();
    err = e.text();
    return rc;
  }
};

TEST_F(LoadRecord, ShowsTheCanonicalTextAndItsProvenanceApart) {
  ASSERT_EQ(write_load_record(record.c_str(), load.buf.data, load.buf.len, from), 0);
  struct stat st;
  ASSERT_EQ(stat(record.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"qintu", "zelk_set_conf.loaded"}));

  std::string out, err;
  ASSERT_EQ(show(out, err), exit_class::ok);
  EXPECT_EQ(out, canonical());
  char node[160];
  snprintf(node, sizeof node, "# load node: device %lu:%lu inode %llu changed %lld.%09ld\n",
           from.node.rdev_major, from.node.rdev_minor, from.node.ino, from.node.ctime_s,
           from.node.ctime_ns);
  EXPECT_EQ(err, std::string("# load of: rules/a\\nb.conf\n# load at: 2027-01-02T18:40:00Z\n"
                             "# load bytes: 256\n") +
                     node);
  FILE* full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  captured full_err;
  EXPECT_EQ(show_load_record(record.c_str(), device.c_str(), full, full_err.file).cls,
            exit_class::ioerr);
  fclose(full);
  EXPECT_NE(full_err.text().find("\nThe load record could not be written out: "),
            std::string::npos);
}

TEST_F(LoadRecord, ANewLoadReplacesTheRecordWhole) {
  ASSERT_EQ(write_load_record(record.c_str(), load.buf.data, load.buf.len, from), 0);
  load.buf.data[0] = 0;  // global rule off
  ASSERT_EQ(write_load_record(record.c_str(), load.buf.data, load.buf.len, from), 0);
  std::string out, err;
  ASSERT_EQ(show(out, err), exit_class::ok);
  EXPECT_EQ(out, canonical());
  EXPECT_NE(out.find("enable_global_rule=0\n"), std::string::npos);
}

TEST_F(LoadRecord, IsStaleOnceTheNodeIsAnother) {
  ASSERT_EQ(write_load_record(record.c_str(), load.buf.data, load.buf.len, from), 0);
  const std::string stale_text = "# stale: " + device +
                                 " is not the node of this load; "
                                 "the engine no longer holds these rules\n";
  std::string out, err;
  // The driver loaded again: a new node in the node's place.
  ASSERT_EQ(unlink(device.c_str()), 0);
  const std::string other = dir + "/other";
  std::ofstream(other).put('\0');
  std::ofstream(device).put('\0');
  ASSERT_EQ(show(out, err), exit_class::ok);
  EXPECT_EQ(out, stale_text + canonical());
  // No node at all.
  ASSERT_EQ(unlink(device.c_str()), 0);
  ASSERT_EQ(show(out, err), exit_class::ok);
  EXPECT_EQ(out, "# stale: " + device + ": " + strerror(ENOENT) +
                     "; the engine no longer holds these rules\n" + canonical());
}

TEST_F(LoadRecord, NoRecordOrABadOneIsSaidSo) {
  std::string out, err;
  EXPECT_EQ(show(out, err), exit_class::noinput);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "No record of a load\n");

  ASSERT_EQ(write_load_record(record.c_str(), load.buf.data, load.buf.len, from), 0);
  const std::string whole = read_text(record);
  // A device rule count that the buffer's length does not hold.
  std::string miscounted = whole;
  miscounted[whole.size() - load.buf.len + 1] = 3;
  const struct {
    std::string content;
    const char* reason;
  } bad[] = {
      {"", "not a load record"},
      {"enable_global_rule=1\n", "not a load record"},
      {whole.substr(0, whole.size() - 1), "cut short or grown"},
      {whole + "x", "cut short or grown"},
      {"X" + whole.substr(1), "not a load record"},
      {miscounted, "not a rule set"},
  };
  for (const auto& b : bad) {
    std::ofstream(record, std::ios::binary | std::ios::trunc) << b.content;
    EXPECT_EQ(show(out, err), exit_class::noinput) << b.reason;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Cannot read the load record " + record + ": " + b.reason + "\n");
  }
  ASSERT_EQ(unlink(record.c_str()), 0);
  ASSERT_EQ(mkdir(record.c_str(), 0700), 0);
  EXPECT_EQ(show(out, err), exit_class::noinput);
  EXPECT_EQ(err, "Cannot read the load record " + record + ": " + strerror(EINVAL) + "\n");
}

TEST_F(LoadRecord, AFailedWriteLeavesNoRecord) {
  ASSERT_EQ(write_load_record(record.c_str(), load.buf.data, load.buf.len, from), 0);
  // A file size limit cuts the new record short.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const struct rlimit small = {64, old_limit.rlim_max};
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int err = write_load_record(record.c_str(), load.buf.data, load.buf.len, from);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  EXPECT_EQ(err, EFBIG);
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"qintu"});

  // No directory for the new file: the old record goes too.
  ASSERT_EQ(write_load_record(record.c_str(), load.buf.data, load.buf.len, from), 0);
  const std::string elsewhere = dir + "/gone/zelk_set_conf.loaded";
  EXPECT_EQ(write_load_record(elsewhere.c_str(), load.buf.data, load.buf.len, from), ENOENT);
  // A record that cannot be replaced (here a directory in its place) is an error too.
  ASSERT_EQ(unlink(record.c_str()), 0);
  ASSERT_EQ(mkdir(record.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((record + "/x").c_str(), 0700), 0);
  EXPECT_NE(write_load_record(record.c_str(), load.buf.data, load.buf.len, from), 0);
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"qintu", "zelk_set_conf.loaded"}));
}

}  // namespace
