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

namespace {

// Makes a file system of `kind` in `dir` and mounts it at `point` (made here) in this process's
// mount namespace; "" or why not. `loop` gets a loop device to let go after the unmount.
std::string make_and_mount(const std::string &kind, unsigned megabytes, const std::string &dir,
	std::string &point, std::string &loop)
{
	if (::geteuid() != 0)
		return "mounting needs root";
	point = dir + "/mnt";
	const std::string image = dir + "/fs.img";
	if (::mkdir(point.c_str(), 0755) != 0)
		return "no mount point";
	const std::string size = std::to_string(megabytes) + "M";
	if (kind == "tmpfs" || kind == "ramfs") {
		const std::string options = "size=" + size;
		if (::mount(kind.c_str(), point.c_str(), kind.c_str(), 0,
				kind == "tmpfs" ? options.c_str() : nullptr) != 0)
			return "no " + kind + " could be mounted";
		return "";
	}
	// NTFS without streams holds no extended attributes.
	const bool without_streams = kind == "ntfs_without_streams";
	const std::string mkfs = without_streams ? "mkfs.ntfs" : "mkfs." + kind;
	if (!have(mkfs.c_str()))
		return "no " + mkfs + " (scripts/setup installs it)";
	if (!run("truncate -s " + size + " '" + image + "'"))
		return "no image file";
	const std::string quiet = kind == "btrfs" || kind == "xfs" ? " -q"
		: kind.compare(0, 3, "ext") == 0                       ? " -q -F -m 0"
		: kind.compare(0, 4, "ntfs") == 0                      ? " -q -F -Q"
															   : "";
	if (!run(mkfs + quiet + " '" + image + "'"))
		return mkfs + " failed";
	if (kind == "vfat") {
		if (!have("fusefat") || !run("fusefat -o rw+ '" + image + "' '" + point + "'"))
			return "no FAT driver (fusefat) could mount it";
	} else if (kind == "ntfs") {
		// Owners and modes as on any other file system.
		if (!have("ntfs-3g") || !run("ntfs-3g -o permissions '" + image + "' '" + point + "'"))
			return "no NTFS driver (ntfs-3g) could mount it";
	} else if (without_streams) {
		// Every file root's, 0600 (folders 0700), no user attributes.
		if (!have("ntfs-3g") ||
			!run("ntfs-3g -o streams_interface=none,umask=077 '" + image + "' '" + point + "'"))
			return "no NTFS driver (ntfs-3g) could mount it";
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
			return "no loop device";
		if (!have("mount.exfat-fuse") || !run("mount.exfat-fuse '" + loop + "' '" + point + "'")) {
			run("losetup -d " + loop);
			loop.clear();
			return "no exFAT driver (exfat-fuse) could mount it";
		}
	} else if (!run("mount -o loop '" + image + "' '" + point + "'"))
		return "no loop device, or no " + kind + " in this kernel";
	return "";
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
		std::string point, loop;
		const std::string not_made = make_and_mount(kind, megabytes, dir, point, loop);
		if (!not_made.empty())
			return cannot(out, not_made);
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

std::string mount_file_system(
	const std::string &kind, unsigned megabytes, const std::string &dir, std::string &why)
{
	if (kind == "exfat") {
		why = "exFAT's loop device outlives a detached mount";
		return "";
	}
	std::string point, loop;
	why = make_and_mount(kind, megabytes, dir, point, loop);
	return why.empty() ? point : std::string();
}

} // namespace test_support
