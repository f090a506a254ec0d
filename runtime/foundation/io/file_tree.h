#pragma once

// Operations on any file system: directory trees, copies, listings and the safe replace.
//  - Error texts name the paths; null is success.
//  - Copies report a short read or a failed write as an error: a copy is whole or it failed.

#include "foundation/io/file_system_interface.h"

namespace gorvane {

// Makes a directory and its missing parents, outermost first. The empty path and "/" count as
// existing.
const char *make_tree(IWritableFileSystem &fs, const char *path);

// Copies the file; the target is truncated first.
const char *copy_file(
	IFileSystem &source_fs, const char *source, IWritableFileSystem &target_fs, const char *target);
// As copy_file, as a bool. The target is opened (and truncated) only once the source has opened.
bool copy_file_contents(
	IFileSystem &source_fs, const char *source, IWritableFileSystem &target_fs, const char *target);
// Copies the file into the directory (made when missing) under its own name.
const char *copy_file_to_directory(
	IFileSystem &source_fs, const char *source, IWritableFileSystem &target_fs, const char *target_directory);
// Copies every name from the source directory to the target directory; stops at the first error.
const char *copy_files(IFileSystem &source_fs, const char *source_directory,
	const Vector<DynamicString> &names, IWritableFileSystem &target_fs, const char *target_directory);

// The filter of the listings: (is directory, directory path, entry name) -> keep.
typedef bool (*FileFilter)(bool is_directory, const char *directory, const char *name);

// Full paths below the directory, depth first: a directory's contents before its own entry (which
// is listed only with include_directories). Entries whose kind cannot be told are skipped. A link to
// a folder is listed as a folder but not descended into.
void list_files(IFileSystem &fs, const char *directory, Vector<DynamicString> &out, FileFilter filter,
	bool include_directories);
// The names of one directory that pass the filter.
void list_directory(IFileSystem &fs, const char *directory, Vector<DynamicString> &out, FileFilter filter);
// As list_directory, joined to the directory.
void list_directory_paths(
	IFileSystem &fs, const char *directory, Vector<DynamicString> &out, FileFilter filter);

// Replaces `target` by `written`, keeping the old target as `backup` until the swap is done.
// Whatever fails, target holds either the old or the new contents.
const char *write_and_swap(
	IWritableFileSystem &fs, const char *target, const char *written, const char *backup);

// The user's roaming application-data folder ($XDG_CONFIG_HOME, else ~/.config), not created.
bool application_data_directory(DynamicString &out);
// The user's local application-data folder ($XDG_DATA_HOME, else ~/.local/share), not created.
bool local_application_data_directory(DynamicString &out);

} // namespace gorvane
