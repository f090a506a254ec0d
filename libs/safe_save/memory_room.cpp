// 64-bit sizes in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include <fcntl.h>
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

// Where the process's memory controller is: its control group's folder, below the mount point
// of the hierarchy that has it (version 1: a "cgroup" mount with the memory option; version 2:
// "cgroup2"), and the names of its limit and usage files.
struct ControlGroup
{
	bool version_1 = false;
	// The group's path in its hierarchy, as /proc/self/cgroup gives it.
	char path[PATH_MAX] = {};
	// The group's folder once the hierarchy's mount is found ("" else), and the length of the
	// mount point's part of it: no folder above the mount point is looked at.
	char folder[2 * PATH_MAX] = {};
	size_t top = 0;
};

const char *limit_file(const ControlGroup &group)
{
	return group.version_1 ? "memory.limit_in_bytes" : "memory.max";
}

const char *usage_file(const ControlGroup &group)
{
	return group.version_1 ? "memory.usage_in_bytes" : "memory.current";
}

// Takes the mount of the hierarchy `context` (a ControlGroup) is in, where it shows the group.
bool take_hierarchy(const MountLine &mount, void *context)
{
	ControlGroup &group = *static_cast<ControlGroup *>(context);
	const bool fits = group.version_1
		? std::strcmp(mount.type, "cgroup") == 0 && has_option(mount.super_options, "memory")
		: std::strcmp(mount.type, "cgroup2") == 0;
	// The mount shows the hierarchy from its root folder on: the group must lie below it.
	const size_t root = std::strcmp(mount.root, "/") == 0 ? 0 : std::strlen(mount.root);
	if (!fits || std::strncmp(group.path, mount.root, root) != 0 ||
		(group.path[root] != '/' && group.path[root] != 0))
		return false;
	const int n = std::snprintf(group.folder, sizeof(group.folder), "%s%s", mount.point, group.path + root);
	group.top = std::strlen(mount.point);
	if (n < 0 || size_t(n) >= sizeof(group.folder))
		group.folder[0] = 0;
	return group.folder[0] != 0;
}

// The group of the line `line` of /proc/self/cgroup ("ID:CONTROLLERS:PATH") where it holds the
// memory controller (version 1) or is the unified hierarchy (version 2, `version_1` false).
bool group_of_line(char *line, bool version_1, ControlGroup &group)
{
	char *first = std::strchr(line, ':');
	char *second = first ? std::strchr(first + 1, ':') : nullptr;
	if (!second)
		return false;
	*first = *second = 0;
	const char *controllers = first + 1, *path = second + 1;
	const bool fits =
		version_1 ? has_option(controllers, "memory") : std::strcmp(line, "0") == 0 && *controllers == 0;
	if (!fits || std::strlen(path) >= sizeof(group.path))
		return false;
	group.version_1 = version_1;
	std::snprintf(group.path, sizeof(group.path), "%s", path);
	return true;
}

// The process's group of the memory controller, by version; false where it has none.
bool find_group(bool version_1, ControlGroup &group)
{
	char text[16384];
	if (!read_small("/proc/self/cgroup", text, sizeof(text)))
		return false;
	bool found = false;
	for (char *line = text, *end; !found && line && *line; line = end ? end + 1 : nullptr) {
		end = std::strchr(line, '\n');
		if (end)
			*end = 0;
		found = group_of_line(line, version_1, group);
	}
	return found && each_mount(take_hierarchy, &group) && group.folder[0] != 0;
}

// The value of a control group's file: a number, or "max" (version 2) for none.
int64_t value_of(const char *folder, const char *file)
{
	char path[2 * PATH_MAX + 64], value[64];
	std::snprintf(path, sizeof(path), "%s/%s", folder, file);
	if (!read_small(path, value, sizeof(value)) || std::strncmp(value, "max", 3) == 0)
		return UNBOUNDED;
	char *end = nullptr;
	const long long n = std::strtoll(value, &end, 10);
	return end == value || n < 0 ? UNBOUNDED : int64_t(n);
}

// What the group and each group above it leave under their memory limits (the kernel charges the
// content kept in memory, a file of its own, to them all); unbounded where there is none or it
// cannot be read.
int64_t left_in(ControlGroup &group)
{
	int64_t room = UNBOUNDED;
	// Up to the group the mount shows as its root (a container's own, where it has one), not
	// above.
	for (size_t end = std::strlen(group.folder); end >= group.top && end > 0;) {
		group.folder[end] = 0;
		const int64_t limit = value_of(group.folder, limit_file(group));
		const int64_t used = limit == UNBOUNDED ? 0 : value_of(group.folder, usage_file(group));
		if (limit != UNBOUNDED && used != UNBOUNDED) {
			const int64_t left = limit > used ? limit - used : 0;
			room = left < room ? left : room;
		}
		char *up = std::strrchr(group.folder, '/');
		end = up ? size_t(up - group.folder) : 0;
	}
	return room;
}

// What the process's control groups (version 1 and 2, either or both mounted) leave under their
// memory limits.
int64_t left_in_control_groups()
{
	int64_t room = UNBOUNDED;
	static const bool VERSION_1[] = {true, false};
	for (const bool version_1 : VERSION_1) {
		ControlGroup group;
		if (find_group(version_1, group)) {
			const int64_t left = left_in(group);
			room = left < room ? left : room;
		}
	}
	return room;
}

} // namespace

int64_t system_memory_room()
{
	// Half of what is available: the rest of the system and the writer itself go on using memory
	// while the content is held. The content is an unmapped file in memory: the limits on the
	// process's address space and data (RLIMIT_AS, RLIMIT_DATA) do not count it, its control
	// groups do.
	const int64_t system = available() / 2, groups = left_in_control_groups();
	return groups < system ? groups : system;
}

} // namespace detail
} // namespace safe_save
