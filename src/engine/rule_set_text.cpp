// SPDX-License-Identifier: MIT
#include "engine/rule_set_text.h"

#include <stdio.h>
#include <string.h>

#include "catalogue/catalogue.h"
#include "engine/rule_set.h"

namespace {

// Ids are tried in ascending order, so equal sets give equal text; an empty set prints nothing.
void print_cats(FILE* out, const cat_bitmap& set) {
  for (unsigned id = 0; id < cat_id_limit; ++id) {
    if (cat_bit_is_set(set, static_cast<uint8_t>(id))) fprintf(out, "catid=%u\n", id);
  }
}

// Notes a catalogue set of the buffer that is not the tool's own.
void check_set(FILE* out, const char* name, const cat_bitmap& got, const cat_bitmap& own) {
  if (memcmp(&got, &own, sizeof got) != 0)
    fprintf(out, "# %s differs from the built-in catalogue\n", name);
}

}  // namespace

// len is only printed, so the caller must ensure that buf holds the 212-byte header and 22 bytes
// for each rule counted.
void write_rule_set_text(FILE* out, const uint8_t* buf, size_t len) {
  rule_hdr hdr;
  memcpy(&hdr, buf, sizeof hdr);
  fprintf(out, "# rule set of %zu bytes: global rule %s, %u device rules\n", len,
          hdr.global_rule_on ? "on" : "off", hdr.mac_rule_cnt);
  check_set(out, "support_cat", hdr.support_cat, support_cat);
  check_set(out, "cat_set_a", hdr.cat_set_a, cat_set_a);
  check_set(out, "cat_set_b", hdr.cat_set_b, cat_set_b);
  check_set(out, "cat_set_ab", hdr.cat_set_ab, cat_set_ab);
  if (hdr.reserved != 0) fprintf(out, "# reserved byte is %u\n", hdr.reserved);
  if (hdr.url_len > max_url_len)
    fprintf(out, "# url_len %u is over %u\n", hdr.url_len, max_url_len);
  // The URL first: a redirect_url line ends the category context of the lines before it.
  const unsigned url_len = hdr.url_len <= max_url_len ? hdr.url_len : max_url_len;
  // A 128-byte URL has no terminator, so the precision ends the read. A url_len of 200 is noted
  // above and cut to 128 here.
  if (url_len != 0)
    fprintf(out, "redirect_url=%.*s\n", static_cast<int>(url_len), hdr.redirect_url);
  // The catid lines that follow belong to the global rule until the first mac line, then to the
  // mac line before them.
  fprintf(out, "enable_global_rule=%u\n", hdr.global_rule_on);
  print_cats(out, hdr.global_cat);
  for (unsigned i = 0; i < hdr.mac_rule_cnt; ++i) {
    mac_rule rule;
    // Rule i starts at 212 + 22 * i, so rule 1 is at byte 234.
    memcpy(&rule, buf + sizeof hdr + sizeof rule * i, sizeof rule);
    fprintf(out, "mac=%02X%02X%02X%02X%02X%02X\n", rule.mac[0], rule.mac[1], rule.mac[2],
            rule.mac[3], rule.mac[4], rule.mac[5]);
    print_cats(out, rule.cat);
  }
}
