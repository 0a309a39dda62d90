#include "rulefile/mapped_read.h"

#include <setjmp.h>
#include <signal.h>

namespace {

sigjmp_buf fault_jump;
struct sigaction previous;

void on_bus_fault(int) { siglongjmp(fault_jump, 1); }

}  // namespace

int guard_mapped_read(int (*read)(void*), void* arg) {
  struct sigaction act = {};
  act.sa_handler = on_bus_fault;
  sigemptyset(&act.sa_mask);
  if (sigaction(SIGBUS, &act, &previous) < 0) return read(arg);  // unguarded, as before
  // The signal mask is saved, so that SIGBUS is unblocked again after the jump.
  if (sigsetjmp(fault_jump, 1) != 0) {
    sigaction(SIGBUS, &previous, nullptr);
    return mapped_read_fault;
  }
  const int rc = read(arg);
  sigaction(SIGBUS, &previous, nullptr);
  return rc;
}
