// SPDX-License-Identifier: GPL-2.0
/*
 * Sends good and bad requests to /dev/qintu: each good one must be accepted and recorded
 * byte for byte, each bad one refused with its errno and not recorded. Prints one line per
 * request and a summary; exits 1 when any request did not end as expected.
 *
 * On the emulated device the driver answers and keeps its records in debugfs. Run with the
 * stand-in engine preloaded and QINTU_RECORD_DIR set, the same requests go to the stand-in,
 * but for those with bad addresses, which only a kernel can refuse.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "qintu_layout.h"

static const char *records = "/sys/kernel/debug/qintu";
static int driver = 1; /* the kernel driver answers, not the stand-in */
static int fd;
static unsigned int sent, expected, compared;
static unsigned int recorded; /* records the driver holds */

static void put_u32(uint8_t *p, uint32_t v)
{
	for (int k = 0; k < 4; ++k)
		p[k] = (uint8_t)(v >> (8 * k));
}

/* Whether the file holds exactly len bytes equal to data. */
static int file_is(const char *path, const uint8_t *data, size_t len)
{
	static uint8_t got[QINTU_RULE_SET_MAX + 1];
	FILE *f = fopen(path, "rb");
	size_t n;

	if (!f)
		return 0;
	n = fread(got, 1, sizeof(got), f);
	fclose(f);
	return n == len && memcmp(got, data, len) == 0;
}

static int exists(unsigned int n)
{
	char path[4096];

	snprintf(path, sizeof(path), "%s/ruleset.%u.bin", records, n);
	return access(path, F_OK) == 0;
}

/*
 * Sends request code and block; want is the errno expected, 0 for an accepted request,
 * which must then be the driver's next record, block and rule set alike.
 */
static void send(const char *what, unsigned long code, const void *block, const uint8_t *set,
		 uint32_t set_len, int want)
{
	char path[4096];
	int rc, err, ok;

	if (want == EFAULT && !driver)
		return;
	errno = 0;
	rc = ioctl(fd, code, block);
	err = rc < 0 ? errno : 0;
	ok = want == 0 ? rc == 0 : rc == -1 && err == want;
	if (exists(recorded + 1)) {
		++recorded;
		if (want != 0) {
			printf("     %s: recorded though refused\n", what);
			ok = 0;
		} else if (ok) {
			snprintf(path, sizeof(path), "%s/request.%u.bin", records, recorded);
			ok = file_is(path, block, QINTU_REQ_SIZE);
			snprintf(path, sizeof(path), "%s/ruleset.%u.bin", records, recorded);
			ok = ok && file_is(path, set, set_len);
			compared += ok;
			if (!ok)
				printf("     %s: not recorded as sent\n", what);
		}
	} else if (ok && want == 0) {
		printf("     %s: not recorded\n", what);
		ok = 0;
	}
	++sent;
	expected += ok;
	printf("%s %s: rc %d, %s (want %s)\n", ok ? "ok  " : "FAIL", what, rc,
	       err ? strerror(err) : "no error", want ? strerror(want) : "accepted");
}

/* Room for the largest rule set, followed by a page that is not mapped. */
static uint8_t *buf;
static size_t page;

static uint32_t addr(const void *p)
{
	return (uint32_t)(uintptr_t)p;
}

/* A rule set of n device rules in ascending order, with a url of url_len bytes. */
static uint32_t fill(uint8_t *set, unsigned int n, unsigned int url_len)
{
	uint32_t len = QINTU_HDR_SIZE + QINTU_RULE_SIZE * n;

	memset(set, 0, len);
	set[0] = 1;
	set[QINTU_HDR_MAC_RULE_CNT] = (uint8_t)n;
	set[QINTU_HDR_URL_LEN] = (uint8_t)url_len;
	memset(set + 84, 'u', url_len);
	for (unsigned int i = 0; i < n; ++i) {
		uint8_t *rule = set + QINTU_HDR_SIZE + QINTU_RULE_SIZE * i;

		rule[4] = (uint8_t)(i >> 8);
		rule[5] = (uint8_t)i;
		rule[QINTU_MAC_LEN + i % 16] = 1;
	}
	return len;
}

static void block_for(uint8_t *req, const uint8_t *set, uint32_t len)
{
	memset(req, 0, QINTU_REQ_SIZE);
	put_u32(req + QINTU_REQ_MAGIC, QINTU_MAGIC);
	req[QINTU_REQ_CMD] = QINTU_CMD;
	req[QINTU_REQ_SUBCMD] = QINTU_SUBCMD;
	put_u32(req + QINTU_REQ_RULE_SET, addr(set));
	put_u32(req + QINTU_REQ_RULE_SET_LEN, len);
}

