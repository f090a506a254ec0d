/*
 * Carries out file operations on paths relative to `_root`, either on the local disk or through
 * the FileClient, as `_use_file_client` says. On the disk side a public call joins root and path,
 * usually in a TempAllocator, and then calls the system or one of the raw functions, which take
 * finished paths and know neither root nor client. Opened handles pass into a FileInputBuffer or
 * FileOutputBuffer, which closes them. Writing calls that return a plain string give null for
 * success and the error text otherwise.
 */
#include "foundation/io/file_system.h"

#include "foundation/error/format.h"
#include "foundation/io/clock.h"
#include "foundation/io/file_input_buffer.h"
#include "foundation/io/file_output_buffer.h"
#include "foundation/io/file_tree.h"
#include "foundation/io/path.h"
#include "foundation/io/system_calls.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/disk_emulation.h"
#include "foundation/network/file_client.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace gorvane {

namespace {

// An array with static storage, because callers receive this very pointer as the error text after
// the function has returned.
const char NOT_SUPPORTED[] = "Not supported for file client";
// Seconds from 1601-01-01 to 1970-01-01.
const uint64_t EPOCH_DIFFERENCE = 11644473600ull;

// Counts 100 ns units since 1601. For 1.5 seconds after the start of 1970 this gives 11644473601 *
// 10000000 + 5000000 = 116444736015000000.
uint64_t file_time(const timespec &t)
{
	return (uint64_t(t.tv_sec) + EPOCH_DIFFERENCE) * 10000000ull + uint64_t(t.tv_nsec) / 100;
}

// The inverse of file_time(): 116444736015000000 leaves 15000000 units, which is 1 s and 500000000
// ns. `ft` must not lie before 1970, since the subtraction is unsigned and would wrap.
timespec from_file_time(uint64_t ft)
{
	uint64_t units = ft - EPOCH_DIFFERENCE * 10000000ull;
	timespec t;
	t.tv_sec = time_t(units / 10000000ull);
	t.tv_nsec = long(units % 10000000ull) * 100;
	return t;
}

void sleep_milliseconds(uint32_t ms)
{
	timespec t{time_t(ms / 1000), long(ms % 1000) * 1000000L};
	// A signal ends nanosleep early and leaves the remaining time in `t`, so the loop sleeps on
	// for the rest instead of starting over.
	while (nanosleep(&t, &t) != 0) {
	}
}

// The closest thing to a sharing violation here: the file is busy (a running executable).
bool is_sharing_violation(int error) { return error == ETXTBSY; }

// Opens with the retries of a busy file: for 2 seconds, 100 ms apart.
int open_retrying(const char *path, int flags)
{
	Clock clock;
	// Without this first lap the next one would measure from a counter of 0, and the loop could
	// end after a single try.
	clock.lap();
	double elapsed = 0.0;
	while (elapsed < 2.0) {
		// O_CLOEXEC keeps the handle out of programs started later by exec. The mode 0666 matters
		// only when O_CREAT makes a new file, and the umask still reduces it.
		int fd = ::open(path, flags | O_CLOEXEC, 0666);
		if (fd >= 0 || !is_sharing_violation(errno))
			return fd;
		sleep_milliseconds(100);
		// Adds the time that really passed, including slow opens, so there are about 20 tries at
		// most.
		elapsed += clock.lap();
	}
	return -1;
}

// The file with its size; a size that cannot be had closes the handle again.
Error<SystemFile> with_size(int fd, const char *path)
{
	struct stat st;
	if (system_calls().fstat(fd, &st) != 0) {
		::close(fd);
		return Error<SystemFile>(error::format("Cannot check size of file `%s`", path));
	}
	return Error<SystemFile>(SystemFile(fd, uint64_t(st.st_size)));
}

} // namespace

// Uses the same unit and epoch as last_modified_time(), so the two can be compared. It follows the
// wall clock and may jump when that is set, which makes it unfit for measuring durations.
uint64_t current_file_time()
{
	timespec t;
	clock_gettime(CLOCK_REALTIME, &t);
	return file_time(t);
}

