#include "rulefile/load_conf.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "catalogue/catalogue.h"
#include "cmd_arg.h"
#include "engine/rule_set_text.h"
#include "engine/send_rule.h"
#include "rulefile/line_reader.h"
#include "rulefile/mapped_read.h"
#include "rulefile/mmap_node.h"
#include "rulefile/number.h"

namespace {

constexpr unsigned line_buffer_size = 512;
constexpr unsigned line_cap = line_buffer_size - 1;
constexpr sep_table separators = make_sep_table("= \t\r\n");

// Whether the line holds exactly a key and a value. A full array is reported here, when
// a handler looks at the tokens, not when the line is cut.
bool key_and_value(const line_tokens& t) {
  if (t.count == line_tokens::slots) printf("Token array overflow\n");
  return t.count == 2;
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

// Adds the category id written in value to set; the per-line work of most rule files.
int add_category(cat_bitmap& set, const char* value) {
  int id;
  read_int(value, &id);
  if (id < 0 || id > 255) {
    printf("Category id(%d) out of range!\n", id);
    return -1;
  }
  // A supported id, the usual case, is added here; set_cat_bit reports the others.
  if (cat_bit_is_set(support_cat, static_cast<uint8_t>(id))) {
    cat_bit_add(set, static_cast<uint8_t>(id));
    return 0;
  }
  return set_cat_bit(static_cast<uint8_t>(id), set, 0);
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
      printf("Duplicate mac address at line %u.\n", mac_line[repeated]);
    return -1;
  }
  if (!cmd_arg.check) {
    if (run_ioctl(engine_device, engine_request, &load.req) < 0) return -1;
  } else if (debug_flag) {
    printf("...Checked %s: rule set of %u bytes with %u device rules, not loaded\n", path,
           load.req.rule_set_len, n);
  }
  if (cmd_arg.print) print_rule_set_text(load.buf.data, load.buf.len);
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
  if (!key_and_value(t) || !read_int(t.slot[1], &v) || (v != 0 && v != 1)) return -1;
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
  return key_and_value(t) ? mac_text_to_bin(rule.mac, t.slot[1]) : -1;
}

int parse_catid(cat_bitmap& set, const line_tokens& t) {
  return key_and_value(t) ? add_category(set, t.slot[1]) : -1;
}

int parse_redirect_url(rule_hdr& hdr, const line_tokens& t) {
  if (!key_and_value(t)) return -1;
  const char* value = t.slot[1];
  if (strncmp(value, "http://", 7) != 0 && strncmp(value, "https://", 8) != 0) return -1;
  const size_t len = strlen(value);
  if (len > max_url_len) return -1;
  hdr.url_len = static_cast<uint8_t>(len);
  memset(hdr.redirect_url, 0, sizeof hdr.redirect_url);
  memcpy(hdr.redirect_url, value, len);
  return 0;
}

namespace {

// One rule file's parse: the mapped bytes, and the rule set they fill.
struct rule_parse {
  const char* data;
  unsigned size;
  uint32_t user_limit;
  rule_hdr* hdr;
  mac_rule* rules;
  unsigned* mac_line;  // the line of each device rule's mac line, for a check's report
};

// Reads every line of the mapped bytes into the rule set; returns 0, or -1 after printing
// the first faulty line's message. Owns nothing, so a bus fault may leave it at any point.
int parse_lines(void* arg) {
  const rule_parse& p = *static_cast<const rule_parse*>(arg);
  rule_hdr& hdr = *p.hdr;
  mac_rule* const rules = p.rules;
  const uint32_t user_limit = p.user_limit;
  char line[line_buffer_size] = {};
  // Where category lines go: the kind of the latest classified line that was not one.
  line_kind rule_ctx = LINE_INVALID;
  unsigned line_no = 1;
  // A line longer than the buffer comes in pieces. Its first piece decides whether it is a
  // comment, whose later pieces are then skipped; a piece of any other line is read as a
  // line of its own.
  bool line_start = true;
  bool comment = false;
  for (unsigned pos = 0; pos < p.size;) {
    const unsigned n = read_line(line, line_cap, p.data + pos, p.size - pos);
    pos += n;
    const bool whole = line[n - 1] == '\n';
    const bool first_piece = line_start;
    line_start = whole;
    // A rule file is text: a NUL byte is a zero-filled block, not an end of line.
    if (memchr(line, '\0', n) != nullptr) {
      printf("Invalid config syntax at line %u.\n", line_no);
      return -1;
    }
    if (!first_piece && comment) {
      if (whole) ++line_no;
      continue;
    }
    if (is_blank(line[0])) trim_head(line, line_buffer_size);
    const char first = line[0];
    if (first_piece) comment = first == '#';
    if (first == '#' || first == '\r' || first == '\n' || first == '\0') {
      if (whole) ++line_no;
      continue;
    }

    // The line is cut once; its key decides its kind, and the handler takes its value.
    const line_tokens t = cut_line(line);
    const line_kind kind = classify_line(t);
    if (kind != LINE_CATID) rule_ctx = kind;
    const char* failure = nullptr;
    switch (kind) {
      case LINE_FEATURE:
        break;
      case LINE_GLOBAL:
        if (parse_enable_rule(hdr.global_rule_on, t) < 0) failure = "Invalid config syntax";
        break;
      case LINE_MAC:
        if (hdr.mac_rule_cnt >= user_limit || parse_mac(rules[hdr.mac_rule_cnt], t) < 0) {
          failure = "Invalid config syntax";
        } else {
          p.mac_line[hdr.mac_rule_cnt++] = line_no;
        }
        break;
      case LINE_CATID: {
        cat_bitmap* set = rule_ctx == LINE_MAC      ? &rules[hdr.mac_rule_cnt - 1].cat
                          : rule_ctx == LINE_GLOBAL ? &hdr.global_cat
                                                    : nullptr;
        if (set == nullptr) {
          failure = "Invalid config syntax";
        } else if (parse_catid(*set, t) < 0) {
          failure = "Unsupported category id";
        }
        break;
      }
      case LINE_REDIRECT:
        if (parse_redirect_url(hdr, t) < 0) failure = "Invalid config syntax";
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
  return 0;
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
    printf("Cannot create mmap node\n");
    return -1;
  }
  const char* data = set_mmap_path(file.node, path) != nullptr ? map_mmap_node(file.node) : nullptr;
  if (data == nullptr) {
    if (debug_flag) printf("...Cannot open %s: %s\n", path, open_failure_reason(path, errno));
    printf("Cannot open file %s\n", path);
    return -1;
  }
  if (debug_flag)
    printf("...Read conf at %p with %d bytes\n", static_cast<const void*>(data),
           file.node->data_len);

  const rule_array array(user_limit);
  if (array.rules == nullptr) {
    printf("Cannot allocate rules for %u devices\n", user_limit);
    return -1;
  }

  unsigned mac_line[max_user_limit];
  rule_parse parse = {
      data, static_cast<unsigned>(file.node->data_len), user_limit, &hdr, array.rules, mac_line};
  const int rc = guard_mapped_read(parse_lines, &parse);
  // Only bytes read from an unchanged file count, whether the parse ended well or not.
  if (rc == mapped_read_fault || mmap_node_changed(file.node)) {
    printf("Rule file %s changed while it was read\n", path);
    return -1;
  }
  if (rc < 0) return -1;

  file.reset();  // the mapping is given back before anything is sent
  return deliver(path, hdr, array.rules, mac_line);
}
