/*
 * Gives file operations under a root folder, on the local disk or through a file client, and
 * builds copying, removal and searching on top of them. Each object fixes its route when it is
 * constructed. Local calls join the root and the path in a TempAllocator and pass the result to
 * the platform layer; on the client route, operations without a client counterpart report "not
 * implemented" and return a fallback. The free functions work through these methods, so their
 * paths are relative to the root of the object passed in.
 */
#include "foundation/io/file_system.h"

#include "foundation/error/assert.h"
#include "foundation/io/file_input_buffer.h"
#include "foundation/io/file_output_buffer.h"
#include "foundation/io/file_system_platform_interface.h"
#include "foundation/io/path.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace gorvane {

// Read when a FileSystem is constructed; changing it later leaves existing objects on their route.
bool use_file_client = false;
const FileClientRoutes *file_client = nullptr;

namespace platform = file_system_platform_interface;

namespace {

void not_implemented()
{
	// The report returns in some error modes, so each caller still needs a result to give back.
	error::report_assert(__LINE__, "foundation/network/file_client", "not implemented");
}

// The client is asked only while one exists; a routed object without one sees no files.
const FileClientRoutes *client() { return file_client; }

} // namespace

FileSystem::FileSystem(const char *root)
	: _allocator("file_system", *memory_globals::default_allocator(), true), _root(_allocator, root),
	  _use_file_client(use_file_client)
{}

FileSystem::FileSystem(const char *root, int mode)
	: _allocator("file_system", *memory_globals::default_allocator(), true), _root(_allocator, root),
	  _use_file_client(mode == 0 ? use_file_client : false)
{}

FileSystem::FileSystem(const FileSystem &parent, const char *sub_path)
	: _allocator("file_system", *memory_globals::default_allocator(), true), _root(_allocator, ""),
	  _use_file_client(use_file_client)
{
	TempAllocator scratch;
	_root = path::join(parent.root(), sub_path, scratch).c_str();
}

// The copy gets its own allocator and root string, but keeps the other object's route instead of
// reading the global again.
FileSystem::FileSystem(const FileSystem &other)
	: _allocator("file_system", *memory_globals::default_allocator(), true), _root(_allocator, other.root()),
	  _use_file_client(other._use_file_client)
{}

DynamicString FileSystem::full_path(const char *path, Allocator &scratch) const
{
	// The result lives in the caller's scratch allocator, which must outlast each use of the
	// string.
	return path::join(_root.c_str(), path, scratch);
}

bool FileSystem::exists(const char *path) const
{
	if (_use_file_client)
		return client() && client()->exists(path);
	TempAllocator scratch;
	return platform::exists(full_path(path, scratch).c_str());
}

// The answer of `call` on the local disk (with a TempAllocator `scratch` for it); `failed` and a
// "not implemented" report on the file client.
#define GV_LOCAL_ONLY_OR(failed, call) \
	do { \
		if (_use_file_client) { \
			not_implemented(); \
			return failed; \
		} \
		TempAllocator scratch; \
		return call; \
	} while (0)

uint64_t FileSystem::last_modified_time(const char *path) const
{
	GV_LOCAL_ONLY_OR(0, platform::last_modified_time(full_path(path, scratch).c_str()));
}

bool FileSystem::last_modified_time(const char *path, uint64_t &time) const
{
	if (_use_file_client) {
		// The return value tells whether the path exists, so a file the client knows gives true
		// even though its time is only the fallback 0.
		if (!exists(path))
			return false;
		not_implemented();
		time = 0;
		return true;
	}
	TempAllocator scratch;
	return platform::last_modified_time(full_path(path, scratch).c_str(), time);
}

bool FileSystem::is_directory(const char *path) const
{
	GV_LOCAL_ONLY_OR(false, platform::is_directory(full_path(path, scratch).c_str()));
}

bool FileSystem::is_directory(const char *path, bool &directory) const
{
	if (_use_file_client) {
		if (!exists(path))
			return false;
		not_implemented();
		directory = false;
		return true;
	}
	TempAllocator scratch;
	return platform::is_directory(full_path(path, scratch).c_str(), directory);
}

uint32_t FileSystem::size(const char *path) const
{
	if (_use_file_client)
		return client() ? client()->size(path) : 0;
	TempAllocator scratch;
	return platform::size(full_path(path, scratch).c_str());
}

bool FileSystem::size(const char *path, uint32_t &bytes) const
{
	if (_use_file_client) {
		if (!exists(path))
			return false;
		// No null test is needed: exists returned true, which on this route requires a client.
		bytes = client()->size(path);
		return true;
	}
	TempAllocator scratch;
	return platform::size(full_path(path, scratch).c_str(), bytes);
}

// The form of GV_LOCAL_ONLY_OR for functions without a result. The argument is expanded after
// `scratch` is declared, so the call may name it.
#define GV_LOCAL_ONLY(call) \
	do { \
		if (_use_file_client) { \
			not_implemented(); \
			return; \
		} \
		TempAllocator scratch; \
		call; \
	} while (0)

