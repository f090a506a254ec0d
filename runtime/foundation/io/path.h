#pragma once

// Text operations on file paths; nothing here touches the disk.
//  - Paths are UTF-8 byte texts. Both '/' and '\' are separators for the operations that look for
//    the last component (filename, directory, split, strip_prefix); the extension operations stop
//    only at '/'. join inserts '/'.
//  - New texts are DynamicStrings in the caller's allocator; parts of the input are pointers into it.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace gorvane {

// A path split at its extension: `name` without it, `extension` in lower case without the dot.
struct PathAndExtension
{
	explicit PathAndExtension(Allocator &a) : name(a), extension(a) {}
	DynamicString name;
	DynamicString extension;
};

namespace path {

bool is_separator(char c);

// The text after the last separator (all of it without one; empty when it ends with one).
DynamicString filename(const char *path, Allocator &a);
const char *filename(const char *path);
// The text before the last separator; empty without one or when the only one is the first byte.
DynamicString directory(const char *path, Allocator &a);

// a, '/', b; no '/' when either is empty or a is exactly "/". a/ and b give a//b.
DynamicString join(const char *a, const char *b, Allocator &allocator);
// Appends join(directory, name) for every name, made in the output's allocator.
void join_all(const char *directory, const Vector<DynamicString> &names, Vector<DynamicString> &out);

// Just after the last '.' that follows the last '/'; the terminating zero when there is none.
const char *extension(const char *path);
DynamicString lower_case_extension(const char *path, Allocator &a);
// A '.' follows the last '/'.
bool has_extension(const char *path);
// The extension equals `ext` ignoring case; without one, whether `ext` is empty.
bool has_extension(const char *path, const char *ext);
// Cuts at the last '.' that follows the last '/' (the dot goes too).
void strip_extension_in_place(DynamicString &path);
DynamicString strip_extension(const char *path, Allocator &a);
// Asserts "has_extension(path)"; the stripped path, then "." and ext when ext is not empty.
DynamicString change_extension(const char *path, const char *ext, Allocator &a);
// path, ".", ext (the dot also for an empty ext).
DynamicString add_extension(const char *path, const char *ext, Allocator &a);
// A path without an extension leaves out.extension as it was.
void split_extension(const char *path, PathAndExtension &out);
// out = name, ".", extension.
void join_extension(const PathAndExtension &in, DynamicString &out);

// The path below `prefix`, or null (also for a path equal to the prefix). An empty prefix gives path.
const char *strip_prefix(const char *prefix, const char *path);
// Appends strip_prefix of every path; each must lie below the prefix (assertion "s").
void strip_prefix_all(const char *prefix, const Vector<DynamicString> &paths, Vector<DynamicString> &out);

// The components: a/b/c gives a, b, c; /a/b gives "/", a, b; \\server\share\f gives \\server, share, f.
void split(const char *path, Vector<DynamicString> &out);
// Every separator becomes '\'.
void to_backslashes(char *path);

// Case-insensitive MurmurHash64A (seed 0) of the first `length` bytes (UINT32_MAX: all) with every
// separator read as '/': A\B and a/b hash alike.
uint64_t hash(const char *path, uint32_t length = UINT32_MAX);

} // namespace path
} // namespace gorvane
