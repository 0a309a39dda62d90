// SPDX-License-Identifier: MIT
// The lock that serialises loads: a run that loads a rule file holds it from before the file
// is read until the engine has answered, so that runs at the same time load one after the
// other and the engine ends with the rules of the file as the last of them read it.
#ifndef ZELK_LOAD_LOCK_H
#define ZELK_LOAD_LOCK_H

// The lock file, a build setting: a directory of run-time state, writable even where the root
// file system is read-only.
#ifndef ZELK_LOCK_FILE
#define ZELK_LOCK_FILE "/run/zelk_set_conf.lock"
#endif
constexpr const char* load_lock_path = ZELK_LOCK_FILE;

// How long a run waits for another run's lock before it gives up.
constexpr int load_lock_wait_s = 20;

struct load_lock;

// Gives the lock up; does nothing when it is not held.
void release_load_lock(load_lock& lock);

// Holds the lock while fd is open; closing it gives the lock up.
struct load_lock {
  int fd = -1;
  load_lock() = default;
  load_lock(const load_lock&) = delete;
  load_lock& operator=(const load_lock&) = delete;
  ~load_lock() { release_load_lock(*this); }
};

// Takes the lock at path, waiting up to load_lock_wait_s for another run to give it up.
// Returns 0 when it is held, or when there is no lock to be had (no such directory, a
// read-only one): with debug a progress line then says so, and loads go on unserialised.
// Returns -1, printing nothing, when another run held it all that time.
int take_load_lock(load_lock& lock, const char* path, bool debug);

#endif