void FileSystem::make_file(const char *path) const
{
	GV_LOCAL_ONLY(platform::make_file(full_path(path, scratch).c_str()));
}

void FileSystem::make_directory(const char *path) const
{
	GV_LOCAL_ONLY(platform::make_directory(full_path(path, scratch).c_str()));
}

void FileSystem::make_tree(const char *path) const
{
	GV_LOCAL_ONLY(platform::make_tree(full_path(path, scratch).c_str()));
}

bool FileSystem::try_make_tree(const char *path) const
{
	GV_LOCAL_ONLY_OR(false, platform::try_make_tree(full_path(path, scratch).c_str()));
}

void FileSystem::remove_file(const char *path) const
{
	GV_LOCAL_ONLY(platform::remove_file(full_path(path, scratch).c_str()));
}

void FileSystem::remove_directory(const char *path) const
{
	GV_LOCAL_ONLY(platform::remove_directory(full_path(path, scratch).c_str()));
}

bool FileSystem::rename(const char *from, const char *to) const
{
	GV_LOCAL_ONLY_OR(
		false, platform::rename(full_path(from, scratch).c_str(), full_path(to, scratch).c_str()));
}

#undef GV_LOCAL_ONLY
#undef GV_LOCAL_ONLY_OR

void FileSystem::list(const char *path, Vector<DynamicString> &names) const
{
	TempAllocator scratch;
	platform::list(full_path(path, scratch).c_str(), names);
}

SharedPtr<InputBuffer> FileSystem::open_input(const char *path, Allocator &allocator, bool async) const
{
	if (_use_file_client)
		return client() ? client()->open_input(path, allocator) : SharedPtr<InputBuffer>();
	const bool found = exists(path);
	GV_ASSERT_MESSAGE(found, "File does not exist %s", path);
	// Needed after the assertion, which may return; the caller then gets an empty pointer.
	if (!found)
		return SharedPtr<InputBuffer>();
	TempAllocator scratch;
	const SystemFile file = platform::open_input(full_path(path, scratch).c_str(), async);
	// An existing file can still fail to open, for instance for lack of permission.
	if (file.handle() < 0)
		return SharedPtr<InputBuffer>();
	// The buffer closes the file in its destructor, so the handle lives as long as the last
	// reference to the buffer.
	return SharedPtr<InputBuffer>(new_object<FileInputBuffer>(allocator, file, allocator), allocator);
}

SharedPtr<OutputBuffer> FileSystem::open_output(const char *path, Allocator &allocator, bool append) const
{
	if (_use_file_client) {
		not_implemented();
		return SharedPtr<OutputBuffer>();
	}
	TempAllocator scratch;
	// A placeholder with no valid handle, which open_output replaces when it succeeds.
	SystemFile file(-1, 0, false);
	if (!platform::open_output(full_path(path, scratch).c_str(), append, file))
		return SharedPtr<OutputBuffer>();
	return SharedPtr<OutputBuffer>(new_object<FileOutputBuffer>(allocator, file, allocator), allocator);
}

bool ExtensionFilter::accept(const char *, const char *name) { return path::has_extension(name, _extension); }

// Climbs until it meets an existing folder or an empty parent, then creates folders on the way
// back: for "a/b/c" with only "a" present, it makes "a/b" and then "a/b/c".
void make_directories(const FileSystem &fs, const char *path)
{
	if (fs.exists(path))
		return;
	TempAllocator scratch;
	const DynamicString parent = path::directory(path, scratch);
	if (parent.length() != 0)
		make_directories(fs, parent.c_str());
	fs.make_directory(path);
}

void make_tree_for_file(const FileSystem &fs, const char *file)
{
	TempAllocator scratch;
	make_directories(fs, path::directory(file, scratch).c_str());
}

bool copy_file(const FileSystem &from_fs, const char *from, const FileSystem &to_fs, const char *to)
{
	TempAllocator scratch;
	SharedPtr<InputBuffer> in = from_fs.open_input(from, scratch);
	SharedPtr<OutputBuffer> out = to_fs.open_output(to, scratch);
	if (!in || !out)
		return false;
	// Fixed at the start, so bytes appended to the source during the copy are not taken. Between
	// two local files, 50000 bytes go as one block of 32768, a flush and a second block of 17232.
	uint64_t remaining = in->size() - in->position();
	while (remaining > 0) {
		if (in->available() == 0)
			in->ensure(1);
		// A source whose bytes stopped coming ends short.
		if (in->available() == 0)
			return false;
		if (out->available() == 0)
			out->flush();
		// The step is the smallest of what the input holds, what the output can take and what
		// remains, so neither window is overrun.
		uint32_t n = in->available() < out->available() ? in->available() : out->available();
		if (n > remaining)
			n = uint32_t(remaining);
		std::memcpy(out->cursor(), in->cursor(), n);
		in->consume(n);
		out->produce(n);
		remaining -= n;
	}
	// Flushed here because a failed write is recorded only when the block is written; left to the
	// destructor, it would come after the result was returned.
	out->flush();
	return !in->failed() && !out->failed();
}

