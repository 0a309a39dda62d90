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

// The lock file, a build setting: a directory of run-time state, writable even where the root
// file system is read-only, and emptied at boot (the instants it records count from boot).
#ifndef ZELK_LOCK_FILE
#define ZELK_LOCK_FILE "/run/zelk_set_conf.lock"
#endif
constexpr const char* load_lock_path = ZELK_LOCK_FILE;

// How long a run waits for another run's lock before it gives up.
constexpr int load_lock_wait_s = 20;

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
  load_lock() = default;
  load_lock(const load_lock&) = delete;
  load_lock& operator=(const load_lock&) = delete;
  ~load_lock() { release_load_lock(*this); }
};

// What take_load_lock returns besides 0.
constexpr int load_lock_refused = -1;    // not taken: the lock file cannot be trusted; a message says why
constexpr int load_lock_busy = -2;       // not taken: another run held it load_lock_wait_s
constexpr int load_lock_superseded = 1;  // a run started later has loaded; not held

// Takes the lock at path for a run that started at started, waiting up to load_lock_wait_s
// for another run to give it up. Returns 0 when it is held, or when there is no lock to be had
// (no such directory, a read-only file system, one without locks, or a lock this user may
// not open, no room to make it): with debug a progress line then says so, unlocked_err says
// why, and loads go on unserialised. Returns
// load_lock_busy, printing nothing, when another run held it all that time;
// load_lock_refused, with a message, when the lock file is not one the run can trust (a link,
// not a regular file, another user's, one with other names); load_lock_superseded, with a
// message, when a run that started later has loaded.
int take_load_lock(load_lock& lock, const char* path, run_instant started, bool debug);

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
