// SPDX-License-Identifier: GPL-2.0
/*
 * /dev/qintu for the emulated device: takes the engine's one request, checks the request
 * block and the rule set it points to, and keeps every accepted pair in debugfs, where the
 * host reads them back:
 *   /sys/kernel/debug/qintu/request.N.bin  the 44-byte block, N counting from 1
 *   /sys/kernel/debug/qintu/ruleset.N.bin  the rule set
 *   /sys/kernel/debug/qintu/log            one line per open, ioctl and close
 *   /sys/kernel/debug/qintu/device.out     what programs wrote to the device itself
 *   /sys/kernel/debug/qintu/clear          writing anything drops records and log
 * Faults come from the module parameters ioctl_errno (the ioctl fails with that errno) and
 * ioctl_result (what an accepted ioctl returns); ioctl_delay_ms makes the next accepted ioctl
 * wait that long before it keeps its records, as a slow engine would (once: the parameter
 * goes back to 0 when that ioctl takes it).
 */
#include <linux/debugfs.h>
#include <linux/delay.h>
#include <linux/fdtable.h>
#include <linux/fs.h>
#include <linux/list.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/slab.h>
#include <linux/uaccess.h>

#include "qintu_layout.h"

static int ioctl_errno;
module_param(ioctl_errno, int, 0644);
MODULE_PARM_DESC(ioctl_errno, "when not 0, every ioctl fails with this errno");

static int ioctl_result;
module_param(ioctl_result, int, 0644);
MODULE_PARM_DESC(ioctl_result, "what an accepted ioctl returns");

static int ioctl_delay_ms;
module_param(ioctl_delay_ms, int, 0644);
MODULE_PARM_DESC(ioctl_delay_ms, "the next accepted ioctl waits this long before it records");

#define MAX_RECORDS 4096U
#define LOG_SIZE 65536U
#define WRITTEN_SIZE 4096U

struct record {
	struct list_head node;
	struct dentry *req_file;
	struct dentry *set_file;
	struct debugfs_blob_wrapper req_blob;
	struct debugfs_blob_wrapper set_blob;
	u8 req[QINTU_REQ_SIZE];
	u8 set[]; /* rule set, set_blob.size bytes */
};

static DEFINE_MUTEX(lock); /* records, record_count, log, written */
static LIST_HEAD(records);
static unsigned int record_count;
static struct dentry *dir;
static char *log_text;
static size_t log_len;
static struct debugfs_blob_wrapper log_blob;
static char *written;
static struct debugfs_blob_wrapper written_blob;

static __printf(1, 2) void log_line(const char *fmt, ...)
{
	va_list ap;

	mutex_lock(&lock);
	va_start(ap, fmt);
	if (log_len < LOG_SIZE)
		log_len += vscnprintf(log_text + log_len, LOG_SIZE - log_len, fmt, ap);
	va_end(ap);
	log_blob.size = log_len;
	mutex_unlock(&lock);
}

static void drop_records(void)
{
	struct record *r, *next;

	list_for_each_entry_safe (r, next, &records, node) {
		debugfs_remove(r->req_file);
		debugfs_remove(r->set_file);
		list_del(&r->node);
		kfree(r);
	}
	record_count = 0;
}

/* Keeps an accepted request and its rule set of len bytes. */
static void keep(const u8 *req, const u8 *set, u32 len)
{
	struct record *r = kmalloc(struct_size(r, set, len), GFP_KERNEL);
	char name[32];

	if (!r)
		return;
	memcpy(r->req, req, QINTU_REQ_SIZE);
	memcpy(r->set, set, len);
	r->req_blob.data = r->req;
	r->req_blob.size = QINTU_REQ_SIZE;
	r->set_blob.data = r->set;
	r->set_blob.size = len;
	mutex_lock(&lock);
	if (record_count == MAX_RECORDS) {
		mutex_unlock(&lock);
		kfree(r);
		return;
	}
	++record_count;
	snprintf(name, sizeof(name), "request.%u.bin", record_count);
	r->req_file = debugfs_create_blob(name, 0444, dir, &r->req_blob);
	snprintf(name, sizeof(name), "ruleset.%u.bin", record_count);
	r->set_file = debugfs_create_blob(name, 0444, dir, &r->set_blob);
	list_add_tail(&r->node, &records);
	mutex_unlock(&lock);
}

