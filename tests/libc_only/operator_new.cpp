// SPDX-License-Identifier: MIT
// Uses the C++ runtime with no header at all: a new expression calls operator new.
int main() {
  int* p = new int(1);
  const int v = *p;
  delete p;
  return v - 1;
}
