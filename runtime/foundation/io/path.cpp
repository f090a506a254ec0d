/*
 * Treats paths as zero-terminated texts, with two scans behind the work: last_separator finds
 * components and extension_dot finds extensions. Functions that return a pointer give a place
 * inside their input, which lives only as long as that input, while those taking an allocator
 * build a new string. split peels a path from its end by alternating filename and directory until
 * nothing or a server name is left.
 */
#include "foundation/io/path.h"

#include "foundation/collection/hash_function.h"
#include "foundation/collection/string.h"
#include "foundation/memory/temp_allocator.h"

#include <cstring>

namespace gorvane {
namespace path {

namespace {

// Index of the last separator, -1 without one.
int32_t last_separator(const char *path)
{
	int32_t last = -1;
	for (int32_t i = 0; path[i]; ++i)
		if (is_separator(path[i]))
			last = i;
	return last;
}

// The last '.' after the last '/', or null.
const char *extension_dot(const char *path)
{
	const char *dot = nullptr;
	for (const char *p = path; *p; ++p) {
		// A slash discards the dot found so far, so a.b/c has no extension. A dot that starts the
		// last component counts: .cfg has the extension cfg.
		if (*p == '/')
			dot = nullptr;
		else if (*p == '.')
			dot = p;
	}
	return dot;
}

} // namespace

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Without a separator, -1 + 1 gives offset 0 and the whole path; for a/b.txt, index 1 gives offset
// 2 and b.txt.
const char *filename(const char *path) { return path + (last_separator(path) + 1); }

DynamicString filename(const char *path, Allocator &a) { return DynamicString(a, filename(path)); }

DynamicString directory(const char *path, Allocator &a)
{
	int32_t last = last_separator(path);
	if (last <= 0)
		return DynamicString(a);
	return DynamicString(a, path, uint32_t(last));
}

DynamicString join(const char *a, const char *b, Allocator &allocator)
{
	DynamicString s(allocator, a);
	if (*a && *b && strcmp(a, "/") != 0)
		s += "/";
	s += b;
	return s;
}

void join_all(const char *directory, const Vector<DynamicString> &names, Vector<DynamicString> &out)
{
	for (uint32_t i = 0; i < names.size(); ++i)
		out.push_back(join(directory, names[i].c_str(), out.allocator()));
}

const char *extension(const char *path)
{
	const char *dot = extension_dot(path);
	return dot ? dot + 1 : path + strlen(path);
}

DynamicString lower_case_extension(const char *path, Allocator &a)
{
	DynamicString s(a, extension(path));
	string::to_lower(s.c_str());
	return s;
}

bool has_extension(const char *path) { return extension_dot(path) != nullptr; }

bool has_extension(const char *path, const char *ext)
{
	const char *dot = extension_dot(path);
	if (!dot)
		return *ext == 0;
	return string::equals_nocase(dot + 1, ext);
}

void strip_extension_in_place(DynamicString &path)
{
	const char *dot = extension_dot(path.c_str());
	// In a/b.tar.gz the last dot is at offset 7, so the path is cut to a/b.tar.
	if (dot)
		path.resize(uint32_t(dot - path.c_str()));
}

DynamicString strip_extension(const char *path, Allocator &a)
{
	DynamicString s(a, path);
	strip_extension_in_place(s);
	return s;
}

DynamicString change_extension(const char *path, const char *ext, Allocator &a)
{
	GV_ASSERT(has_extension(path));
	DynamicString s = strip_extension(path, a);
	if (*ext) {
		s += ".";
		s += ext;
	}
	return s;
}

DynamicString add_extension(const char *path, const char *ext, Allocator &a)
{
	DynamicString s(a, path);
	s += ".";
	s += ext;
	return s;
}

void split_extension(const char *path, PathAndExtension &out)
{
	TempAllocator<256> ta;
	DynamicString copy(ta, path);
	if (has_extension(copy.c_str())) {
		// Must come before the cut, which removes these bytes from the copy.
		out.extension = lower_case_extension(copy.c_str(), ta);
		strip_extension_in_place(copy);
	}
	out.name = copy;
}

void join_extension(const PathAndExtension &in, DynamicString &out)
{
	out = in.name;
	out += ".";
	out += in.extension.c_str();
}

const char *strip_prefix(const char *prefix, const char *path)
{
	uint32_t n = strlen32(prefix);
	if (n == 0)
		return path;
	if (strncmp(path, prefix, n) != 0)
		return nullptr;
	// The prefix has already matched up to a component boundary: a/ on a/b gives b.
	if (is_separator(prefix[n - 1]))
		return path + n;
	// Otherwise the next byte must be a separator, so that ab does not match abc/d. All n bytes
	// matched, so path[n] is at worst the terminating zero.
	if (is_separator(path[n]))
		return path + n + 1;
	return nullptr;
}

void strip_prefix_all(const char *prefix, const Vector<DynamicString> &paths, Vector<DynamicString> &out)
{
	for (uint32_t i = 0; i < paths.size(); ++i) {
		const char *s = strip_prefix(prefix, paths[i].c_str());
		GV_ASSERT(s);
		out.push_back(DynamicString(out.allocator(), s));
	}
}

namespace {
// A network path's server part: two separators, then a name without further separators.
bool is_server_name(const DynamicString &s)
{
	const char *t = s.c_str();
	if (s.length() <= 2 || !is_separator(t[0]) || !is_separator(t[1]))
		return false;
	// The second separator, at index 1, must be the last: \\server passes, \\server\share has
	// another at index 8.
	return last_separator(t) == 1;
}
} // namespace

void split(const char *path, Vector<DynamicString> &out)
{
	out.clear();
	Allocator &a = out.allocator();
	DynamicString s(a, path);
	for (;;) {
		if (s.empty()) {
			// Both a/b and /a/b end with s empty, so the first byte of the original path decides
			// whether a root goes in front.
			if (is_separator(path[0]))
				out.insert(out.begin(), DynamicString(a, "/"));
			return;
		}
		// Tested before the next cut, because directory would reduce \\server to a lone \.
		if (is_server_name(s)) {
			out.insert(out.begin(), s);
			return;
		}
		out.insert(out.begin(), filename(s.c_str(), a));
		s = directory(s.c_str(), a);
	}
}

void to_backslashes(char *path)
{
	for (char *p = path; *p; ++p)
		if (is_separator(*p))
			*p = '\\';
}

uint64_t hash(const char *path, uint32_t length)
{
	uint32_t n = length == UINT32_MAX ? strlen32(path) : length;
	TempAllocator<1024> ta;
	DynamicString copy(ta, path, n);
	for (uint32_t i = 0; i < n; ++i)
		if (is_separator(copy[i]))
			copy[i] = '/';
	return murmur_hash_64_nocase(copy.c_str(), int32_t(n), 0);
}

} // namespace path
} // namespace gorvane
