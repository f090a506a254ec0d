/*
 * Checks the text that StringStream builds through its operators, printf, push and extend, and the
 * free functions that lay text out on top of it: indent_to, reindent_text and hex_dump. Results
 * are compared by pointer and length, since a stream may hold zero bytes. The tables pin edge
 * cases at the start and end of lines.
 */
#include "foundation/collection/string_stream.h"

#include "support/test_allocator.h"

#include <gtest/gtest.h>

#include <string>

using namespace gorvane;
using gorvane_test::TestAllocator;

namespace {

// Uses the size, not the terminator, so bytes after an inner zero are compared as well.
std::string text_of(StringStream &s) { return std::string(s.c_str(), s.size()); }

TEST(StringStream, c_str_terminates_without_counting_the_terminator)
{
	TestAllocator a;
	StringStream s(a);
	s << "ab";
	EXPECT_STREQ(s.c_str(), "ab");
	EXPECT_EQ(s.size(), 2u);
	// The next character has to land where c_str put its terminator; otherwise the text would
	// still read "ab".
	s << 'c';
	EXPECT_STREQ(s.c_str(), "abc");
	EXPECT_EQ(s.size(), 3u);
	s << "";
	EXPECT_EQ(s.size(), 3u);
}

TEST(StringStream, formats_numbers_and_text)
{
	TestAllocator a;
	StringStream s(a);
	s << 4294967295u << ' ' << 0.1 << ' ' << -0.0 << ' ' << 1e20 << ' ' << 2.0;
	EXPECT_EQ(text_of(s), "4294967295 0.10000000000000001 -0 1e+20 2");

	StringStream t(a);
	// The zero character from "%c" leaves no trace: "!" follows "x=007" directly.
	t.printf("%s=%03d", "x", 7).printf("%c", 0).printf("!");
	EXPECT_EQ(text_of(t), "x=007!");
}

TEST(StringStream, push_and_extend_append_raw_bytes)
{
	TestAllocator a;
	StringStream s(a);
	s.push("a\0b", 3);
	EXPECT_EQ(text_of(s), std::string("a\0b", 3));
	char *p = s.extend(2);
	p[0] = 'x';
	p[1] = 'y';
	EXPECT_EQ(text_of(s), std::string("a\0bxy", 5));
	// Bytes of the stream itself, while the block grows.
	s.push(s._data.begin(), s.size());
	EXPECT_EQ(text_of(s), std::string("a\0bxya\0bxy", 10));
}

TEST(StringStream, indent_to_pads_the_current_line)
{
	TestAllocator a;
	struct Case
	{
		const char *before;
		uint32_t column;
		const char *after;
	};
	const Case cases[] = {
		{"", 4, "    "}, {"x\n", 4, "x\n    "}, {"x\nabcdef", 4, "x\nabcdef"}, {"x\nab", 4, "x\nab  "},
		{"abc", 4, "abc  "}, // without a line break the column counts size - 1
		{"\nab", 4, "\nab  "}, // a line break at index 0 is not seen
	};
	for (const Case &c : cases) {
		StringStream s(a);
		s << c.before;
		indent_to(s, c.column);
		EXPECT_EQ(text_of(s), c.after) << c.before;
	}
}

TEST(StringStream, reindent_text_replaces_the_common_indentation)
{
	TestAllocator a;
	struct Case
	{
		const char *text;
		uint32_t indent;
		const char *result;
		uint32_t lines;
	};
	// The first line with text sets how many blanks go. In the first row that is 4, so b, indented
	// by 6, keeps 2 beyond the new indentation.
	const Case cases[] = {
		{"\n\n    a\n      b\n    c", 4, "    a\n      b\n    c", 3},
		{"  a\r\n  b\r\n", 2, "  a\r\n  b\r\n", 2},
		{"a\n\nb", 1, " a\n\n b", 2}, // an empty line joins the line before it
		{"    a\n  b", 0, "a\nb", 2}, // a line indented less loses only what it has
		{" \n\t\n", 4, "", 0},
	};
	for (const Case &c : cases) {
		StringStream s(a);
		EXPECT_EQ(reindent_text(s, c.indent, c.text), c.lines) << c.text;
		EXPECT_EQ(text_of(s), c.result) << c.text;
	}
}

TEST(StringStream, hex_dump_writes_hex_and_characters)
{
	TestAllocator a;
	StringStream s(a);
	const unsigned char bytes[] = {0x41, 0x00, 0xFF};
	hex_dump(s, bytes, 3, 2);
	// A byte takes three characters, so the short second row is padded by three to keep its dot
	// under the A.
	EXPECT_EQ(text_of(s), "41 00    A.\nff       .\n");

	StringStream t(a);
	const unsigned char edge[] = {0x7F, 0x1F, 0x20, 0x80};
	hex_dump(t, edge, 4, 4);
	// Here 0x7F is written as itself, while 0x1F and 0x80 become dots.
	EXPECT_EQ(text_of(t), "7f 1f 20 80    \x7F. .\n");

	StringStream empty(a);
	hex_dump(empty, bytes, 0, 4);
	EXPECT_EQ(empty.size(), 0u);
}

TEST(StringStream, blanks_and_line_breaks)
{
	EXPECT_TRUE(is_blank(' '));
	EXPECT_TRUE(is_blank('\t'));
	EXPECT_FALSE(is_blank('\n'));
	EXPECT_TRUE(is_newline('\r'));
	EXPECT_TRUE(is_newline('\n'));
	EXPECT_FALSE(is_newline(' '));
}

} // namespace
