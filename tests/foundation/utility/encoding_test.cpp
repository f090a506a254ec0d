/*
 * Tests the conversions between UTF-8, code points and 16-bit units. Tables fix the results at the
 * length boundaries and for odd input, and death tests fix the assertion texts. Two seeded random
 * tests follow: one sends generated code points through the whole chain and back, the other feeds
 * arbitrary bytes to the helpers while assertions are set to return instead of exiting. Sizes and
 * token counts include the terminator throughout, whereas the end pointers of the text conversions
 * point at it.
 */
#include "foundation/utility/encoding.h"

#include "foundation/error/error.h"
#include "foundation/memory/system_allocator.h"
#include "support/fake_outputs.h"
#include "test_support/literal_pattern.h"
#include "test_support/sanitized_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace gorvane;
using test_support::library_assertion_pattern;

namespace {

// Remembers the last request so that tests can check block sizes and alignment.
class RecordingAllocator : public SystemAllocator
{
public:
	AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		last_size = size;
		last_align = align;
		return SystemAllocator::alloc(size, align);
	}
	uint64_t last_size = 0;
	uint32_t last_align = 0;
};

std::string utf8_of(const std::vector<int32_t> &codepoints)
{
	std::string s;
	for (int32_t cp : codepoints) {
		char buf[4];
		// Both arguments are pointers worked out before append reads a byte, so buf is already
		// filled. The encoder writes no terminator; its return value marks the end.
		s.append(buf, encoding::utf8_encode(cp, buf));
	}
	return s;
}

std::string pattern(const char *message, const char *condition)
{
	return library_assertion_pattern(message, condition, "encoding.cpp");
}

