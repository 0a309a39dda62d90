// Cutting the mapped rule file into lines and lines into tokens.
#ifndef ZELK_LINE_READER_H
#define ZELK_LINE_READER_H

// Copies the next line of data (avail bytes) into out, which has room for cap + 1 bytes,
// and terminates it. A line ends after its line feed, or after cap bytes, which prints
// "zelk.conf overflow" when data holds more. Returns the number of bytes taken.
unsigned read_line(char* out, unsigned cap, const char* data, unsigned avail);

// Removes leading blanks, tabs, vertical tabs and form feeds from the string in line
// (a buffer of size bytes); a carriage return or line feed stays in front. Returns 0.
int trim_head(char* line, unsigned size);

// Splits line in place at runs of bytes of seps, storing up to max tokens. Returns the
// number stored, or max after printing "Token array overflow" when the array is full.
int split_tokens(char* tokens[], int max, char* line, const char* seps);

#endif
