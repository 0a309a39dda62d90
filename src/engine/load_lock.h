// SPDX-License-Identifier: MIT
// The lock that serialises loads: a run that loads a rule file holds it from before the file
// is read until the engine has answered, so that runs at the same time load one after the
// other. The lock file also records when the run that loaded last started, so that a run
// that started earlier than it loads nothing: the engine ends with the rules of the run that
// started last, whichever run took the lock first.
#ifndef ZELK_LOAD_LOCK_H
#define ZELK_LOAD_LOCK_H

#include <stdint.h>
#include <sys/stat.h>

#include "exit_class.h"

// The lock file, a build setting: a directory of run-time state, writable even where the root
// file system is read-only, and emptied at boot (the instants it records count from boot).
#ifndef ZELK_LOCK_FILE
#define ZELK_LOCK_FILE "/run/zelk_set_conf.lock"
#endif
constexpr const char* load_lock_path = ZELK_LOCK_FILE;

// How long a run waits for another run's lock before it gives up, unless -w says otherwise,
// and the longest wait -w may ask for.
constexpr int load_lock_wait_s = 20;
constexpr int max_load_lock_wait_s = 3600;

// The lock file's mode: only its owner, a user who may load rules, can open it, so that no
// other user can hold the lock.
constexpr unsigned load_lock_mode = 0600;

// An instant of a run, in nanoseconds of a clock that counts from boot, suspend included.
using run_instant = uint64_t;

// The instant now; a run takes it once, when it starts.
run_instant run_instant_now();

struct load_lock;

// Gives the lock up; does nothing when it is not held.
void release_load_lock(load_lock& lock);

// Holds the lock while fd is open; closing it gives the lock up. started: when the run
// holding it started.
struct load_lock {
  int fd = -1;
  run_instant started = 0;
  run_instant mark_found = 0;  // the mark of an unfinished load the lock held when taken
  int unlocked_err = 0;  // why a load goes on without the lock (an errno); 0: held, or not taken
  bool superseded = false;  // a run started later has loaded: this one loads nothing; not held
  load_lock() = default;
  load_lock(const load_lock&) = delete;
  load_lock& operator=(const load_lock&) = delete;
  ~load_lock() { release_load_lock(*this); }
};

// Takes the lock at path for a run that started at started, waiting up to wait_s seconds (0:
// not at all) for another run to give it up. Returns ok when it is held, or when there is no
// lock to be had (no such directory, a read-only file system, one without locks, a lock this
// user may not open, or no room to make it): with debug a progress line then says so,
// unlocked_err says why, and loads go on unserialised. Returns ok too, the lock not held and
// lock.superseded set, with a message, when a run that started later has loaded. Returns
// tempfail, printing nothing, when another run held it all that time; software, with a
// message (and the errno of the call that failed, where one did), when the lock file is not
// one the run can trust (a link, not a regular file, another user's, one with other names) or
// cannot be used.
outcome take_load_lock(load_lock& lock, const char* path, run_instant started, int wait_s,
                       bool debug);

// The load's mark in the held lock: made before the engine is called, so that -L cannot take
// an older record for the engine's while a load is under way, or after a run killed between
// the engine's answer and its record; with debug, a line says when it cannot be made.
// unmark_load, after the engine refused, puts back the mark found; note_load, after it
// accepted, records that its run has loaded, and clears the mark once the load is recorded.
void mark_load(const load_lock& lock, bool debug);
void unmark_load(const load_lock& lock);
void note_load(const load_lock& lock, bool recorded);

// The lock file's record at fd: v[0] the start of the run that loaded last, v[1] the mark of
// an unfinished load (0: none); what the file lacks reads as 0.
void read_lock_record(int fd, run_instant* v);

// Why the file of st is not one the lock or the record may be: not a regular file, another
// user's (root's is taken with root_too), one with other names; null when it may.
const char* untrusted_file(const struct stat& st, bool root_too);

#endif
