// SPDX-License-Identifier: MIT
// Keeps to the rules: C library headers and C++ language features only.
#include <stdio.h>
#include <stdlib.h>

namespace {
struct counter {
  int n = 0;
};
}  // namespace

int main() {
  static counter c;
  auto* p = static_cast<int*>(malloc(sizeof(int)));
  if (p == nullptr) return 1;
  *p = ++c.n;
  printf("%d\n", *p);
  free(p);
  return 0;
}
