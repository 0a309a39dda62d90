// SPDX-License-Identifier: MIT
// Includes a header of the C++ library.
#include <cstdio>

int main() { return std::puts("") < 0; }
