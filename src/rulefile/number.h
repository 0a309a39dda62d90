// SPDX-License-Identifier: MIT
// Decimal numbers as the rule file and the command line write them.
#ifndef ZELK_NUMBER_H
#define ZELK_NUMBER_H

// Reads text as atoi does (leading white space, an optional sign, decimal digits up to the
// first other byte) into *value, saturating at INT_MAX and INT_MIN instead of
// overflowing. Returns whether any digit was read; with none, *value is 0. end, when given,
// gets the first byte after the number read.
bool read_int(const char* text, int* value, const char** end = nullptr);

#endif
