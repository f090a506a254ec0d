/*
 * Builds and takes apart path texts. The queries return indices, lengths or pointers into the
 * caller's text, while the builders start a new string on the given allocator and grow it through
 * append, which rewrites the terminator. filename and directory both cut the path where
 * filename_length says, and split calls the two in turn to peel a path from its end.
 */
#include "foundation/io/path.h"

#include "foundation/error/assert.h"

#include <cstring>

namespace gorvane {
namespace path {

namespace {

const char SEPARATOR[] = "\\";

// Appends n bytes before the terminator.
void append(DynamicString &s, const char *bytes, uint32_t n)
{
	const uint32_t length = s.length();
	// The size given to resize counts the terminator, length() does not: adding 2 bytes to a
	// length of 3 resizes to 6 and puts the 0 at index 5.
	s.resize(length + n + 1);
	std::memcpy(s.begin() + length, bytes, n);
	s.begin()[length + n] = 0;
}

void append(DynamicString &s, const char *text) { append(s, text, uint32_t(std::strlen(text))); }

DynamicString text(const char *bytes, uint32_t n, Allocator &a)
{
	DynamicString s(a, "");
	append(s, bytes, n);
	return s;
}

// Index of the last '.' scanning back from the end down to index 1; -1 when there is none.
int32_t last_dot(const char *p, uint32_t n, uint32_t lowest)
{
	for (int32_t i = int32_t(n) - 1; i >= int32_t(lowest); --i) {
		if (p[i] == '.')
			return i;
	}
	return -1;
}

} // namespace

bool is_separator(char c) { return c == '/' || c == '\\'; }

uint32_t last_separator_index(const char *p)
{
	uint32_t last = 0;
	for (uint32_t i = 0; p[i]; ++i) {
		if (is_separator(p[i]))
			last = i;
	}
	return last;
}

uint32_t filename_length(const char *p)
{
	const uint32_t n = uint32_t(std::strlen(p));
	// Looking at i - 1 lets the unsigned i stop at 0 with index 0 still examined. "a\b" stops at i
	// = 2 and gives 3 - 2 = 1.
	for (uint32_t i = n; i > 0; --i) {
		if (is_separator(p[i - 1]))
			return n - i;
	}
	return n;
}

const char *extension(const char *p)
{
	const uint32_t n = uint32_t(std::strlen(p));
	const int32_t dot = last_dot(p, n, 1);
	return dot < 0 ? p + n : p + dot + 1;
}

bool has_extension(const char *p) { return std::strchr(p, '.') != nullptr; }

bool has_extension(const char *p, const char *ext)
{
	const char *dot = std::strrchr(p, '.');
	if (!dot)
		return ext[0] == 0;
	return std::strcmp(dot + 1, ext) == 0;
}

DynamicString filename(const char *p, Allocator &a)
{
	const uint32_t n = uint32_t(std::strlen(p));
	const uint32_t length = filename_length(p);
	return text(p + n - length, length, a);
}

DynamicString directory(const char *p, Allocator &a)
{
	const uint32_t n = uint32_t(std::strlen(p));
	const uint32_t length = filename_length(p);
	// Without a separator length equals n and n - length - 1 would wrap round, so that test comes
	// first. "\a" gives 2 - 1 - 1 = 0: a lone leading separator is dropped.
	if (length == n || n - length - 1 == 0)
		return DynamicString(a, "");
	return text(p, n - length - 1, a);
}

DynamicString join(const char *a_path, const char *b_path, Allocator &a)
{
	DynamicString s(a, "");
	append(s, a_path);
	// An empty side adds no separator, and neither does a first part that is exactly "\": with "a"
	// it gives "\a".
	if (s.length() != 0 && b_path[0] != 0 && std::strcmp(a_path, SEPARATOR) != 0)
		append(s, SEPARATOR, 1);
	append(s, b_path);
	return s;
}

DynamicString join_slash(const char *a_path, const char *b_path, Allocator &a)
{
	DynamicString s(a, "");
	append(s, a_path);
	if (a_path[0] != 0 && b_path[0] != 0)
		append(s, "/", 1);
	append(s, b_path);
	return s;
}

DynamicString add_extension(const char *p, const char *ext, Allocator &a)
{
	DynamicString s(a, p);
	append(s, ".", 1);
	append(s, ext);
	return s;
}

DynamicString change_extension(const char *p, const char *ext, Allocator &a)
{
	if (!has_extension(p))
		error::report_assert(
			__LINE__, "foundation/io/path", "Assertion failed: %s\n\n", "has_extension(path)");
	DynamicString s(a, p);
	strip_extension(s);
	if (ext[0]) {
		append(s, ".", 1);
		append(s, ext);
	}
	return s;
}

void join_all(const char *dir, const Vector<DynamicString> &names, Vector<DynamicString> &out)
{
	for (const DynamicString &name : names)
		out.push_back(join(dir, name.c_str(), out.allocator()));
}

void split(const char *p, Vector<DynamicString> &out)
{
	Allocator &a = out.allocator();
	out.resize(0);
	DynamicString w(a, p);
	while (w.length() != 0) {
		const char *t = w.c_str();
		if (w.length() > 2 && t[0] == '\\' && std::strrchr(t, '\\') == t + 1) {
			out.insert(out.begin(), w);
			break;
		}
		// Parts come off last to first, so each goes in at the front: "a\b" adds "b", then "a"
		// before it.
		out.insert(out.begin(), filename(t, a));
		w = directory(t, a);
	}
	// directory drops a lone leading separator, so without this "\a" would split like the relative
	// "a".
	if (p[0] == '\\')
		out.insert(out.begin(), DynamicString(a, SEPARATOR));
}

void to_backslashes(char *p)
{
	for (; *p; ++p) {
		if (is_separator(*p))
			*p = '\\';
	}
}

void to_slashes(char *p)
{
	for (; *p; ++p) {
		if (*p == '\\')
			*p = '/';
	}
}

void strip_extension(DynamicString &s)
{
	// Index 0 counts here, unlike in extension, so ".profile" becomes empty.
	const int32_t dot = last_dot(s.c_str(), s.length(), 0);
	if (dot < 0)
		return;
	s.resize(uint32_t(dot) + 1);
	s.begin()[dot] = 0;
}

void append_char(DynamicString &s, char c) { append(s, &c, 1); }

} // namespace path
} // namespace gorvane
