#pragma once

// IFileSystem and the disk FileSystem: files named by UTF-8 paths relative to a root folder
// (an empty root uses paths unchanged; "/" is joined without a second separator).
//  - Expected failures are Error results and failed opens are also logged under "FileSystem";
//    listing something that is not a directory, failing to make a file or directory, making a
//    tree through a file and failing to remove a directory are fatal assertions.
//  - Outputs that replace a file are written beside it and renamed over it only once every byte
//    was written (OutputBuffer::finish, or the release of the last reference).
//  - make_tree remembers each path made (by its text) and walks the folders once per path.
// A file system may be used from several threads.

#include <cstdint>

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/map.h"
#include "foundation/collection/shared_ptr.h"
#include "foundation/collection/vector.h"
#include "foundation/io/error_value.h"
#include "foundation/io/input_buffer.h"
#include "foundation/io/output_buffer.h"
#include "foundation/io/system_file.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

struct FileEntry
{
	explicit FileEntry(Allocator &a) : name(a) {}
	FileEntry(Allocator &a, const FileEntry &o)
		: name(a, o.name), size(o.size), is_directory(o.is_directory),
		  last_modified_time_low(o.last_modified_time_low), last_modified_time_high(o.last_modified_time_high)
	{}
	uint64_t last_modified_time() const
	{
		return uint64_t(last_modified_time_high) << 32 | last_modified_time_low;
	}

	DynamicString name;
	uint64_t size = 0;
	bool is_directory = false;
	uint32_t last_modified_time_low = 0;
	uint32_t last_modified_time_high = 0;
};

class IFileSystem
{
public:
	typedef gorvane::FileEntry FileEntry;

	virtual ~IFileSystem() {}
	virtual bool exists(const char *path) = 0;
	virtual void entries(const char *path, Vector<FileEntry> &out) = 0;
	virtual void path_entries(const char *path, Vector<FileEntry> &out) = 0;
	virtual Error<uint64_t> last_modified_time(const char *path) = 0;
	virtual Error<bool> is_directory(const char *path) = 0;
	virtual Error<uint64_t> size(const char *path) = 0;
	virtual Error<SharedPtr<InputBuffer>> open_input(const char *path, Allocator &allocator, bool async) = 0;
	virtual Error<SharedPtr<InputBuffer>> open_input_in_memory(const char *path, Allocator &allocator) = 0;
	virtual Error<SystemFile> open_input_raw(const char *path) = 0;
	virtual void make_file(const char *path) = 0;
	virtual void make_directory(const char *path) = 0;
	virtual void make_tree(const char *path) = 0;
	virtual void remove_file(const char *path) = 0;
	virtual void remove_directory(const char *path) = 0;
	virtual const char *rename(const char *from, const char *to) = 0;
	virtual Error<SharedPtr<OutputBuffer>> open_output(
		const char *path, Allocator &allocator, bool append, bool exclusive) = 0;
	virtual Error<SystemFile> open_output_raw(const char *path) = 0;
	virtual DynamicString absolute_path(const char *path, Allocator &allocator) = 0;
};

class FileSystem : public IFileSystem
{
public:
	explicit FileSystem(const char *root);
	~FileSystem() override;

	bool exists(const char *path) override;
	void entries(const char *path, Vector<FileEntry> &out) override;
	void path_entries(const char *path, Vector<FileEntry> &out) override;
	Error<uint64_t> last_modified_time(const char *path) override;
	Error<bool> is_directory(const char *path) override;
	Error<uint64_t> size(const char *path) override;
	Error<SharedPtr<InputBuffer>> open_input(const char *path, Allocator &allocator, bool async) override;
	Error<SharedPtr<InputBuffer>> open_input_in_memory(const char *path, Allocator &allocator) override;
	Error<SystemFile> open_input_raw(const char *path) override;
	void make_file(const char *path) override;
	void make_directory(const char *path) override;
	void make_tree(const char *path) override;
	void remove_file(const char *path) override;
	void remove_directory(const char *path) override;
	const char *rename(const char *from, const char *to) override;
	Error<SharedPtr<OutputBuffer>> open_output(
		const char *path, Allocator &allocator, bool append, bool exclusive) override;
	Error<SystemFile> open_output_raw(const char *path) override;
	DynamicString absolute_path(const char *path, Allocator &allocator) override;

	TraceAllocator _allocator;
	DynamicString _root;
	bool _use_file_client;
	Set<DynamicString> _made_directories;
	CriticalSection _lock;
};

} // namespace gorvane
