/*
 * Joins and splits paths as text, without touching the file system. components() works from the
 * end of the path backwards, shortening the length and inserting each piece at the front, so the
 * list ends up in path order.
 */
#include "foundation/collection/path.h"

#include <cstring>

namespace gorvane {
namespace path {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Index of the last separator among the first `length` bytes, or -1.
int last_separator(const char *text, uint32_t length)
{
	for (int i = int(length) - 1; i >= 0; --i)
		if (is_separator(text[i]))
			return i;
	return -1;
}

bool is_network_host(const char *text, uint32_t length)
{
	// Two separators, then at least one more byte and no further separator: "//server" passes,
	// while "//server/x" does not until "x" has been taken off.
	return length >= 3 && is_separator(text[0]) && is_separator(text[1]) &&
		last_separator(text + 2, length - 2) < 0;
}

} // namespace

DynamicString join(const char *root, const char *path, Allocator &allocator)
{
	DynamicString result(allocator, root);
	if (*root && *path && std::strcmp(root, "/") != 0)
		result += '/';
	result += path;
	return result;
}

DynamicString filename(const char *path, Allocator &allocator)
{
	const int i = last_separator(path, uint32_t(std::strlen(path)));
	return DynamicString(allocator, path + i + 1);
}

void components(const char *path, Vector<DynamicString> &list)
{
	list.clear();
	Allocator &allocator = list.allocator();
	uint32_t length = uint32_t(std::strlen(path));
	while (length > 0) {
		if (is_network_host(path, length)) {
			list.insert(0, DynamicString(path, 0, length, allocator));
			break;
		}
		const int i = last_separator(path, length);
		list.insert(0, DynamicString(path, uint32_t(i + 1), length - uint32_t(i + 1), allocator));
		// A separator at index 0 ends the loop; the leading "/" is added below.
		length = i > 0 ? uint32_t(i) : 0;
	}
	if (is_separator(path[0]))
		list.insert(0, DynamicString(allocator, "/"));
}

} // namespace path
} // namespace gorvane
