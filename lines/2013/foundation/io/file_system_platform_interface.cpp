// 64-bit file offsets and inode numbers in the 32-bit build too: without them stat and readdir fail
// with EOVERFLOW on large file systems.
#define _FILE_OFFSET_BITS 64

#include "foundation/io/file_system_platform_interface.h"

#include "foundation/error/assert.h"
#include "foundation/io/path.h"
#include "foundation/memory/temp_allocator.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gorvane {
namespace file_system_platform_interface {

namespace {

// The path as the system takes it: every separator a '/'.
class SystemPath
{
public:
	explicit SystemPath(const char *path) : _text(_scratch, path) { path::to_slashes(_text.c_str()); }
	const char *c_str() const { return _text.c_str(); }

private:
	// Declared before _text, which allocates from it, so it is built first and destroyed last.
	TempAllocator _scratch;
	DynamicString _text;
};

// Whatever makes stat fail, a missing file or a refused folder alike, reads as not found. The
// temporary SystemPath lives until the end of the expression, long enough for the call.
bool stat_path(const char *path, struct stat &st) { return ::stat(SystemPath(path).c_str(), &st) == 0; }

constexpr uint64_t FILETIME_EPOCH_SECONDS = 11644473600ull;

uint64_t file_time(const struct stat &st)
{
	// One second and 250 ns after the 1970 epoch give 11644473601 * 10000000 + 2 =
	// 116444736010000002; the odd 50 ns are dropped.
	return (uint64_t(st.st_mtim.tv_sec) + FILETIME_EPOCH_SECONDS) * 10000000ull +
		uint64_t(st.st_mtim.tv_nsec) / 100;
}

bool size_fits(const struct stat &st)
{
	// 4294967295 bytes is the largest size a uint32_t holds; one more fails the check, and the
	// callers then give 0 or false rather than a wrapped number.
	const bool fits = uint64_t(st.st_size) <= 0xFFFFFFFFull;
	GV_ASSERT_MESSAGE(fits, "File size overflow");
	return fits;
}

} // namespace

bool is_drive_root(const char *path)
{
	const size_t n = std::strlen(path);
	const bool letter = n >= 2 && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
	if (!letter || path[1] != ':')
		return false;
	return n == 2 || (n == 4 && path::is_separator(path[2]) && path[3] == '.');
}

bool exists(const char *path)
{
	// Answered before stat, which would look for an ordinary entry named "c:".
	if (is_drive_root(path))
		return true;
	struct stat st;
	return stat_path(path, st);
}

uint64_t last_modified_time(const char *path)
{
	struct stat st;
	const bool found = stat_path(path, st);
	GV_ASSERT_MESSAGE(found, "Cannot check last modified time %s", path);
	return found ? file_time(st) : 0;
}

bool last_modified_time(const char *path, uint64_t &time)
{
	struct stat st;
	if (!stat_path(path, st))
		return false;
	time = file_time(st);
	return true;
}

bool is_directory(const char *path)
{
	struct stat st;
	const bool found = stat_path(path, st);
	GV_ASSERT_MESSAGE(found, "Cannot check if path is directory %s", path);
	return found && S_ISDIR(st.st_mode);
}

bool is_directory(const char *path, bool &directory)
{
	struct stat st;
	if (!stat_path(path, st))
		return false;
	directory = S_ISDIR(st.st_mode);
	return true;
}

uint32_t size(const char *path)
{
	struct stat st;
	const bool found = stat_path(path, st);
	GV_ASSERT_MESSAGE(found, "Cannot check size of file %s", path);
	return found && size_fits(st) ? uint32_t(st.st_size) : 0;
}

bool size(const char *path, uint32_t &bytes)
{
	struct stat st;
	if (!stat_path(path, st))
		return false;
	if (!size_fits(st))
		return false;
	bytes = uint32_t(st.st_size);
	return true;
}

SystemFile open_input(const char *path, bool async)
{
	const int fd = ::open(SystemPath(path).c_str(), O_RDONLY | O_CLOEXEC);
	GV_ASSERT_MESSAGE(fd >= 0, "Cannot open input %s", path);
	// Zeroed so that SystemFile gets size 0 when the open failed and fstat is not called.
	struct stat st = {};
	if (fd >= 0)
		::fstat(fd, &st);
	return SystemFile(fd, uint64_t(st.st_size), async);
}

bool open_output(const char *path, bool append, SystemFile &file)
{
	const int fd =
		::open(SystemPath(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? 0 : O_TRUNC), 0666);
	if (fd < 0)
		return false;
	struct stat st = {};
	::fstat(fd, &st);
	file = SystemFile(fd, uint64_t(st.st_size), false);
	// The file is opened without O_APPEND, so the position has to be moved past the old content
	// here: appending to a 100-byte file starts at offset 100.
	if (append)
		file.set_position(uint64_t(st.st_size));
	return true;
}

void make_file(const char *path)
{
	// There is no O_TRUNC and no O_EXCL, so a file that already exists keeps its content and
	// passes.
	const int fd = ::open(SystemPath(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
	GV_ASSERT_MESSAGE(fd >= 0, "Cannot make file %s", path);
	if (fd >= 0)
		::close(fd);
}

void remove_file(const char *path) { ::unlink(SystemPath(path).c_str()); }

void make_directory(const char *path)
{
	// mkdir makes one level: the parent must exist, and a folder already there fails the check.
	const bool res = ::mkdir(SystemPath(path).c_str(), 0777) == 0;
	GV_ASSERT_MESSAGE(res, "Cannot make directory %s", path);
}

void remove_directory(const char *path)
{
	const bool res = ::rmdir(SystemPath(path).c_str()) == 0;
	GV_ASSERT_MESSAGE(res, "Cannot remove directory %s", path);
}

bool rename(const char *from, const char *to)
{
	// A hard link fails on an existing target, so nothing is replaced; folders have no links and
	// are moved only when the target is free.
	const SystemPath source(from), target(to);
	if (::link(source.c_str(), target.c_str()) == 0)
		return ::unlink(source.c_str()) == 0;
	// errno must be read before another system call can change it. EEXIST means the target is
	// taken; other errors, such as the one for a folder, go on to the plain rename.
	if (errno == EEXIST)
		return false;
	struct stat st;
	// lstat does not follow links, so a link pointing nowhere still counts as a taken target.
	if (::lstat(target.c_str(), &st) == 0)
		return false;
	return ::rename(source.c_str(), target.c_str()) == 0;
}

void list(const char *path, Vector<DynamicString> &names)
{
	DIR *dir = ::opendir(SystemPath(path).c_str());
	GV_ASSERT_MESSAGE(dir, "Cannot list dir %s", path);
	if (!dir)
		return;
	while (const dirent *entry = ::readdir(dir)) {
		// This also drops "." and "..", which would send a recursive walk round in circles.
		if (entry->d_name[0] == '.')
			continue;
		names.push_back(DynamicString(names.allocator(), entry->d_name));
	}
	::closedir(dir);
}

namespace {

// Calls `step` with each folder of the path from its root down ("a", "a\\b", ...) until it
// answers false; answers whether every step passed.
template <class Step> bool walk_tree(const char *path, Step step)
{
	TempAllocator scratch;
	// split roots a path only on a leading backslash, so an absolute '/' path is spelt with them.
	DynamicString spelt(scratch, path);
	path::to_backslashes(spelt.c_str());
	Vector<DynamicString> parts(scratch);
	path::split(spelt.c_str(), parts);
	DynamicString built_path(scratch, "");
	for (const DynamicString &part : parts) {
		// For "/a/b" the parts "\", "a", "b" build "\", "\a" and "\a\b" in turn. A trailing
		// separator gives an empty part, which join leaves out, so step sees the same folder twice
		// and must accept that.
		built_path = path::join(built_path.c_str(), part.c_str(), scratch);
		if (!step(built_path.c_str()))
			return false;
	}
	return true;
}

} // namespace

void make_tree(const char *path)
{
	walk_tree(path, [](const char *folder) {
		if (!exists(folder))
			make_directory(folder);
		else
			GV_ASSERT_MESSAGE(
				file_system_platform_interface::is_directory(folder), "Not a directory %s", folder);
		return true;
	});
}

bool try_make_tree(const char *path)
{
	return walk_tree(path, [](const char *folder) {
		// Without this a drive form would reach stat and mkdir as an ordinary name, and a folder
		// "c:" could be made.
		if (is_drive_root(folder))
			return true;
		bool directory = false;
		if (!is_directory(folder, directory)) {
			// Made by someone else meanwhile counts as made.
			if (::mkdir(SystemPath(folder).c_str(), 0777) != 0 && errno != EEXIST)
				return false;
			// Asked again because EEXIST may mean a plain file: directory then comes back false
			// and ends the walk. Folders made before a failure stay.
			if (!is_directory(folder, directory))
				return false;
		}
		return directory;
	});
}

bool app_data_folder(DynamicString &out)
{
	// A relative XDG_CONFIG_HOME is passed over in favour of HOME.
	if (const char *config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
		out = config;
		return true;
	}
	const char *home = std::getenv("HOME");
	if (!home || !home[0])
		return false;
	out = home;
	out = path::join_slash(out.c_str(), ".config", out.allocator());
	return true;
}

} // namespace file_system_platform_interface
} // namespace gorvane
