#pragma once

// FileSystem: the disk implementation of IWritableFileSystem under a root folder.
//  - A relative path is path::join(root, path): an empty root leaves it as it is.
//  - Mode 0 (the default) sends existence tests, sizes, opens for reading and path names to the
//    file-server client while one is active; the client's presence is fixed at construction. Mode 1
//    always uses the local disk. Writing through the client is refused ("Not supported for file
//    client").
//  - Every operation that reaches the disk (all but hash, resolved_path, absolute_path and flush)
//    first charges one emulated seek (disk_emulation::open).
//  - Drive paths (a letter and a colon, optionally followed by "/.") exist and are directories.
//  - A FileSystem belongs to one thread at a time; its texts live in its own "file_system" trace
//    allocator, so destroying it with anything still allocated there is a leak report.

#include "foundation/io/file_system_interface.h"
#include "foundation/io/system_file.h"
#include "foundation/memory/trace_allocator.h"

namespace gorvane {

class FileSystem : public IWritableFileSystem
{
public:
	enum Mode
	{
		DEFAULT_MODE = 0,
		LOCAL_DISK = 1
	};

	explicit FileSystem(const char *root, int mode = DEFAULT_MODE);
	// Root = join(parent's root, sub_path).
	FileSystem(const FileSystem &parent, const char *sub_path);
	FileSystem(const FileSystem &o);
	FileSystem &operator=(const FileSystem &o);
	~FileSystem() override;

	void entries(const char *directory, Vector<DynamicString> &out) override;
	bool exists(const char *path) override;
	Error<uint64_t> last_modified_time(const char *path) override;
	Error<bool> is_directory(const char *path) override;
	Error<uint64_t> size(const char *path) override;
	Error<SharedPtr<InputBuffer>> open_input(const char *path, Allocator &a, bool read_ahead) override;
	DynamicString resolved_path(const char *path, Allocator &a) override;
	bool absolute_path(const char *path, DynamicString &out) override;

	const char *make_directory(const char *path) override;
	const char *remove_file(const char *path) override;
	const char *rename(const char *old_path, const char *new_path) override;
	void flush() override {}
	Error<SharedPtr<OutputBuffer>> open_output(const char *path, Allocator &a, bool append) override;

	// Sets only the last-write time; asserts "!_use_file_client".
	const char *set_last_modified_time(const char *path, uint64_t file_time);
	// join(root, path); asserts "Not supported for file client" with the client active.
	DynamicString absolute_path(const char *path, Allocator &a);
	// make_tree of the path's directory.
	const char *make_tree_for_file(const char *path);

	const char *root() const { return _root.c_str(); }
	bool uses_file_client() const { return _use_file_client; }

	// Raw operations on resolved paths: no client, no root.
	static bool exists_raw(const char *path);
	static Error<bool> is_directory_raw(const char *path);
	static Error<uint64_t> size_raw(const char *path);
	static Error<SystemFile> open_input_raw(const char *path);
	static Error<SystemFile> open_output_raw(const char *path, bool append);
	// A letter and a colon, optionally followed by "/.".
	static bool is_drive_path(const char *path);

	TraceAllocator _allocator;
	DynamicString _root;
	bool _use_file_client;
};

// The file time (100 ns units since 1601-01-01 UTC) of now.
uint64_t current_file_time();

} // namespace gorvane
