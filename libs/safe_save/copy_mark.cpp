// 64-bit sizes and inode numbers in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>

#include <cstdio>

namespace safe_save {
namespace detail {

namespace {

// Only the file's owner (or root) may set a user attribute on a file others may not write, so
// another user can neither forge this on a file of the saver's nor move it onto another name.
const char MARK_ATTRIBUTE[] = "user.safe_save.made";

// "<kind> <device> <inode> <tag> <when>": what the file is, the file whose save made it, the tag of
// its name, and when it was made (nanoseconds), all in hexadecimal.
constexpr size_t MARK_TEXT = 96;

int64_t now()
{
	struct timespec t = {};
	::clock_gettime(CLOCK_REALTIME, &t);
	return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

} // namespace

Mark new_mark(Made made, uint64_t device, uint64_t inode)
{
	Mark mark;
	mark.made = made;
	mark.device = device;
	mark.inode = inode;
	mark.when = now();
	return mark;
}

bool tag_of(const char *name, char (&tag)[17])
{
	static const char suffix[] = ".partial";
	const size_t length = std::strlen(name), suffix_length = sizeof(suffix) - 1;
	if (length < 16 + 1 + suffix_length || std::strcmp(name + length - suffix_length, suffix) != 0 ||
		name[length - suffix_length - 17] != '.')
		return false;
	std::memcpy(tag, name + length - suffix_length - 16, 16);
	tag[16] = 0;
	return true;
}

int set_mark(int fd, const char *name, const Mark &mark)
{
	char tag[17], text[MARK_TEXT];
	if (!tag_of(name, tag))
		return EINVAL;
	const int n = std::snprintf(text, sizeof(text), "%c %llx %llx %s %llx", char(mark.made),
		static_cast<unsigned long long>(mark.device), static_cast<unsigned long long>(mark.inode), tag,
		static_cast<unsigned long long>(mark.when));
	if (n <= 0 || size_t(n) >= sizeof(text))
		return EINVAL;
	return ::fsetxattr(fd, MARK_ATTRIBUTE, text, size_t(n), 0) == 0 ? 0 : errno;
}

bool read_mark(int fd, const char *name, uint64_t device, uint64_t inode, Mark &mark)
{
	char tag[17], text[MARK_TEXT], read_tag[17];
	if (!tag_of(name, tag))
		return false;
	const ssize_t n = ::fgetxattr(fd, MARK_ATTRIBUTE, text, sizeof(text) - 1);
	if (n <= 0)
		return false;
	text[n] = 0;
	char made = 0;
	unsigned long long d = 0, i = 0, when = 0;
	int used = 0;
	if (std::sscanf(text, "%c %llx %llx %16[0-9a-f] %llx%n", &made, &d, &i, read_tag, &when, &used) != 5 ||
		used != int(n) || std::strcmp(read_tag, tag) != 0 || d != device || i != inode)
		return false;
	if (made != char(Made::SCRATCH) && made != char(Made::PARTIAL_COPY) && made != char(Made::WHOLE_COPY) &&
		made != char(Made::LATER_COPY) && made != char(Made::TOLD_COPY))
		return false;
	mark.made = Made(made);
	mark.device = d;
	mark.inode = i;
	mark.when = int64_t(when);
	return true;
}

void mark_told(int fd)
{
	char text[MARK_TEXT];
	const ssize_t n = ::fgetxattr(fd, MARK_ATTRIBUTE, text, sizeof(text));
	if (n > 0 && (text[0] == char(Made::WHOLE_COPY) || text[0] == char(Made::LATER_COPY))) {
		text[0] = char(Made::TOLD_COPY);
		::fsetxattr(fd, MARK_ATTRIBUTE, text, size_t(n), XATTR_REPLACE);
	}
	::fchmod(fd, 0400);
}

} // namespace detail
} // namespace safe_save
