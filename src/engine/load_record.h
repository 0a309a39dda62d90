// SPDX-License-Identifier: MIT
// The record of the last load: the engine buffer the engine accepted, with from which file,
// when, how many bytes and to which device node it went. The engine cannot be read back; the
// tool is the only way rules reach it, so the record says what it holds, until the engine's
// node changes (the driver was loaded again and its rules are gone), which a reader tells by
// the node's identity. The buffer is kept as it was sent and shown as canonical rule text:
// writing the text costs ten times the rest of a load of a large file, showing it is rare.
#ifndef ZELK_LOAD_RECORD_H
#define ZELK_LOAD_RECORD_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>

#include "engine/load_lock.h"
#include "exit_class.h"

// The record file, a build setting beside the load lock: run-time state, gone at a reboot as
// the engine's rules are.
#ifndef ZELK_RECORD_FILE
#define ZELK_RECORD_FILE "/run/zelk_set_conf.loaded"
#endif
constexpr const char* load_record_path = ZELK_RECORD_FILE;

// The identity of the engine's device node.
struct device_identity {
  unsigned long rdev_major = 0;
  unsigned long rdev_minor = 0;
  unsigned long long ino = 0;
  long long ctime_s = 0;
  long ctime_ns = 0;
};

// The node of the open device fd (fstat), or of the node at path (stat, which opens nothing).
// Return 0, or the errno of the failed call.
int device_identity_of_fd(device_identity& node, int fd);
int device_identity_of_path(device_identity& node, const char* path);

// Where a load's rule set came from.
struct load_provenance {
  const char* file;  // the rule file as messages show it
  time_t loaded_at;  // wall-clock time of the load
  size_t bytes;      // the engine buffer's length
  device_identity node;  // the node the request went to
  run_instant started;  // the start of the run that loaded, as its held lock knows it; 0: none held
};

// Writes the record of the engine buffer buf[0..len), which must be one (len ==
// rule_set_size(buf[1])), at path: into a new file of mode 0600 in the same directory, renamed
// over path once written whole, so that a reader sees the old record or the new one. Returns
// 0, or the errno of the failed step, after removing the new file and the old record: an old
// record must never show an older rule set as loaded.
int write_load_record(const char* path, const uint8_t* buf, size_t len,
                      const load_provenance& from);

// Removes the record at path, as write_load_record does when it fails; returns 0 or errno
// (ENOENT when there was none).
int remove_load_record(const char* path);

// The first byte of text that messages would escape, or null (the shown form's first_control):
// a record's file name is one messages showed, so one that holds such a byte is no record of
// this tool's.
using control_finder = const char* (*)(const char* text, unsigned* code);

// Shows the record at path: the canonical text of its rule set on out, byte for byte what -p
// writes for it, so that it can be compared with another run's text; its provenance as
// "# load ..." comment lines on err. The record is opened as the lock is (no link followed, no
// wait, a regular file of one name, the effective user's or root's), and its file name must
// hold nothing control_in finds. When the node at device (found by stat) is not the one the
// record names, or the lock at lock names another load, a comment line saying the record is
// stale comes first on out, as the engine no longer holds those rules; where it cannot be
// known whether the record is of the last load, a comment line says why. Returns ok; noinput
// with "No record of a load" on err when there is none, or with a message on err when it
// could not be read or is not one; ioerr with a message on err when out could not be written.
outcome show_load_record(const char* path, const char* lock, const char* device,
                         control_finder control_in, FILE* out, FILE* err);

#endif
