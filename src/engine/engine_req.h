// SPDX-License-Identifier: MIT
// The ioctl that loads a rule set into the kernel engine: device, request code and the
// 44-byte request block, laid out as on the 32-bit device whatever the build's pointer
// size.
#ifndef ZELK_ENGINE_REQ_H
#define ZELK_ENGINE_REQ_H

#include <stddef.h>
#include <stdint.h>

#include "engine/qintu_layout.h"

constexpr const char* engine_device = "/dev/qintu";

constexpr uint32_t engine_magic = QINTU_MAGIC;  // the request code's type
constexpr uint8_t engine_cmd = QINTU_CMD;       // the request code's number
constexpr uint8_t engine_subcmd = QINTU_SUBCMD;

struct engine_req {
  uint32_t magic;
  uint8_t cmd;
  uint8_t subcmd;
  uint8_t reserved0[2];
  uint32_t rule_set;  // address of the engine buffer, always below 4 GiB
  uint32_t rule_set_len;
  uint8_t reserved1[28];
};
static_assert(offsetof(engine_req, magic) == QINTU_REQ_MAGIC, "engine_req.magic");
static_assert(offsetof(engine_req, cmd) == QINTU_REQ_CMD, "engine_req.cmd");
static_assert(offsetof(engine_req, subcmd) == QINTU_REQ_SUBCMD, "engine_req.subcmd");
static_assert(offsetof(engine_req, reserved0) == QINTU_REQ_RESERVED0, "engine_req.reserved0");
static_assert(offsetof(engine_req, rule_set) == QINTU_REQ_RULE_SET, "engine_req.rule_set");
static_assert(offsetof(engine_req, rule_set_len) == QINTU_REQ_RULE_SET_LEN,
              "engine_req.rule_set_len");
static_assert(offsetof(engine_req, reserved1) == QINTU_REQ_RESERVED1, "engine_req.reserved1");
static_assert(sizeof(engine_req) == QINTU_REQ_SIZE, "engine_req is 44 bytes");

// Linux ioctl encoding: direction in bits 30-31, size in 16-29, type in 8-15, number in
// 0-7.
constexpr uint32_t ioc_read_write = 3;
constexpr uint32_t engine_request =
    ioc_read_write << 30 | uint32_t{sizeof(engine_req)} << 16 | engine_magic << 8 | engine_cmd;
static_assert(engine_request == QINTU_REQUEST, "engine request code");

#endif
