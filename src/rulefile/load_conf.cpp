// SPDX-License-Identifier: MIT
#include "rulefile/load_conf.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "catalogue/catalogue.h"
#include "cmd_arg.h"
#include "engine/load_lock.h"
#include "engine/rule_set_text.h"
#include "engine/send_rule.h"
#include "rulefile/fault.h"
#include "rulefile/input_text.h"
#include "rulefile/line_reader.h"
#include "rulefile/line_source.h"
#include "rulefile/messages.h"
#include "rulefile/mmap_node.h"
#include "rulefile/number.h"
#include "rulefile/shown_path.h"
#include "rulefile/snapshot.h"

namespace {

constexpr sep_table separators = make_sep_table("= \t\r\n");

// Whether the string s begins with prefix, a string literal.
template <size_t n>
bool starts_with_text(const char* s, const char (&prefix)[n]) {
  return strncmp(s, prefix, n - 1) == 0;
}

// Whether the 6 bytes at s are "catid=", read as a word of 4 bytes and one of 2. memcmp
// stays a library call on ARM: with it a load of the largest file takes 1.9 M instructions
// instead of 1.0 M (MinSizeRel, bench/measure).
bool starts_with_catid(const char* s) {
  static constexpr char key[] = "catid=";
  uint32_t head, key_head;
  uint16_t tail, key_tail;
  memcpy(&head, s, 4);
  memcpy(&key_head, key, 4);
  memcpy(&tail, s + 4, 2);
  memcpy(&key_tail, key + 4, 2);
  return head == key_head && tail == key_tail;
}

struct key_row {
  const char* key;
  line_kind kind;
};

// The keys and the kinds of line they give, the most frequent first.
constexpr key_row key_table[] = {
    {"catid", LINE_CATID},
    {"mac", LINE_MAC},
    {"enable_global_rule", LINE_GLOBAL},
    {"enable_default_rule", LINE_GLOBAL},
    {"redirect_url", LINE_REDIRECT},
};

// The part of a name that makes any other key a feature key; none of the keys holds it.
constexpr char feature_mark[] = "enable_zel";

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

// Owns the rule array of one rule file.
struct rule_array {
  mac_rule* rules;
  explicit rule_array(uint32_t n) : rules(static_cast<mac_rule*>(calloc(n, sizeof(mac_rule)))) {}
  rule_array(const rule_array&) = delete;
  rule_array& operator=(const rule_array&) = delete;
  ~rule_array() { free(rules); }
};

// What read_rule_file returns when the -p text could not be written: the run fails, in every
// mode, as the text is the product.
constexpr int text_unwritten = -2;

// Prints the canonical text of a rule set; returns 0, or text_unwritten with a message on
// standard error when it could not be written whole.
int print_text(const engine_load& load) {
  fflush(stdout);  // what was printed before is not part of the text
  clearerr(stdout);
  print_rule_set_text(load.buf.data, load.buf.len);
  if (fflush(stdout) == 0 && ferror(stdout) == 0) return 0;
  fprintf(stderr, msg_text_not_written, strerror(errno));
  return text_unwritten;
}

// Sends the finished rule set to the engine, or in check mode lays it out and stops short
// of the device; then prints its canonical text when asked to. The load lock, held for a
// load, is given up as soon as the engine has answered. Returns 0, -1 or text_unwritten.
int deliver(const char* name, const rule_hdr& hdr, mac_rule* rules, const unsigned* mac_line,
            load_lock& lock) {
  const uint8_t n = hdr.mac_rule_cnt;
  engine_load load;
  unsigned repeated = 0;
  const int prepared = prepare_rule_set(load, hdr, rules, n, &repeated);
  if (prepared < 0) {
    // A load refuses a repeated address without a message.
    if (prepared == PREPARE_REPEATED_MAC && cmd_arg.check)
      printf(msg_duplicate_mac, mac_line[repeated]);
    return -1;
  }
  if (cmd_arg.lint) {
    // Lint prints the rule set only.
  } else if (!cmd_arg.check) {
    const int sent = run_ioctl(engine_device, engine_request, &load.req);
    release_load_lock(lock);
    if (sent < 0) return -1;
  } else if (debug_flag) {
    printf(msg_checked, name, load.req.rule_set_len, n);
  }
  if (cmd_arg.print) return print_text(load);
  return 0;
}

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

// One rule file's parse: the rule text, the rule set it fills, where category lines go, and
// the sink its faults go to. Faulty lines leave the parse in the state their writer most
// likely meant, so that a sink that goes on sees each mistake once.
struct rule_parse {
  uint32_t user_limit;
  rule_hdr* hdr;
  mac_rule* rules;
  unsigned* mac_line;  // the line of each device rule's mac line
  // lint: the offset in the rule text of each device rule's address, or 0 when its mac line
  // was faulty (a value never stands at the text's first byte)
  uint32_t* mac_offset;
  cat_bitmap* target;  // where category lines go: the current rule's set, or null
  fault_sink* sink;
  // The line being handled: its number, its first handled byte and its copy, cut in tokens.
  unsigned line_no;
  const char* piece;
  const char* copy;
  // For the sink that takes every fault.
  bool over_limit;       // a mac line over the user limit was reported
  unsigned url_line;     // the latest redirect_url line, or 0
  unsigned switch_line;  // the latest global rule line, or 0
  cat_bitmap dropped;    // takes the catid lines of a faulty rule or one over the limit
  // The device rule that has had no catid line yet: its number and mac line, or 0.
  unsigned bare_rule;
  unsigned bare_rule_line;
  const char* bare_rule_at;
};

// Where tok, a byte of the line's copy, stands in the rule text.
const char* in_text(const rule_parse& p, const char* tok) { return p.piece + (tok - p.copy); }

// Reports a fault of the line being handled, at tok in the line's copy.
void report_at(rule_parse& p, fault_kind kind, const char* tok, const char* text = nullptr,
               int number = 0, int limit = 0) {
  report(*p.sink, kind, p.line_no, in_text(p, tok), text, number, limit);
}

// Category lines go to the dropped set from here on: checked, then dropped.
void target_dropped(rule_parse& p) {
  memset(&p.dropped, 0, sizeof p.dropped);
  p.target = &p.dropped;
}

// Whether the line holds exactly a key and a value; reports it as no_value or extra when not.
bool has_key_and_value(rule_parse& p, const line_tokens& t, fault_kind no_value = FAULT_NO_VALUE,
                       fault_kind extra = FAULT_EXTRA) {
  if (t.count == 2) return true;
  if (t.count < 2)
    report_at(p, no_value, t.slot[0], t.slot[0]);
  else
    report_at(p, extra, t.slot[2], t.slot[0]);
  return false;
}

// Tells that the current device rule had no catid line, when it did not: the line being
// handled ends it.
void tell_bare_rule(rule_parse& p) {
  if (p.bare_rule == 0) return;
  report(*p.sink, WARN_NO_CATEGORIES, p.bare_rule_line, p.bare_rule_at, nullptr,
         static_cast<int>(p.bare_rule));
  p.bare_rule = 0;
}

// Warns when the number value, read as n, is followed by more characters. (A value that
// begins with a vertical tab or a form feed, which read_int passes over, is warned of too.)
void check_number_tail(rule_parse& p, const char* value, int n) {
  const char* s = value;
  if (*s == '-' || *s == '+') ++s;
  while (*s >= '0' && *s <= '9') ++s;
  if (*s != '\0') report_at(p, WARN_NUMBER_TAIL, s, value, n);
}

// Whether the catalogue holds category id.
bool in_catalogue(int id) {
  return id >= 0 && id < static_cast<int>(cat_id_limit) &&
         cat_bit_is_set(support_cat, static_cast<uint8_t>(id));
}

// Adds category id, whose digits stand at at in the rule text of line line_no, to set, the
// current rule's; returns whether it did, else reports why not. For lint, an id the rule
// holds already is warned of.
bool add_category(rule_parse& p, cat_bitmap& set, unsigned line_no, const char* at, int id) {
  if (!in_catalogue(id)) {
    const bool range = id < 0 || id >= static_cast<int>(cat_id_limit);
    report(*p.sink, range ? FAULT_CATEGORY_RANGE : FAULT_CATEGORY_UNKNOWN, line_no, at, nullptr,
           id);
    return false;
  }
  const auto bit = static_cast<uint8_t>(id);
  if (p.sink->all_faults && &set != &p.dropped && cat_bit_is_set(set, bit))
    report(*p.sink, WARN_CATEGORY_AGAIN, line_no, at, nullptr, id);
  cat_bit_add(set, bit);
  return true;
}

void parse_catid(rule_parse& p, const line_tokens& t) {
  if (p.target == nullptr) {
    report_at(p, FAULT_OUTSIDE_RULE, t.slot[0]);
    target_dropped(p);  // the lines below it are part of the same mistake
    return;
  }
  p.bare_rule = 0;
  if (!has_key_and_value(p, t, FAULT_CATID_NO_VALUE, FAULT_CATID_EXTRA)) return;
  const char* value = t.slot[1];
  int id;
  if (!read_int(value, &id)) {
    report_at(p, FAULT_CATEGORY_TEXT, value, value, 0);
    return;
  }
  if (add_category(p, *p.target, p.line_no, in_text(p, value), id) && p.sink->all_faults)
    check_number_tail(p, value, id);
}

void parse_enable_rule(rule_parse& p, const line_tokens& t) {
  p.target = &p.hdr->global_cat;
  if (!has_key_and_value(p, t)) return;
  const char* value = t.slot[1];
  int v;
  if (!read_int(value, &v) || (v != 0 && v != 1)) {
    report_at(p, FAULT_SWITCH_VALUE, value, value);
    return;
  }
  p.hdr->global_rule_on = static_cast<uint8_t>(v);
  if (!p.sink->all_faults) return;
  check_number_tail(p, value, v);
  if (p.switch_line != 0) report_at(p, WARN_AGAIN, t.slot[0], t.slot[0], p.switch_line);
  p.switch_line = p.line_no;
}

// A mac line opens the next device rule, up to the user limit; a faulty one still does.
void add_mac_rule(rule_parse& p, const line_tokens& t) {
  const uint8_t n = p.hdr->mac_rule_cnt;
  if (n >= p.user_limit) {
    if (!p.over_limit)
      report_at(p, FAULT_USER_LIMIT, t.slot[0], nullptr, static_cast<int>(n) + 1,
                static_cast<int>(p.user_limit));
    p.over_limit = true;
    target_dropped(p);
    return;
  }
  mac_rule& rule = p.rules[n];
  p.mac_line[n] = p.line_no;
  p.mac_offset[n] = 0;
  p.hdr->mac_rule_cnt = static_cast<uint8_t>(n + 1);
  p.target = &rule.cat;
  if (!has_key_and_value(p, t)) return;
  const char* value = t.slot[1];
  if (mac_text_to_bin(rule.mac, value) < 0) {
    report_at(p, FAULT_MAC_TEXT, value, value);
    return;
  }
  if (!p.sink->all_faults) return;
  p.mac_offset[n] = static_cast<uint32_t>(in_text(p, value) - p.sink->text);
  if (value[2 * mac_len] != '\0') report_at(p, WARN_MAC_TAIL, value + 2 * mac_len, value);
  p.bare_rule = n + 1u;
  p.bare_rule_line = p.line_no;
  p.bare_rule_at = in_text(p, t.slot[0]);
}

void parse_redirect_url(rule_parse& p, const line_tokens& t) {
  p.target = nullptr;
  const char* value = t.slot[1];
  if (t.count > 2 && t.slot[2][0] != '#') {
    // "=" and blanks separate tokens, so a URL holding one is read in parts.
    report_at(p, FAULT_URL_CUT, value + strlen(value), value);
    return;
  }
  if (!has_key_and_value(p, t)) return;
  if (!starts_with_text(value, "http://") && !starts_with_text(value, "https://")) {
    report_at(p, FAULT_URL_SCHEME, value, value);
    return;
  }
  // A control byte would be printed raw by -p (a terminal could then show another URL than
  // the engine has) and no browser follows such a URL. Bytes from 0x80 on stay: stored files
  // may hold UTF-8 host names.
  size_t len = 0;
  for (; value[len] != '\0'; ++len) {
    const auto c = static_cast<unsigned char>(value[len]);
    if (is_control_byte(c)) {
      report_at(p, FAULT_URL_CONTROL, value + len, nullptr, c);
      return;
    }
  }
  if (len > max_url_len) {
    report_at(p, FAULT_URL_LONG, value, nullptr, static_cast<int>(len));
    return;
  }
  rule_hdr& hdr = *p.hdr;
  hdr.url_len = static_cast<uint8_t>(len);
  memset(hdr.redirect_url, 0, sizeof hdr.redirect_url);
  memcpy(hdr.redirect_url, value, len);
  if (!p.sink->all_faults) return;
  if (p.url_line != 0) report_at(p, WARN_AGAIN, t.slot[0], t.slot[0], p.url_line);
  p.url_line = p.line_no;
}

// The length of the next line of src when it is "catid=" and an id of one or two digits,
// then its line feed, and stores the id; else 0. Most rule files are made of this line,
// whose tokens and kind are plain without cutting it: read so, a load of the largest file
// takes 0.88 M instructions on x86-64 and 1.0 M on ARM MinSizeRel, against 4.4 M and 6.0 M
// when every line is cut (bench/measure).
unsigned plain_catid(const line_source& src, int* id) {
  const char* const s = src.pos;
  const unsigned avail = line_ahead(src);
  if (avail < 8 || !starts_with_catid(s)) return 0;
  const unsigned d0 = static_cast<unsigned char>(s[6]) - unsigned{'0'};
  if (d0 > 9) return 0;
  // Two digits first: most ids of the catalogue have two.
  const unsigned d1 = static_cast<unsigned char>(s[7]) - unsigned{'0'};
  if (d1 <= 9) {
    if (avail < 9 || s[8] != '\n') return 0;
    *id = static_cast<int>(d0 * 10 + d1);
    return 9;
  }
  if (s[7] != '\n') return 0;
  *id = static_cast<int>(d0);
  return 8;
}

// Takes the plain category lines at the front of src into the current rule's set; they
// come in runs below their mac or global line.
void add_plain_catids(rule_parse& p, line_source& src) {
  cat_bitmap& set = *p.target;
  const unsigned first_line = src.line_no;
  int id;
  while (const unsigned len = plain_catid(src, &id)) {
    // Nearly every line adds an id of the catalogue that the rule does not hold yet: that is
    // done here, with one bit test; add_category tells the others (for lint, an id held
    // already too).
    if (!cat_bit_add_new(set, support_cat, static_cast<unsigned>(id)) &&
        !add_category(p, set, src.line_no, src.pos + 6, id) && p.sink->stop)
      break;
    take_line(src, len);
  }
  if (src.line_no != first_line) p.bare_rule = 0;  // the rule has a category line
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
      if (p.sink->all_faults) report_at(p, WARN_FEATURE, t.slot[0], t.slot[0]);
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
    report_at(p, FAULT_NO_KEY, line);
  else
    report_at(p, FAULT_UNKNOWN_KEY, t.slot[0], t.slot[0]);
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
    unsigned first = 0;
    while (memcmp(p.rules[first].mac, p.rules[repeated].mac, mac_len) != 0) ++first;
    // The address as written: its token, up to a separator or the line's end.
    char value[line_cap + 1];
    const char* const at = p.sink->text + p.mac_offset[repeated];
    unsigned len = 0;
    while (len < line_cap && at + len != end &&
           separators.cls[static_cast<unsigned char>(at[len])] == sep_table::token)
      ++len;
    memcpy(value, at, len);
    value[len] = '\0';
    report(*p.sink, FAULT_REPEATED_MAC, p.mac_line[repeated], at, value,
           static_cast<int>(p.mac_line[first]));
    --n;
    for (unsigned i = repeated; i < n; ++i) {
      p.rules[i] = p.rules[i + 1];
      p.mac_line[i] = p.mac_line[i + 1];
      p.mac_offset[i] = p.mac_offset[i + 1];
    }
  }
}

