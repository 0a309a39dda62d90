// SPDX-License-Identifier: MIT
#include "rulefile/rule_parser.h"

#include <stdio.h>
#include <string.h>

#include "catalogue/catalogue.h"
#include "output/shown_path.h"
#include "rulefile/fault.h"
#include "rulefile/line_in_place.h"
#include "rulefile/line_reader.h"
#include "rulefile/line_source.h"
#include "rulefile/number.h"

namespace {

// Whether the string s begins with prefix, a string literal.
template <size_t n>
bool starts_with_text(const char* s, const char (&prefix)[n]) {
  return strncmp(s, prefix, n - 1) == 0;
}

// The kind given by a key.
line_kind key_kind(const char* key) {
  for (const key_row& row : key_table) {
    // The first byte tells most keys apart without a call.
    if (key[0] == row.key[0] && strcmp(key, row.key) == 0) return row.kind;
  }
  return strstr(key, feature_mark) != nullptr ? LINE_FEATURE : LINE_INVALID;
}

// The value of each byte as a hex digit, or -1: one look-up a digit.
struct hex_table {
  int8_t value[256];
};

constexpr hex_table make_hex_table() {
  hex_table t{};
  for (int c = 0; c < 256; ++c) {
    t.value[c] = -1;
    if (c >= '0' && c <= '9') t.value[c] = static_cast<int8_t>(c - '0');
    if (c >= 'a' && c <= 'f') t.value[c] = static_cast<int8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') t.value[c] = static_cast<int8_t>(c - 'A' + 10);
  }
  return t;
}

constexpr hex_table hex_digits = make_hex_table();

int hex_value(char c) { return hex_digits.value[static_cast<unsigned char>(c)]; }

}  // namespace

line_tokens split_line(char* line) {
  line_tokens t;
  t.count = cut_tokens(t.slot, line_tokens::slots, line, separators);
  return t;
}

line_kind classify_line(const line_tokens& t) {
  return t.count == 0 ? LINE_INVALID : key_kind(t.slot[0]);
}

int mac_text_to_bin(uint8_t out[mac_len], const char* text) {
  uint8_t bytes[mac_len];
  for (unsigned k = 0; k < mac_len; ++k) {
    // Stops at a terminator, so a short value is never read past its end.
    const int hi = hex_value(text[2 * k]);
    if (hi < 0) return -1;
    const int lo = hex_value(text[2 * k + 1]);
    if (lo < 0) return -1;
    bytes[k] = static_cast<uint8_t>(hi << 4 | lo);
  }
  memcpy(out, bytes, mac_len);
  return 0;
}

