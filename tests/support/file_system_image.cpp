#include "test_support/file_system_image.h"

#include "test_support/in_child.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_support {

namespace {

// Runs a command line quietly; true when it succeeded.
bool run(const std::string &command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool have(const char *tool) { return run(std::string("command -v ") + tool); }

// Writes why the file system cannot be made through `report` (a pipe to the parent).
int cannot(int report, const std::string &why)
{
	if (::write(report, why.data(), why.size()) < 0)
		return NO_FILE_SYSTEM;
	return NO_FILE_SYSTEM;
}

} // namespace

int on_file_system(const std::string &kind, unsigned megabytes, const std::string &dir,
	const std::function<int(const std::string &mount_point)> &body, std::string &why)
{
	int report[2];
	if (::pipe2(report, O_CLOEXEC) != 0) {
		why = "no pipe";
		return NO_FILE_SYSTEM;
	}
	const int code = in_child([&] {
		::close(report[0]);
		const int out = report[1];
		if (::geteuid() != 0)
			return cannot(out, "mounting needs root");
		if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
			return cannot(out, "no mount namespace of its own");
		const std::string point = dir + "/mnt", image = dir + "/fs.img";
		if (::mkdir(point.c_str(), 0755) != 0)
			return cannot(out, "no mount point");
		const std::string size = std::to_string(megabytes) + "M";
		std::string loop;
		if (kind == "tmpfs" || kind == "ramfs") {
			const std::string options = "size=" + size;
			if (::mount(kind.c_str(), point.c_str(), kind.c_str(), 0,
					kind == "tmpfs" ? options.c_str() : nullptr) != 0)
				return cannot(out, "no " + kind + " could be mounted");
		} else {
			const std::string mkfs = "mkfs." + kind;
			if (!have(mkfs.c_str()))
				return cannot(out, "no " + mkfs + " (scripts/setup installs it)");
			if (!run("truncate -s " + size + " '" + image + "'"))
				return cannot(out, "no image file");
			const std::string quiet = kind == "btrfs" || kind == "xfs" ? " -q"
				: kind.compare(0, 3, "ext") == 0                       ? " -q -F -m 0"
																	   : "";
			if (!run(mkfs + quiet + " '" + image + "'"))
				return cannot(out, mkfs + " failed");
			if (kind == "vfat") {
				if (!have("fusefat") || !run("fusefat -o rw+ '" + image + "' '" + point + "'"))
					return cannot(out, "no FAT driver (fusefat) could mount it");
			} else if (kind == "exfat") {
				std::FILE *device = ::popen(("losetup -f --show '" + image + "' 2>/dev/null").c_str(), "r");
				char name[64] = {};
				if (device) {
					if (!std::fgets(name, sizeof(name), device))
						name[0] = 0;
					::pclose(device);
				}
				loop = name;
				while (!loop.empty() && loop.back() == '\n')
					loop.pop_back();
				if (loop.empty())
					return cannot(out, "no loop device");
				if (!have("mount.exfat-fuse") || !run("mount.exfat-fuse '" + loop + "' '" + point + "'")) {
					run("losetup -d " + loop);
					return cannot(out, "no exFAT driver (exfat-fuse) could mount it");
				}
			} else if (!run("mount -o loop '" + image + "' '" + point + "'"))
				return cannot(out, "no loop device, or no " + kind + " in this kernel");
		}
		::close(out);
		const int result = body(point);
		// FUSE drivers end with their mount; loop devices are let go with theirs.
		for (int tries = 0; tries < 50 && ::umount2(point.c_str(), 0) != 0; ++tries)
			::usleep(100 * 1000);
		if (!loop.empty())
			run("losetup -d " + loop);
		return result;
	});
	::close(report[1]);
	char text[256];
	const ssize_t n = ::read(report[0], text, sizeof(text));
	::close(report[0]);
	if (code == NO_FILE_SYSTEM && n > 0)
		why = std::string(text, size_t(n));
	else if (code == NO_FILE_SYSTEM)
		why = "the test itself answered " + std::to_string(NO_FILE_SYSTEM);
	return code;
}

} // namespace test_support
