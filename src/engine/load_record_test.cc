// SPDX-License-Identifier: MIT
#include "engine/load_record.h"

#include <errno.h>
#include <fcntl.h>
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
#include "output/shown_path.h"
#include "test_files.h"

namespace {

// What a FILE* received, through a memory stream.
struct captured {
  // The stream stores its buffer's address and size in data and len when it is flushed or closed,
  // so both are declared, and so initialised, before file.
  char* data = nullptr;
  size_t len = 0;
  FILE* file = open_memstream(&data, &len);
  // The stream is closed before the buffer is freed, since fclose may still write into it.
  ~captured() {
    if (file != nullptr) fclose(file);
    free(data);
  }
  // Without the flush, data and len could lag behind what was written. The stream stays open, so
  // more can be written and text() called again.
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

// SetUp leaves a matching set: the lock names run 5 as the last load with no mark, from.started is
// 5, and from.node is the identity of the device file. A record written from it is therefore
// current, and a test makes it stale or doubtful by changing one part.
struct LoadRecord : ::testing::Test {
  std::string dir = make_temp_dir("load_record_test");
  std::string record = dir + "/zelk_set_conf.loaded";
  std::string device = dir + "/qintu";  // stands for the device node: its inode and ctime
  std::string lock = dir + "/zelk_set_conf.lock";
  engine_load load;
  // The name holds a backslash and the letter n, not a line feed, so first_control finds nothing
  // in it. The bytes and the node are placeholders until SetUp fills them.
  load_provenance from = {"rules/a\\nb.conf", 1798915200, 0, {}, 5};

  // The lock's record: the start of the run that loaded last, and the mark of a load not
  // yet recorded.
  void write_lock(uint64_t last, uint64_t mark) {
    std::string bytes;
    // Two 8-byte numbers, low byte first, last before mark: 5 becomes the byte 5 and seven zero
    // bytes.
    for (uint64_t v : {last, mark})
      for (int k = 0; k < 8; ++k) bytes += static_cast<char>(v >> (8 * k));
    std::ofstream(lock, std::ios::binary | std::ios::trunc) << bytes;
  }

  // The device file must exist before its identity is read, and from.bytes is taken only once
  // prepare_rule_set has filled load.buf.
  void SetUp() override {
    ASSERT_EQ(init_support_cat(), 0);
    write_lock(5, 0);
    std::ofstream(device).put('\0');
    ASSERT_EQ(device_identity_of_path(from.node, device.c_str()), 0);
    rule_hdr hdr = {};
    hdr.global_rule_on = 1;
    hdr.mac_rule_cnt = 2;
    hdr.url_len = 4;
    // No terminator is copied: url_len gives the length, and the rest of the field is zero
    // already.
    memcpy(hdr.redirect_url, "http", 4);
    cat_bit_add(hdr.global_cat, 3);
    mac_rule rules[2] = {};
    // The macs stand in descending order, ending in 2 and then 1, so these rules are not yet in
    // the order that qintu_check_rule_set demands.
    rules[0].mac[5] = 2;
    rules[1].mac[5] = 1;
    cat_bit_add(rules[1].cat, 9);
    ASSERT_FALSE(failed(prepare_rule_set(load, hdr, rules, 2, nullptr)));
    from.bytes = load.buf.len;
  }
  ~LoadRecord() override { remove_tree(dir); }

  // The expected text comes from load.buf in memory, not from the record, so comparing it with
  // show's output tells whether the bytes survived the file. A test that edits load.buf changes
  // the expectation too.
  std::string canonical() {
    captured text;
    write_rule_set_text(text.file, load.buf.data, load.buf.len);
    return text.text();
  }

