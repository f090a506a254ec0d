#include "test_support/memory_control_group.h"

#include "test_support/files.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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
		const size_t first = line.find(':'), second = line.find(':', first + 1);
		if (first == std::string::npos || second == std::string::npos)
			continue;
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
	for (const std::vector<std::string> &files : {version_1, version_2})
		if (files.size() == 2 && exists(files[0]) && exists(files[1]))
			return files;
	return {};
}

bool memory_room_in_the_control_group(const std::string &dir, uint64_t room)
{
	const std::vector<std::string> files = memory_control_files();
	if (files.size() != 2)
		return false;
	const uint64_t used = 1000000;
	const std::string limit = dir + "/memory_limit", usage = dir + "/memory_usage";
	write_text(limit, std::to_string(used + room) + "\n");
	write_text(usage, std::to_string(used) + "\n");
	return ::chmod(limit.c_str(), 0644) == 0 && ::chmod(usage.c_str(), 0644) == 0 &&
		::mount(limit.c_str(), files[0].c_str(), nullptr, MS_BIND, nullptr) == 0 &&
		::mount(usage.c_str(), files[1].c_str(), nullptr, MS_BIND, nullptr) == 0;
}

} // namespace test_support
