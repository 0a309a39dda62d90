// SPDX-License-Identifier: MIT
// Engine buffers written out independently of the tool's own structures, so that tests
// compare what arrived with the layout as documented, byte for byte. It stays apart from
// src/engine/qintu_layout.h on purpose, offsets typed again: a fault in the shared layout
// would otherwise pass in the tool and in the tests alike.
#ifndef ZELK_EXPECTED_RULE_SET_H
#define ZELK_EXPECTED_RULE_SET_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

struct expected_device {
  std::string mac;  // 12 hex digits
  std::vector<int> cats;
};

struct expected_rule_set {
  bool global_on = false;
  std::vector<int> global_cats;
  std::string url;
  std::vector<expected_device> devices;  // in the order the engine gets them
};

inline void put_cats(std::string& buf, size_t at, const std::vector<int>& ids) {
  for (int id : ids) buf[at + id / 8] = static_cast<char>(buf[at + id / 8] | 1 << (id % 8));
}

// The catalogue as the engine must receive it.
inline const std::vector<int>& catalogue_a() {
  static const std::vector<int> ids = {91};
  return ids;
}
inline const std::vector<int>& catalogue_b() {
  static const std::vector<int> ids = {39, 73, 74, 75, 76, 77, 78, 79,
                                       80, 81, 82, 83, 84, 85, 86, 92};
  return ids;
}
inline const std::vector<int>& catalogue_all() {
  static const std::vector<int> ids = {91, 39, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83,
                                       84, 85, 86, 92, 1,  2,  3,  4,  5,  6,  8,  9,  10,
                                       11, 14, 15, 16, 23, 24, 25, 26, 40, 41, 42, 43, 50,
                                       51, 52, 53, 56, 57, 69, 70, 71, 72, 88, 89};
  return ids;
}

inline std::string bytes_of(const expected_rule_set& e) {
  std::string buf(212 + 22 * e.devices.size(), '\0');
  buf[0] = e.global_on ? 1 : 0;
  buf[1] = static_cast<char>(e.devices.size());
  buf[2] = static_cast<char>(e.url.size());
  put_cats(buf, 4, catalogue_all());
  put_cats(buf, 20, catalogue_a());
  put_cats(buf, 36, catalogue_b());
  put_cats(buf, 52, catalogue_a());
  put_cats(buf, 52, catalogue_b());
  put_cats(buf, 68, e.global_cats);
  buf.replace(84, e.url.size(), e.url);
  for (size_t i = 0; i < e.devices.size(); ++i) {
    const size_t at = 212 + 22 * i;
    for (size_t k = 0; k < 6; ++k) {
      buf[at + k] = static_cast<char>(std::stoi(e.devices[i].mac.substr(2 * k, 2), nullptr, 16));
    }
    put_cats(buf, at + 6, e.devices[i].cats);
  }
  return buf;
}

#endif