  // Each call uses fresh streams and replaces out and err, so a test can call it repeatedly
  // without old text adding up.
  exit_class show(std::string& out, std::string& err) {
    captured o, e;
    const exit_class rc = show_load_record(record.c_str(), lock.c_str(), device.c_str(),
                                           first_control, o.file, e.file)
                              .cls;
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
  // The exact listing also proves that the new file written beside the record was renamed and not
  // left behind.
  EXPECT_EQ(files_in(dir),
            (std::vector<std::string>{"qintu", "zelk_set_conf.loaded", "zelk_set_conf.lock"}));

  std::string out, err;
  ASSERT_EQ(show(out, err), exit_class::ok);
  // Equality also rules out a stale line at the top, as the node and the lock both match the
  // record.
  EXPECT_EQ(out, canonical());
  char node[160];
  // The nanoseconds are padded to nine digits, so 5 prints as .000000005.
  snprintf(node, sizeof node, "# load node: device %lu:%lu inode %llu changed %lld.%09ld\n",
           from.node.rdev_major, from.node.rdev_minor, from.node.ino, from.node.ctime_s,
           from.node.ctime_ns);
  // The 256 bytes are the 212-byte header and two rules of 22.
  EXPECT_EQ(err, std::string("# load of: rules/a\\nb.conf\n# load at: 2027-01-02T18:40:00Z\n"
                             "# load bytes: 256\n") +
                     node);
  // This device can be opened but fails writes for want of space. As stdio buffers a short text,
  // the failure may surface only at a flush, so the result must not be decided before one.
  FILE* full = fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  captured full_err;
  EXPECT_EQ(show_load_record(record.c_str(), lock.c_str(), device.c_str(), first_control, full,
                             full_err.file)
                .cls,
            exit_class::ioerr);
  fclose(full);
  EXPECT_NE(full_err.text().find("\nThe load record could not be written out: "),
            std::string::npos);
}

TEST_F(LoadRecord, ANewLoadReplacesTheRecordWhole) {
  ASSERT_EQ(write_load_record(record.c_str(), load.buf.data, load.buf.len, from), 0);
  // The length stays at 256 and the count at 2, so the buffer is still a valid rule set.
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
  // A file system may give a freed inode number to the next file created. This file is made first
  // to take it, so that the new device file is likely to differ in more than its change time.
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

// A record is shown as the engine's only where the lock says its run loaded last and no
// load since may have gone unrecorded; else the first line says it is stale or why it
// cannot tell.
TEST_F(LoadRecord, DoubtsARecordTheLastLoadMayNotHaveWritten) {
  // The first ending is for a record known to be outdated, the second for one whose state cannot
  // be decided.
  const std::string stale = "the engine no longer holds these rules\n";
  const std::string doubt = "; the engine may no longer hold these rules\n";
  const struct {
    const char* name;
    // last and mark go into the lock, started into the record. Equal 5s with mark 0 mean the
    // record is current; last 9 against started 5 means a later load; mark 9 means a load that did
    // not finish its record; started 0 means no lock was held.
    uint64_t last, mark, started;
    std::string first_line;
  } cases[] = {
      {"the record of the last load", 5, 0, 5, ""},
      {"a load since, not recorded", 9, 0, 5, "# stale: a later load is not recorded; " + stale},
      {"a load killed before its record", 5, 9, 5,
       "# stale: cannot tell: a load did not finish its record" + doubt},
      {"a record written without the lock", 5, 0, 0,
       "# stale: cannot tell: the load that wrote it did not hold the load lock" + doubt},
      {"no lock", 0, 0, 5, "# stale: cannot tell: there is no load lock" + doubt},
      {"a link at the lock's path", 0, 0, 5,
       "# stale: cannot tell: the load lock is a symbolic link" + doubt},
      {"an engine others may open", 5, 0, 5,
       "# stale: cannot tell: users who cannot write the record may open the engine" + doubt},
      {"only the node's change time differs", 5, 0, 5,
       "# stale: " + device + " is not the node of this load; " + stale},
  };
  for (const auto& c : cases) {
    // The loop picks each case's set-up by this name, so a renamed row must be renamed below as
    // well. As a std::string it compares by text, not by address.
    const std::string what = c.name;
    unlink(lock.c_str());
    // The link dangles: following it would find no lock and give the other message, so the
    // expected line shows that the link itself was noticed.
    if (what == "a link at the lock's path")
      ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), lock.c_str()), 0);
    else if (what != "no lock")
      write_lock(c.last, c.mark);
    // The mode is set before the identity is read, because chmod changes the ctime, which is part
    // of the identity. In the other order these records would name an outdated node.
    ASSERT_EQ(chmod(device.c_str(), what == "an engine others may open" ? 0666 : 0644), 0);
    ASSERT_EQ(device_identity_of_path(from.node, device.c_str()), 0);
    // The recorded time is moved by one nanosecond while the device number and inode still match,
    // so the ctime alone must decide.
    if (what == "only the node's change time differs") ++from.node.ctime_ns;
    from.started = c.started;
    ASSERT_EQ(write_load_record(record.c_str(), load.buf.data, load.buf.len, from), 0);
    std::string out, err;
    EXPECT_EQ(show(out, err), exit_class::ok) << what;
    EXPECT_EQ(out, c.first_line + canonical()) << what;
  }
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
  // The buffer is the record's tail, so this index is its byte 1, the rule count. Three rules
  // would need 212 + 66 = 278 bytes, but the buffer has 256.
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
    // Truncating keeps the file's owner and mode, so only its content can be the reason for
    // refusal. The temporary stream closes at the end of the statement, before show reads the
    // file.
    std::ofstream(record, std::ios::binary | std::ios::trunc) << b.content;
    EXPECT_EQ(show(out, err), exit_class::noinput) << b.reason;
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Cannot read the load record " + record + ": " + b.reason + "\n");
  }
}

