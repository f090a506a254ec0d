// 64-bit sizes in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <fcntl.h>
#include <unistd.h>

namespace safe_save {
namespace detail {

namespace {

// The next field of a line whose fields are split by single spaces (the kernel escapes any in a
// value), cut off with a null; null where the line ends first.
char *next_field(char *&at)
{
	if (!at || !*at)
		return nullptr;
	char *field = at;
	char *space = std::strchr(at, ' ');
	if (space) {
		*space = 0;
		at = space + 1;
	} else
		at = field + std::strlen(field);
	return field;
}

} // namespace

void unescape_octal(char *text)
{
	char *to = text;
	for (const char *from = text; *from;) {
		const bool octal = from[0] == '\\' && from[1] >= '0' && from[1] <= '3' && from[2] >= '0' &&
			from[2] <= '7' && from[3] >= '0' && from[3] <= '7';
		if (octal) {
			*to++ = char(((from[1] - '0') << 6) | ((from[2] - '0') << 3) | (from[3] - '0'));
			from += 4;
		} else
			*to++ = *from++;
	}
	*to = 0;
}

bool split_mount_line(char *line, MountLine &mount)
{
	mount = MountLine();
	char *at = line;
	const char *id = next_field(at), *parent = next_field(at);
	mount.device = next_field(at);
	mount.root = next_field(at);
	mount.point = next_field(at);
	const char *options = next_field(at);
	if (!id || !parent || !mount.device || !options)
		return false;
	// Optional fields (shared:N, master:N, ...) as many as there are, ended by a lone "-".
	for (const char *field; (field = next_field(at)) != nullptr;)
		if (std::strcmp(field, "-") == 0) {
			mount.type = next_field(at);
			mount.source = next_field(at);
			mount.super_options = next_field(at);
			break;
		}
	if (!mount.type || !mount.source || !mount.super_options)
		return false;
	unescape_octal(mount.root);
	unescape_octal(mount.point);
	return true;
}

const char *option_value(const char *options, const char *name)
{
	const size_t n = std::strlen(name);
	for (const char *at = options; at && *at;) {
		const char *end = std::strchr(at, ',');
		if (std::strncmp(at, name, n) == 0 && at[n] == '=')
			return at + n + 1;
		at = end ? end + 1 : nullptr;
	}
	return nullptr;
}

bool has_option(const char *options, const char *name)
{
	const size_t n = std::strlen(name);
	for (const char *at = options; at && *at;) {
		const char *end = std::strchr(at, ',');
		if (std::strncmp(at, name, n) == 0 && (at[n] == ',' || at[n] == 0))
			return true;
		at = end ? end + 1 : nullptr;
	}
	return false;
}

bool each_mount(bool (*take)(const MountLine &mount, void *context), void *context)
{
	const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	char text[8192];
	size_t held = 0;
	bool skipping = false, done = false, read_whole = false;
	while (!done) {
		const ssize_t n = ::read(fd, text + held, sizeof(text) - 1 - held);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			read_whole = n == 0;
			break;
		}
		held += size_t(n);
		text[held] = 0;
		char *line = text;
		for (char *end; !done && (end = std::strchr(line, '\n')) != nullptr; line = end + 1) {
			*end = 0;
			MountLine mount;
			if (!skipping && split_mount_line(line, mount))
				done = take(mount, context);
			skipping = false;
		}
		held -= size_t(line - text);
		std::memmove(text, line, held);
		// A line longer than the buffer is passed over: what it is cannot be told, so no
		// answer rests on it.
		if (held == sizeof(text) - 1) {
			held = 0;
			skipping = true;
		}
	}
	::close(fd);
	return done || read_whole;
}

} // namespace detail
} // namespace safe_save
