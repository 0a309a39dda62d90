// SPDX-License-Identifier: MIT
// Reading a mapped file that may be cut short under the mapping.
#ifndef ZELK_MAPPED_READ_H
#define ZELK_MAPPED_READ_H

// What guard_mapped_read returns when the mapping could not be read.
constexpr int mapped_read_fault = -2;

// Calls read(arg) and returns its result. A bus fault while it runs (the file was truncated
// after it was mapped, so a page of the mapping has nothing behind it) ends the call at
// once, and mapped_read_fault is returned. read must own nothing that needs releasing: it
// is left without unwinding.
int guard_mapped_read(int (*read)(void*), void* arg);

#endif