// Reads every line of the rule text into the rule set, reporting each fault to the sink,
// until the sink stops the parse; returns 0 when there was no error, else -1. Owns
// nothing, so a bus fault may leave it at any point.
int parse_lines(void* arg, const char* data, unsigned size) {
  rule_parse& p = *static_cast<rule_parse*>(arg);
  p.sink->text = data;
  line_source src = open_line_source(data, size, p.sink);
  for (;;) {
    if (p.target != nullptr) add_plain_catids(p, src);
    if (p.sink->stop) return -1;
    line_piece piece;
    const piece_kind kind = next_piece(src, piece);
    if (kind == PIECE_END) {
      tell_bare_rule(p);
      break;
    }
    if (kind == PIECE_NUL) {
      // A NUL byte ends the text: what follows is no text either.
      const void* nul = memchr(src.pos, '\0', static_cast<size_t>(src.end - src.pos));
      report(*p.sink, FAULT_NUL, piece.line_no, static_cast<const char*>(nul));
      break;
    }
    handle_line(p, piece);
    if (p.sink->stop) return -1;
  }
  if (p.sink->all_faults) tell_repeated_macs(p, data + size);
  return p.sink->errors == 0 ? 0 : -1;
}

}  // namespace

namespace {

// Whether standard input was read already: a second "-f -" reads nothing.
bool input_taken;

// Whether path, "-", names standard input.
bool is_input(const char* path) { return path[0] == '-' && path[1] == '\0'; }

// Takes the load lock for a load (a check and lint never wait for it); returns 0, or -1 when
// another run held it too long.
int lock_for_load(load_lock& lock, fault_sink& sink) {
  if (cmd_arg.check || cmd_arg.lint || take_load_lock(lock, load_lock_path) == 0) return 0;
  ++sink.errors;
  return -1;
}

// Reads the rule text of path, "-" for standard input, parses it, reporting its faults to
// sink, and delivers the rule set when the file was accepted; lint's sink takes the place
// of delivery, which then only prints the rule set with -p. A load holds the load lock from
// before the file is opened (standard input: once its text is read) until the engine has
// answered. Returns 0, -1 or text_unwritten.
int read_rule_file(const char* path, fault_sink& sink) {
  rule_hdr hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.support_cat = support_cat;
  hdr.cat_set_a = cat_set_a;
  hdr.cat_set_b = cat_set_b;
  hdr.cat_set_ab = cat_set_ab;
  const uint32_t user_limit = cmd_arg.user_limit;
  const bool progress = debug_flag != 0 && !sink.all_faults;

  load_lock lock;
  input_text input;
  mmap_node_owner file(nullptr);
  const char* data;
  unsigned size;
  if (is_input(path)) {
    const int rc = input_taken ? 0 : read_input(0, input);
    input_taken = true;
    if (rc < 0 || input.size == 0) {
      report(sink, rc == input_too_large ? FAULT_TOO_LARGE : FAULT_CANNOT_OPEN, 1, nullptr,
             rc < 0 ? strerror(errno) : "empty input", static_cast<int>(max_input_bytes));
      return -1;
    }
    if (lock_for_load(lock, sink) < 0) return -1;
    data = input.data;
    size = input.size;
  } else {
    if (lock_for_load(lock, sink) < 0) return -1;
    file.node = new_mmap_node();
    if (file.node == nullptr) {
      fputs(msg_no_node, stdout);
      ++sink.errors;
      return -1;
    }
    data = set_mmap_path(file.node, path) != nullptr ? map_mmap_node(file.node) : nullptr;
    if (data == nullptr) {
      const bool written = file.node->lease == LEASE_WRITER;
      report(sink, written ? FAULT_WRITTEN : FAULT_CANNOT_OPEN, 1, nullptr,
             written ? nullptr : map_error_text(file.node->error));
      return -1;
    }
    size = static_cast<unsigned>(file.node->data_len);
  }
  if (progress) {
    printf(msg_read_conf, static_cast<const void*>(data), static_cast<int>(size));
    if (file.node != nullptr)
      fputs(file.node->lease == LEASE_HELD ? msg_read_leased : msg_read_copied, stdout);
  }
  const rule_array array(user_limit);
  if (array.rules == nullptr) {
    printf(msg_no_rules, user_limit);
    ++sink.errors;
    return -1;
  }

  unsigned mac_line[max_user_limit];
  uint32_t mac_offset[max_user_limit];
  rule_parse parse = {};
  parse.user_limit = user_limit;
  parse.hdr = &hdr;
  parse.rules = array.rules;
  parse.mac_line = mac_line;
  parse.mac_offset = mac_offset;
  parse.sink = &sink;
  const int rc = file.node != nullptr ? parse_snapshot(file.node, parse_lines, &parse)
                                      : parse_lines(&parse, data, size);
  // Only bytes that were the file's at one instant count, whether the parse ended well or not.
  if (rc == snapshot_changed || rc == snapshot_no_memory) {
    report(sink, rc == snapshot_changed ? FAULT_CHANGED : FAULT_NO_COPY, 1, nullptr, nullptr,
           file.node->data_len);
    return -1;
  }
  if (sink.all_faults) {
    // Lint builds the rule set only to print it, after the diagnostics.
    finish_lint(sink);
    if (rc < 0 || !cmd_arg.print) return rc;
  }
  if (rc < 0) return -1;

  file.reset();  // the mapping is given back before anything is sent
  return deliver(sink.name, hdr, array.rules, mac_line, lock);
}

}  // namespace

int load_conf(const char* path) {
  const bool lint = cmd_arg.lint != 0;
  // Messages name the file with its control bytes escaped, so that a path cannot forge a
  // line of output or reach a terminal raw.
  const shown_path name(lint && is_input(path) ? "<stdin>" : path);
  if (name.text == nullptr) {
    printf(msg_no_name, strlen(path) * shown_byte_max + 1);
    return -1;
  }
  fault_sink sink = make_sink(name.text, lint);
  const int rc = read_rule_file(path, sink);
  if (!lint) return rc < 0 ? -1 : 0;
  finish_lint(sink);
  if (debug_flag) printf(msg_linted, sink.name, sink.errors, sink.warnings);
  if (rc == text_unwritten) return -1;
  return sink.errors != 0 ? lint_found_errors : 0;
}