// What someone who may write the record's directory plants there, and a name no message
// showed: each refused with its reason, never waited on, nothing of it shown.
TEST_F(LoadRecord, AnUntrustedRecordIsRefused) {
  const std::string target = dir + "/target";
  struct plant {
    const char* name;
    std::string reason;
  } plants[] = {
      {"a FIFO", "not a regular file"},
      {"a directory", strerror(EISDIR)},
      {"a symbolic link", "a symbolic link"},
      {"a file with another name", "the file has other names"},
      {"another user's file", "owned by another user"},
      {"ESC in the name", "a file name that messages would not show"},
      {"BEL in the name", "a file name that messages would not show"},
      {"LF in the name", "a file name that messages would not show"},
      {"CR in the name", "a file name that messages would not show"},
      {"a terminator in the name", "a file name that messages would not show"},
  };
  for (const plant& p : plants) {
    const std::string what = p.name;
    // The link rows leave a file here, and link() fails when its new name exists.
    unlink(target.c_str());
    // The row is skipped before anything is planted, so there is nothing to remove.
    if (what == "another user's file" && geteuid() != 0) {
      printf("skipped, as it needs root: %s\n", p.name);
      continue;
    }
    if (what == "a FIFO") {
      ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
    } else if (what == "a directory") {
      ASSERT_EQ(mkdir(record.c_str(), 0700), 0);
    } else {
      // The BEL is written in octal, which ends after three digits; a hex escape would take the b
      // as a digit. Rows that are not about the name get the harmless "axb".
      const char* const name = what == "ESC in the name"   ? "a\033[2Jb"
                               : what == "BEL in the name" ? "a\007b"
                               : what == "LF in the name"  ? "a\nforged line"
                               : what == "CR in the name"  ? "a\rb"
                                                           : "axb";
      load_provenance named = from;
      named.file = name;
      // The write succeeds even with such a name; the refusal comes when the record is shown.
      ASSERT_EQ(write_load_record(record.c_str(), load.buf.data, load.buf.len, named), 0);
      if (what == "a terminator in the name") {
        // A C string cannot carry a zero byte inside it, so the byte is put into the finished
        // file.
        const int fd = open(record.c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, "", 1, 64 + 1), 1);  // the name's "x", just after the head
        close(fd);
      }
      if (what == "a symbolic link") {
        ASSERT_EQ(rename(record.c_str(), target.c_str()), 0);
        // The target is a sound record of the same user, which leaves the link as the only ground
        // for refusal.
        ASSERT_EQ(symlink(target.c_str(), record.c_str()), 0);
      } else if (what == "a file with another name") {
        ASSERT_EQ(link(record.c_str(), target.c_str()), 0);
      } else if (what == "another user's file") {
        // Planted in a directory others may write, as root's record would be shown.
        ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
        ASSERT_EQ(chown(record.c_str(), 65534, 65534), 0);
      }
    }
    std::string out, err;
    EXPECT_EQ(show(out, err), exit_class::noinput) << what;
    EXPECT_EQ(out, "") << what;
    EXPECT_EQ(err, "Cannot read the load record " + record + ": " + p.reason + "\n") << what;
    // The path must be free for the next row, and unlink does not remove a directory.
    if (what == "a directory")
      ASSERT_EQ(rmdir(record.c_str()), 0);
    else
      ASSERT_EQ(unlink(record.c_str()), 0);
  }
}

TEST_F(LoadRecord, AFailedWriteLeavesNoRecord) {
  ASSERT_EQ(write_load_record(record.c_str(), load.buf.data, load.buf.len, from), 0);
  // A file size limit cuts the new record short.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // The 256-byte buffer alone exceeds this limit. Only the soft limit is lowered, so it can be
  // raised again without privilege.
  const struct rlimit small = {64, old_limit.rlim_max};
  // Exceeding the limit raises this signal, which would end the test program by default; ignored,
  // the write fails with EFBIG instead.
  signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int err = write_load_record(record.c_str(), load.buf.data, load.buf.len, from);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old_limit), 0);
  EXPECT_EQ(err, EFBIG);
  EXPECT_EQ(files_in(dir), (std::vector<std::string>{"qintu", "zelk_set_conf.lock"}));

  // No directory for the new file: the old record goes too.
  ASSERT_EQ(write_load_record(record.c_str(), load.buf.data, load.buf.len, from), 0);
  const std::string elsewhere = dir + "/gone/zelk_set_conf.loaded";
  EXPECT_EQ(write_load_record(elsewhere.c_str(), load.buf.data, load.buf.len, from), ENOENT);
  // A record that cannot be replaced (here a directory in its place) is an error too.
  ASSERT_EQ(unlink(record.c_str()), 0);
  ASSERT_EQ(mkdir(record.c_str(), 0700), 0);
  // With an entry inside, the directory can be neither replaced by a file nor removed as an empty
  // one.
  ASSERT_EQ(mkdir((record + "/x").c_str(), 0700), 0);
  EXPECT_NE(write_load_record(record.c_str(), load.buf.data, load.buf.len, from), 0);
  // The directory is still there, but no new file is left beside it.
  EXPECT_EQ(files_in(dir),
            (std::vector<std::string>{"qintu", "zelk_set_conf.loaded", "zelk_set_conf.lock"}));
}

}  // namespace
