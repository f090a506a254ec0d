#pragma once

// FileSystem: files seen from a root folder. Every path is joined to the root with path::join (the
// root "" leaves it unchanged; nothing is normalised), and each operation runs on the local disk,
// or, while the object routes to the file client, on the client (see FileClientRoutes). The
// routing is fixed when the object is made: from the global use_file_client, except that mode 1
// never routes (and any mode but 0 does not either), and a copy keeps the other's choice.
// Failures are assertions with the texts of file_system_platform_interface, except open_output,
// which answers an empty pointer when the file cannot be made, and try_make_tree, which answers
// false. Operations the client lacks report "not implemented".

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/io/input_buffer.h"
#include "foundation/io/output_buffer.h"
#include "foundation/io/shared_ptr.h"
#include "foundation/memory/trace_allocator.h"

#include <cstdint>

namespace gorvane {

// What the file client answers for a routed FileSystem; set by the client while it exists.
struct FileClientRoutes
{
	bool (*exists)(const char *path);
	uint32_t (*size)(const char *path);
	SharedPtr<InputBuffer> (*open_input)(const char *path, Allocator &allocator);
};

// Set by the file client once connected; read when a FileSystem is made.
extern bool use_file_client;
extern const FileClientRoutes *file_client;

class FileSystem
{
public:
	explicit FileSystem(const char *root);
	FileSystem(const char *root, int mode);
	FileSystem(const FileSystem &parent, const char *sub_path);
	FileSystem(const FileSystem &other);
	FileSystem &operator=(const FileSystem &) = delete;

	const char *root() const { return _root.c_str(); }
	bool routes_to_file_client() const { return _use_file_client; }

	bool exists(const char *path) const;
	uint64_t last_modified_time(const char *path) const;
	bool last_modified_time(const char *path, uint64_t &time) const;
	bool is_directory(const char *path) const;
	bool is_directory(const char *path, bool &directory) const;
	uint32_t size(const char *path) const;
	bool size(const char *path, uint32_t &bytes) const;
	void make_file(const char *path) const;
	void make_directory(const char *path) const;
	void make_tree(const char *path) const;
	// False when a part of the chain is no folder or cannot be made (a name too long, a file there).
	bool try_make_tree(const char *path) const;
	void remove_file(const char *path) const;
	void remove_directory(const char *path) const;
	bool rename(const char *from, const char *to) const;
	void list(const char *path, Vector<DynamicString> &names) const;
	SharedPtr<InputBuffer> open_input(const char *path, Allocator &allocator, bool async = false) const;
	// Empty when the file cannot be opened or made (a missing folder, no permission).
	SharedPtr<OutputBuffer> open_output(const char *path, Allocator &allocator, bool append = false) const;

private:
	DynamicString full_path(const char *path, Allocator &scratch) const;

	TraceAllocator _allocator;
	DynamicString _root;
	bool _use_file_client;
};

// A walk's filter: accept(directory, name).
class FileFilter
{
public:
	virtual ~FileFilter() {}
	virtual bool accept(const char *directory, const char *name) = 0;
};

class ExtensionFilter : public FileFilter
{
public:
	explicit ExtensionFilter(const char *extension) : _extension(extension) {}
	bool accept(const char *directory, const char *name) override;

private:
	const char *_extension;
};

void make_directories(const FileSystem &fs, const char *path);
void make_tree_for_file(const FileSystem &fs, const char *file);
// False when the target cannot be made, a byte did not reach it or the source ended short.
bool copy_file(const FileSystem &from_fs, const char *from, const FileSystem &to_fs, const char *to);
void list_paths(const FileSystem &fs, const char *dir, Vector<DynamicString> &out);
void remove_tree(const FileSystem &fs, const char *path);
void list_files_recursive(const FileSystem &fs, const char *path, Vector<DynamicString> &out);
void find_files_with_extension(
	const FileSystem &fs, const char *path, const char *extension, Vector<DynamicString> &out);
void walk(const FileSystem &fs, const char *dir, FileFilter &file_filter, FileFilter &dir_filter,
	Vector<DynamicString> &out);
void walk_relative(const FileSystem &fs, const char *dir, FileFilter &file_filter, FileFilter &dir_filter,
	Vector<DynamicString> &out);
bool copy_file_into_directory(
	const FileSystem &from_fs, const char *file, const FileSystem &to_fs, const char *to_dir);
bool copy_file_making_directories(
	const FileSystem &from_fs, const char *file, const FileSystem &to_fs, const char *target);
bool copy_files(const FileSystem &from_fs, const Vector<DynamicString> &files, const FileSystem &to_fs,
	const char *to_dir);

} // namespace gorvane
