/*
 * FreeBSD's receiver nodes take one reader at a time (usb_dev.c
 * usb_fifo_open for uhid(4), hidraw.c hidraw_open): while one open file has
 * a node open for reading, another open for reading gets EBUSY. The FIFOs
 * that stand in for the nodes in tests/freebsd/rc-check let any number in;
 * preloaded (LD_PRELOAD) into the programs of a case, this makes a
 * read-only open of /dev/uhidN or /dev/hidrawN behave as FreeBSD's does.
 * The case's own writers, which play the receiver and open the FIFOs for
 * reading and writing, pass by, as the writing side of a uhid node is a
 * fifo of its own.
 *
 * The claim is an flock(2) on /run/kelvo-one-reader.NODE, taken by each
 * reader's open and held, close-on-exec, beside the node's descriptor, and
 * closed with it: it goes when every process that shares the open node has
 * closed it or ended, as the node's reader does on FreeBSD (daemon(3)'s
 * child shares the parent's; a command's child that closes its copy of the
 * node lets go of its copy of the claim).
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

/* The claim beside each node's descriptor, plus one; 0 where none. */
static int claims[4096];

static int is_node(const char *path)
{
	const char *name;

	if (strncmp(path, "/dev/", 5) != 0)
		return 0;
	name = path + 5;
	if (strncmp(name, "uhid", 4) == 0)
		name += 4;
	else if (strncmp(name, "hidraw", 6) == 0)
		name += 6;
	else
		return 0;
	if (*name == '\0')
		return 0;
	for (; *name != '\0'; name++)
		if (*name < '0' || *name > '9')
			return 0;
	return 1;
}

/* The node's reader claim, or -1 with errno EBUSY where another holds it. */
static int claim(const char *path)
{
	char name[64];
	int fd;

	snprintf(name, sizeof(name), "/run/kelvo-one-reader.%s", path + 5);
	fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
	if (fd < 0)
		return -1;
	if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
		close(fd);
		errno = EBUSY;
		return -1;
	}
	return fd;
}

static int open_node(int (*real)(const char *, int, ...), const char *path,
    int flags, mode_t mode)
{
	int claimed, fd;

	if ((flags & O_ACCMODE) != O_RDONLY || !is_node(path))
		return real(path, flags, mode);
	claimed = claim(path);
	if (claimed < 0)
		return -1;
	fd = real(path, flags, mode);
	if (fd < 0 || fd >= (int)(sizeof(claims) / sizeof(claims[0]))) {
		int error = errno;

		close(claimed);
		errno = error;
		return fd;
	}
	claims[fd] = claimed + 1;
	return fd;
}

static mode_t mode_of(int flags, va_list arguments)
{
	return (flags & (O_CREAT | O_TMPFILE)) != 0 ?
	    (mode_t)va_arg(arguments, int) : 0;
}

int open(const char *path, int flags, ...)
{
	static int (*real)(const char *, int, ...);
	va_list arguments;
	mode_t mode;

	if (real == NULL)
		real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
	va_start(arguments, flags);
	mode = mode_of(flags, arguments);
	va_end(arguments);
	return open_node(real, path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
	static int (*real)(const char *, int, ...);
	va_list arguments;
	mode_t mode;

	if (real == NULL)
		real = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open64");
	va_start(arguments, flags);
	mode = mode_of(flags, arguments);
	va_end(arguments);
	return open_node(real, path, flags, mode);
}

int close(int fd)
{
	static int (*real)(int);

	if (real == NULL)
		real = (int (*)(int))dlsym(RTLD_NEXT, "close");
	if (fd >= 0 && fd < (int)(sizeof(claims) / sizeof(claims[0])) &&
	    claims[fd] != 0) {
		real(claims[fd] - 1);
		claims[fd] = 0;
	}
	return real(fd);
}
