/*
 * Searches, copies, edits and formats zero-terminated texts, and serves two constant tables,
 * platform names and spaces. Growing results go through replace: join, camel_to_snake and hex_dump
 * append by replacing zero bytes at the end, while trim hands its range to substring. A
 * DynamicString's size counts the terminating zero here, so each resize asks for the length plus
 * one and the zero is written explicitly. Lengths are compared or clamped before unsigned
 * subtractions, which would otherwise wrap.
 */
#include "foundation/utility/string_utilities.h"

#include "foundation/error/assert.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace gorvane {
namespace string {
namespace {

constexpr uint32_t MAX_DUMP_COLUMNS = 48;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

} // namespace

int32_t index_of(const char *text, const char *part)
{
	const char *found = std::strstr(text, part);
	return found ? int32_t(found - text) : -1;
}

int32_t last_index_of(const char *text, const char *part)
{
	const size_t n = std::strlen(text), m = std::strlen(part);
	if (m > n)
		return -1;
	// The decrement sits in the test so that the unsigned i can reach 0 and still end the loop.
	// For "abcab" and "ab", i starts at 3 and matches there.
	for (size_t i = n - m + 1; i-- > 0;) {
		if (std::memcmp(text + i, part, m) == 0)
			return int32_t(i);
	}
	return -1;
}

void to_upper(char *text)
{
	for (; *text; ++text) {
		if (*text >= 'a' && *text <= 'z')
			*text = char(*text - 'a' + 'A');
	}
}

bool contains_char(const char *text, char c)
{
	// A zero c makes an empty part, which index_of finds at 0, so the answer is then true.
	const char part[2] = {c, 0};
	return index_of(text, part) != -1;
}

bool consists_of(const char *text, const char *set)
{
	// An empty text passes for any set, even an empty one.
	for (; *text; ++text) {
		if (!std::strchr(set, *text))
			return false;
	}
	return true;
}

bool begins_with(const char *text, const char *prefix)
{
	return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool ends_with(const char *text, const char *suffix)
{
	const size_t n = std::strlen(text), m = std::strlen(suffix);
	// The length test must come first, or text + n - m would point before the text.
	return m <= n && std::memcmp(text + n - m, suffix, m) == 0;
}

uint32_t length_wide(const char16_t *text)
{
	uint32_t n = 0;
	while (text[n])
		++n;
	return n;
}

bool ends_with_wide(const char16_t *text, const char16_t *suffix)
{
	const uint32_t n = length_wide(text), m = length_wide(suffix);
	return m <= n && std::memcmp(text + n - m, suffix, m * sizeof(char16_t)) == 0;
}

void utf8_truncate_copy(char *dest, const char *src, uint32_t n)
{
	if (n == 0)
		return;
	// strncpy zero-fills the rest when src is short, so dest[n - 1] is then already zero and the
	// steps below change nothing.
	std::strncpy(dest, src, n);
	uint32_t i = n - 1;
	// Steps back over continuation bytes to the byte that leads them, which is cleared too. "a"
	// followed by a two-byte character (61 C3 A9) with n = 3 loses A9, then C3, and leaves "a";
	// with n = 4 it is kept whole.
	while (i > 0 && (static_cast<unsigned char>(dest[i]) & 0xC0) == 0x80)
		dest[i--] = 0;
	dest[i] = 0;
}

void copy_wide(char16_t *dest, const char16_t *src, uint32_t n)
{
	for (uint32_t i = 0; i < n; ++i) {
		dest[i] = src[i];
		if (src[i] == 0)
			return;
	}
	if (n > 0)
		dest[n - 1] = 0;
}

void append_to_buffer(char *dest, const char *src, uint32_t dest_size)
{
	const uint32_t size = uint32_t(std::strlen(dest));
	GV_ASSERT_MESSAGE(size < dest_size, "Target string is too long.");
	// Keeps dest_size - size from wrapping if execution goes on after the assert. The room passed
	// on includes the terminator.
	if (size >= dest_size)
		return;
	utf8_truncate_copy(dest + size, src, dest_size - size);
}

void append_to_buffer_wide(char16_t *dest, const char16_t *src, uint32_t dest_size)
{
	const uint32_t size = length_wide(dest);
	GV_ASSERT_MESSAGE(size < dest_size, "Target string is too long.");
	if (size >= dest_size)
		return;
	copy_wide(dest + size, src, dest_size - size);
}

void split(const char *text, const char *separator, DynamicString &before, DynamicString &after)
{
	const int32_t at = index_of(text, separator);
	if (at < 0) {
		before = text;
		after = "";
		return;
	}
	// "a=b=c" split at "=" has at = 1, giving "a" and "b=c": later separators stay in the second
	// part.
	before.resize(uint32_t(at) + 1);
	std::memcpy(before.c_str(), text, uint32_t(at));
	before.c_str()[at] = 0;
	after = text + at + std::strlen(separator);
}

void join(const char *const *strings, uint32_t count, const char *separator, DynamicString &out)
{
	// Appends to what out already holds; a count of 0 leaves it unchanged.
	for (uint32_t i = 0; i < count; ++i) {
		if (i > 0)
			replace(out, out.length(), 0, separator);
		replace(out, out.length(), 0, strings[i]);
	}
}

void replace(DynamicString &s, uint32_t position, uint32_t count, const char *text)
{
	const uint32_t length = s.length();
	if (position > length)
		position = length;
	// Compared with the remainder rather than by adding position and count, a sum that could
	// overflow.
	if (count > length - position)
		count = length - position;
	const uint32_t n = uint32_t(std::strlen(text));
	const uint32_t tail = length - position - count;
	const uint32_t new_length = length - count + n;
	// Grows before the bytes move but shrinks only at the end, since the tail must stay readable
	// until then.
	if (new_length + 1 > s.size())
		s.resize(new_length + 1);
	char *bytes = s.c_str();
	// The tail may overlap its new place, hence memmove. Replacing 2 bytes at 1 of "abcdef" by
	// "XYZW" moves "def" from 3 to 5 and gives "aXYZWdef". The text must not lie inside s, as this
	// move could overwrite it before it is copied.
	std::memmove(bytes + position + n, bytes + position + count, tail);
	std::memcpy(bytes + position, text, n);
	bytes[new_length] = 0;
	s.resize(new_length + 1);
}

DynamicString camel_to_snake(const char *text, Allocator &allocator)
{
	DynamicString out(allocator);
	char bytes[2] = {0, 0};
	for (uint32_t i = 0; text[i]; ++i) {
		// Only a capital not followed by another capital starts a word, so a run stays together:
		// "HTTPServer" becomes "http_server".
		if (i > 0 && is_upper(text[i]) && !is_upper(text[i + 1]))
			replace(out, out.length(), 0, "_");
		bytes[0] = char(std::tolower(static_cast<unsigned char>(text[i])));
		replace(out, out.length(), 0, bytes);
	}
	return out;
}

DynamicString remove_char(const char *text, char c, Allocator &allocator)
{
	// Starting from a full copy gives enough room, as the write position never gets ahead of the
	// read position.
	DynamicString out(allocator, text);
	char *w = out.c_str();
	for (const char *r = text; *r; ++r) {
		if (*r != c)
			*w++ = *r;
	}
	*w = 0;
	out.resize(uint32_t(w - out.c_str()) + 1);
	return out;
}

DynamicString substring(const char *text, uint32_t start, uint32_t count, Allocator &allocator)
{
	const uint32_t length = uint32_t(std::strlen(text));
	if (start > length)
		start = length;
	if (count > length - start)
		count = length - start;
	DynamicString out(allocator);
	out.resize(count + 1);
	std::memcpy(out.c_str(), text + start, count);
	out.c_str()[count] = 0;
	return out;
}

DynamicString trim(const char *text, Allocator &allocator)
{
	const uint32_t length = uint32_t(std::strlen(text));
	uint32_t lead = 0;
	while (lead < length && is_blank(text[lead]))
		++lead;
	// An all-blank text leaves here, so the backward scan below needs no bound: some character
	// that is not blank stops it.
	if (lead == length)
		return DynamicString(allocator);
	uint32_t trail = 0;
	while (is_blank(text[length - 1 - trail]))
		++trail;
	return substring(text, lead, length - lead - trail, allocator);
}

DynamicString hex_dump(
	const void *data, uint32_t size, uint32_t columns, bool show_text, Allocator &allocator)
{
	GV_ASSERT(columns >= 1 && columns <= MAX_DUMP_COLUMNS);
	DynamicString out(allocator);
	// Zero columns would never advance the line, and more than the maximum would overrun the two
	// line buffers.
	if (columns < 1 || columns > MAX_DUMP_COLUMNS)
		return out;
	const unsigned char *bytes = static_cast<const unsigned char *>(data);
	for (uint32_t line = 0; line < size; line += columns) {
		char hex[MAX_DUMP_COLUMNS * 3 + 1] = {};
		char text[MAX_DUMP_COLUMNS + 1] = {};
		for (uint32_t c = 0; c < columns; ++c) {
			if (line + c < size) {
				const unsigned char b = bytes[line + c];
				// Each cell writes three characters and a zero that the next cell overwrites, so
				// the last zero ends the line.
				std::snprintf(hex + 3 * c, 4, "%02x ", b);
				text[c] = std::isprint(b) ? char(b) : '.';
			} else {
				// Copies the zero as well. Padding keeps the text column aligned on a short last
				// line, while text itself simply ends early.
				std::memcpy(hex + 3 * c, "   ", 4);
			}
		}
		replace(out, out.length(), 0, hex);
		if (show_text) {
			replace(out, out.length(), 0, "   ");
			replace(out, out.length(), 0, text);
		}
		replace(out, out.length(), 0, "\n");
	}
	return out;
}

} // namespace string

namespace {

const char *const PLATFORM_NAMES[] = {"win32", "ps3", "x360", "android", "macosx", "ios", "ps4"};
constexpr uint32_t PLATFORM_COUNT = sizeof PLATFORM_NAMES / sizeof PLATFORM_NAMES[0];
constexpr uint32_t MAX_SPACES = 200;

} // namespace

uint32_t platform_count() { return PLATFORM_COUNT; }

const char *platform_name(uint32_t i) { return i < PLATFORM_COUNT ? PLATFORM_NAMES[i] : nullptr; }

bool is_platform_name(const char *text)
{
	for (const char *name : PLATFORM_NAMES) {
		if (std::strcmp(name, text) == 0)
			return true;
	}
	return false;
}

const char *spaces(uint32_t n)
{
	static const struct Spaces
	{
		char text[MAX_SPACES + 1];
		Spaces()
		{
			std::memset(text, ' ', MAX_SPACES);
			text[MAX_SPACES] = 0;
		}
	} all;
	GV_ASSERT(n <= 200);
	// Points n characters before the shared terminator: n = 3 gives text + 197. Larger n is cut to
	// 200, and the caller must not free the result.
	return all.text + MAX_SPACES - (n <= MAX_SPACES ? n : MAX_SPACES);
}

} // namespace gorvane
