/*
 * Carries out file operations either on the local disk or, when a file client was active at
 * construction, through that client, which here serves existence, size and opening inputs. On the
 * disk side a method joins the path to the root in a temporary allocator and calls the platform
 * layer or POSIX directly. Opened files come back as shared buffers made from the caller's
 * allocator, or as raw SystemFile handles. The state that changes after construction is the set of
 * made directories, which make_tree() guards with _lock.
 */
#include "foundation/io/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/collection/path.h"
#include "foundation/error/logging.h"
#include "foundation/io/disk_emulation.h"
#include "foundation/io/file_input_buffer.h"
#include "foundation/io/file_output_buffer.h"
#include "foundation/io/file_system_platform_interface.h"
#include "foundation/io/memory_input_buffer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/file_client.h"
#include "safe_save/safe_save.h"

namespace gorvane {

namespace platform = file_system_platform_interface;

namespace {

// Logs the failure and hands the same text back, so a caller can log and build its Error result in
// one expression.
const char *failed_open(const char *path, const char *error)
{
	logging::error("FileSystem", error::format("Failed to open file '%s' due to error '%s'", path, error));
	return error;
}

template <class T> SharedPtr<T> share(Allocator &a, T *object) { return SharedPtr<T>(a, object); }

// stat follows symbolic links, so size and time are those of the link's target.
bool stat_path(const char *path, struct stat &s) { return ::stat(path, &s) == 0; }

} // namespace

// The choice between client and disk is made once, here; a client that becomes active later is not
// noticed by this object. A null root counts as an empty one.
FileSystem::FileSystem(const char *root)
	: _allocator("file_system", memory_globals::default_allocator(), ThreadSafety::NOT_SAFE),
	  _root(_allocator, root ? root : ""), _use_file_client(file_client::active()),
	  _made_directories(_allocator)
{}

FileSystem::~FileSystem() {}

DynamicString FileSystem::absolute_path(const char *path, Allocator &allocator)
{
	return path::join(_root.c_str(), path, allocator);
}

bool FileSystem::exists(const char *path)
{
	disk_emulation::open();
	if (_use_file_client)
		return file_client::global()->exists(path);
	TempAllocator<512> ta;
	return platform::exists(absolute_path(path, ta).c_str());
}

void FileSystem::entries(const char *path, Vector<FileEntry> &out)
{
	disk_emulation::open();
	if (_use_file_client)
		return file_client::not_implemented("FileClient::entries");
	TempAllocator<512> ta;
	const DynamicString full = absolute_path(path, ta);
	// A missing folder is no error: out is left as it was.
	if (platform::exists(full.c_str()))
		platform::entries(full.c_str(), out);
}

// Like entries(), but each name keeps the given path in front: listing "levels" with a file
// "a.txt" in it gives "levels/a.txt". The names stay relative to the root, so they can be passed
// back to the other methods. Results are added after whatever out already holds.
void FileSystem::path_entries(const char *path, Vector<FileEntry> &out)
{
	if (_use_file_client)
		return file_client::not_implemented("FileClient::path_entries");
	TempAllocator<256> ta;
	Vector<FileEntry> listed(ta);
	entries(path, listed);
	for (const FileEntry &e : listed) {
		out.resize(out.size() + 1);
		FileEntry &copy = out.back();
		copy.name = path::join(path, e.name.c_str(), ta);
		copy.size = e.size;
		copy.is_directory = e.is_directory;
		copy.last_modified_time_low = e.last_modified_time_low;
		copy.last_modified_time_high = e.last_modified_time_high;
	}
}

Error<uint64_t> FileSystem::last_modified_time(const char *path)
{
	disk_emulation::open();
	if (_use_file_client) {
		file_client::not_implemented("FileClient::last_modified_time");
		return uint64_t(0);
	}
	TempAllocator<512> ta;
	const DynamicString full = absolute_path(path, ta);
	struct stat s;
	if (!stat_path(full.c_str(), s))
		return Error<uint64_t>(
			0, error::format("Cannot check last modified time of file `%s`", full.c_str()));
	// Converts Unix time to 100-nanosecond steps since 1601, the Windows file time: 11644473600
	// seconds lie between 1601 and 1970. For 1 second and 250 nanoseconds this is 11644473601 *
	// 10000000 + 2 = 116444736010000002; the division drops the last 50 nanoseconds.
	return (uint64_t(s.st_mtim.tv_sec) + 11644473600ull) * 10000000ull + uint64_t(s.st_mtim.tv_nsec) / 100;
}

Error<bool> FileSystem::is_directory(const char *path)
{
	disk_emulation::open();
	if (_use_file_client) {
		file_client::not_implemented("FileClient::is_directory");
		return false;
	}
	TempAllocator<512> ta;
	return platform::is_directory(absolute_path(path, ta).c_str());
}

Error<uint64_t> FileSystem::size(const char *path)
{
	disk_emulation::open();
	if (_use_file_client)
		return uint64_t(file_client::global()->size(path));
	TempAllocator<512> ta;
	const DynamicString full = absolute_path(path, ta);
	struct stat s;
	if (!stat_path(full.c_str(), s))
		return Error<uint64_t>(0, error::format("Cannot check size of file `%s`", full.c_str()));
	return uint64_t(s.st_size);
}

Error<SharedPtr<InputBuffer>> FileSystem::open_input(const char *path, Allocator &allocator, bool async)
{
	disk_emulation::open();
	// The async choice applies to disk files only; the client is not told of it.
	if (_use_file_client)
		return file_client::global()->open_input(path, allocator);
	TempAllocator<512> ta;
	const DynamicString full = absolute_path(path, ta);
	const Error<SystemFile> file = platform::open_input(full.c_str());
	if (file.is_error())
		return Error<SharedPtr<InputBuffer>>(
			SharedPtr<InputBuffer>(), failed_open(full.c_str(), file.error()));
	return SharedPtr<InputBuffer>(share<InputBuffer>(
		allocator, make_object<FileInputBuffer>(allocator, file.value(), allocator, async)));
}

// Reads the whole file before returning, so the disk file is already closed when the caller gets
// the buffer.
Error<SharedPtr<InputBuffer>> FileSystem::open_input_in_memory(const char *path, Allocator &allocator)
{
	disk_emulation::open();
	if (_use_file_client)
		return file_client::global()->open_input(path, allocator);
	if (!exists(path)) {
		const char *error = error::format("File does not exist `%s`", path);
		logging::error("FileSystem", error);
		return Error<SharedPtr<InputBuffer>>(SharedPtr<InputBuffer>(), error);
	}
	TempAllocator<512> ta;
	const DynamicString full = absolute_path(path, ta);
	Error<SystemFile> opened = platform::open_input(full.c_str());
	if (opened.is_error())
		return Error<SharedPtr<InputBuffer>>(
			SharedPtr<InputBuffer>(), failed_open(full.c_str(), opened.error()));
	SystemFile file = opened.value();
	// The whole file goes into one block measured in 32 bits: a larger file is refused.
	if (file.size >= (uint64_t(1) << 32)) {
		file.close();
		const char *error = error::format("File too large for memory buffer `%s`", full.c_str());
		logging::error("FileSystem", error);
		return Error<SharedPtr<InputBuffer>>(SharedPtr<InputBuffer>(), error);
	}
	// The check above keeps this cast from losing bits: the largest size let through is
	// 4294967295.
	const uint32_t n = uint32_t(file.size);
	// An empty file gets no block and no read; got and n are then both 0, and the result is a
	// buffer of size 0.
	char *block = n ? static_cast<char *>(allocator.allocate(n, 16)) : nullptr;
	const uint32_t got = n ? file.read(block, n) : 0;
	// Closed before the count is looked at, so the handle is released whether or not the read was
	// complete.
	file.close();
	if (got != n) {
		allocator.deallocate(block);
		const char *error = error::format("File `%s` shrank while it was read", full.c_str());
		logging::error("FileSystem", error);
		return Error<SharedPtr<InputBuffer>>(SharedPtr<InputBuffer>(), error);
	}
	// The block is not freed here on success: it goes to the buffer together with the allocator it
	// came from.
	return SharedPtr<InputBuffer>(
		share<InputBuffer>(allocator, make_object<MemoryInputBuffer>(allocator, block, n, allocator)));
}

// The handle comes back without a buffer around it, so closing it is up to the caller.
Error<SystemFile> FileSystem::open_input_raw(const char *path)
{
	GV_ASSERT_TEXT(!_use_file_client, "FileSystem::open_input_raw", "!_use_file_client",
		"_use_file_client not supported here");
	TempAllocator<256> ta;
	return platform::open_input(absolute_path(path, ta).c_str());
}

void FileSystem::make_file(const char *path)
{
	disk_emulation::open();
	if (_use_file_client)
		return file_client::not_implemented("FileClient::make_file");
	TempAllocator<512> ta;
	const DynamicString full = absolute_path(path, ta);
	// Without O_TRUNC or O_EXCL an existing file is opened and keeps its content; only a missing
	// one is created, with mode 0666 less the process's umask.
	const int h = ::open(full.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
	GV_ASSERT_TEXT(
		h >= 0, "FileSystem::make_file", "h != INVALID_HANDLE_VALUE", "Cannot make file `%s`", full.c_str());
	if (h >= 0)
		::close(h);
}

void FileSystem::make_directory(const char *path)
{
	disk_emulation::open();
	if (_use_file_client)
		return file_client::not_implemented("FileClient::make_directory");
	TempAllocator<512> ta;
	platform::make_directory(absolute_path(path, ta).c_str());
}

void FileSystem::make_tree(const char *path)
{
	disk_emulation::open();
	if (_use_file_client)
		return file_client::not_implemented("FileClient::make_tree");
	// Held through the walk as well, so a second thread asking for the same path returns only
	// after the first has finished making it. It also guards _made_directories, whose allocator
	// was set up as NOT_SAFE for threads.
	CriticalSectionHolder hold(_lock, "FileSystem::make_tree");
	// Remembered by the path's text, so two paths never stand for each other.
	TempAllocator<512> ta;
	// The key is the path as given, before the root is joined: "a/b" and "a//b" are two entries,
	// and each is walked once.
	const DynamicString key(ta, path);
	if (_made_directories.has(key))
		return;
	_made_directories.insert(key);
	platform::make_tree(absolute_path(path, ta).c_str());
}

// The result of unlink is not looked at, so removing a file that is not there does nothing.
void FileSystem::remove_file(const char *path)
{
	disk_emulation::open();
	if (_use_file_client)
		return file_client::not_implemented("FileClient::remove_file");
	TempAllocator<512> ta;
	::unlink(absolute_path(path, ta).c_str());
}

void FileSystem::remove_directory(const char *path)
{
	disk_emulation::open();
	if (_use_file_client)
		return file_client::not_implemented("FileClient::remove_file");
	TempAllocator<512> ta;
	platform::remove_directory(absolute_path(path, ta).c_str());
}

const char *FileSystem::rename(const char *from, const char *to)
{
	disk_emulation::open();
	if (_use_file_client) {
		file_client::not_implemented("FileClient::rename");
		return "not implemented";
	}
	TempAllocator<2048> ta;
	// Both joined paths are temporaries that live until the platform call has returned.
	return platform::rename(absolute_path(from, ta).c_str(), absolute_path(to, ta).c_str());
}

// Appending writes straight into the file, while replacing goes through a save that the buffer
// commits when it finishes. The exclusive flag is passed on only when appending. With a file
// client the result is an empty pointer, not an error.
Error<SharedPtr<OutputBuffer>> FileSystem::open_output(
	const char *path, Allocator &allocator, bool append, bool exclusive)
{
	disk_emulation::open();
	if (_use_file_client) {
		file_client::not_implemented("FileClient::open_output");
		return SharedPtr<OutputBuffer>();
	}
	TempAllocator<512> ta;
	const DynamicString full = absolute_path(path, ta);
	if (append) {
		const Error<SystemFile> file = platform::open_output(full.c_str(), true, exclusive);
		if (file.is_error())
			return Error<SharedPtr<OutputBuffer>>(
				SharedPtr<OutputBuffer>(), failed_open(full.c_str(), file.error()));
		return SharedPtr<OutputBuffer>(share<OutputBuffer>(
			allocator, make_object<FileOutputBuffer>(allocator, file.value(), allocator)));
	}
	// A replacing output goes where the save puts it and is moved onto the file when complete.
	safe_save::Save *save = make_object<safe_save::Save>(allocator);
	// The save is filled in by this call and must come from the caller's allocator, because
	// FileOutputBuffer deletes it through that same allocator.
	const Error<SystemFile> file = platform::open_output_replacing(full.c_str(), *save);
	if (file.is_error()) {
		// No buffer was made to take over the save, so it is released here.
		delete_object(allocator, save);
		return Error<SharedPtr<OutputBuffer>>(
			SharedPtr<OutputBuffer>(), failed_open(full.c_str(), file.error()));
	}
	return SharedPtr<OutputBuffer>(share<OutputBuffer>(
		allocator, make_object<FileOutputBuffer>(allocator, file.value(), allocator, save, full.c_str())));
}

Error<SystemFile> FileSystem::open_output_raw(const char *path)
{
	GV_ASSERT_TEXT(!_use_file_client, "FileSystem::open_output_raw", "!_use_file_client",
		"_use_file_client not supported here");
	TempAllocator<256> ta;
	// Opens for writing without append and with exclusive set. No save is involved, so there is no
	// commit step and what is written stays even if the caller stops halfway.
	return platform::open_output(absolute_path(path, ta).c_str(), false, true);
}

} // namespace gorvane