void list_paths(const FileSystem &fs, const char *dir, Vector<DynamicString> &out)
{
	TempAllocator scratch;
	Vector<DynamicString> names(scratch);
	fs.list(dir, names);
	// fs.list gives bare names; joining them with dir makes paths that the same fs accepts.
	path::join_all(dir, names, out);
}

void remove_tree(const FileSystem &fs, const char *path)
{
	if (!fs.exists(path))
		return;
	if (!fs.is_directory(path)) {
		fs.remove_file(path);
		return;
	}
	TempAllocator scratch;
	Vector<DynamicString> children(scratch);
	list_paths(fs, path, children);
	// The children go first, so the directory is empty by the time it is removed.
	for (const DynamicString &child : children)
		remove_tree(fs, child.c_str());
	fs.remove_directory(path);
}

namespace {

// A path that is itself a file is tested and added directly, so the caller may start from a file
// as well as a folder. A null extension accepts every file.
void collect_files(const FileSystem &fs, const char *path, const char *extension, Vector<DynamicString> &out)
{
	if (fs.is_directory(path)) {
		TempAllocator scratch;
		Vector<DynamicString> children(scratch);
		list_paths(fs, path, children);
		for (const DynamicString &child : children)
			collect_files(fs, child.c_str(), extension, out);
		return;
	}
	if (!extension || path::has_extension(path, extension))
		out.push_back(DynamicString(out.allocator(), path));
}

} // namespace

void list_files_recursive(const FileSystem &fs, const char *path, Vector<DynamicString> &out)
{
	collect_files(fs, path, nullptr, out);
}

void find_files_with_extension(
	const FileSystem &fs, const char *path, const char *extension, Vector<DynamicString> &out)
{
	collect_files(fs, path, extension, out);
}

// Adds the files that file_filter accepts and enters only the directories that dir_filter accepts;
// directories themselves are not added. Both filters receive the parent path and the bare name. A
// rejected directory hides everything beneath it, whatever file_filter would say.
void walk(const FileSystem &fs, const char *dir, FileFilter &file_filter, FileFilter &dir_filter,
	Vector<DynamicString> &out)
{
	TempAllocator scratch;
	Vector<DynamicString> names(scratch);
	fs.list(dir, names);
	for (const DynamicString &name : names) {
		const DynamicString child = path::join(dir, name.c_str(), scratch);
		const bool directory = fs.is_directory(child.c_str());
		if (!directory && file_filter.accept(dir, name.c_str()))
			out.push_back(DynamicString(out.allocator(), child.c_str()));
		else if (directory && dir_filter.accept(dir, name.c_str()))
			walk(fs, child.c_str(), file_filter, dir_filter, out);
	}
}

void walk_relative(const FileSystem &fs, const char *dir, FileFilter &file_filter, FileFilter &dir_filter,
	Vector<DynamicString> &out)
{
	// With dir as the root and an empty start path, the results leave dir out: "data/a/b.txt" is
	// found as "a/b.txt" when dir is "data".
	const FileSystem inside(fs, dir);
	walk(inside, "", file_filter, dir_filter, out);
}

bool copy_file_into_directory(
	const FileSystem &from_fs, const char *file, const FileSystem &to_fs, const char *to_dir)
{
	TempAllocator scratch;
	// Only the file name is kept: "a/b.txt" copied into "out" becomes "out/b.txt".
	const DynamicString target = path::join(to_dir, path::filename(file, scratch).c_str(), scratch);
	to_fs.make_tree(to_dir);
	return copy_file(from_fs, file, to_fs, target.c_str());
}

bool copy_file_making_directories(
	const FileSystem &from_fs, const char *file, const FileSystem &to_fs, const char *target)
{
	TempAllocator scratch;
	// Here target names the file itself, so only its directory part is created.
	to_fs.make_tree(path::directory(target, scratch).c_str());
	return copy_file(from_fs, file, to_fs, target);
}

// Keeps the folders of each listed path: "a/b.txt" copied to "out" becomes "out/a/b.txt". One
// failure makes the result false but does not stop the remaining copies; an empty list gives true.
bool copy_files(const FileSystem &from_fs, const Vector<DynamicString> &files, const FileSystem &to_fs,
	const char *to_dir)
{
	bool all = true;
	for (const DynamicString &file : files) {
		// Declared inside the loop, so its memory is given back after each file instead of growing
		// with the list.
		TempAllocator scratch;
		const DynamicString target = path::join(to_dir, file.c_str(), scratch);
		to_fs.make_tree(path::directory(target.c_str(), scratch).c_str());
		// copy_file stands left of &&, so it runs even when an earlier copy has already failed.
		all = copy_file(from_fs, file.c_str(), to_fs, target.c_str()) && all;
	}
	return all;
}

} // namespace gorvane
