// 64-bit sizes in 32-bit builds too.
#define _FILE_OFFSET_BITS 64

#include "internal.h"

#include "safe_save/memory_room.h"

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

// A number of bytes as a control group's file gives it; UNBOUNDED for "max", or where it holds none.
int64_t bytes_of(const char *text)
{
	char *end = nullptr;
	const long long n = std::strtoll(text, &end, 10);
	return end == text || n < 0 ? UNBOUNDED : int64_t(n);
}

// The counter `name` of a memory.stat text (lines "NAME VALUE"); 0 where it has none.
int64_t counter(const char *stat, const char *name)
{
	const size_t length = std::strlen(name);
	for (const char *line = stat; line && *line;) {
		if (std::strncmp(line, name, length) == 0 && line[length] == ' ') {
			const int64_t n = bytes_of(line + length + 1);
			return n == UNBOUNDED ? 0 : n;
		}
		line = std::strchr(line, '\n');
		line = line ? line + 1 : nullptr;
	}
	return 0;
}

// The group's limit less what it holds and cannot give back: what it holds less the counters
// `reclaimable` of its memory.stat (null-ended).
int64_t room_without(const GroupTexts &texts, const char *const *reclaimable)
{
	const int64_t limit = bytes_of(texts.limit), usage = bytes_of(texts.usage);
	if (limit == UNBOUNDED || usage == UNBOUNDED)
		return UNBOUNDED;
	int64_t given_back = 0;
	for (; *reclaimable; ++reclaimable) {
		const int64_t n = counter(texts.stat, *reclaimable);
		given_back = n >= usage - given_back ? usage : given_back + n;
	}
	const int64_t held = usage - given_back;
	return limit > held ? limit - held : 0;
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

// What differs between the versions of the memory controller: where its hierarchy is mounted
// (version 1: a "cgroup" mount with the memory option; version 2: "cgroup2") and which line of
// /proc/self/cgroup names the process's group in it, its files, and how the group's room is counted.
struct Version
{
	const char *mount_type;
	// The controller's name in the mount's options and in the group's line; null for the unified
	// hierarchy, whose line has the number 0 and no controllers.
	const char *controller;
	const char *limit_file;
	const char *usage_file;
	int64_t (*room)(const GroupTexts &texts);
};

const Version VERSIONS[] = {
	{"cgroup", "memory", "memory.limit_in_bytes", "memory.usage_in_bytes", room_in_version_1_group},
	{"cgroup2", nullptr, "memory.max", "memory.current", room_in_version_2_group},
};

// Where the process's group of a version is: its path in its hierarchy, and its folder below the
// mount point of the hierarchy.
struct ControlGroup
{
	const Version *version = nullptr;
	// The group's path in its hierarchy, as /proc/self/cgroup gives it.
	char path[PATH_MAX] = {};
	// The group's folder once the hierarchy's mount is found ("" else), and the length of the
	// mount point's part of it: no folder above the mount point is looked at.
	char folder[2 * PATH_MAX] = {};
	size_t top = 0;
};

// Takes the mount of the hierarchy `context` (a ControlGroup) is in, where it shows the group.
bool take_hierarchy(const MountLine &mount, void *context)
{
	ControlGroup &group = *static_cast<ControlGroup *>(context);
	const Version &version = *group.version;
	const bool fits = std::strcmp(mount.type, version.mount_type) == 0 &&
		(!version.controller || has_option(mount.super_options, version.controller));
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

// The group of the line `line` of /proc/self/cgroup ("ID:CONTROLLERS:PATH") where it is the
// group's of `group.version`.
bool group_of_line(char *line, ControlGroup &group)
{
	char *first = std::strchr(line, ':');
	char *second = first ? std::strchr(first + 1, ':') : nullptr;
	if (!second)
		return false;
	*first = *second = 0;
	const char *controllers = first + 1, *path = second + 1;
	const char *controller = group.version->controller;
	const bool fits =
		controller ? has_option(controllers, controller) : std::strcmp(line, "0") == 0 && *controllers == 0;
	if (!fits || std::strlen(path) >= sizeof(group.path))
		return false;
	std::snprintf(group.path, sizeof(group.path), "%s", path);
	return true;
}

// The process's group of the memory controller in `version`; false where it has none.
bool find_group(const Version &version, ControlGroup &group)
{
	char text[16384];
	if (!read_small("/proc/self/cgroup", text, sizeof(text)))
		return false;
	group.version = &version;
	bool found = false;
	for (char *line = text, *end; !found && line && *line; line = end ? end + 1 : nullptr) {
		end = std::strchr(line, '\n');
		if (end)
			*end = 0;
		found = group_of_line(line, group);
	}
	return found && each_mount(take_hierarchy, &group) && group.folder[0] != 0;
}

// Reads the control group's file `file` in `folder` into `text` ("" where it cannot).
void read_group_file(const char *folder, const char *file, char *text, size_t size)
{
	char path[2 * PATH_MAX + 64];
	std::snprintf(path, sizeof(path), "%s/%s", folder, file);
	if (!read_small(path, text, size))
		text[0] = 0;
}

// What the group and each group above it leave under their memory limits (the kernel charges the
// content kept in memory, a file of its own, to them all); unbounded where there is none or it
// cannot be read.
int64_t left_in(ControlGroup &group)
{
	const Version &version = *group.version;
	int64_t room = UNBOUNDED;
	// Up to the group the mount shows as its root (a container's own, where it has one), not
	// above.
	for (size_t end = std::strlen(group.folder); end >= group.top && end > 0;) {
		group.folder[end] = 0;
		char limit[64], usage[64], stat[8192];
		read_group_file(group.folder, version.limit_file, limit, sizeof(limit));
		read_group_file(group.folder, version.usage_file, usage, sizeof(usage));
		read_group_file(group.folder, "memory.stat", stat, sizeof(stat));
		GroupTexts texts;
		texts.limit = limit;
		texts.usage = usage;
		texts.stat = stat;
		const int64_t left = version.room(texts);
		room = left < room ? left : room;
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
	for (const Version &version : VERSIONS) {
		ControlGroup group;
		if (find_group(version, group)) {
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

namespace {

// The file cache of the group and the groups below it, which version 1 counts under "total_" names.
const char *const VERSION_1_RECLAIMABLE[] = {"total_inactive_file", "total_active_file", nullptr};
// Version 2 counts the groups below in every counter; its slab is counted too.
const char *const VERSION_2_RECLAIMABLE[] = {"inactive_file", "active_file", "slab_reclaimable", nullptr};

} // namespace

int64_t room_in_version_1_group(const GroupTexts &texts)
{
	return detail::room_without(texts, VERSION_1_RECLAIMABLE);
}

int64_t room_in_version_2_group(const GroupTexts &texts)
{
	return detail::room_without(texts, VERSION_2_RECLAIMABLE);
}

} // namespace safe_save
