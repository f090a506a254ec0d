// String functions that change a DynamicString or build a new one.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/string.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/memory/temp_allocator.h"

#include <cctype>
#include <cstring>

namespace gorvane {
namespace string {

namespace {

bool is_trimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_upper(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }

// The end is included, so a pointer to the terminator of s counts as inside. An empty s holds
// nothing and never matches.
bool lies_in(const DynamicString &s, const char *p) { return !s.empty() && p >= s.c_str() && p <= s.end(); }

// s becomes the n bytes at p (empty for n = 0).
void set_text(DynamicString &s, const char *p, uint32_t n)
{
	if (n == 0) {
		s.clear();
		return;
	}
	s.resize(n);
	std::memmove(s.c_str(), p, n);
}

} // namespace

void replace(DynamicString &s, uint32_t pos, uint32_t count, const char *with)
{
	const uint32_t length = s.length();
	// Added in 64 bits, since a large pos plus count could wrap in 32 bits and pass the check.
	GV_ASSERT(uint64_t(pos) + count <= length);
	if (lies_in(s, with)) {
		// The replacement is part of s itself: copy it before s moves.
		const DynamicString copy(s.allocator(), with);
		// The copy has its own storage, so this second call takes the direct path below.
		replace(s, pos, count, copy.c_str());
		return;
	}
	const uint32_t n = strlen32(with);
	const uint32_t tail = length - pos - count;
	const uint32_t new_length = length - count + n;
	// The tail must move while both its old and new places are inside the string: grow before
	// moving, shrink after. Replacing 2 bytes at 1 of "abcdef" with "WXYZ" makes the length 8 and
	// moves the 3 tail bytes from 3 to 5.
	if (new_length > length) {
		s.resize(new_length);
		std::memmove(s.c_str() + pos + n, s.c_str() + pos + count, tail);
	} else {
		std::memmove(s.c_str() + pos + n, s.c_str() + pos + count, tail);
		s.resize(new_length);
	}
	std::memcpy(s.c_str() + pos, with, n);
}

uint32_t replace_all(DynamicString &s, const char *pattern, const char *with)
{
	// An empty pattern would be found again after every insertion, for ever.
	GV_ASSERT(*pattern != 0);
	const uint32_t pattern_length = strlen32(pattern);
	const uint32_t with_length = strlen32(with);
	uint32_t replaced = 0;
	uint32_t offset = 0;
	for (;;) {
		const int32_t i = find_substring(s.c_str() + offset, pattern);
		if (i < 0)
			return replaced;
		replace(s, offset + uint32_t(i), pattern_length, with);
		++replaced;
		// Steps over the inserted text, so it is never searched again. Replacing "a" with "aa"
		// therefore ends, and turns "aba" into "aabaa".
		offset += uint32_t(i) + with_length;
	}
}

char *duplicate(const char *s, Allocator &a)
{
	const uint32_t n = strlen32(s) + 1;
	char *copy = static_cast<char *>(a.allocate(n, 4));
	std::memcpy(copy, s, n);
	return copy;
}

DynamicString substring(const char *s, uint32_t start, uint32_t count, Allocator &a)
{
	const uint32_t length = strlen32(s);
	// The start is clamped first, so length - start cannot wrap. "hello" with start 2 and count 10
	// gives "llo"; a start past the end gives an empty string.
	if (start > length)
		start = length;
	if (count > length - start)
		count = length - start;
	return DynamicString(a, s + start, count);
}

DynamicString trim(const char *s, Allocator &a)
{
	const char *begin = s;
	while (is_trimmed(*begin))
		++begin;
	const char *end = begin + std::strlen(begin);
	// Text made only of blanks leaves end equal to begin, and the result is empty.
	while (end > begin && is_trimmed(end[-1]))
		--end;
	return DynamicString(a, begin, uint32_t(end - begin));
}

DynamicString remove_char(const char *s, char c, Allocator &a)
{
	DynamicString out(a);
	// Sized once for the case where nothing is removed, then cut to the n bytes kept.
	out.resize(strlen32(s));
	uint32_t n = 0;
	for (; *s; ++s) {
		if (*s != c)
			out[n++] = *s;
	}
	if (n == 0)
		out.clear();
	else
		out.resize(n);
	return out;
}

DynamicString to_snake_case(const char *s, Allocator &a)
{
	DynamicString out(a);
	for (uint32_t i = 0; s[i]; ++i) {
		// An underscore goes before an upper-case letter that no other upper-case letter follows,
		// so a run of capitals stays together: "HTTPServer" becomes "http_server". At the last
		// letter s[i + 1] is the terminator, which is not upper case.
		if (i > 0 && is_upper(s[i]) && !is_upper(s[i + 1]))
			out += '_';
		out += static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
	}
	return out;
}

// Cuts at the first separator only: "a=b=c" with "=" gives head "a" and tail "b=c". Without a
// separator, head takes the whole text and tail is empty, the same tail as for a separator at the
// very end.
void split_first(const char *text, const char *separator, DynamicString &head, DynamicString &tail)
{
	if (lies_in(head, text) || lies_in(tail, text)) {
		// Both outputs are written below: read the text from a copy.
		SystemAllocator scratch;
		const DynamicString copy(scratch, text);
		split_first(copy.c_str(), separator, head, tail);
		return;
	}
	const int32_t i = find_substring(text, separator);
	if (i < 0) {
		head = text;
		tail.clear();
		return;
	}
	set_text(head, text, uint32_t(i));
	tail = text + i + strlen32(separator);
}

void split(const char *text, const char *separator, Vector<DynamicString> &out, bool keep_empty)
{
	if (!text || !*text)
		return;
	// Without a separator to step over, the rest would never get shorter.
	GV_ASSERT(*separator != 0);
	// Holds only the working strings. push_back() constructs each element with the allocator of
	// out before assigning, so the results outlive this scratch memory.
	TempAllocator<256> scratch;
	DynamicString rest(scratch, text), head(scratch), tail(scratch);
	for (;;) {
		split_first(rest.c_str(), separator, head, tail);
		if (!head.empty() || keep_empty)
			out.push_back(head);
		// An empty tail ends the split, so a trailing separator adds no empty last part even with
		// keep_empty: "a,b," gives "a" and "b", while ",a" gives "" and "a".
		if (tail.empty())
			return;
		rest = tail;
	}
}

void join(const DynamicString *strings, uint32_t count, const char *separator, DynamicString &out,
	bool include_empty)
{
	uint32_t appended = 0;
	for (uint32_t i = 0; i < count; ++i) {
		if (strings[i].empty() && !include_empty)
			continue;
		// Counts the strings appended rather than using i, so skipped empty strings leave no stray
		// separator: "a", "", "b" give "a,b", or "a,,b" with include_empty. Text already in out
		// stays, with no separator after it.
		if (appended++ > 0)
			out += separator;
		out += strings[i].c_str();
	}
}

} // namespace string
} // namespace gorvane
