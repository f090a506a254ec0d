/*
 * Finds the limit and usage files of the process's memory control group, and builds test
 * conditions on them. The room functions bind made-up files over the real ones, so a reader sees a
 * chosen amount of free memory while the kernel's own limit is unchanged; they alter the mount
 * table and need the right to mount. The group functions instead make a real child group with a
 * limit, which a process then joins and which is removed once empty.
 */
#include "test_support/memory_control_group.h"

#include "test_support/files.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace test_support {

namespace {

bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

} // namespace

std::vector<std::string> memory_control_files()
{
	const std::string groups = read_text("/proc/self/cgroup");
	std::vector<std::string> version_1, version_2;
	for (size_t at = 0, end; at < groups.size(); at = end + 1) {
		end = groups.find('\n', at);
		if (end == std::string::npos)
			end = groups.size();
		const std::string line = groups.substr(at, end - at);
		// A line reads "id:controllers:path"; only the first two colons split it, so the path may
		// hold more.
		const size_t first = line.find(':'), second = line.find(':', first + 1);
		if (first == std::string::npos || second == std::string::npos)
			continue;
		// The added commas let "memory" match as a whole name: "cpu,memory" becomes
		// ",cpu,memory,".
		const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
		const std::string path = line.substr(second + 1);
		if (controllers.find(",memory,") != std::string::npos)
			version_1 = {"/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes",
				"/sys/fs/cgroup/memory" + path + "/memory.usage_in_bytes"};
		else if (line.compare(0, 3, "0::") == 0)
			for (const std::string top : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
				if (exists(top + path + "/memory.max"))
					version_2 = {top + path + "/memory.max", top + path + "/memory.current"};
	}
	// Version 1 wins where both exist; a pair counts only when both files are there.
	for (const std::vector<std::string> &files : {version_1, version_2})
		if (files.size() == 2 && exists(files[0]) && exists(files[1]))
			return files;
	return {};
}

namespace {

// Binds files of `dir` saying that the group's limit is `room` bytes above what it uses over the
// group's files (`files`, as memory_control_files gives them, in `folder`).
bool bind_room(
	const std::string &dir, const std::string &folder, const std::vector<std::string> &files, uint64_t room)
{
	// Only the difference matters: a room of 64 gives a limit of 1000064 against a usage of
	// 1000000.
	const uint64_t used = 1000000;
	const std::string limit = dir + "/memory_limit", usage = dir + "/memory_usage",
					  stat = dir + "/memory_stat";
	write_text(limit, std::to_string(used + room) + "\n");
	write_text(usage, std::to_string(used) + "\n");
	// None of it file cache the kernel could give back.
	write_text(stat, "total_inactive_file 0\ntotal_active_file 0\ninactive_file 0\nactive_file 0\n");
	const auto name = [](const std::string &path) { return path.substr(path.rfind('/')); };
	// The modes let a process of another user read the files whatever the umask. A failure stops
	// the chain but leaves earlier binds mounted.
	return ::chmod(limit.c_str(), 0644) == 0 && ::chmod(usage.c_str(), 0644) == 0 &&
		::chmod(stat.c_str(), 0644) == 0 &&
		::mount(limit.c_str(), (folder + name(files[0])).c_str(), nullptr, MS_BIND, nullptr) == 0 &&
		::mount(usage.c_str(), (folder + name(files[1])).c_str(), nullptr, MS_BIND, nullptr) == 0 &&
		::mount(stat.c_str(), (folder + "/memory.stat").c_str(), nullptr, MS_BIND, nullptr) == 0;
}

std::string folder_of(const std::string &path) { return path.substr(0, path.rfind('/')); }

// The file's name, with the slash before it.
std::string name_of(const std::string &path) { return path.substr(path.rfind('/')); }

} // namespace

bool memory_room_in_the_control_group(const std::string &dir, uint64_t room)
{
	const std::vector<std::string> files = memory_control_files();
	return files.size() == 2 && bind_room(dir, folder_of(files[0]), files, room);
}

bool memory_room_in_the_control_group_moved(const std::string &dir, uint64_t room)
{
	const std::vector<std::string> files = memory_control_files();
	if (files.size() != 2)
		return false;
	std::string top = "/sys/fs/cgroup";
	for (const char *mount : {"/sys/fs/cgroup/memory/", "/sys/fs/cgroup/unified/"})
		if (files[0].compare(0, std::strlen(mount), mount) == 0)
			top = std::string(mount, std::strlen(mount) - 1);
	// The folder of the group above, where there is one: the group lies below the mount's root.
	const std::string group = folder_of(files[0]), moved = dir + "/control group";
	// For a group at /sys/fs/cgroup/memory/a/b, `shown` is /sys/fs/cgroup/memory/a and `below` is
	// "/b". For the root group, `group` is the top plus a slash, so it is shown itself and `below`
	// is empty.
	const std::string shown = group.size() > top.size() + 1 ? folder_of(group) : group;
	const std::string below = group.substr(shown.size());
	// The bind must come before the detach, since its source lies under `top`; afterwards the
	// group is reachable only through `moved`.
	return ::mkdir(moved.c_str(), 0755) == 0 &&
		::mount(shown.c_str(), moved.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
		::umount2(top.c_str(), MNT_DETACH) == 0 && bind_room(dir, moved + below, files, room);
}

namespace {

bool write_file(const std::string &path, const std::string &text)
{
	// Without O_CREAT, a missing control file is a failure.
	const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
	const bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
	if (fd >= 0)
		::close(fd);
	return done;
}

} // namespace

std::string new_memory_group(const std::string &name, uint64_t limit)
{
	const std::vector<std::string> files = memory_control_files();
	if (files.size() != 2)
		return std::string();
	const std::string folder = folder_of(files[0]) + "/" + name;
	if (::mkdir(folder.c_str(), 0755) != 0)
		return std::string();
	// A group whose limit could not be set is removed again, so an empty answer leaves nothing
	// behind.
	if (!write_file(folder + name_of(files[0]), std::to_string(limit))) {
		::rmdir(folder.c_str());
		return std::string();
	}
	return folder;
}

bool join_memory_group(const std::string &folder)
{
	// Writing the process id here moves the whole process, with its threads.
	return write_file(folder + "/cgroup.procs", std::to_string(::getpid()));
}

void remove_memory_group(const std::string &folder)
{
	// The kernel refuses to remove a group that still holds a process, so its members must have
	// left or ended.
	if (!folder.empty())
		::rmdir(folder.c_str());
}

} // namespace test_support
