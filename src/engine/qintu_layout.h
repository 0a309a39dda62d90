/* SPDX-License-Identifier: GPL-2.0 OR MIT */
/*
 * The engine's request and rule set layout, and the one check of both: plain C, byte
 * offsets, no structures, so that the kernel driver, the stand-in engine, the fuzzer, the
 * decoder and the probe all read it. The tool's own records (engine_req.h, rule_set.h) are
 * pinned to these offsets by static_asserts.
 */
#ifndef QINTU_LAYOUT_H
#define QINTU_LAYOUT_H

#ifdef __KERNEL__
#include <linux/string.h>
#include <linux/types.h>
#else
#include <stdint.h>
#include <string.h>
#endif

#define QINTU_REQUEST 0xC02CBF0EU /* read-write, 44 bytes, type 0xBF, number 0x0E */

/* The 44-byte request block. */
#define QINTU_REQ_SIZE 44U
#define QINTU_REQ_MAGIC 0U /* 4 bytes */
#define QINTU_REQ_CMD 4U
#define QINTU_REQ_SUBCMD 5U
#define QINTU_REQ_RESERVED0 6U	   /* 2 bytes */
#define QINTU_REQ_RULE_SET 8U	   /* 4 bytes: user address of the rule set */
#define QINTU_REQ_RULE_SET_LEN 12U /* 4 bytes */
#define QINTU_REQ_RESERVED1 16U	   /* 28 bytes, to the end */
#define QINTU_MAGIC 0xBFU
#define QINTU_CMD 0x0EU
#define QINTU_SUBCMD 0x0BU

/* The rule set: a header, then mac_rule_cnt device rules in ascending MAC order. */
#define QINTU_CAT_SET_SIZE 16U /* a set of category ids 0 to 127, one bit each */
#define QINTU_HDR_SIZE 212U
#define QINTU_HDR_GLOBAL_RULE_ON 0U
#define QINTU_HDR_MAC_RULE_CNT 1U
#define QINTU_HDR_URL_LEN 2U
#define QINTU_HDR_RESERVED 3U
#define QINTU_HDR_SUPPORT_CAT 4U
#define QINTU_HDR_CAT_SET_A 20U
#define QINTU_HDR_CAT_SET_B 36U
#define QINTU_HDR_CAT_SET_AB 52U
#define QINTU_HDR_GLOBAL_CAT 68U
#define QINTU_HDR_REDIRECT_URL 84U /* QINTU_URL_MAX bytes, to the end of the header */
#define QINTU_URL_MAX 128U
#define QINTU_RULE_SIZE 22U
#define QINTU_RULE_MAC 0U
#define QINTU_RULE_CAT 6U
#define QINTU_MAC_LEN 6U
#define QINTU_RULES_MAX 255U /* mac_rule_cnt is one byte */
#define QINTU_RULE_SET_MAX (QINTU_HDR_SIZE + QINTU_RULE_SIZE * QINTU_RULES_MAX)

static inline uint32_t qintu_u32(const uint8_t *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* The request block's rule set address and length. */
static inline uint32_t qintu_rule_set_addr(const uint8_t *req)
{
	return qintu_u32(req + QINTU_REQ_RULE_SET);
}

static inline uint32_t qintu_rule_set_len(const uint8_t *req)
{
	return qintu_u32(req + QINTU_REQ_RULE_SET_LEN);
}

#ifndef __KERNEL__
/* The rule set the request block points at, in the calling process. */
static inline const uint8_t *qintu_rule_set_in_process(const uint8_t *req)
{
	return (const uint8_t *)(uintptr_t)qintu_rule_set_addr(req);
}
#endif

static inline int qintu_zero(const uint8_t *p, unsigned int n)
{
	unsigned int i;

	for (i = 0; i < n; ++i)
		if (p[i] != 0)
			return 0;
	return 1;
}

/*
 * Why a request block is refused, or NULL when its fields are right. The rule set's length
 * is only bounded here; qintu_check_rule_set matches it with the rule count.
 */
static inline const char *qintu_check_block(const uint8_t *req)
{
	uint32_t len = qintu_rule_set_len(req);

	if (qintu_u32(req + QINTU_REQ_MAGIC) != QINTU_MAGIC)
		return "magic";
	if (req[QINTU_REQ_CMD] != QINTU_CMD)
		return "cmd";
	if (req[QINTU_REQ_SUBCMD] != QINTU_SUBCMD)
		return "subcmd";
	if (!qintu_zero(req + QINTU_REQ_RESERVED0, QINTU_REQ_RULE_SET - QINTU_REQ_RESERVED0) ||
	    !qintu_zero(req + QINTU_REQ_RESERVED1, QINTU_REQ_SIZE - QINTU_REQ_RESERVED1))
		return "reserved bytes";
	if (qintu_rule_set_addr(req) == 0)
		return "no rule set";
	if (len < QINTU_HDR_SIZE || len > QINTU_RULE_SET_MAX)
		return "rule_set_len";
	return NULL;
}

/* Why a rule set of len bytes (bounded by qintu_check_block) is refused, or NULL. */
static inline const char *qintu_check_rule_set(const uint8_t *buf, uint32_t len)
{
	unsigned int n = buf[QINTU_HDR_MAC_RULE_CNT];
	unsigned int i;

	if (len != QINTU_HDR_SIZE + QINTU_RULE_SIZE * n)
		return "rule_set_len";
	if (buf[QINTU_HDR_URL_LEN] > QINTU_URL_MAX)
		return "url_len";
	for (i = 1; i < n; ++i) {
		const uint8_t *prev = buf + QINTU_HDR_SIZE + QINTU_RULE_SIZE * (i - 1);

		if (memcmp(prev, prev + QINTU_RULE_SIZE, QINTU_MAC_LEN) >= 0)
			return "device rules out of order";
	}
	return NULL;
}

#endif