int main(void)
{
	/* One change to a good request of two rules, and the errno it must bring. */
	static const struct {
		const char *what;
		int in_block; /* the change is to the block, else to the rule set */
		unsigned int at, width;
		uint32_t value;
		int want;
	} changes[] = {
		{ "magic", 1, QINTU_REQ_MAGIC, 1, 0xBE, EINVAL },
		{ "magic high byte", 1, QINTU_REQ_MAGIC + 3, 1, 1, EINVAL },
		{ "cmd", 1, QINTU_REQ_CMD, 1, 0x0F, EINVAL },
		{ "subcmd", 1, QINTU_REQ_SUBCMD, 1, 0x0A, EINVAL },
		{ "reserved byte 6", 1, 6, 1, 1, EINVAL },
		{ "reserved byte 7", 1, 7, 1, 0x80, EINVAL },
		{ "reserved byte 16", 1, 16, 1, 1, EINVAL },
		{ "reserved byte 43", 1, 43, 1, 1, EINVAL },
		{ "rule set address 0", 1, QINTU_REQ_RULE_SET, 4, 0, EINVAL },
		{ "rule set address in the kernel", 1, QINTU_REQ_RULE_SET, 4, 0xC0000000U, EFAULT },
		{ "rule_set_len one more", 1, QINTU_REQ_RULE_SET_LEN, 4, 212 + 2 * 22 + 1, EINVAL },
		{ "rule_set_len one rule less", 1, QINTU_REQ_RULE_SET_LEN, 4, 212 + 22, EINVAL },
		{ "rule_set_len below the header", 1, QINTU_REQ_RULE_SET_LEN, 4, 211, EINVAL },
		{ "rule_set_len 0", 1, QINTU_REQ_RULE_SET_LEN, 4, 0, EINVAL },
		{ "rule_set_len beyond 255 rules", 1, QINTU_REQ_RULE_SET_LEN, 4,
		  QINTU_RULE_SET_MAX + 22, EINVAL },
		{ "rule_set_len 2^32-1", 1, QINTU_REQ_RULE_SET_LEN, 4, 0xFFFFFFFFU, EINVAL },
		{ "mac_rule_cnt one more", 0, QINTU_HDR_MAC_RULE_CNT, 1, 3, EINVAL },
		{ "url_len 129", 0, QINTU_HDR_URL_LEN, 1, 129, EINVAL },
		{ "url_len 255", 0, QINTU_HDR_URL_LEN, 1, 255, EINVAL },
		{ "second mac equal to the first", 0, QINTU_HDR_SIZE + QINTU_RULE_SIZE + 5, 1, 0,
		  EINVAL },
		{ "second mac below the first", 0, QINTU_HDR_SIZE + 5, 1, 2, EINVAL },
	};
	uint8_t req[QINTU_REQ_SIZE];
	uint8_t *set, *edge;
	uint32_t len;

	fd = open("/dev/qintu", O_RDWR | O_CLOEXEC);
	if (fd < 0) {
		perror("/dev/qintu");
		return 1;
	}
	/* Start from no records. */
	if (getenv("QINTU_RECORD_DIR")) {
		records = getenv("QINTU_RECORD_DIR");
		driver = 0;
	} else {
		int clear = open("/sys/kernel/debug/qintu/clear", O_WRONLY | O_CLOEXEC);

		if (clear < 0 || write(clear, "1", 1) != 1) {
			perror("/sys/kernel/debug/qintu/clear");
			return 1;
		}
		close(clear);
	}
	page = (size_t)sysconf(_SC_PAGESIZE);
	size_t room = (QINTU_RULE_SET_MAX + page - 1) / page * page;

	int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_32BIT
	flags |= MAP_32BIT; /* the block holds a 32-bit address */
#endif
	buf = mmap(NULL, room + page, PROT_READ | PROT_WRITE, flags, -1, 0);
	if (buf == MAP_FAILED || munmap(buf + room, page) != 0) {
		perror("mmap");
		return 1;
	}
	edge = buf + room;

	/* Accepted: no device rules, two, the most a count can give; url_len at its limit. */
	static const unsigned int counts[] = { 0, 2, 255 };

	for (unsigned int i = 0; i < sizeof(counts) / sizeof(counts[0]); ++i) {
		char what[64];

		len = fill(buf, counts[i], QINTU_URL_MAX);
		block_for(req, buf, len);
		snprintf(what, sizeof(what), "%u device rules, url_len 128", counts[i]);
		send(what, QINTU_REQUEST, req, buf, len, 0);
	}
	/* Ending where the mapping ends is fine. */
	set = edge - (QINTU_HDR_SIZE + 2 * QINTU_RULE_SIZE);
	len = fill(set, 2, 0);
	block_for(req, set, len);
	send("rule set ending at an unmapped page", QINTU_REQUEST, req, set, len, 0);

	for (unsigned int i = 0; i < sizeof(changes) / sizeof(changes[0]); ++i) {
		uint8_t *at;

		len = fill(buf, 2, 16);
		block_for(req, buf, len);
		at = (changes[i].in_block ? req : buf) + changes[i].at;
		if (changes[i].width == 4)
			put_u32(at, changes[i].value);
		else
			*at = (uint8_t)changes[i].value;
		send(changes[i].what, QINTU_REQUEST, req, buf, len, changes[i].want);
	}

	len = fill(buf, 2, 16);
	block_for(req, buf, len);
	send("request number 0x0F", QINTU_REQUEST + 1, req, buf, len, EINVAL);
	send("request direction write only", (QINTU_REQUEST & 0x3FFFFFFFU) | 0x40000000U, req, buf,
	     len, EINVAL);
	send("request size 43", QINTU_REQUEST - 0x10000U, req, buf, len, EINVAL);
	send("no request block", QINTU_REQUEST, NULL, buf, len, EINVAL);
	send("request block not mapped", QINTU_REQUEST, edge, buf, len, EFAULT);
	send("request block across the unmapped page", QINTU_REQUEST, edge - QINTU_REQ_SIZE / 2,
	     buf, len, EFAULT);
	/* A rule set whose last rule runs into the unmapped page. */
	set = edge - (len - 1);
	memmove(set, buf, len - 1);
	block_for(req, set, len);
	send("rule set across the unmapped page", QINTU_REQUEST, req, set, len, EFAULT);
	block_for(req, edge, len);
	send("rule set not mapped", QINTU_REQUEST, req, edge, len, EFAULT);

	close(fd);
	printf("probe: %u requests, %u as expected, %u rule sets compared\n", sent, expected,
	       compared);
	const char *tally = getenv("ZELK_TEST_TALLY");
	FILE *f = tally ? fopen(tally, "a") : NULL;

	if (f) {
		fprintf(f, "%u\n", compared);
		fclose(f);
	}
	return expected == sent ? 0 : 1;
}
