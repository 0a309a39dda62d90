// Delivery of a finished rule set to the kernel engine.
#ifndef ZELK_SEND_RULE_H
#define ZELK_SEND_RULE_H

#include <stdint.h>

#include "engine/rule_set.h"

// Puts rules[0..n) in ascending order of mac (unsigned bytes). Returns -1, leaving the
// rules as they were, when two of them share a mac.
int sort_mac_rules(mac_rule* rules, uint8_t n);

// Sorts the rules, lays header and rules out as one engine buffer and loads it with one
// ioctl. Returns 0 when the engine accepted it, else -1. A duplicate mac fails silently.
int send_rule(const rule_hdr& hdr, mac_rule* rules, uint8_t n);

// Opens device, issues request with arg and closes it again. Returns 0 or -1 (with a
// message).
int run_ioctl(const char* device, uint32_t request, void* arg);

#endif
