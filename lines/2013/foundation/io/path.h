#pragma once

// Path text (UTF-8, byte indices); nothing here touches the disk.
// '/' and '\' are both separators. join writes a backslash, join_slash a slash; neither removes a
// separator already at the end of the first part. The extension functions look for the last '.' of
// the whole text (folder names included); extension never examines the first character, so
// ".profile" has the extension "" although has_extension is true. split roots a path only on a
// leading backslash: "\a\b" gives "\", "a", "b"; "\\host" stays whole. New texts are DynamicStrings
// on the allocator given; change_extension requires has_extension ("has_extension(path)").

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace gorvane {
namespace path {

bool is_separator(char c);
// 0 when there is none.
uint32_t last_separator_index(const char *p);
uint32_t filename_length(const char *p);
const char *extension(const char *p);
bool has_extension(const char *p);
bool has_extension(const char *p, const char *ext);

DynamicString filename(const char *p, Allocator &a);
DynamicString directory(const char *p, Allocator &a);
DynamicString join(const char *a_path, const char *b_path, Allocator &a);
DynamicString join_slash(const char *a_path, const char *b_path, Allocator &a);
DynamicString add_extension(const char *p, const char *ext, Allocator &a);
DynamicString change_extension(const char *p, const char *ext, Allocator &a);
void join_all(const char *dir, const Vector<DynamicString> &names, Vector<DynamicString> &out);
void split(const char *p, Vector<DynamicString> &out);

void to_backslashes(char *p);
// Every backslash becomes '/': the path as this system takes it.
void to_slashes(char *p);
void strip_extension(DynamicString &s);
void append_char(DynamicString &s, char c);

} // namespace path
} // namespace gorvane
