// SPDX-License-Identifier: MIT
#include "reading/input_text.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// The most bytes of rule text a stream may give.
constexpr unsigned max_input_bytes = 1U << 20;

// What read_input returns when the stream holds more than max_input_bytes.
constexpr int input_too_large = -2;

// Whether standard input was read already.
bool input_taken;

// Reads fd to its end into text. Returns 0; -1 with errno set when no room could be had or
// a read failed; input_too_large when the stream holds more.
int read_input(int fd, input_text& text) {
  // One block of the bound and a byte, whose pages the system gives only as they fill.
  text.bytes.data = static_cast<char*>(malloc(max_input_bytes + 1));
  if (text.bytes.data == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  unsigned size = 0;
  for (;;) {
    const ssize_t n = read(fd, text.bytes.data + size, max_input_bytes + 1 - size);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      // A non-blocking input whose writer is slower than the tool: wait for more.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return -1;
    }
    size += static_cast<unsigned>(n);
    if (size > max_input_bytes) return input_too_large;
  }
  text.size = size;
  return 0;
}

}  // namespace

outcome read_rule_input(input_text& text, fault_sink& sink) {
  const int rc = input_taken ? 0 : read_input(0, text);
  input_taken = true;
  if (rc == 0 && text.size != 0) return {};
  const int err = rc < 0 && rc != input_too_large ? errno : 0;
  return tell_failure(sink, rc == input_too_large ? FAULT_TOO_LARGE : FAULT_CANNOT_OPEN,
                      rc < 0 ? strerror(errno) : "empty input", static_cast<int>(max_input_bytes),
                      err);
}
