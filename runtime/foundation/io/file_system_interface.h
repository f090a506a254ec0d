#pragma once

// The file-system interface: IFileSystem is the reading side, IWritableFileSystem adds writing.
//  - Paths are UTF-8 with '/' as the separator; implementations resolve them against a root.
//  - Operations with a value return Error<T>; operations without one return an error text naming
//    the path, null meaning success. The texts are formatted messages: copy one before formatting
//    16 more.
//  - The virtual operations keep this order (the slot order of the interface).

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/error.h"
#include "foundation/collection/vector.h"
#include "foundation/io/input_buffer.h"
#include "foundation/io/output_buffer.h"
#include "foundation/memory/auto_ptr.h"

#include <cstdint>

namespace gorvane {

class IFileSystem
{
public:
	virtual ~IFileSystem() = default;
	// Appends the names of the directory's entries (not "." and ".."); a missing directory adds none.
	virtual void entries(const char *directory, Vector<DynamicString> &out) = 0;
	// Every failure reads as false.
	virtual bool exists(const char *path) = 0;
	// Last write as a file time: 100 ns units since 1601-01-01 UTC.
	virtual Error<uint64_t> last_modified_time(const char *path) = 0;
	virtual Error<bool> is_directory(const char *path) = 0;
	virtual Error<uint64_t> size(const char *path) = 0;
	// MurmurHash64A (seed 0) of the contents, streamed in 64 KiB pieces; a read failure is an error.
	virtual Error<uint64_t> hash(const char *path);
	virtual Error<SharedPtr<InputBuffer>> open_input(const char *path, Allocator &a, bool read_ahead) = 0;
	// A name for the file: the root joined with the path, or the file server's name for it.
	virtual DynamicString resolved_path(const char *path, Allocator &a) = 0;
	// False when the file has no local path; else true with the root joined with the path in `out`.
	virtual bool absolute_path(const char *path, DynamicString &out) = 0;
};

class IWritableFileSystem : public IFileSystem
{
public:
	// An existing directory is success.
	virtual const char *make_directory(const char *path) = 0;
	virtual const char *remove_file(const char *path) = 0;
	// Never replaces an existing new_path.
	virtual const char *rename(const char *old_path, const char *new_path) = 0;
	// Makes earlier writes visible to the tests that follow; the disk's does nothing.
	virtual void flush() = 0;
	// Append off truncates an existing file; append on writes on at its end. No folder is made.
	virtual Error<SharedPtr<OutputBuffer>> open_output(const char *path, Allocator &a, bool append) = 0;
};

} // namespace gorvane
