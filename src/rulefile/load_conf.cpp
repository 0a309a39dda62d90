// SPDX-License-Identifier: MIT
#include "rulefile/load_conf.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "catalogue/catalogue.h"
#include "cmd_arg.h"
#include "engine/rule_set_text.h"
#include "engine/send_rule.h"
#include "rulefile/line_reader.h"
#include "rulefile/line_source.h"
#include "rulefile/messages.h"
#include "rulefile/mmap_node.h"
#include "rulefile/number.h"
#include "rulefile/snapshot.h"

namespace {

constexpr sep_table separators = make_sep_table("= \t\r\n");

// Whether the line holds exactly a key and a value. A full array is reported here, when
// a handler looks at the tokens, not when the line is cut.
bool has_key_and_value(const line_tokens& t) {
  if (t.count == line_tokens::slots) fputs(msg_token_overflow, stdout);
  return t.count == 2;
}

// Whether the string s begins with prefix, a string literal.
template <size_t n>
bool starts_with_text(const char* s, const char (&prefix)[n]) {
  return strncmp(s, prefix, n - 1) == 0;
}

// Whether the string key is word; reads no byte of key past its terminator.
template <size_t n>
bool key_is(const char* key, const char (&word)[n]) {
  for (size_t i = 0; i < n; ++i) {
    if (key[i] != word[i]) return false;
  }
  return true;
}

// The kind given by a key. None of the five keys holds "enable_zel", so they are looked
// for first; any other key is a feature key when it holds that part of their name.
line_kind key_kind(const char* key) {
  switch (key[0]) {
    case 'c':
      if (key_is(key, "catid")) return LINE_CATID;
      break;
    case 'm':
      if (key_is(key, "mac")) return LINE_MAC;
      break;
    case 'r':
      if (key_is(key, "redirect_url")) return LINE_REDIRECT;
      break;
    case 'e':
      if (key_is(key, "enable_global_rule") || key_is(key, "enable_default_rule"))
        return LINE_GLOBAL;
      break;
    default:
      break;
  }
  return strstr(key, "enable_zel") != nullptr ? LINE_FEATURE : LINE_INVALID;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Adds category id to set: a supported one here, the usual case; set_cat_bit refuses the
// others with its message.
int add_category_id(cat_bitmap& set, int id) {
  if (id < 0 || id > 255) {
    printf(msg_cat_out_of_range, id);
    return -1;
  }
  if (cat_bit_is_set(support_cat, static_cast<uint8_t>(id))) {
    cat_bit_add(set, static_cast<uint8_t>(id));
    return 0;
  }
  return set_cat_bit(static_cast<uint8_t>(id), set, 0);
}

// Adds the category id written in value to set.
int add_category(cat_bitmap& set, const char* value) {
  int id;
  read_int(value, &id);
  return add_category_id(set, id);
}

// Why path could not be mapped, for the progress line before "Cannot open file": the
// system's text for the failure, told apart for a directory and an empty file, which the
// mapping refuses without an error number of their own. saved_errno is errno as the
// mapping left it.
const char* open_failure_reason(const char* path, int saved_errno) {
  struct stat st;
  if (stat(path, &st) < 0) return strerror(errno);
  if (S_ISDIR(st.st_mode)) return strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_size == 0) return "empty file";
  return strerror(saved_errno);
}

// Owns the rule array of one rule file.
struct rule_array {
  mac_rule* rules;
  explicit rule_array(uint32_t n) : rules(static_cast<mac_rule*>(calloc(n, sizeof(mac_rule)))) {}
  rule_array(const rule_array&) = delete;
  rule_array& operator=(const rule_array&) = delete;
  ~rule_array() { free(rules); }
};

// Prints the canonical text of a rule set; returns 0, or -1 with a message on standard error
// when it could not be written whole: for -p the text is the product.
int print_text(const engine_load& load) {
  fflush(stdout);  // what was printed before is not part of the text
  clearerr(stdout);
  print_rule_set_text(load.buf.data, load.buf.len);
  if (fflush(stdout) == 0 && ferror(stdout) == 0) return 0;
  fprintf(stderr, msg_text_not_written, strerror(errno));
  return -1;
}

// Sends the finished rule set to the engine, or in check mode lays it out and stops short
// of the device; then prints its canonical text when asked to. Returns 0 or -1.
int deliver(const char* path, const rule_hdr& hdr, mac_rule* rules, const unsigned* mac_line) {
  const uint8_t n = hdr.mac_rule_cnt;
  engine_load load;
  unsigned repeated = 0;
  const int prepared = prepare_rule_set(load, hdr, rules, n, &repeated);
  if (prepared < 0) {
    // A load refuses a repeated address without a message; callers rely on that.
    if (prepared == PREPARE_REPEATED_MAC && cmd_arg.check)
      printf(msg_duplicate_mac, mac_line[repeated]);
    return -1;
  }
  if (!cmd_arg.check) {
    if (run_ioctl(engine_device, engine_request, &load.req) < 0) return -1;
  } else if (debug_flag) {
    printf(msg_checked, path, load.req.rule_set_len, n);
  }
  if (cmd_arg.print) return print_text(load);
  return 0;
}

}  // namespace

