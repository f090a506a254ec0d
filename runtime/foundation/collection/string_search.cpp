// Searches, tests and in-place case changes on C strings.

#include "foundation/collection/string.h"

#include <cctype>
#include <cstring>

namespace gorvane {

uint32_t strlen32(const char *s) { return static_cast<uint32_t>(std::strlen(s)); }

namespace string {

namespace {

// The cast matters: tolower() is undefined for negative values other than EOF, which a signed char
// above 0x7F would give.
inline int lower(char c) { return std::tolower(static_cast<unsigned char>(c)); }

uint32_t wide_len(const char16_t *s)
{
	const char16_t *p = s;
	while (*p)
		++p;
	return static_cast<uint32_t>(p - s);
}

} // namespace

// A shorter s fails at its terminator, before strncmp() could read past it. An empty prefix
// matches everything.
bool begins_with(const char *s, const char *prefix)
{
	return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

bool begins_with_nocase(const char *s, const char *prefix)
{
	for (; *prefix; ++s, ++prefix) {
		// A shorter s ends in its terminator, which differs from any prefix byte.
		if (lower(*s) != lower(*prefix))
			return false;
	}
	return true;
}

bool ends_with(const char *s, const char *suffix)
{
	const size_t n = std::strlen(s), m = std::strlen(suffix);
	// The length test must come first: with m > n, s + n - m would point before s.
	return m <= n && std::memcmp(s + n - m, suffix, m) == 0;
}

bool ends_with_nocase(const char *s, const char *suffix)
{
	const size_t n = std::strlen(s), m = std::strlen(suffix);
	if (m > n)
		return false;
	for (size_t i = 0; i < m; ++i) {
		if (lower(s[n - m + i]) != lower(suffix[i]))
			return false;
	}
	return true;
}

bool ends_with_wide(const char16_t *s, const char16_t *suffix)
{
	const uint32_t n = wide_len(s), m = wide_len(suffix);
	return m <= n && std::memcmp(s + n - m, suffix, m * sizeof(char16_t)) == 0;
}

bool equals_nocase(const char *a, const char *b)
{
	for (; *a && *b; ++a, ++b) {
		if (*a != *b && lower(*a) != lower(*b))
			return false;
	}
	// The loop stops at the first terminator in either string, so both must have ended here; "ab"
	// and "abc" stop with 'c' left over and differ.
	return *a == 0 && *b == 0;
}

int32_t find(const char *s, char c)
{
	for (int32_t i = 0;; ++i) {
		// Tested before the terminator, so searching for the zero byte returns the length of s.
		// rfind() starts at the last character and returns -1 for it.
		if (s[i] == c)
			return i;
		if (s[i] == 0)
			return -1;
	}
}

int32_t rfind(const char *s, char c)
{
	for (int32_t i = int32_t(std::strlen(s)) - 1; i >= 0; --i) {
		if (s[i] == c)
			return i;
	}
	return -1;
}

int32_t find_substring(const char *s, const char *sub, uint32_t start)
{
	// Signed 64-bit lengths let n - m go negative: "ab" searched for "abc" gives -1, and the loop
	// never runs. An empty sub is found at start itself, as long as start <= n.
	const int64_t n = std::strlen(s), m = std::strlen(sub);
	for (int64_t i = start; i <= n - m; ++i) {
		if (std::memcmp(s + i, sub, size_t(m)) == 0)
			return int32_t(i);
	}
	return -1;
}

int32_t rfind_substring(const char *s, const char *sub)
{
	const int64_t n = std::strlen(s), m = std::strlen(sub);
	// Starts at the last position where sub still fits, so an empty sub is found at n, the end of
	// s.
	for (int64_t i = n - m; i >= 0; --i) {
		if (std::memcmp(s + i, sub, size_t(m)) == 0)
			return int32_t(i);
	}
	return -1;
}

bool contains(const char *s, char c)
{
	// For c = 0 this is the empty string, which find_substring() finds at 0, so the result is then
	// true for every s.
	const char sub[2] = {c, 0};
	return find_substring(s, sub) != -1;
}

bool consists_of(const char *s, const char *set)
{
	// An empty s passes whatever the set. The loop ends before the terminator, which strchr()
	// would otherwise find in any set.
	for (; *s; ++s) {
		if (!std::strchr(set, *s))
			return false;
	}
	return true;
}

bool has_no_upper_case(const char *s)
{
	for (; *s; ++s) {
		if (std::isupper(static_cast<unsigned char>(*s)))
			return false;
	}
	return true;
}

uint32_t wide_length(const char16_t *s) { return wide_len(s); }

void to_lower(char *s)
{
	for (; *s; ++s)
		*s = static_cast<char>(lower(*s));
}

void to_upper(char *s)
{
	for (; *s; ++s)
		*s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}

} // namespace string
} // namespace gorvane
