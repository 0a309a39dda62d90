#include "rulefile/load_conf.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalogue/catalogue.h"
#include "cmd_arg.h"
#include "engine/send_rule.h"
#include "rulefile/line_reader.h"
#include "rulefile/mmap_node.h"
#include "rulefile/number.h"

namespace {

constexpr const char* separators = "= \t\r\n";
constexpr unsigned line_buffer_size = 512;
constexpr unsigned line_cap = line_buffer_size - 1;
constexpr int token_slots = 3;

// The key and value of a line that holds exactly two tokens, or false.
bool split_key_value(char* line, char** key, char** value) {
  char* tokens[token_slots];
  if (split_tokens(tokens, token_slots, line, separators) != 2) return false;
  *key = tokens[0];
  *value = tokens[1];
  return true;
}

bool is_separator(char c) {
  return c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Owns the rule array of one rule file.
struct rule_array {
  mac_rule* rules;
  explicit rule_array(uint32_t n) : rules(static_cast<mac_rule*>(calloc(n, sizeof(mac_rule)))) {}
  rule_array(const rule_array&) = delete;
  rule_array& operator=(const rule_array&) = delete;
  ~rule_array() { free(rules); }
};

}  // namespace

line_kind classify_line(const char* line) {
  const char* key = line;
  while (is_separator(*key)) ++key;
  size_t len = 0;
  while (key[len] != '\0' && !is_separator(key[len])) ++len;
  const auto is = [&](const char* word) { return strlen(word) == len && memcmp(key, word, len) == 0; };
  // The feature keys are recognised by a part of their name.
  for (size_t i = 0; i + 10 <= len; ++i) {
    if (memcmp(key + i, "enable_zel", 10) == 0) return LINE_FEATURE;
  }
  if (is("enable_global_rule") || is("enable_default_rule")) return LINE_GLOBAL;
  if (is("mac")) return LINE_MAC;
  if (is("catid")) return LINE_CATID;
  if (is("redirect_url")) return LINE_REDIRECT;
  return LINE_INVALID;
}

int parse_enable_rule(uint8_t& flag, char* line) {
  char* key;
  char* value;
  if (!split_key_value(line, &key, &value)) return -1;
  if (strcmp(key, "enable_global_rule") != 0 && strcmp(key, "enable_default_rule") != 0) return -1;
  int v;
  if (!read_int(value, &v) || (v != 0 && v != 1)) return -1;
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

int parse_mac(mac_rule& rule, char* line) {
  char* key;
  char* value;
  if (!split_key_value(line, &key, &value)) return -1;
  if (strcmp(key, "mac") != 0) return 0;
  return mac_text_to_bin(rule.mac, value);
}

int parse_catid(cat_bitmap& set, char* line) {
  char* key;
  char* value;
  if (!split_key_value(line, &key, &value)) return -1;
  if (strcmp(key, "catid") != 0) return 0;
  int id;
  read_int(value, &id);
  if (id < 0 || id > 255) {
    printf("Category id(%d) out of range!\n", id);
    return -1;
  }
  return set_cat_bit(static_cast<uint8_t>(id), set, 0);
}

int parse_redirect_url(rule_hdr& hdr, char* line) {
  char* key;
  char* value;
  if (!split_key_value(line, &key, &value)) return -1;
  if (strcmp(key, "redirect_url") != 0) return 0;
  if (strncmp(value, "http://", 7) != 0 && strncmp(value, "https://", 8) != 0) return -1;
  const size_t len = strlen(value);
  if (len > max_url_len) return -1;
  hdr.url_len = static_cast<uint8_t>(len);
  memset(hdr.redirect_url, 0, sizeof hdr.redirect_url);
  memcpy(hdr.redirect_url, value, len);
  return 0;
}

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
    printf("Cannot create mmap node\n");
    return -1;
  }
  const char* data = set_mmap_path(file.node, path) != nullptr ? map_mmap_node(file.node) : nullptr;
  if (data == nullptr) {
    printf("Cannot open file %s\n", path);
    return -1;
  }
  const auto size = static_cast<unsigned>(file.node->data_len);
  if (debug_flag) printf("...Read conf at %p with %d bytes\n", static_cast<const void*>(data), file.node->data_len);

  const rule_array array(user_limit);
  if (array.rules == nullptr) {
    printf("Cannot allocate rules for %u devices\n", user_limit);
    return -1;
  }
  mac_rule* const rules = array.rules;

  char line[line_buffer_size] = {};
  // Where category lines go: the kind of the latest classified line that was not one.
  line_kind rule_ctx = LINE_INVALID;
  unsigned line_no = 1;
  // A piece that read_line cut off before its line feed continues the same file line; the
  // rest of a cut comment belongs to the comment.
  bool continued = false;
  bool comment = false;
  for (unsigned pos = 0; pos < size;) {
    const unsigned n = read_line(line, line_cap, data + pos, size - pos);
    pos += n;
    const bool whole = line[n - 1] == '\n';
    const bool skip_rest = continued && comment;
    continued = !whole;
    if (!whole && skip_rest) continue;
    if (skip_rest) {
      ++line_no;
      comment = false;
      continue;
    }
    trim_head(line, line_buffer_size);
    const char first = line[0];
    comment = first == '#';
    if (comment || first == '\r' || first == '\n' || first == '\0') {
      if (whole) ++line_no;
      continue;
    }

    const line_kind kind = classify_line(line);
    if (kind != LINE_CATID) rule_ctx = kind;
    const char* failure = nullptr;
    switch (kind) {
      case LINE_FEATURE:
        break;
      case LINE_GLOBAL:
        if (parse_enable_rule(hdr.global_rule_on, line) < 0) failure = "Invalid config syntax";
        break;
      case LINE_MAC:
        if (hdr.mac_rule_cnt >= user_limit || parse_mac(rules[hdr.mac_rule_cnt], line) < 0) {
          failure = "Invalid config syntax";
        } else {
          ++hdr.mac_rule_cnt;
        }
        break;
      case LINE_CATID:
        if (rule_ctx == LINE_MAC) {
          if (parse_catid(rules[hdr.mac_rule_cnt - 1].cat, line) < 0) failure = "Unsupported category id";
        } else if (rule_ctx == LINE_GLOBAL) {
          if (parse_catid(hdr.global_cat, line) < 0) failure = "Unsupported category id";
        } else {
          failure = "Invalid config syntax";
        }
        break;
      case LINE_REDIRECT:
        if (parse_redirect_url(hdr, line) < 0) failure = "Invalid config syntax";
        break;
      case LINE_INVALID:
        failure = "Invalid config syntax";
        break;
    }
    if (failure != nullptr) {
      printf("%s at line %u.\n", failure, line_no);
      return -1;
    }
    if (whole) ++line_no;
  }

  file.reset();  // the mapping is given back before anything is sent
  return send_rule(hdr, rules, hdr.mac_rule_cnt) >= 0 ? 0 : -1;
}
