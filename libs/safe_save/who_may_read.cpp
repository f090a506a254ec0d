// 64-bit sizes and inode numbers in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

namespace safe_save {

using namespace detail;

namespace {

// Extended attributes kept: their names and one value at a time live on the stack.
constexpr size_t XATTR_NAMES = 4096;
constexpr size_t XATTR_VALUE = 8192;
constexpr char ACCESS_LIST[] = "system.posix_acl_access";

// The attribute `what` (EPERM, ENOTSUP...) could not be given to a new file: it is copied into.
// (ENOENT: no /proc to read the old file's attributes through.)
bool cannot_keep(int e)
{
	return e == EPERM || e == EACCES || e == ENOTSUP || e == EINVAL || e == E2BIG || e == ENOENT;
}

// Gives the scratch the old file's extended attributes (access lists among them). The old file is
// read through its descriptor's /proc name: the holding descriptor may not allow reading.
int copy_attributes(Save &save)
{
	char proc[64];
	std::snprintf(proc, sizeof(proc), "/proc/self/fd/%d", save._target_fd);
	char names[XATTR_NAMES];
	const ssize_t length = ::listxattr(proc, names, sizeof(names));
	if (length < 0)
		return errno == ENOTSUP ? 0 : (errno == ERANGE ? E2BIG : errno);
	// The scratch took the folder's default access list; the old file's (or none) replaces it.
	bool listed = false;
	for (ssize_t at = 0; at < length; at += ssize_t(std::strlen(names + at)) + 1)
		listed = listed || std::strcmp(names + at, ACCESS_LIST) == 0;
	if (!listed && ::fremovexattr(save._fd, ACCESS_LIST) != 0 && errno != ENODATA && errno != ENOTSUP)
		return errno;
	char value[XATTR_VALUE];
	for (ssize_t at = 0; at < length;) {
		const char *name = names + at;
		at += ssize_t(std::strlen(name)) + 1;
		// Capabilities go with the set-ID bits: new content does not inherit them.
		if (std::strcmp(name, "security.capability") == 0)
			continue;
		const ssize_t size = ::getxattr(proc, name, value, sizeof(value));
		// One removed since the list was read is not carried over; the others still are.
		if (size < 0 && errno == ENODATA)
			continue;
		if (size < 0)
			return errno == ERANGE ? E2BIG : errno;
		// One the new file already carries alike (a security label) needs no right to set.
		char current[XATTR_VALUE];
		const ssize_t has = ::fgetxattr(save._fd, name, current, sizeof(current));
		if (has == size && std::memcmp(current, value, size_t(size)) == 0)
			continue;
		if (::fsetxattr(save._fd, name, value, size_t(size), 0) != 0)
			return errno;
	}
	return 0;
}

// Owner, group, attributes and mode of the old file on the scratch; a failure that says they
// cannot be kept is EPERM (the caller then copies into the file).
} // namespace

int detail::keep_who_may_read(Save &save)
{
	struct stat st;
	if (::fstat(save._fd, &st) != 0)
		return errno;
	if ((st.st_uid != save._owner || st.st_gid != save._group) &&
		::fchown(save._fd, save._owner, save._group) != 0)
		return cannot_keep(errno) ? EPERM : errno;
	if (const int e = copy_attributes(save))
		return cannot_keep(e) ? EPERM : e;
	// A file system that holds no modes (FAT) goes on without them, as a plain write does.
	if (::fchmod(save._fd, save._mode & 01777) != 0 && errno != ENOSYS && errno != EPERM && errno != ENOTSUP)
		return errno;
	return 0;
}

} // namespace safe_save