static long load(const void __user *arg)
{
	u8 req[QINTU_REQ_SIZE];
	const char *why;
	u8 *set;
	u32 len;
	long rc;
	int delay;

	if (!arg) {
		log_line("ioctl refused: no request block\n");
		return -EINVAL;
	}
	if (copy_from_user(req, arg, sizeof(req)))
		return -EFAULT;
	why = qintu_check_block(req);
	if (why) {
		log_line("ioctl refused: %s\n", why);
		return -EINVAL;
	}
	len = qintu_rule_set_len(req);
	set = kmalloc(len, GFP_KERNEL);
	if (!set)
		return -ENOMEM;
	if (copy_from_user(set, (const void __user *)(uintptr_t)qintu_rule_set_addr(req), len)) {
		log_line("ioctl refused: rule set not readable\n");
		rc = -EFAULT;
		goto out;
	}
	why = qintu_check_rule_set(set, len);
	if (why) {
		log_line("ioctl refused: %s\n", why);
		rc = -EINVAL;
		goto out;
	}
	delay = xchg(&ioctl_delay_ms, 0);
	if (delay > 0) {
		log_line("ioctl delayed %d ms\n", delay);
		msleep(delay);
	}
	keep(req, set, len);
	log_line("ioctl accepted len=%u rules=%u\n", len, set[QINTU_HDR_MAC_RULE_CNT]);
	rc = ioctl_result;
out:
	kfree(set);
	return rc;
}

static long qintu_ioctl(struct file *file, unsigned int request, unsigned long arg)
{
	int fail = READ_ONCE(ioctl_errno);

	if (fail) {
		log_line("ioctl failed errno=%d\n", fail);
		return -(long)abs(fail);
	}
	if (request != QINTU_REQUEST) {
		log_line("ioctl refused: request code\n");
		return -EINVAL;
	}
	return load((const void __user *)arg);
}

/*
 * The descriptor number open will return: the kernel takes it before it calls the driver
 * and installs the file after, so it is the one in use that has no file yet. -1 when there
 * is none to be seen (a thread of the same process opening at the same time could make it
 * ambiguous; the programs here have one thread).
 */
static int opening_fd(void)
{
	struct fdtable *fdt;
	unsigned int fd;
	int found = -1;

	rcu_read_lock();
	fdt = files_fdtable(current->files);
	for (fd = 0; fd < fdt->max_fds; ++fd) {
		if (test_bit(fd, fdt->open_fds) && !rcu_access_pointer(fdt->fd[fd])) {
			found = fd;
			break;
		}
	}
	rcu_read_unlock();
	return found;
}

static int qintu_open(struct inode *inode, struct file *file)
{
	log_line("open /dev/qintu flags=0x%x -> %d\n", file->f_flags, opening_fd());
	return 0;
}

/* Bytes written to the device are no request: they are kept to show that none were. */
static ssize_t qintu_write(struct file *file, const char __user *buf, size_t len, loff_t *pos)
{
	size_t n;

	mutex_lock(&lock);
	n = min_t(size_t, len, WRITTEN_SIZE - written_blob.size);
	if (copy_from_user(written + written_blob.size, buf, n)) {
		mutex_unlock(&lock);
		return -EFAULT;
	}
	written_blob.size += n;
	mutex_unlock(&lock);
	log_line("write %zu bytes\n", len);
	return len;
}

/* A descriptor the program left open is closed by its exit, which the log tells apart. */
static int qintu_release(struct inode *inode, struct file *file)
{
	log_line("close /dev/qintu%s\n", current->flags & PF_EXITING ? " at exit" : "");
	return 0;
}

static const struct file_operations qintu_fops = {
	.owner = THIS_MODULE,
	.open = qintu_open,
	.release = qintu_release,
	.unlocked_ioctl = qintu_ioctl,
	.write = qintu_write,
	.llseek = noop_llseek,
};

static struct miscdevice qintu_dev = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = "qintu",
	.fops = &qintu_fops,
	.mode = 0600,
};

static ssize_t clear_write(struct file *file, const char __user *buf, size_t len, loff_t *pos)
{
	mutex_lock(&lock);
	drop_records();
	log_len = 0;
	log_blob.size = 0;
	written_blob.size = 0;
	mutex_unlock(&lock);
	return len;
}

static const struct file_operations clear_fops = {
	.owner = THIS_MODULE,
	.write = clear_write,
	.llseek = noop_llseek,
};

static int __init qintu_init(void)
{
	int rc;

	log_text = kzalloc(LOG_SIZE, GFP_KERNEL);
	written = kzalloc(WRITTEN_SIZE, GFP_KERNEL);
	if (!log_text || !written) {
		kfree(log_text);
		kfree(written);
		return -ENOMEM;
	}
	log_blob.data = log_text;
	written_blob.data = written;
	dir = debugfs_create_dir("qintu", NULL);
	debugfs_create_blob("log", 0444, dir, &log_blob);
	debugfs_create_blob("device.out", 0444, dir, &written_blob);
	debugfs_create_file("clear", 0200, dir, NULL, &clear_fops);
	rc = misc_register(&qintu_dev);
	if (rc) {
		debugfs_remove(dir);
		kfree(log_text);
		kfree(written);
	}
	return rc;
}

static void __exit qintu_exit(void)
{
	misc_deregister(&qintu_dev);
	mutex_lock(&lock);
	drop_records();
	mutex_unlock(&lock);
	debugfs_remove(dir);
	kfree(log_text);
	kfree(written);
}

module_init(qintu_init);
module_exit(qintu_exit);
MODULE_DESCRIPTION("Engine device for the emulated board: checks and records rule sets");
MODULE_LICENSE("GPL");