// --- Construction -----------------------------------------------------------------------------

FileSystem::FileSystem(const char *root, int mode)
	: _allocator("file_system", memory_globals::default_allocator(), 1), _root(_allocator, root),
	  _use_file_client(mode == LOCAL_DISK ? false : FileClient::is_active())
{}

FileSystem::FileSystem(const FileSystem &parent, const char *sub_path)
	: _allocator("file_system", memory_globals::default_allocator(), 1),
	  _root(path::join(parent._root.c_str(), sub_path, _allocator)), _use_file_client(FileClient::is_active())
{}

// The copy gets an allocator of its own and stores its root there, so neither object depends on
// the other's lifetime.
FileSystem::FileSystem(const FileSystem &o)
	: _allocator("file_system", memory_globals::default_allocator(), 1), _root(_allocator, o._root.c_str()),
	  _use_file_client(o._use_file_client)
{}

FileSystem &FileSystem::operator=(const FileSystem &o)
{
	_root = o._root;
	_use_file_client = o._use_file_client;
	return *this;
}

// The root goes first, then its allocator checks that nothing is left.
FileSystem::~FileSystem() = default;

// --- Raw operations ---------------------------------------------------------------------------

bool FileSystem::is_drive_path(const char *path)
{
	bool letter = (path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z');
	if (!letter || path[1] != ':')
		return false;
	// Accepts `c:` and `c:/.` but not `c:/` or `c:/data`. The tests run left to right and stop at
	// the terminator, so short strings are not read past their end.
	return path[2] == 0 || (path[2] == '/' && path[3] == '.' && path[4] == 0);
}

bool FileSystem::exists_raw(const char *path)
{
	// Answered without asking the system, for which `c:` would be an ordinary file name.
	if (is_drive_path(path))
		return true;
	struct stat st;
	return stat(path, &st) == 0;
}

Error<bool> FileSystem::is_directory_raw(const char *path)
{
	if (is_drive_path(path))
		return Error<bool>(true);
	struct stat st;
	// stat follows symbolic links, so a link to a directory counts as a directory.
	if (stat(path, &st) != 0)
		return Error<bool>(error::format("Cannot check if path is directory `%s`", path));
	return Error<bool>(S_ISDIR(st.st_mode) != 0);
}

Error<uint64_t> FileSystem::size_raw(const char *path)
{
	struct stat st;
	if (stat(path, &st) != 0)
		return Error<uint64_t>(error::format("Cannot check size of file `%s`", path));
	return Error<uint64_t>(uint64_t(st.st_size));
}

Error<SystemFile> FileSystem::open_input_raw(const char *path)
{
	int fd = open_retrying(path, O_RDONLY);
	if (fd < 0)
		return Error<SystemFile>(error::format("Cannot open file for input `%s`", path));
	return with_size(fd, path);
}

Error<SystemFile> FileSystem::open_output_raw(const char *path, bool append)
{
	// Appending only leaves out O_TRUNC and does not use O_APPEND, which would send each write to
	// the end of the file even after a set_position().
	int fd = open_retrying(path, O_WRONLY | O_CREAT | (append ? 0 : O_TRUNC));
	if (fd < 0)
		return Error<SystemFile>(error::format("Cannot open file for output `%s`", path));
	Error<SystemFile> file = with_size(fd, path);
	// FileOutputBuffer starts at the file's current offset, so this step is what makes appending
	// continue after the existing bytes.
	if (append && file.is_some())
		file._value.set_position(file._value.size());
	return file;
}

// --- Reading side -----------------------------------------------------------------------------

void FileSystem::entries(const char *directory, Vector<DynamicString> &out)
{
	disk_emulation::open();
	if (_use_file_client) {
		GV_ERROR("%s", NOT_SUPPORTED);
		return;
	}
	DynamicString resolved = path::join(_root.c_str(), directory, out.allocator());
	DIR *dir = opendir(resolved.c_str());
	// A directory that cannot be opened leaves `out` as it was, and the caller cannot tell it from
	// an empty one.
	if (!dir)
		return;
	while (dirent *e = readdir(dir)) {
		if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
			continue;
		// Adds bare names without the directory, behind whatever `out` already holds and in
		// readdir's order, which is not sorted.
		out.push_back(DynamicString(out.allocator(), e->d_name));
	}
	closedir(dir);
}

bool FileSystem::exists(const char *path)
{
	disk_emulation::open();
	if (_use_file_client)
		return FileClient::instance()->exists(path);
	TempAllocator<256> ta;
	// The joined string is a temporary that lives until the end of the full expression, so its
	// c_str() stays valid during the call.
	return exists_raw(path::join(_root.c_str(), path, ta).c_str());
}

Error<uint64_t> FileSystem::last_modified_time(const char *path)
{
	disk_emulation::open();
	if (_use_file_client)
		return Error<uint64_t>(NOT_SUPPORTED);
	TempAllocator<256> ta;
	DynamicString resolved = path::join(_root.c_str(), path, ta);
	struct stat st;
	if (stat(resolved.c_str(), &st) != 0)
		return Error<uint64_t>(
			error::format("Cannot check last modified time of file `%s`", resolved.c_str()));
	return Error<uint64_t>(file_time(st.st_mtim));
}

Error<bool> FileSystem::is_directory(const char *path)
{
	disk_emulation::open();
	if (_use_file_client)
		return Error<bool>(NOT_SUPPORTED);
	TempAllocator<256> ta;
	return is_directory_raw(path::join(_root.c_str(), path, ta).c_str());
}

Error<uint64_t> FileSystem::size(const char *path)
{
	disk_emulation::open();
	if (_use_file_client)
		return Error<uint64_t>(uint64_t(FileClient::instance()->size(path)));
	TempAllocator<256> ta;
	return size_raw(path::join(_root.c_str(), path, ta).c_str());
}

Error<SharedPtr<InputBuffer>> FileSystem::open_input(const char *path, Allocator &a, bool read_ahead)
{
	typedef Error<SharedPtr<InputBuffer>> Result;
	disk_emulation::open();
	if (_use_file_client)
		return Result(FileClient::instance()->open_input(path, a));
	// Gives a missing file its own message naming the root. The file can still vanish before the
	// open, which then reports its own error.
	if (!exists(path))
		return Result(error::format("File does not exist `%s` with root `%s`", path, _root.c_str()));
	TempAllocator<256> ta;
	Error<SystemFile> file = open_input_raw(path::join(_root.c_str(), path, ta).c_str());
	if (file.is_error())
		return Result(file.error());
	FileInputBuffer *buffer = new_object<FileInputBuffer>(a, file.value(), a, read_ahead);
	// The buffer object and its data both come from `a`, which therefore has to outlive the
	// returned pointer.
	return Result(SharedPtr<InputBuffer>(buffer, a));
}

DynamicString FileSystem::resolved_path(const char *path, Allocator &a)
{
	if (_use_file_client)
		return FileClient::instance()->resolved_path(path, a);
	return path::join(_root.c_str(), path, a);
}

bool FileSystem::absolute_path(const char *path, DynamicString &out)
{
	// With the client, `out` stays untouched and the result is false, whereas the other overload
	// asserts.
	if (_use_file_client)
		return false;
	out = path::join(_root.c_str(), path, out.allocator());
	return true;
}

DynamicString FileSystem::absolute_path(const char *path, Allocator &a)
{
	GV_ASSERT_MESSAGE(!_use_file_client, "%s", NOT_SUPPORTED);
	return path::join(_root.c_str(), path, a);
}

// --- Writing side -----------------------------------------------------------------------------

const char *FileSystem::make_directory(const char *path)
{
	disk_emulation::open();
	if (!_root.empty() && !exists("")) {
		// LOCAL_DISK keeps this helper off the client. Its empty root makes any make_directory()
		// call on it skip this branch, so creating the root cannot recurse without end.
		FileSystem local("", LOCAL_DISK);
		if (const char *e = make_tree(local, _root.c_str()))
			return e;
		// Covers a path such as "" that names the root just made.
		if (exists(path))
			return nullptr;
	}
	if (_use_file_client)
		return NOT_SUPPORTED;
	TempAllocator<256> ta;
	DynamicString resolved = path::join(_root.c_str(), path, ta);
	// mkdir creates only the last component, so the parents must exist. An existing entry counts
	// as success, which lets repeated or simultaneous calls both succeed.
	if (mkdir(resolved.c_str(), 0777) == 0 || errno == EEXIST)
		return nullptr;
	return error::format("Cannot make directory `%s`. Error: %u", resolved.c_str(), unsigned(errno));
}

const char *FileSystem::remove_file(const char *path)
{
	disk_emulation::open();
	if (_use_file_client)
		return NOT_SUPPORTED;
	TempAllocator<256> ta;
	DynamicString resolved = path::join(_root.c_str(), path, ta);
	if (unlink(resolved.c_str()) != 0)
		return error::format("Cannot remove file `%s`", resolved.c_str());
	return nullptr;
}

const char *FileSystem::rename(const char *old_path, const char *new_path)
{
	disk_emulation::open();
	if (_use_file_client)
		return NOT_SUPPORTED;
	TempAllocator<512> ta;
	DynamicString from = path::join(_root.c_str(), old_path, ta);
	DynamicString to = path::join(_root.c_str(), new_path, ta);
	// A plain rename would silently replace an existing target; with RENAME_NOREPLACE it fails
	// with EEXIST instead.
	int r = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
	// File systems without the flag: a hard link also refuses an existing target.
	if (r != 0 && errno == EINVAL) {
		// Both names exist until the unlink, so an interruption leaves the file reachable under at
		// least one of them. Directories cannot be hard-linked and end in the error below.
		r = link(from.c_str(), to.c_str());
		if (r == 0)
			unlink(from.c_str());
	}
	if (r != 0)
		return error::format("Error renaming `%s` to `%s`: %i", from.c_str(), to.c_str(), errno);
	return nullptr;
}

Error<SharedPtr<OutputBuffer>> FileSystem::open_output(const char *path, Allocator &a, bool append)
{
	typedef Error<SharedPtr<OutputBuffer>> Result;
	disk_emulation::open();
	if (_use_file_client)
		return Result(NOT_SUPPORTED);
	TempAllocator<256> ta;
	Error<SystemFile> file = open_output_raw(path::join(_root.c_str(), path, ta).c_str(), append);
	if (file.is_error())
		return Result(file.error());
	FileOutputBuffer *buffer = new_object<FileOutputBuffer>(a, file.value(), a);
	return Result(SharedPtr<OutputBuffer>(buffer, a));
}

const char *FileSystem::set_last_modified_time(const char *path, uint64_t ft)
{
	// Unlike the other writing calls, use with the client is an assertion here and not a returned
	// error.
	GV_ASSERT(!_use_file_client);
	disk_emulation::open();
	TempAllocator<256> ta;
	DynamicString resolved = path::join(_root.c_str(), path, ta);
	timespec times[2];
	times[0].tv_sec = 0;
	// Entry 0 is the access time, which UTIME_OMIT leaves unchanged; entry 1 is the modification
	// time.
	times[0].tv_nsec = UTIME_OMIT;
	times[1] = from_file_time(ft);
	if (utimensat(AT_FDCWD, resolved.c_str(), times, 0) != 0)
		return error::format("Cannot set last modified time `%s`", resolved.c_str());
	return nullptr;
}

const char *FileSystem::make_tree_for_file(const char *path)
{
	TempAllocator<256> ta;
	// Working on *this keeps the path relative to `_root`. Only the directory part is passed on,
	// so the file itself is not created.
	return make_tree(*this, path::directory(path, ta).c_str());
}

} // namespace gorvane