namespace {

// Where tok, a byte of the line's copy, stands in the rule text.
const char* in_text(const rule_parse& p, const char* tok) { return p.piece + (tok - p.copy); }

// Reports a fault of the line being handled, at tok in the line's copy.
void tell_at(rule_parse& p, fault_kind kind, const char* tok, const char* text = nullptr,
             int number = 0, int limit = 0) {
  tell_fault(*p.sink, kind, p.line_no, in_text(p, tok), text, number, limit);
}

// Category lines go to the dropped set from here on: checked, then dropped.
void target_dropped(rule_parse& p) {
  memset(&p.dropped, 0, sizeof p.dropped);
  p.target = &p.dropped;
}

// Whether the line holds exactly a key and a value; tells it as no_value or extra when not.
bool has_key_and_value(rule_parse& p, const line_tokens& t, fault_kind no_value = FAULT_NO_VALUE,
                       fault_kind extra = FAULT_EXTRA) {
  if (t.count == 2) return true;
  if (t.count < 2)
    tell_at(p, no_value, t.slot[0], t.slot[0]);
  else
    tell_at(p, extra, t.slot[2], t.slot[0]);
  return false;
}

// Tells that the current device rule had no catid line, when it did not: the line being
// handled ends it.
void tell_bare_rule(rule_parse& p) {
  if (p.bare_rule == 0) return;
  tell_fault(*p.sink, WARN_NO_CATEGORIES, p.bare_rule_line, p.bare_rule_at, nullptr,
             static_cast<int>(p.bare_rule));
  p.bare_rule = 0;
}

// Warns when the number value, read as n, is followed by more characters. (A value that
// begins with a vertical tab or a form feed, which read_int passes over, is warned of too.)
void check_number_tail(rule_parse& p, const char* value, int n) {
  const char* s = value;
  if (*s == '-' || *s == '+') ++s;
  while (*s >= '0' && *s <= '9') ++s;
  if (*s != '\0') tell_at(p, WARN_NUMBER_TAIL, s, value, n);
}

// Whether the catalogue holds category id.
bool in_catalogue(int id) {
  return id >= 0 && id < static_cast<int>(cat_id_limit) &&
         cat_bit_is_set(support_cat, static_cast<uint8_t>(id));
}

// Adds category id, whose digits stand at at in the rule text of line line_no, to set, the
// current rule's; returns whether it did, else tells why not. For lint, an id the rule
// holds already is warned of.
bool add_category(rule_parse& p, cat_bitmap& set, unsigned line_no, const char* at, int id) {
  if (!in_catalogue(id)) {
    const bool range = id < 0 || id >= static_cast<int>(cat_id_limit);
    tell_fault(*p.sink, range ? FAULT_CATEGORY_RANGE : FAULT_CATEGORY_UNKNOWN, line_no, at, nullptr,
               id);
    return false;
  }
  const auto bit = static_cast<uint8_t>(id);
  if (p.look_for_warnings && &set != &p.dropped && cat_bit_is_set(set, bit))
    tell_fault(*p.sink, WARN_CATEGORY_AGAIN, line_no, at, nullptr, id);
  cat_bit_add(set, bit);
  return true;
}

void parse_catid(rule_parse& p, const line_tokens& t) {
  if (p.target == nullptr) {
    tell_at(p, FAULT_OUTSIDE_RULE, t.slot[0]);
    target_dropped(p);  // the lines below it are part of the same mistake
    return;
  }
  p.bare_rule = 0;
  if (!has_key_and_value(p, t, FAULT_CATID_NO_VALUE, FAULT_CATID_EXTRA)) return;
  const char* value = t.slot[1];
  int id;
  if (!read_int(value, &id)) {
    tell_at(p, FAULT_CATEGORY_TEXT, value, value, 0);
    return;
  }
  if (add_category(p, *p.target, p.line_no, in_text(p, value), id) && p.look_for_warnings)
    check_number_tail(p, value, id);
}

void parse_enable_rule(rule_parse& p, const line_tokens& t) {
  p.target = &p.hdr->global_cat;
  if (!has_key_and_value(p, t)) return;
  const char* value = t.slot[1];
  int v;
  if (!read_int(value, &v) || (v != 0 && v != 1)) {
    tell_at(p, FAULT_SWITCH_VALUE, value, value);
    return;
  }
  p.hdr->global_rule_on = static_cast<uint8_t>(v);
  if (!p.look_for_warnings) return;
  check_number_tail(p, value, v);
  if (p.switch_line != 0) tell_at(p, WARN_AGAIN, t.slot[0], t.slot[0], p.switch_line);
  p.switch_line = p.line_no;
}

// Opens the next device rule, below the user limit, at the mac line being handled.
mac_rule& open_device_rule(rule_parse& p) {
  const uint8_t n = p.hdr->mac_rule_cnt;
  mac_rule& rule = p.rules[n];
  p.mac_line[n] = p.line_no;
  p.mac_offset[n] = 0;
  p.hdr->mac_rule_cnt = static_cast<uint8_t>(n + 1);
  p.target = &rule.cat;
  return rule;
}

// Lint: the device rule just opened took the address at value, its mac line's key standing
// at key (both in the rule text), and has no category line yet.
void note_address(rule_parse& p, const char* key, const char* value) {
  const unsigned n = p.hdr->mac_rule_cnt;
  p.mac_offset[n - 1] = static_cast<uint32_t>(value - p.sink->text);
  p.bare_rule = n;
  p.bare_rule_line = p.line_no;
  p.bare_rule_at = key;
}

// A mac line opens the next device rule, up to the user limit; a faulty one still does.
void add_mac_rule(rule_parse& p, const line_tokens& t) {
  const uint8_t n = p.hdr->mac_rule_cnt;
  if (n >= p.user_limit) {
    if (!p.over_limit)
      tell_at(p, FAULT_USER_LIMIT, t.slot[0], nullptr, static_cast<int>(n) + 1,
              static_cast<int>(p.user_limit));
    p.over_limit = true;
    target_dropped(p);
    return;
  }
  mac_rule& rule = open_device_rule(p);
  if (!has_key_and_value(p, t)) return;
  const char* value = t.slot[1];
  if (mac_text_to_bin(rule.mac, value) < 0) {
    tell_at(p, FAULT_MAC_TEXT, value, value);
    return;
  }
  if (!p.look_for_warnings) return;
  if (value[2 * mac_len] != '\0') tell_at(p, WARN_MAC_TAIL, value + 2 * mac_len, value);
  note_address(p, in_text(p, t.slot[0]), in_text(p, value));
}

void parse_redirect_url(rule_parse& p, const line_tokens& t) {
  p.target = nullptr;
  const char* value = t.slot[1];
  if (t.count > 2 && t.slot[2][0] != '#') {
    // "=" and blanks separate tokens, so a URL holding one is read in parts.
    tell_at(p, FAULT_URL_CUT, value + strlen(value), value);
    return;
  }
  if (!has_key_and_value(p, t)) return;
  if (!starts_with_text(value, "http://") && !starts_with_text(value, "https://")) {
    tell_at(p, FAULT_URL_SCHEME, value, value);
    return;
  }
  // A control would be printed raw by -p (a terminal could then show another URL than the
  // engine has) and no browser follows such a URL. Other bytes from 0x80 on stay: stored
  // files may hold UTF-8 host names.
  unsigned code;
  if (const char* control = first_control(value, &code)) {
    tell_at(p, FAULT_URL_CONTROL, control, nullptr, static_cast<int>(code));
    return;
  }
  const size_t len = strlen(value);
  if (len > max_url_len) {
    tell_at(p, FAULT_URL_LONG, value, nullptr, static_cast<int>(len));
    return;
  }
  rule_hdr& hdr = *p.hdr;
  hdr.url_len = static_cast<uint8_t>(len);
  memset(hdr.redirect_url, 0, sizeof hdr.redirect_url);
  memcpy(hdr.redirect_url, value, len);
  if (!p.look_for_warnings) return;
  if (p.url_line != 0) tell_at(p, WARN_AGAIN, t.slot[0], t.slot[0], p.url_line);
  p.url_line = p.line_no;
}

// The keys of the lines read in place.
constexpr char catid_key[] = "catid";
constexpr char mac_key[] = "mac";
static_assert(same_text(key_of(LINE_CATID), catid_key), "catid lines are read in place");
static_assert(same_text(key_of(LINE_MAC), mac_key), "mac lines are read in place");

// The value of a decimal digit c, or a number above 9 for any other byte.
unsigned digit_value(char c) { return static_cast<unsigned char>(c) - unsigned{'0'}; }

// Reads a category line in place, its key standing at key: its line feed, with the id in id
// and its digits' place in at, when its value is an id of one or two digits; else null. Most
// lines have one "=" and the line feed behind the id: those are looked for first, the other
// forms' separators then.
const char* catid_in_place(const char* key, unsigned* id, const char** at) {
  constexpr size_t key_len = sizeof catid_key - 1;
  if (key[key_len] != '=') {
    if (!is_other_separator(key[key_len])) return nullptr;
    // Next most often "=" with a blank on either side, which a word holds: read on as if the
    // key stood two bytes later.
    if ((word_at(key + key_len) & first_bytes(3)) == (word_at(" = ") & first_bytes(3))) key += 2;
  }
  const char* s = key + key_len;
  unsigned value = digit_value(*++s);
  if (value > 9) {
    s = skip_separators_in_place(s);
    value = digit_value(*s);
    if (value > 9) return nullptr;
  }
  *at = s;
  const char* lf = s + 1;
  const unsigned d1 = digit_value(*lf);
  if (d1 <= 9) {
    value = value * 10 + d1;
    ++lf;
  }
  if (*lf != '\n' && (lf = line_end_after(lf)) == nullptr) return nullptr;
  *id = value;
  return lf;
}

// The key of the line at line when it is key, behind any blanks; else null.
template <size_t n>
const char* key_in_place(const char* line, const char (&key)[n]) {
  // Most lines have no blanks in front; most others a few spaces, counted in a word; the rest
  // of a run, or one of tabs, is skipped a byte at a time. (One compare in the loop, which a
  // compiler keeps in line where it would call two.)
  const char* s = line;
  while (!starts_with_key(s, key)) {
    if (s == line && (s = line + leading_spaces(line)) != line) continue;
    if (!is_blank_in_place(*s)) return nullptr;
    s = skip_blanks_in_place(s);
  }
  return s;
}

// Takes the category lines at the front of src that are read in place into the current
// rule's set; they come in runs below their mac or global line. end: the window's.
void take_catids_in_place(rule_parse& p, line_source& src, const char* end) {
  cat_bitmap& set = *p.target;
  const unsigned first_line = src.line_no;
  while (src.pos < end) {
    const char* const key = key_in_place(src.pos, catid_key);
    if (key == nullptr) break;
    unsigned id;
    const char* at;
    const char* const lf = catid_in_place(key, &id, &at);
    if (lf == nullptr) break;
    // Nearly every line adds an id of the catalogue that the rule does not hold yet: that is
    // done here, with one bit test; add_category tells the others (for lint, an id held
    // already too).
    if (!cat_bit_add_new(set, support_cat, id) &&
        !add_category(p, set, src.line_no, at, static_cast<int>(id)) && p.sink->stop)
      break;
    take_line(src, lf);
  }
  if (src.line_no != first_line) p.bare_rule = 0;  // the rule has a category line
}

// Takes the mac line at the front of src when it is read in place: a key, then an address
// of 12 hex digits, below the user limit. Returns whether it did. end: the window's.
bool take_mac_in_place(rule_parse& p, line_source& src, const char* end) {
  if (src.pos >= end) return false;
  const char* const key = key_in_place(src.pos, mac_key);
  if (key == nullptr) return false;
  const char* const value = value_after(key + sizeof mac_key - 1);
  uint8_t mac[mac_len];
  // The digits are read up to the first that is not one, so never past the line feed.
  if (value == nullptr || mac_text_to_bin(mac, value) < 0) return false;
  const char* const lf = line_feed_after(value + 2 * mac_len);
  if (lf == nullptr || p.hdr->mac_rule_cnt >= p.user_limit) return false;
  p.line_no = src.line_no;
  tell_bare_rule(p);
  memcpy(open_device_rule(p).mac, mac, mac_len);
  if (p.look_for_warnings) note_address(p, key, value);
  take_line(src, lf);
  return true;
}

// Takes the lines at the front of src that are read in place, the category lines and the
// mac lines of any form the tool accepts, up to the first that is not. window: the end of the
// window they are read in, which moves on as they are taken.
void take_lines_in_place(rule_parse& p, line_source& src, const char*& window) {
  if (!src.line_start) return;
  for (;;) {
    if (src.pos >= window) {
      window = in_place_end(src.pos, src.end);
      if (src.pos == window) return;
    }
    if (p.target != nullptr) take_catids_in_place(p, src, window);
    if (p.sink->stop) return;
    if (src.pos < window && !take_mac_in_place(p, src, window)) return;
  }
}

// Handles one piece of the general form.
void handle_line(rule_parse& p, const line_piece& piece) {
  // The line is cut in a copy, as its tokens must be terminated strings.
  char line[line_cap + 1];
  memcpy(line, piece.text, piece.len);
  line[piece.len] = '\0';
  const line_tokens t = split_line(line);
  const line_kind kind = classify_line(t);
  p.line_no = piece.line_no;
  p.piece = piece.text;
  p.copy = line;
  if (kind != LINE_CATID) tell_bare_rule(p);
  switch (kind) {
    case LINE_FEATURE:
      p.target = nullptr;
      if (p.look_for_warnings) tell_at(p, WARN_FEATURE, t.slot[0], t.slot[0]);
      return;
    case LINE_GLOBAL:
      return parse_enable_rule(p, t);
    case LINE_MAC:
      return add_mac_rule(p, t);
    case LINE_CATID:
      return parse_catid(p, t);
    case LINE_REDIRECT:
      return parse_redirect_url(p, t);
    case LINE_INVALID:
      break;
  }
  // The lines below an unknown one are taken as its rule's.
  if (t.count == 0)
    tell_at(p, FAULT_NO_KEY, line);
  else
    tell_at(p, FAULT_UNKNOWN_KEY, t.slot[0], t.slot[0]);
  target_dropped(p);
}

// Lint: tells each device rule whose address an earlier one has, at its mac line, as the
// sort that refuses them finds them: the first in file order each time, once the rules of
// faulty mac lines, which have no address, are left out. end: the end of the rule text.
void tell_repeated_macs(rule_parse& p, const char* end) {
  unsigned n = 0;
  for (unsigned i = 0; i < p.hdr->mac_rule_cnt; ++i) {
    if (p.mac_offset[i] == 0) continue;
    p.rules[n] = p.rules[i];
    p.mac_line[n] = p.mac_line[i];
    p.mac_offset[n] = p.mac_offset[i];
    ++n;
  }
  unsigned repeated;
  while (sort_mac_rules(p.rules, static_cast<uint8_t>(n), &repeated) < 0) {
    tell_repeated_mac(*p.sink, p.rules, p.mac_line, repeated, p.sink->text + p.mac_offset[repeated],
                      end);
    --n;
    for (unsigned i = repeated; i < n; ++i) {
      p.rules[i] = p.rules[i + 1];
      p.mac_line[i] = p.mac_line[i + 1];
      p.mac_offset[i] = p.mac_offset[i + 1];
    }
  }
}

}  // namespace

