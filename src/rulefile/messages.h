// SPDX-License-Identifier: MIT
// The rule file parser's message texts, each written once; the formats take the arguments
// named beside them.
#ifndef ZELK_RULEFILE_MESSAGES_H
#define ZELK_RULEFILE_MESSAGES_H

constexpr char msg_line_overflow[] = "zelk.conf overflow\n";
constexpr char msg_token_overflow[] = "Token array overflow\n";
constexpr char msg_invalid_syntax[] = "Invalid config syntax at line %u.\n";     // line
constexpr char msg_unsupported_cat[] = "Unsupported category id at line %u.\n";  // line
constexpr char msg_no_node[] = "Cannot create mmap node\n";
constexpr char msg_cannot_open[] = "Cannot open file %s\n";                      // path
constexpr char msg_open_reason[] = "...Cannot open %s: %s\n";                    // path, reason
constexpr char msg_read_conf[] = "...Read conf at %p with %d bytes\n";           // address, size
constexpr char msg_no_rules[] = "Cannot allocate rules for %u devices\n";        // count
constexpr char msg_file_changed[] = "Rule file %s changed while it was read\n";  // path
constexpr char msg_too_large[] = "Rule text %s is over %d bytes\n";              // path, bound
constexpr char msg_file_written[] = "Rule file %s stays open for writing elsewhere\n";  // path
constexpr char msg_no_copy[] = "Cannot allocate %d bytes to read %s\n";            // size, path
constexpr char msg_no_name[] = "Cannot allocate %zu bytes to show a file name\n";  // size
constexpr char msg_read_leased[] = "...Read conf under a read lease\n";
constexpr char msg_read_copied[] = "...Read conf as a copy, compared again after parsing\n";
// path, seconds
constexpr char msg_lock_busy[] = "Another run held the load lock %s for %d s; nothing was loaded\n";

// A check's message of a repeated address, and lint's progress line.
constexpr char msg_duplicate_mac[] = "Duplicate mac address at line %u.\n";  // line
constexpr char msg_linted[] = "...Linted %s: %u errors, %u warnings\n";      // path, counts

#endif
