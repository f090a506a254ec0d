/*
 * Maps path operations onto POSIX calls. Failures to open or rename come back as a message, while
 * failures to list, make or remove a directory are assertions. Both retry loops translate errno
 * through error_code() and let the translated code, not errno, decide whether to sleep and try
 * again. Their waits and time readings come from clock(), so one replaceable pair of functions
 * governs both. A replacing output is planned and opened by safe_save, which is given a call table
 * whose plain writes and closes go through system_file::platform().
 */
#include "foundation/io/file_system_platform_interface.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "foundation/collection/path.h"
#include "foundation/error/assert.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/temp_allocator.h"
#include "safe_save/safe_save.h"

namespace gorvane {
namespace file_system_platform_interface {

namespace {

constexpr uint32_t FILE_NOT_FOUND = 2;
constexpr uint32_t PATH_NOT_FOUND = 3;
constexpr uint32_t ACCESS_DENIED = 5;
constexpr uint32_t SHARING_VIOLATION = 32;

// A signal makes nanosleep return early with the unslept time written back to t, so the loop
// sleeps just the remainder. 1250 ms becomes 1 s and 250000000 ns, which keeps tv_nsec below one
// second.
void real_sleep(uint32_t ms)
{
	timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000L};
	while (nanosleep(&t, &t) != 0) {
	}
}

double real_seconds()
{
	// Monotonic, so setting the system's date during a retry neither stretches nor cuts the two
	// seconds. Only the difference of two readings means anything.
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Accepts exactly "c:", "c:/." and "c:\."; "c:/" (length 3) and "c:/data" are ordinary paths. The
// length test comes before path[1] is read, and an empty path already fails the letter test.
bool is_drive(const char *path)
{
	const size_t n = std::strlen(path);
	const bool letter = (path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z');
	if (!letter || n < 2 || path[1] != ':')
		return false;
	return n == 2 || (n == 4 && (path[2] == '/' || path[2] == '\\') && path[3] == '.');
}

uint64_t file_time(const struct stat &s)
{
	// Counts 100 ns ticks from an origin 11644473600 s before 1970, so 1970 itself gives
	// 116444736000000000. A negative tv_sec wraps as unsigned and the addition wraps it back,
	// provided the time is not before that origin.
	return (uint64_t(s.st_mtim.tv_sec) + 11644473600ull) * 10000000ull + uint64_t(s.st_mtim.tv_nsec) / 100;
}

bool parent_exists(const char *path)
{
	// For "/a/b.txt" the folder tested is "/a". Without a slash the parent is the current
	// directory, and with only a leading slash it is the root; both are taken as present.
	const char *slash = std::strrchr(path, '/');
	if (!slash)
		return true;
	if (slash == path)
		return true;
	TempAllocator<512> ta;
	const DynamicString parent(path, 0, uint32_t(slash - path), ta);
	struct stat s;
	return ::stat(parent.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// Opens and locks, retrying sharing violations (and, for outputs, missing folders) for 2 s.
int open_with_retries(const char *path, int flags, int lock, bool output, uint32_t &code)
{
	double started = -1.0;
	while (true) {
		// O_CLOEXEC matters for the lock too: a descriptor inherited by another program would keep
		// the flock held after this process closed its own.
		int fd = ::open(path, flags | O_CLOEXEC, 0666);
		int failure = errno;
		if (fd >= 0 && flock(fd, lock | LOCK_NB) != 0) {
			// Saved before close(), which may overwrite errno.
			failure = errno;
			::close(fd);
			fd = -1;
		}
		if (fd >= 0)
			return fd;
		code = error_code(failure, output, path);
		const bool retry = code == SHARING_VIOLATION || (output && code == PATH_NOT_FOUND);
		if (!retry)
			return -1;
		// Timing starts at the first refusal, so an immediate success never reads the clock.
		// Attempts then follow about every 100 ms until one is refused at 2.0 s or later. Readings
		// must not be negative, because a value below zero means "not started".
		if (started < 0)
			started = clock().seconds();
		else if (clock().seconds() - started >= 2.0)
			return -1;
		clock().sleep_ms(100);
	}
}

// Takes over fd: it leaves either inside the returned SystemFile or closed.
Error<SystemFile> file_with_size(int fd)
{
	struct stat s;
	if (fstat(fd, &s) != 0) {
		::close(fd);
		return Error<SystemFile>(SystemFile(), "Error calling GetFileSizeEx");
	}
	SystemFile f;
	f.handle = fd;
	f.size = uint64_t(s.st_size);
	return f;
}

// A save's content is written and closed through the calls every SystemFile makes; its other
// calls are the library's own.
ssize_t save_write(int fd, const void *data, size_t size)
{
	// Looked up at each call, so a function replaced in platform() after the table was built still
	// takes effect.
	return system_file::platform().write(fd, data, size);
}
int save_close(int fd) { return system_file::platform().close(fd); }
ssize_t save_pwrite(int fd, const void *data, size_t size, int64_t offset)
{
	return safe_save::calls().pwrite(fd, data, size, offset);
}
int save_fsync(int fd) { return safe_save::calls().fsync(fd); }
int save_fallocate(int fd, int mode, int64_t offset, int64_t length)
{
	return safe_save::calls().fallocate(fd, mode, offset, length);
}
int save_open_unnamed(int folder, int flags, mode_t mode)
{
	return safe_save::calls().open_unnamed(folder, flags, mode);
}
int save_clone(int to, int from) { return safe_save::calls().clone(to, from); }
int save_syncfs(int fd) { return safe_save::calls().syncfs(fd); }
int save_unlinkat(int folder, const char *name, int flags)
{
	return safe_save::calls().unlinkat(folder, name, flags);
}
int save_ftruncate(int fd, int64_t length) { return safe_save::calls().ftruncate(fd, length); }
int64_t save_memory_room() { return safe_save::calls().memory_room(); }

const safe_save::Calls &save_calls()
{
	// Static because a Save keeps just a pointer to it. The entries are matched by position, so
	// their order must follow the members of safe_save::Calls.
	static const safe_save::Calls calls{save_write, save_pwrite, save_fsync, save_close, save_fallocate,
		save_open_unnamed, save_clone, save_syncfs, save_unlinkat, save_ftruncate, save_memory_room};
	return calls;
}

} // namespace

// Returned by reference so that both functions can be swapped. A replaced sleep has to go with a
// time that advances, or a lasting conflict is retried without end.
Clock &clock()
{
	static Clock c = {real_sleep, real_seconds};
	return c;
}

uint32_t error_code(int e, bool output, const char *path)
{
	switch (e) {
	case EWOULDBLOCK: return SHARING_VIOLATION;
	// ENOENT does not tell a missing file from a missing folder. An output creates its file, so
	// the folder is blamed; for an input the parent is looked up. Reading "/a/b.txt" gives 2 if
	// "/a" is a directory and 3 if it is absent.
	case ENOENT: return output || !parent_exists(path) ? PATH_NOT_FOUND : FILE_NOT_FOUND;
	case ENOTDIR: return PATH_NOT_FOUND;
	case EACCES:
	case EPERM:
	case EISDIR:
	case EROFS: return ACCESS_DENIED;
	// Reached when the target of rename() already exists; its text shows the code as 0xb7.
	case EEXIST: return 183;
	// Other errors keep the system's own number, such as 28 for ENOSPC on Linux.
	default: return uint32_t(e);
	}
}

bool exists(const char *path)
{
	if (is_drive(path))
		return true;
	struct stat s;
	// stat follows links, so a dangling link does not exist here, and neither does a path that may
	// not be searched.
	return ::stat(path, &s) == 0;
}

Error<bool> is_directory(const char *path)
{
	if (is_drive(path))
		return true;
	struct stat s;
	// A missing path is an error rather than false; false means that something other than a
	// directory is there.
	if (::stat(path, &s) != 0)
		return Error<bool>(false, error::format("Cannot check if path is directory `%s`", path));
	return bool(S_ISDIR(s.st_mode));
}

void entries(const char *path, Vector<FileEntry> &out)
{
	DIR *d = opendir(path[0] ? path : "/");
	GV_ASSERT_TEXT(d != nullptr, "file_system_platform_interface::entries", "h != INVALID_HANDLE_VALUE",
		"Cannot list entries in `%s`", path);
	while (dirent *e = readdir(d)) {
		// Drops "." and ".." together with every other name that starts with a dot.
		if (e->d_name[0] == '.')
			continue;
		struct stat s;
		// Describes what a link points to. A dangling link falls back to the link itself and stays
		// listed; an entry deleted since readdir fails both calls and is left out.
		if (fstatat(dirfd(d), e->d_name, &s, 0) != 0 &&
			fstatat(dirfd(d), e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0)
			continue;
		// Appends to what `out` already holds, in readdir's order, which is not sorted.
		out.resize(out.size() + 1);
		FileEntry &entry = out.back();
		entry.name = e->d_name;
		entry.size = S_ISDIR(s.st_mode) ? 0 : uint64_t(s.st_size);
		entry.is_directory = S_ISDIR(s.st_mode);
		const uint64_t t = file_time(s);
		entry.last_modified_time_low = uint32_t(t);
		entry.last_modified_time_high = uint32_t(t >> 32);
	}
	closedir(d);
}

void make_directory(const char *path)
{
	// EEXIST counts as success, so two processes making the same folder at the same moment both
	// get through.
	const bool res = ::mkdir(path, 0777) == 0 || errno == EEXIST;
	GV_ASSERT_TEXT(
		res, "file_system_platform_interface::make_directory", "res", "Cannot make directory `%s`", path);
}

void make_tree(const char *path)
{
	if (exists(path))
		return;
	TempAllocator<2048> ta;
	Vector<DynamicString> parts(ta);
	path::components(path, parts);
	DynamicString built(ta);
	for (const DynamicString &part : parts) {
		// mkdir makes a single level, so the path grows one component a round and each parent is
		// there before its child. A built path of just "c:" counts as an existing directory and is
		// not created.
		built = path::join(built.c_str(), part.c_str(), ta);
		if (exists(built.c_str())) {
			GV_ASSERT_TEXT(is_directory(built.c_str()).value(), "file_system_platform_interface::make_tree",
				"file_system_platform_interface::is_directory(built_path.c_str()).value()",
				"Not a directory `%s`", built.c_str());
		} else {
			make_directory(built.c_str());
		}
	}
}

Error<SystemFile> open_input(const char *path)
{
	uint32_t code = 0;
	const int fd = open_with_retries(path, O_RDONLY, LOCK_SH, false, code);
	if (fd < 0) {
		// Only a missing file in an existing folder gets this text; a missing folder takes the
		// general one below.
		if (code == FILE_NOT_FOUND)
			return Error<SystemFile>(SystemFile(), error::format("File does not exist `%s`", path));
		return Error<SystemFile>(SystemFile(), error::format("Cannot open file for input `%s`", path));
	}
	// A hint for read-ahead over the whole file (length 0 means to the end), so its result is not
	// needed.
	posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
	return file_with_size(fd);
}

Error<SystemFile> open_output(const char *path, bool append, bool)
{
	uint32_t code = 0;
	// The lock comes before any truncation, so a refused open changes nothing.
	const int fd = open_with_retries(path, O_WRONLY | O_CREAT, LOCK_EX, true, code);
	if (fd < 0)
		return Error<SystemFile>(SystemFile(),
			error::format("Cannot open file for output `%s`, make sure that you have write permission to it. "
						  "GetLastError: '%u'",
				path, code));
	if (!append && ftruncate(fd, 0) != 0) {
		// Translated before close(), which could change errno.
		const uint32_t failed = error_code(errno, true, path);
		::close(fd);
		return Error<SystemFile>(SystemFile(),
			error::format("Cannot open file for output `%s`, make sure that you have write permission to it. "
						  "GetLastError: '%u'",
				path, failed));
	}
	Error<SystemFile> r = file_with_size(fd);
	// The descriptor starts at offset 0, so without this move an append would overwrite the old
	// content. The size was read under the exclusive lock, which keeps out other writers that take
	// it.
	if (r.is_some() && append)
		r.value().set_position(r.value().size);
	return r;
}

Error<SystemFile> open_output_replacing(const char *path, safe_save::Save &save)
{
	// The file itself is held and locked for as long as it is being replaced, so a second writer of
	// it meets the sharing violation; the content goes where the save says (beside it, or in place
	// for a device or pipe) and through the line's own file calls. Refused like the file itself
	// would be; the text names that file.
	double started = -1.0;
	while (true) {
		save._calls = &save_calls();
		// Planned afresh each round, since the path may have changed during the sleep.
		int failure = safe_save::plan(path, save);
		if (failure == 0)
			failure = safe_save::open(save, true);
		if (failure == 0 && save._target_fd >= 0 && flock(save._target_fd, LOCK_EX | LOCK_NB) != 0) {
			// Kept before abandon(), whose own calls may change errno. Giving up the save lets the
			// next round open from the start.
			failure = errno;
			safe_save::abandon(save);
		}
		if (failure == 0) {
			// The save owns the descriptor and closes it; a scratch or a pipe starts empty.
			SystemFile file;
			file.handle = save._fd;
			return file;
		}
		const uint32_t code = error_code(failure, true, path);
		const bool retry = code == SHARING_VIOLATION || code == PATH_NOT_FOUND;
		if (retry && started < 0)
			started = clock().seconds();
		// A refusal the code cannot tell (a loop of links, a link planted in a shared folder, a file
		// that cannot be overwritten safely) says why after it.
		if (!retry || clock().seconds() - started >= 2.0)
			return Error<SystemFile>(SystemFile(),
				error::format(
					"Cannot open file for output `%s`, make sure that you have write permission to it. "
					"GetLastError: '%u'%s%s%s",
					path, code, save._why ? " (" : "", save._why ? save._why : "", save._why ? ")" : ""));
		clock().sleep_ms(100);
	}
}

void remove_directory(const char *path)
{
	// rmdir takes only an empty directory, so one with content left in it ends in the assertion.
	const bool res = ::rmdir(path) == 0;
	GV_ASSERT_TEXT(
		res, "file_system_platform_interface::remove_directory", "res", "Cannot remove directory `%s`", path);
}

const char *rename(const char *from, const char *to)
{
	// Never replaces: the target must not exist.
	int res = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
	// EINVAL is how a file system without RENAME_NOREPLACE answers. link() also refuses an
	// existing target, so nothing is replaced; for a moment both names exist. Directories cannot
	// be hard-linked, so there the fallback fails.
	if (res != 0 && errno == EINVAL) {
		res = ::link(from, to);
		if (res == 0)
			::unlink(from);
	}
	if (res == 0)
		return nullptr;
	const uint32_t code = error_code(errno, true, to);
	return error::format("Error renaming `%s` to `%s`. res: %i, last error: %#x", from, to, 0, code);
}

} // namespace file_system_platform_interface
} // namespace gorvane
