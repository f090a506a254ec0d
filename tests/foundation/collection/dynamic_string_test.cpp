/*
 * Checks DynamicString, which keeps its text in the array _data together with one terminating
 * zero. An empty string may hold nothing at all or just the terminator, and c_str gives "" in both
 * cases. The tests watch _data directly to see which form an operation leaves, and cover text that
 * points into the string being changed. They also follow the allocator through copies, assignments
 * and use inside HashMap and Vector.
 */
#include "foundation/collection/dynamic_string.h"

#include "foundation/collection/hash_map.h"
#include "foundation/collection/vector.h"
#include "foundation/utility/encoding.h"
#include "support/test_allocator.h"

#include <gtest/gtest.h>

#include <string>

using namespace gorvane;
using gorvane_test::TestAllocator;

namespace {

// Uses length instead of strlen, so bytes after an embedded zero are compared as well.
std::string bytes_of(const DynamicString &s) { return std::string(s.c_str(), s.length()); }

TEST(DynamicString, null_or_empty_text_gives_an_empty_array)
{
	TestAllocator a;
	const DynamicString from_null(a, nullptr), from_empty(a, ""), counted(a, "abc", 0), plain(a);
	for (const DynamicString *s : {&from_null, &from_empty, &counted, &plain}) {
		EXPECT_EQ(s->_data.size(), 0u);
		EXPECT_EQ(s->length(), 0u);
		EXPECT_TRUE(s->empty());
		EXPECT_STREQ(s->c_str(), "");
		EXPECT_EQ(s->end(), s->c_str());
	}
	// Even c_str on these strings needs no block of its own.
	EXPECT_EQ(a.allocs, 0);
}

TEST(DynamicString, holds_the_text_and_one_terminator)
{
	TestAllocator a;
	const DynamicString s(a, "abc");
	EXPECT_EQ(s._data.size(), 4u);
	EXPECT_EQ(s.length(), 3u);
	EXPECT_STREQ(s.c_str(), "abc");
	EXPECT_EQ(*s.end(), 0);

	const DynamicString counted(a, "ab", 2);
	EXPECT_EQ(counted.length(), 2u);
	EXPECT_EQ(counted._data.size(), 3u);

	// The explicit count is what carries the text past its zero byte; strlen would stop at 1.
	const DynamicString with_zero(a, "a\0b", 3);
	EXPECT_EQ(bytes_of(with_zero), std::string("a\0b", 3));
}

TEST(DynamicString, assignment_keeps_the_target_allocator_and_copies_take_the_source_one)
{
	TestAllocator a, b;
	DynamicString target(a, "xyz");
	const DynamicString source(b, "hello world");
	target = source;
	EXPECT_STREQ(target.c_str(), "hello world");
	EXPECT_EQ(&target.allocator(), &a);
	EXPECT_TRUE(a.owns(target.c_str()));

	const DynamicString copy(source);
	EXPECT_EQ(&copy.allocator(), &b);
	// The copy allocates for the text and its terminator, 12 slots here, without spare room.
	EXPECT_EQ(copy._data.capacity(), source._data.size());

	target = "";
	EXPECT_EQ(target._data.size(), 0u);
	target = "q";
	EXPECT_EQ(target._data.size(), 2u);
	// Text from the string itself.
	target = "abcdef";
	// The source lies inside the block being overwritten, so the characters must be moved down or
	// saved before they are lost.
	target = target.c_str() + 2;
	EXPECT_STREQ(target.c_str(), "cdef");
}

TEST(DynamicString, appends_at_the_end)
{
	TestAllocator a;
	struct Case
	{
		const char *start;
		const char *appended;
		const char *result;
	};
	const Case cases[] = {{"ab", "cd", "abcd"}, {"", "cd", "cd"}, {"ab", "", "ab"}};
	for (const Case &c : cases) {
		DynamicString s(a, c.start);
		s += c.appended;
		EXPECT_STREQ(s.c_str(), c.result);
		EXPECT_EQ(s.length(), strlen(c.result));
		// The array holds the text plus one zero, but appending nothing to nothing must not store
		// a lone terminator.
		EXPECT_EQ(s._data.size(), c.result[0] ? strlen(c.result) + 1 : 0);
	}
	DynamicString s(a, "ab");
	s += 'c';
	EXPECT_STREQ(s.c_str(), "abc");
	EXPECT_EQ(s._data.size(), 4u);
}

// Appending lands after the whole text, not at an embedded zero byte, and appending a string to
// itself survives the block moving.
TEST(DynamicString, append_keeps_embedded_zeros_and_copes_with_its_own_text)
{
	TestAllocator a;
	DynamicString s(a, "a\0b", 3);
	s += "cd";
	EXPECT_EQ(bytes_of(s), std::string("a\0bcd", 5));

	DynamicString t(a, "0123456789");
	// Ten characters and the terminator fill the block exactly, so the next append has to move it
	// while reading from it.
	EXPECT_EQ(t._data.capacity(), 11u);
	t += t.c_str();
	EXPECT_STREQ(t.c_str(), "01234567890123456789");
	// Offset 18 of the 20 characters is "89". The source ends at the very terminator that the
	// append overwrites, so its length must be known before writing.
	t += t.c_str() + 18;
	EXPECT_STREQ(t.c_str(), "0123456789012345678989");
}

TEST(DynamicString, resize_terminates_and_terminate_stores_an_empty_text)
{
	TestAllocator a;
	DynamicString s(a);
	s.resize(2);
	// resize counts characters without the terminator, so resize(2) leaves three elements, and
	// index 2 is valid and zero.
	EXPECT_EQ(s._data.size(), 3u);
	EXPECT_EQ(s[2], 0);
	s[0] = 'x';
	s[1] = 'y';
	EXPECT_STREQ(s.c_str(), "xy");
	s.extend(1);
	s[2] = 'z';
	EXPECT_STREQ(s.c_str(), "xyz");
	s.resize(1);
	EXPECT_STREQ(s.c_str(), "x");

	s.clear();
	EXPECT_EQ(s._data.size(), 0u);
	s.terminate();
	// The text is still empty but now has a stored terminator; a second call must not add another.
	EXPECT_EQ(s._data.size(), 1u);
	EXPECT_STREQ(s.c_str(), "");
	s.terminate();
	EXPECT_EQ(s._data.size(), 1u);
}

TEST(DynamicString, serves_as_hash_map_key_and_vector_element)
{
	TestAllocator a, b;
	HashMap<DynamicString, int> map(a);
	map[DynamicString(b, "one")] = 1;
	map[DynamicString(b, "two")] = 2;
	// The lookup takes a plain C string, which must hash and compare like the DynamicString key
	// stored earlier.
	EXPECT_EQ(map["one"], 1);
	EXPECT_TRUE(map.has("two"));
	EXPECT_FALSE(map.has("three"));

	Vector<DynamicString> v(a);
	for (int i = 0; i < 40; ++i)
		v.push_back(DynamicString(b, std::to_string(i).c_str()));
	EXPECT_STREQ(v[39].c_str(), "39");
	// The strings were built with b, but the stored elements use the vector's allocator, also
	// after the block has grown past 10 and 30.
	EXPECT_EQ(&v[0].allocator(), &a);
}

TEST(DynamicString, takes_utf8_from_wide_text)
{
	TestAllocator a;
	DynamicString s(a, "old text");
	encoding::wstr_to_utf8(u"A\u00e9\u20ac", s._data);
	EXPECT_STREQ(s.c_str(), "A\xC3\xA9\xE2\x82\xAC");
	// The three characters take 1, 2 and 3 bytes in UTF-8. The old text is replaced, not appended
	// to.
	EXPECT_EQ(s.length(), 6u);
	encoding::wstr_to_utf8(u"", s._data);
	// Here an empty result is stored as a lone terminator, unlike a string constructed from "".
	EXPECT_EQ(s._data.size(), 1u);
	EXPECT_STREQ(s.c_str(), "");
}

} // namespace
