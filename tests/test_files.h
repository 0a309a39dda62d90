// SPDX-License-Identifier: MIT
// File helpers of the tests: directories, descriptors and little-endian fields.
#ifndef ZELK_TEST_FILES_H
#define ZELK_TEST_FILES_H

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

// The names in dir that do not start with a dot and end with suffix, sorted; none when dir
// cannot be read.
std::vector<std::string> files_in(const std::string& dir, const std::string& suffix = "");

// A fresh directory under $TMPDIR (or /tmp) whose name starts with prefix; aborts when none
// can be made.
std::string make_temp_dir(const std::string& prefix);

// Removes path and everything below it, without following links; false when any is left.
bool remove_tree(const std::string& path);

// Writes text to path, opened for writing with flags besides (O_CREAT makes it with mode 0644,
// O_TRUNC cuts it first); false when it cannot be opened or not all of text is written.
bool write_whole(const std::string& path, const std::string& text, int flags = O_CREAT | O_TRUNC);

// How many descriptors this process has open.
int open_fd_count();

// The little-endian 32-bit number at offset at of bytes.
uint32_t le32(const std::string& bytes, size_t at);

// Stores v at p, little-endian.
void put_le32(uint8_t* p, uint32_t v);

#endif
