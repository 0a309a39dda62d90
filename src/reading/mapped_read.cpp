// SPDX-License-Identifier: MIT
#include "reading/mapped_read.h"

#include <setjmp.h>
#include <signal.h>

namespace {

sigjmp_buf fault_jump;

void on_bus_fault(int) { siglongjmp(fault_jump, 1); }

}  // namespace

int guard_mapped_read(int (*read)(void*), void* arg) {
  struct sigaction act = {};
  act.sa_handler = on_bus_fault;
  sigemptyset(&act.sa_mask);
  struct sigaction previous;
  if (sigaction(SIGBUS, &act, &previous) < 0) return read(arg);  // no guard to be had
  // SIGBUS unblocked, whatever mask the parent left: a bus fault that is blocked is not
  // handled but kills the tool (or, under some emulators, repeats for ever).
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  sigset_t previous_mask;
  sigprocmask(SIG_UNBLOCK, &bus, &previous_mask);
  int rc;
  // The mask is saved with SIGBUS unblocked, and so restored by the jump.
  if (sigsetjmp(fault_jump, 1) != 0) {
    rc = mapped_read_fault;
  } else {
    rc = read(arg);
  }
  sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
  sigaction(SIGBUS, &previous, nullptr);
  return rc;
}
