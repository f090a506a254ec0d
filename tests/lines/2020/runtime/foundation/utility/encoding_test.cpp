/*
 * Converts texts between UTF-8 and 16-bit units in both directions and checks the assertion texts
 * raised for malformed input and for an output buffer that is too small. The fixture starts the
 * default allocator that to_utf16 draws its array from. Malformed texts are placed against an
 * inaccessible page, so reading too far faults instead of passing unnoticed.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "foundation/utility/encoding.h"
#include "support/memory_globals_fixture.h"

namespace gorvane {
namespace {

class Encoding : public gorvane_test::MemoryGlobals
{};

std::u16string to_utf16(const char *text)
{
	Array<char16_t> out(memory_globals::default_allocator());
	encoding::utf8_to_wstr(text, out);
	// The array's last element is the terminator, so an empty text gives size 1 and a string of
	// length 0.
	return std::u16string(out.begin(), out.size() - 1);
}

std::string to_utf8(const std::u16string &text)
{
	char out[64];
	encoding::wstr_to_utf8_unsafe(text.c_str(), out, sizeof out);
	return out;
}

// A text whose terminator is the last byte of a page followed by a page without access: a read
// past the terminator faults in every build.
class GuardedText
{
public:
	explicit GuardedText(const char *text) : _page(size_t(sysconf(_SC_PAGESIZE)))
	{
		void *p = mmap(nullptr, 2 * _page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		EXPECT_NE(p, MAP_FAILED);
		_base = static_cast<char *>(p);
		EXPECT_EQ(mprotect(_base + _page, _page, PROT_NONE), 0);
		const size_t size = std::strlen(text) + 1;
		// Right-aligns the text with the end of the first page: with 4096-byte pages, a text of
		// one character takes 2 bytes and starts at offset 4094.
		_text = _base + _page - size;
		std::memcpy(_text, text, size);
	}
	~GuardedText() { munmap(_base, 2 * _page); }
	// A copy would unmap the same pages a second time.
	GuardedText(const GuardedText &) = delete;
	GuardedText &operator=(const GuardedText &) = delete;
	const char *text() const { return _text; }

private:
	size_t _page;
	char *_base;
	char *_text;
};

TEST_F(Encoding, lead_bytes_give_the_sequence_length)
{
	EXPECT_EQ(encoding::utf8_codepoint_bytes('a'), 1u);
	EXPECT_EQ(encoding::utf8_codepoint_bytes(0xC3), 2u);
	EXPECT_EQ(encoding::utf8_codepoint_bytes(0xE2), 3u);
	EXPECT_EQ(encoding::utf8_codepoint_bytes(0xF0), 4u);
	const std::string text = gorvane_test::report_text([] { encoding::utf8_codepoint_bytes(0x80); });
	// Searching backwards from position 0 can match just there, so the report must start with this
	// text.
	EXPECT_EQ(text.rfind("Length on part of utf-8 character\n\nAt `", 0), 0u) << text;
}

// Characters above U+FFFF cross as surrogate pairs and come back whole.
TEST_F(Encoding, texts_survive_the_round_trip_through_16_bit_units)
{
	const struct
	{
		const char *utf8;
		std::u16string utf16;
	} cases[] = {{"abc", u"abc"}, {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"}, {"\xe2\x82\xac", u"\u20ac"},
		{"a\xf0\x9f\x98\x80z", u"a\U0001F600z"}, {"", u""}};
	for (const auto &c : cases) {
		EXPECT_EQ(to_utf16(c.utf8), c.utf16) << c.utf8;
		EXPECT_EQ(to_utf8(c.utf16), c.utf8) << c.utf8;
	}
}

TEST_F(Encoding, invalid_utf8_is_a_failed_assertion_and_nothing_past_the_terminator_is_read)
{
	// The cases are a stray continuation byte, three sequences cut short by the terminator, and a
	// lead byte followed by '(', where 0x28 & 0xC0 is 0 and not 0x80.
	const struct
	{
		const char *text, *report;
	} cases[] = {{"a\x80", "Length on part of utf-8 character"},
		{"\xc3", "String is not utf-8 encoded `\xc3`"}, {"\xe2\x82", "String is not utf-8 encoded `"},
		{"\xf0\x9f\x98", "String is not utf-8 encoded `"}, {"\xc3(", "`(d&0xC0)==0x80`"}};
	for (const auto &c : cases) {
		const GuardedText copy(c.text);
		const std::string text = gorvane_test::report_text([&] { to_utf16(copy.text()); });
		EXPECT_NE(text.find(c.report), std::string::npos) << text;
	}
}

TEST_F(Encoding, a_text_that_does_not_fit_the_output_is_a_failed_assertion)
{
	// U+20AC takes three bytes in UTF-8, so two of them need six and overrun these four.
	char out[4];
	const std::string text =
		gorvane_test::report_text([&] { encoding::wstr_to_utf8_unsafe(u"\u20ac\u20ac", out, sizeof out); });
	EXPECT_NE(text.find("`unsigned(b - utf8) < size`"), std::string::npos) << text;
}

} // namespace
} // namespace gorvane