line_tokens cut_line(char* line) {
  line_tokens t;
  t.count = cut_tokens(t.slot, line_tokens::slots, line, separators);
  return t;
}

line_kind classify_line(const line_tokens& t) {
  return t.count == 0 ? LINE_INVALID : key_kind(t.slot[0]);
}

int parse_enable_rule(uint8_t& flag, const line_tokens& t) {
  int v;
  if (!has_key_and_value(t) || !read_int(t.slot[1], &v) || (v != 0 && v != 1)) return -1;
  flag = static_cast<uint8_t>(v);
  return 0;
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

int parse_mac(mac_rule& rule, const line_tokens& t) {
  return has_key_and_value(t) ? mac_text_to_bin(rule.mac, t.slot[1]) : -1;
}

int parse_catid(cat_bitmap& set, const line_tokens& t) {
  return has_key_and_value(t) ? add_category(set, t.slot[1]) : -1;
}

int parse_redirect_url(rule_hdr& hdr, const line_tokens& t) {
  if (!has_key_and_value(t)) return -1;
  const char* value = t.slot[1];
  if (!starts_with_text(value, "http://") && !starts_with_text(value, "https://")) return -1;
  // A control byte would be printed raw by -p (a terminal could then show another URL than
  // the engine has) and no browser follows such a URL. Bytes from 0x80 on stay: stored files
  // may hold UTF-8 host names.
  size_t len = 0;
  for (; value[len] != '\0'; ++len) {
    const auto c = static_cast<unsigned char>(value[len]);
    if (c < 0x20 || c == 0x7F) return -1;
  }
  if (len > max_url_len) return -1;
  hdr.url_len = static_cast<uint8_t>(len);
  memset(hdr.redirect_url, 0, sizeof hdr.redirect_url);
  memcpy(hdr.redirect_url, value, len);
  return 0;
}

namespace {

// One rule file's parse: the rule set its bytes fill, and where category lines go, the kind
// of the latest handled line that was not one.
struct rule_parse {
  uint32_t user_limit;
  rule_hdr* hdr;
  mac_rule* rules;
  unsigned* mac_line;  // the line of each device rule's mac line, for a check's report
  line_kind rule_ctx;
};

// The set that category lines go to in the current context, or null outside a rule.
cat_bitmap* category_target(rule_parse& p) {
  if (p.rule_ctx == LINE_MAC) return &p.rules[p.hdr->mac_rule_cnt - 1].cat;
  if (p.rule_ctx == LINE_GLOBAL) return &p.hdr->global_cat;
  return nullptr;
}

// Whether the bytes at s begin with the six bytes of word, compared four and two at once.
bool starts_with(const char* s, const char (&word)[7]) {
  uint32_t a, b;
  uint16_t c, d;
  memcpy(&a, s, 4);
  memcpy(&b, word, 4);
  memcpy(&c, s + 4, 2);
  memcpy(&d, word + 4, 2);
  return a == b && c == d;
}

// The length of the next line of src when it is "catid=" and an id of one or two digits,
// then its line feed, and stores the id; else 0. Most rule files are made of this line,
// whose tokens and kind are plain without cutting it.
unsigned plain_catid(const line_source& src, int* id) {
  const char* const s = src.pos;
  const unsigned avail = line_ahead(src);
  if (avail < 8 || !starts_with(s, "catid=")) return 0;
  const unsigned d0 = static_cast<unsigned char>(s[6]) - unsigned{'0'};
  if (d0 > 9) return 0;
  if (s[7] == '\n') {
    *id = static_cast<int>(d0);
    return 8;
  }
  const unsigned d1 = static_cast<unsigned char>(s[7]) - unsigned{'0'};
  if (d1 > 9 || avail < 9 || s[8] != '\n') return 0;
  *id = static_cast<int>(d0 * 10 + d1);
  return 9;
}

// Takes the plain category lines at the front of src into set, the current rule's; they
// come in runs below their mac or global line. Returns null, or the message format of the
// fault of the line numbered line_no.
const char* add_plain_catids(line_source& src, cat_bitmap& set, unsigned& line_no) {
  int id;
  while (const unsigned len = plain_catid(src, &id)) {
    line_no = take_line(src, len);
    if (add_category_id(set, id) < 0) return msg_unsupported_cat;
  }
  return nullptr;
}

// A mac line opens the next device rule, up to the user limit.
int add_mac_rule(rule_parse& p, const line_tokens& t, unsigned line_no) {
  const uint8_t n = p.hdr->mac_rule_cnt;
  if (n >= p.user_limit || parse_mac(p.rules[n], t) < 0) return -1;
  p.mac_line[n] = line_no;
  p.hdr->mac_rule_cnt = static_cast<uint8_t>(n + 1);
  return 0;
}

// Handles one piece of the general form; returns null, or the message format of its fault, which
// takes the line number.
const char* handle_line(rule_parse& p, const line_piece& piece) {
  // The line is cut in a copy, as its tokens must be terminated strings.
  char line[line_cap + 1];
  memcpy(line, piece.text, piece.len);
  line[piece.len] = '\0';
  const line_tokens t = cut_line(line);
  const line_kind kind = classify_line(t);
  if (kind != LINE_CATID) p.rule_ctx = kind;
  switch (kind) {
    case LINE_FEATURE:
      return nullptr;
    case LINE_GLOBAL:
      return parse_enable_rule(p.hdr->global_rule_on, t) < 0 ? msg_invalid_syntax : nullptr;
    case LINE_MAC:
      return add_mac_rule(p, t, piece.line_no) < 0 ? msg_invalid_syntax : nullptr;
    case LINE_CATID: {
      cat_bitmap* set = category_target(p);
      if (set == nullptr) return msg_invalid_syntax;
      return parse_catid(*set, t) < 0 ? msg_unsupported_cat : nullptr;
    }
    case LINE_REDIRECT:
      return parse_redirect_url(*p.hdr, t) < 0 ? msg_invalid_syntax : nullptr;
    case LINE_INVALID:
      break;
  }
  return msg_invalid_syntax;
}

// Reads every line of the rule file's bytes into the rule set; returns 0, or -1 after
// printing the first faulty line's message. Owns nothing, so a bus fault may leave it at any
// point.
int parse_lines(void* arg, const char* data, unsigned size) {
  rule_parse& p = *static_cast<rule_parse*>(arg);
  line_source src = open_line_source(data, size);
  for (;;) {
    line_piece piece;
    const char* fault = nullptr;
    if (cat_bitmap* const set = category_target(p))
      fault = add_plain_catids(src, *set, piece.line_no);
    if (fault == nullptr) {
      const piece_kind kind = next_piece(src, piece);
      if (kind == PIECE_END) return 0;
      fault = kind == PIECE_NUL ? msg_invalid_syntax : handle_line(p, piece);
    }
    if (fault != nullptr) {
      printf(fault, piece.line_no);
      return -1;
    }
  }
}

}  // namespace

int load_conf(const char* path) {
  rule_hdr hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.support_cat = support_cat;
  hdr.cat_set_a = cat_set_a;
  hdr.cat_set_b = cat_set_b;
  hdr.cat_set_ab = cat_set_ab;
  const uint32_t user_limit = cmd_arg.user_limit;

  mmap_node_owner file(new_mmap_node());
  if (file.node == nullptr) {
    fputs(msg_no_node, stdout);
    return -1;
  }
  const char* data = set_mmap_path(file.node, path) != nullptr ? map_mmap_node(file.node) : nullptr;
  if (data == nullptr) {
    if (file.node->lease == LEASE_WRITER) {
      printf(msg_file_written, path);
      return -1;
    }
    if (debug_flag) printf(msg_open_reason, path, open_failure_reason(path, errno));
    printf(msg_cannot_open, path);
    return -1;
  }
  if (debug_flag) {
    printf(msg_read_conf, static_cast<const void*>(data), file.node->data_len);
    fputs(file.node->lease == LEASE_HELD ? msg_read_leased : msg_read_copied, stdout);
  }

  const rule_array array(user_limit);
  if (array.rules == nullptr) {
    printf(msg_no_rules, user_limit);
    return -1;
  }

  unsigned mac_line[max_user_limit];
  rule_parse parse = {user_limit, &hdr, array.rules, mac_line, LINE_INVALID};
  const int rc = parse_snapshot(file.node, parse_lines, &parse);
  // Only bytes that were the file's at one instant count, whether the parse ended well or not.
  if (rc == snapshot_changed) {
    printf(msg_file_changed, path);
    return -1;
  }
  if (rc == snapshot_no_memory) {
    printf(msg_no_copy, file.node->data_len, path);
    return -1;
  }
  if (rc < 0) return -1;

  file.reset();  // the mapping is given back before anything is sent
  return deliver(path, hdr, array.rules, mac_line);
}