TEST(encoding, token_count_is_characters_plus_one)
{
	struct Case
	{
		const char *text;
		uint32_t tokens;
	};
	// The fourth character row has 1 + 2 + 3 + 4 bytes but only four characters, hence 5 tokens. A
	// sequence cut short still counts as one character: "ab\xF0" gives a, b, the lone lead byte
	// and the terminator.
	const Case cases[] = {
		{"", 1},
		{"a", 2},
		{"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 5}, // a, é, €, U+1F600
		{"\xE2\x82", 2}, // cut short by the terminator
		{"ab\xF0", 4},
	};
	for (const Case &c : cases)
		EXPECT_EQ(encoding::utf8_token_count(c.text), c.tokens) << c.text;
}

TEST(encoding, codepoint_bytes_follow_the_lead_byte)
{
	struct Case
	{
		unsigned char lead;
		unsigned bytes;
	};
	const Case cases[] = {
		{0x00, 1}, {0x7F, 1}, {0xC2, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}};
	for (const Case &c : cases) {
		const char lead = static_cast<char>(c.lead);
		EXPECT_EQ(encoding::utf8_codepoint_bytes(&lead), c.bytes) << int(c.lead);
	}
}

TEST(encoding, decode_reads_each_sequence_length)
{
	struct Case
	{
		const char *text;
		uint32_t codepoint;
		unsigned advance;
	};
	// The payload bits are joined six at a time: C3 A9 gives 0x03 << 6 | 0x29 = 0xE9. The last
	// three rows pin down what decoding accepts, so stricter checks would fail here.
	const Case cases[] = {
		{"A", 0x41, 1}, {"\xC3\xA9", 0xE9, 2}, {"\xE2\x82\xAC", 0x20AC, 3}, {"\xF0\x9F\x98\x80", 0x1F600, 4},
		{"\xC0\x80", 0, 2}, // overlong: no complaint
		{"\xED\xA0\xBD", 0xD83D, 3}, // surrogate: no complaint
		{"\xF7\xBF\xBF\xBF", 0x1FFFFF, 4}, // above 0x10FFFF: no complaint
	};
	for (const Case &c : cases) {
		uint32_t cp = 0;
		EXPECT_EQ(encoding::utf8_decode(c.text, cp), c.text + c.advance) << c.text;
		EXPECT_EQ(cp, c.codepoint) << c.text;
	}
}

TEST(encoding, utf8_to_wstr_makes_a_block_of_two_bytes_per_token)
{
	RecordingAllocator a;
	char16_t *w = encoding::utf8_to_wstr("a\xE2\x82\xAC", a);
	// Two characters and the terminator make 3 tokens of 2 bytes. The block belongs to the caller,
	// who frees it through the same allocator.
	EXPECT_EQ(a.last_size, 6u);
	EXPECT_EQ(a.last_align, 4u);
	EXPECT_EQ(w[0], 0x0061);
	EXPECT_EQ(w[1], 0x20AC);
	EXPECT_EQ(w[2], 0x0000);
	a.deallocate(w);

	w = encoding::utf8_to_wstr("\xF0\x9F\x98\x80", a);
	EXPECT_EQ(w[0], 0xF600); // only the low 16 bits survive
	EXPECT_EQ(w[1], 0);
	a.deallocate(w);
	EXPECT_EQ(a.total_allocated(), 0u);
}

TEST(encoding, utf8_encode_writes_one_to_four_bytes)
{
	struct Case
	{
		int32_t codepoint;
		const char *bytes;
	};
	// Pairs on either side of each length change: 0x7F takes one byte and 0x80 two, 0x7FF two and
	// 0x800 three, 0xFFFF three and 0x10000 four. 0x10FFFF is the last value accepted; the death
	// test below shows 0x110000 refused.
	const Case cases[] = {
		{0x41, "A"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"},
		{0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
		{-1, "\xFF"}, // a negative code point writes its low byte
	};
	for (const Case &c : cases) {
		char buf[4];
		const char *end = encoding::utf8_encode(c.codepoint, buf);
		EXPECT_EQ(std::string(buf, size_t(end - buf)), c.bytes) << c.codepoint;
	}
}

TEST(encoding, wide_text_converts_unit_by_unit_without_combining_surrogates)
{
	const char16_t text[] = {0x0041, 0x00E9, 0xD83D, 0xDE00, 0};
	// 1 + 2 bytes for the first two units, 3 for each surrogate half and 1 for the terminator. A
	// combined pair would take 4 bytes instead of 6.
	EXPECT_EQ(encoding::wstr_utf8_size(text), 10u);
	std::vector<char> buf(10);
	char *end = encoding::wstr_to_utf8_unsafe(text, buf.data(), 10);
	EXPECT_EQ(end, buf.data() + 9);
	EXPECT_EQ(std::string(buf.data()), "A\xC3\xA9\xED\xA0\xBD\xED\xB8\x80");
	EXPECT_EQ(encoding::wstr_utf8_size(u""), 1u);
}

TEST(EncodingDeathTest, malformed_input_and_misuse_assert)
{
	uint32_t cp;
	// The terminator serves as the missing continuation byte: 0 & 0xC0 is not 0x80, so decoding
	// stops there. In the next case 'x' (0x78) fails the same mask.
	EXPECT_EXIT(encoding::utf8_decode("\xC3", cp), ::testing::ExitedWithCode(1),
		pattern("Archive not utf-8 encoded `\xC3`", "(d&0xC0)==0x80"));
	EXPECT_EXIT(encoding::utf8_decode("\xE2\x82x", cp), ::testing::ExitedWithCode(1),
		pattern("Archive not utf-8 encoded `\xE2\x82x`", "((d[0]&0xC0)==0x80) && ((d[1]&0xC0)==0x80)"));
	EXPECT_EXIT(encoding::utf8_decode("\xF0\x9F\x98", cp), ::testing::ExitedWithCode(1),
		pattern("Archive not utf-8 encoded `\xF0\x9F\x98`",
			"((d[0]&0xc0)==0x80) && ((d[1]&0xc0)==0x80) && ((d[2]&0xc0)==0x80)"));
	EXPECT_EXIT(encoding::utf8_decode("\x80z", cp), ::testing::ExitedWithCode(1),
		pattern("Archive not utf-8 encoded `\x80z`", nullptr));
	// 0x80 can only continue a character and 0xF8 lies just above the last accepted lead byte,
	// 0xF7. These branches fail without a condition, so the pattern gets a null one.
	EXPECT_EXIT(encoding::utf8_codepoint_bytes("\x80"), ::testing::ExitedWithCode(1),
		pattern("Length on part of utf-8 character", nullptr));
	EXPECT_EXIT(encoding::utf8_codepoint_bytes("\xF8"), ::testing::ExitedWithCode(1),
		pattern("Length on part of utf-8 character", nullptr));
	char out[4];
	EXPECT_EXIT(encoding::utf8_encode(0x110000, out), ::testing::ExitedWithCode(1),
		pattern("Cannot encode character", nullptr));
}

TEST(EncodingDeathTest, too_small_buffers_assert_before_overflowing)
{
	char16_t units[2];
	EXPECT_EXIT(encoding::utf8_to_ucs2("abc", units, 2), ::testing::ExitedWithCode(1),
		pattern("Assertion failed", "unsigned(b - ucs2) < tokens"));
	char bytes[3];
	// The euro sign alone fits in 3 bytes; it is the terminator that needs a fourth.
	EXPECT_EXIT(encoding::wstr_to_utf8_unsafe(u"\u20AC", bytes, 3), ::testing::ExitedWithCode(1),
		pattern("Assertion failed", "unsigned(b - utf8) < size"));
}

// Well-formed text: every conversion agrees with the code points it was made from.
TEST(encoding, random_well_formed_text_round_trips)
{
	std::mt19937 rng(1234);
	std::uniform_int_distribution<int> kind(0, 3);
	// Inclusive ranges, one for each encoded length. Choosing the range first makes short forms as
	// frequent as long ones; a uniform choice over all code points would give four-byte forms
	// almost every time. The lowest value is 1 because a zero would end the C string early.
	const uint32_t limits[4][2] = {{1, 0x7F}, {0x80, 0x7FF}, {0x800, 0xFFFF}, {0x10000, 0x10FFFF}};
	SystemAllocator a;
	for (int round = 0; round < 500; ++round) {
		std::vector<int32_t> cps(rng() % 20);
		for (int32_t &cp : cps) {
			const auto *l = limits[kind(rng)];
			// The + 1 makes the upper limit reachable: for the first range rng() % 0x7F gives 0 to
			// 0x7E, hence 1 to 0x7F.
			cp = static_cast<int32_t>(l[0] + rng() % (l[1] - l[0] + 1));
		}
		const std::string text = utf8_of(cps);
		ASSERT_EQ(encoding::utf8_token_count(text.c_str()), cps.size() + 1);

		const char *p = text.c_str();
		for (int32_t cp : cps) {
			uint32_t got;
			p = encoding::utf8_decode(p, got);
			ASSERT_EQ(got, uint32_t(cp));
		}
		ASSERT_EQ(*p, 0);

		char16_t *w = encoding::utf8_to_wstr(text.c_str(), a);
		for (size_t i = 0; i < cps.size(); ++i)
			ASSERT_EQ(w[i], char16_t(cps[i]));
		ASSERT_EQ(w[cps.size()], 0);

		// Units from the basic plane come back as the same bytes.
		std::vector<int32_t> bmp;
		// Built from the units and not from cps, because code points above 0xFFFF have lost their
		// high bits: 0x1F600 became 0xF600, which encodes in three bytes instead of four.
		for (size_t i = 0; i < cps.size(); ++i)
			bmp.push_back(w[i]);
		const std::string expected = utf8_of(bmp);
		const uint32_t size = encoding::wstr_utf8_size(w);
		ASSERT_EQ(size, expected.size() + 1);
		std::vector<char> back(size);
		ASSERT_EQ(encoding::wstr_to_utf8_unsafe(w, back.data(), size), back.data() + size - 1);
		ASSERT_EQ(std::string(back.data()), expected);
		a.deallocate(w);
	}
}

// Random bytes through every helper with an error mode that lets assertions return (the crash
// report returns while a console server exists): whatever the input, nothing is read or written
// outside the buffers (run under the asan preset).
class EncodingRandomBytes : public ::testing::Test
{
protected:
	gorvane::test::FakeOutputs _outputs;
	void SetUp() override
	{
		// This setting outlives the test, so TearDown puts the exiting mode back for the tests
		// that run later. The capture must likewise be ended there, since only one can be active
		// at a time.
		error::set_error_mode(error::MODE_RETURN);
		::testing::internal::CaptureStderr();
	}
	void TearDown() override
	{
		_report = ::testing::internal::GetCapturedStderr();
		error::set_error_mode(error::MODE_EXIT);
	}
	std::string _report;
};

std::vector<char> random_text(std::mt19937 &rng)
{
	// Mostly high bytes, so that sequences, cut sequences and stray continuation bytes all occur.
	std::vector<char> text(rng() % 24 + 1);
	for (size_t i = 0; i + 1 < text.size(); ++i) {
		const unsigned r = rng();
		// The low two bits choose the kind and the bits from 8 up the value, so the two don't
		// influence each other. A quarter of the bytes fall in 1 to 0x7F, the rest in 0x80 to
		// 0xFF. None is zero, so the text ends only at the last byte.
		text[i] = static_cast<char>(r % 4 == 0 ? 1 + (r >> 8) % 0x7F : 0x80 + (r >> 8) % 0x80);
	}
	text.back() = 0;
	return text;
}

TEST_F(EncodingRandomBytes, stay_inside_their_buffers)
{
	std::mt19937 rng(99);
	SystemAllocator a;
	// Only the address sanitizer sees a read outside a block: elsewhere (the thread sanitizer makes
	// each round many times slower) the first 500 of the same inputs check the same returned bounds
	// and terminators.
	const bool reads_are_seen = test_support::SANITIZED_BUILD && !test_support::THREAD_SANITIZED_BUILD;
	const int rounds = reads_are_seen ? 3000 : 500;
	for (int round = 0; round < rounds; ++round) {
		// Exact-size heap blocks: a read or write one byte outside is caught.
		const std::vector<char> text = random_text(rng);
		const char *s = text.data();

		// Steps byte by byte instead of by character, so continuation bytes are also passed as
		// lead bytes and reach the failing branch.
		for (const char *p = s; *p; ++p)
			encoding::utf8_codepoint_bytes(p);
		const uint32_t tokens = encoding::utf8_token_count(s);
		ASSERT_LE(tokens, text.size());

		for (const char *p = s; *p;) {
			uint32_t cp;
			const char *next = encoding::utf8_decode(p, cp);
			// The furthest allowed result is the terminator itself; one byte more and the loop
			// condition would read outside the block.
			ASSERT_LE(next, s + text.size() - 1);
			// After a returning assertion the decoder may not have advanced; stepping one byte
			// keeps the loop finite.
			p = next != p ? next : p + 1;
		}

		// From 0 to the full token count, so most buffers are too small and some have no room at
		// all.
		const uint32_t units = rng() % (tokens + 1);
		std::vector<char16_t> w(units);
		encoding::utf8_to_ucs2(s, w.data(), units);
		if (units > 0) {
			// Text cut short must still be terminated. The vector starts out zeroed, so this check
			// matters when the units were written up to its end.
			ASSERT_NE(std::find(w.begin(), w.end(), 0), w.end());
		}

		a.deallocate(encoding::utf8_to_wstr(s, a));

		std::vector<char16_t> wide(rng() % 8 + 1);
		for (size_t i = 0; i + 1 < wide.size(); ++i)
			wide[i] = static_cast<char16_t>(rng() % 0xFFFF + 1);
		wide.back() = 0;
		const uint32_t needed = encoding::wstr_utf8_size(wide.data());
		// Again from nothing up to the exact need, so the result may be cut inside a character.
		const uint32_t size = rng() % (needed + 1);
		std::vector<char> bytes(size);
		encoding::wstr_to_utf8_unsafe(wide.data(), bytes.data(), size);
		if (size > 0) {
			ASSERT_NE(std::find(bytes.begin(), bytes.end(), 0), bytes.end());
		}
	}
	EXPECT_EQ(a.total_allocated(), 0u);
}

} // namespace
