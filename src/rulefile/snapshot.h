// SPDX-License-Identifier: MIT
// A parse of a mapped rule file's bytes as they stood at one instant, whatever a writer does
// meanwhile: under the file's read lease, or else on a private copy that is compared with
// the file again once the parse is over.
#ifndef ZELK_SNAPSHOT_H
#define ZELK_SNAPSHOT_H

#include "rulefile/mmap_node.h"

// What parse_snapshot returns besides the parse's own result (0 or -1).
constexpr int snapshot_changed = -2;    // the file changed while it was read
constexpr int snapshot_no_memory = -3;  // no room for the copy

// A parse of size bytes at data; returns 0 or -1, and must own nothing that needs
// releasing, as a bus fault leaves it at any point.
using parse_fn = int (*)(void* arg, const char* data, unsigned size);

// Runs parse over the bytes of node's mapped file and gives up its lease. The parse's result
// counts only when those bytes were the file's at one instant: under a lease that held
// unbroken, or a copy equal to the file, size and bytes, after the parse. A writer caught
// half-way through its write is such an instant too; only writing a new file and renaming
// it over the path avoids that.
int parse_snapshot(mmap_node* node, parse_fn parse, void* arg);

#endif