void tell_repeated_mac(fault_sink& sink, const mac_rule* rules, const unsigned* mac_line,
                       unsigned repeated, const char* at, const char* end) {
  unsigned first = 0;
  while (memcmp(rules[first].mac, rules[repeated].mac, mac_len) != 0) ++first;
  char value[line_cap + 1];
  if (at != nullptr) {
    // The address as written: its token, up to a separator or end.
    unsigned len = 0;
    while (len < line_cap && at + len != end &&
           separators.cls[static_cast<unsigned char>(at[len])] == sep_table::token)
      ++len;
    memcpy(value, at, len);
    value[len] = '\0';
  } else {
    const uint8_t* m = rules[repeated].mac;
    snprintf(value, sizeof value, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  }
  tell_fault(sink, FAULT_REPEATED_MAC, mac_line[repeated], at, value,
             static_cast<int>(mac_line[first]));
}

// Reads every line of the rule text into the rule set, telling each fault to the sink,
// until the sink stops the parse; returns ok when there was no error, else dataerr. Owns
// nothing, so a bus fault may leave it at any point.
outcome parse_lines(void* arg, const char* data, unsigned size) {
  rule_parse& p = *static_cast<rule_parse*>(arg);
  constexpr outcome refused = {exit_class::dataerr, 0};
  p.sink->text = data;
  line_source src = open_line_source(data, size, p.sink);
  const char* window = data;
  for (;;) {
    take_lines_in_place(p, src, window);
    if (p.sink->stop) return refused;
    line_piece piece;
    const piece_kind kind = next_piece(src, piece);
    if (kind == PIECE_END) {
      tell_bare_rule(p);
      break;
    }
    if (kind == PIECE_NUL) {
      // A NUL byte ends the text: what follows is no text either.
      const void* nul = memchr(src.pos, '\0', static_cast<size_t>(src.end - src.pos));
      tell_fault(*p.sink, FAULT_NUL, piece.line_no, static_cast<const char*>(nul));
      break;
    }
    handle_line(p, piece);
    if (p.sink->stop) return refused;
  }
  if (p.look_for_warnings) tell_repeated_macs(p, data + size);
  return p.sink->errors == 0 ? outcome{} : refused;
}
