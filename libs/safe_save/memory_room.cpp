// 64-bit sizes in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace safe_save {
namespace detail {

namespace {

constexpr int64_t UNBOUNDED = INT64_MAX;

// Reads the small file `path` (of /proc or /sys) into `text`; false where it cannot.
bool read_small(const char *path, char *text, size_t size)
{
	const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	size_t held = 0;
	for (ssize_t n; held + 1 < size && (n = ::read(fd, text + held, size - 1 - held)) != 0;) {
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			break;
		held += size_t(n);
	}
	::close(fd);
	text[held] = 0;
	return held > 0;
}

// The number of kB after `key` in a text of /proc ("MemAvailable:  123 kB"), in bytes; -1 where
// the key is not there.
int64_t kilobytes_after(const char *text, const char *key)
{
	const char *at = std::strstr(text, key);
	return at ? int64_t(std::strtoll(at + std::strlen(key), nullptr, 10)) * 1024 : -1;
}

// What the system can still give without taking it from others: the kernel's estimate, else the
// free memory and buffers.
int64_t available()
{
	char text[4096];
	const int64_t estimate =
		read_small("/proc/meminfo", text, sizeof(text)) ? kilobytes_after(text, "MemAvailable:") : -1;
	if (estimate >= 0)
		return estimate;
	struct sysinfo info;
	if (::sysinfo(&info) != 0)
		return 0;
	return (int64_t(info.freeram) + int64_t(info.bufferram)) * int64_t(info.mem_unit);
}

// What a limit of the process leaves over what it uses: its address space (VmSize) or its data
// (VmData), from /proc/self/status.
int64_t left_under(int resource, const char *used_key)
{
	struct rlimit limit;
	if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
		return UNBOUNDED;
	char text[4096];
	const int64_t used =
		read_small("/proc/self/status", text, sizeof(text)) ? kilobytes_after(text, used_key) : -1;
	if (used < 0)
		return 0;
	const int64_t cap = int64_t(limit.rlim_cur);
	return cap > used ? cap - used : 0;
}

// What the process's control group (version 2) leaves under its memory limit; unbounded where it
// has none or it cannot be read.
int64_t left_in_control_group()
{
	char text[PATH_MAX];
	if (!read_small("/proc/self/cgroup", text, sizeof(text)) || std::strncmp(text, "0::", 3) != 0)
		return UNBOUNDED;
	char *end = std::strchr(text, '\n');
	if (end)
		*end = 0;
	char path[PATH_MAX + 64], value[64];
	std::snprintf(path, sizeof(path), "/sys/fs/cgroup%s/memory.max", text + 3);
	if (!read_small(path, value, sizeof(value)) || std::strncmp(value, "max", 3) == 0)
		return UNBOUNDED;
	const int64_t cap = std::strtoll(value, nullptr, 10);
	std::snprintf(path, sizeof(path), "/sys/fs/cgroup%s/memory.current", text + 3);
	if (!read_small(path, value, sizeof(value)))
		return UNBOUNDED;
	const int64_t used = std::strtoll(value, nullptr, 10);
	return cap > used ? cap - used : 0;
}

} // namespace

int64_t system_memory_room()
{
	// Half of what is available: the rest of the system and the writer itself go on using memory
	// while the content is held.
	const int64_t limits[] = {available() / 2, left_under(RLIMIT_AS, "VmSize:"),
		left_under(RLIMIT_DATA, "VmData:"), left_in_control_group()};
	int64_t room = UNBOUNDED;
	for (const int64_t left : limits)
		room = left < room ? left : room;
	return room;
}

} // namespace detail
} // namespace safe_save
