// The console frame codec, the client ring and the text repair, without sockets.

#include "foundation/network/console_frame.h"
#include "foundation/network/console_text.h"
#include "foundation/network/raw_ring_buffer.h"

#include "memory_globals_scope.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

using namespace gorvane;
using foundation_2013_test::assertion_text;
using foundation_2013_test::CountingAllocator;

namespace {

// Gives the four bytes of a header word, highest first: 46 becomes 00 00 00 2E.
std::string word(uint32_t w) { return std::string{char(w >> 24), char(w >> 16), char(w >> 8), char(w)}; }

// The bytes are copied into a string before the vector and then its allocator go.
std::string built(const std::string &text, const std::string &payload)
{
	CountingAllocator a;
	Vector<char> frame(a);
	console_frame::build(frame, text.data(), uint32_t(text.size()), payload.data(), uint32_t(payload.size()));
	return std::string(frame.begin(), frame.size());
}

} // namespace

TEST(ConsoleFrame, builds_the_documented_layouts)
{
	// The lengths are chosen to need padding. After an 8-byte header, 37 letters take 3 zeros to
	// reach a multiple of 4, so the length is 40. With a payload the header is 12 bytes, 30
	// letters take 2 zeros, the offset is 4 + 32 = 36 and the length 36 + 10 = 46; the payload
	// itself is not padded.
	const std::string text37(37, 'a'), text30(30, 'b'), payload(10, 'p');
	EXPECT_EQ(built(text37, ""), word(0) + word(40) + text37 + std::string(3, '\0'));
	EXPECT_EQ(
		built(text30, payload), word(1) + word(46) + word(36) + text30 + std::string(2, '\0') + payload);
	EXPECT_EQ(built("", ""), word(0) + word(0));
	EXPECT_EQ(built("abcd", ""), word(0) + word(4) + "abcd");
}

TEST(ConsoleFrame, reads_what_it_builds)
{
	const std::string frame = built(std::string(30, 'b'), std::string(10, 'p'));
	console_frame::Frame f;
	ASSERT_EQ(
		console_frame::next(frame.data(), uint32_t(frame.size()), 1024, f), console_frame::Status::COMPLETE);
	EXPECT_TRUE(f.has_binary);
	EXPECT_EQ(f.size, 54u);
	// The padding is part of the text a reader gets, so the length is 32 and not 30.
	EXPECT_EQ(std::string(f.text, f.text_length), std::string(30, 'b') + std::string(2, '\0'));
	// The offset counts from its own word, which follows 8 bytes of header: 8 + 36 = 44.
	EXPECT_EQ(f.binary - frame.data(), 44);
	EXPECT_EQ(std::string(f.binary, f.binary_length), std::string(10, 'p'));
	// Each shorter prefix, from no bytes to 53 of the 54, must ask for more instead of failing or
	// reading past the cut.
	for (uint32_t cut = 0; cut < frame.size(); ++cut)
		EXPECT_EQ(console_frame::next(frame.data(), cut, 1024, f), console_frame::Status::INCOMPLETE) << cut;
}

TEST(ConsoleFrame, refuses_lengths_and_offsets_a_peer_cannot_mean)
{
	// The maximum here is 1024. Adding the 8 header bytes to 0xFFFFFFFC in 32 bits would give 4,
	// which looks like a short frame, so the length has to be checked before any sum. An offset
	// includes its own 4 bytes, hence the lower bound, and one equal to the length leaves an empty
	// payload.
	const struct
	{
		const char *what;
		std::string bytes;
		console_frame::Status status;
	} cases[] = {
		{"length above the maximum", word(0) + word(1025), console_frame::Status::MALFORMED},
		{"length that wraps 32 bits", word(0) + word(0xFFFFFFFCu), console_frame::Status::MALFORMED},
		{"binary frame without room for the offset", word(1) + word(2) + "xy",
			console_frame::Status::MALFORMED},
		{"offset below 4", word(1) + word(8) + word(3) + "abcd", console_frame::Status::MALFORMED},
		{"offset past the length", word(1) + word(8) + word(9) + "abcd", console_frame::Status::MALFORMED},
		{"offset at the length: no payload", word(1) + word(8) + word(8) + "abcd",
			console_frame::Status::COMPLETE},
		{"other has-binary values are text", word(7) + word(4) + "abcd", console_frame::Status::COMPLETE},
		{"maximum length, still coming", word(0) + word(1024), console_frame::Status::INCOMPLETE},
	};
	for (const auto &c : cases) {
		console_frame::Frame f;
		EXPECT_EQ(console_frame::next(c.bytes.data(), uint32_t(c.bytes.size()), 1024, f), c.status) << c.what;
	}
}

class ConsoleRing : public foundation_2013_test::ThrowingAssertions
{};

TEST_F(ConsoleRing, keeps_one_byte_free_and_wraps_at_the_mark)
{
	CountingAllocator a;
	console::RawRingBuffer ring(a, 16);
	EXPECT_TRUE(ring.can_fit(16)); // empty, from position 0: the whole capacity
	// After these two calls the bytes 6 to 11 are pending, with 4 free bytes before the end and 6
	// before the read position.
	ring.write(12);
	ring.read(6);
	EXPECT_FALSE(ring.can_fit(6)); // 6 fit neither before the end nor strictly before r
	EXPECT_TRUE(ring.can_fit(5)); // goes to the start, one byte short of r
	// Five bytes do not fit in the 4 before the end, so they go to position 0 and the mark stays
	// at 12.
	ring.write(5);
	EXPECT_EQ(ring.write_position(), 5u);
	EXPECT_EQ(ring.ready_size(), 6u); // the piece up to the wrap mark first
	// Both pieces count here, 6 before the mark and 5 from the start, while the ready size covers
	// only what can be read in one run.
	EXPECT_EQ(ring.ready_count(), 11u);
	ring.read(6);
	EXPECT_EQ(ring.ready_size(), 5u);
	// Peeking consumes nothing: the five bytes are still there for the refused read below.
	ring.peek(5);
	EXPECT_EQ(ring.read_position(), 0u);
	EXPECT_TRUE(ring.check());
	EXPECT_NE(
		assertion_text([&] { ring.read(6); }).find("RawRingBuffer cannot read 6 bytes since only 5 exists."),
		std::string::npos);
	EXPECT_NE(
		assertion_text([&] { ring.write(16); }).find("RawRingBuffer is full and cannot fit another 16 bytes"),
		std::string::npos);
}

// Random writes and reads run against a plain queue that holds the same bytes. A ring of 64 with
// pieces of up to 39 bytes wraps often, and the fixed seed makes a failing step repeatable.
TEST_F(ConsoleRing, matches_a_queue_model)
{
	CountingAllocator a;
	console::RawRingBuffer ring(a, 64);
	std::deque<char> model;
	std::mt19937 random(7);
	char next = 0;
	for (int step = 0; step < 20000; ++step) {
		const uint32_t n = random() % 40;
		if (random() % 2) {
			if (!ring.can_fit(n))
				continue;
			char *at = ring.write(n);
			for (uint32_t i = 0; i < n; ++i)
				model.push_back(at[i] = next++);
		} else {
			const uint32_t ready = ring.ready_size();
			// Takes from 0 bytes up to the whole ready piece: with 10 ready and n = 25 it takes 25
			// % 11 = 3. More than the ready size may not be read at once.
			const uint32_t take = ready ? n % (ready + 1) : 0;
			// The bytes are compared before the read gives their space back to the writer.
			const char *at = ring.peek(take);
			for (uint32_t i = 0; i < take; ++i, model.pop_front())
				ASSERT_EQ(at[i], model.front()) << step;
			ring.read(take);
		}
		ASSERT_EQ(ring.ready_count(), model.size()) << step;
		ASSERT_TRUE(ring.check()) << step;
	}
}

TEST(ConsoleText, repairs_malformed_utf8_and_controls)
{
	// U+FFFD in UTF-8, which stands in for what is repaired.
	const std::string R = "\xEF\xBF\xBD";
	const struct
	{
		std::string in, repaired, escaped;
	} cases[] = {
		{"plain text", "plain text", "plain text"},
		{"tab\tline\ncr\r", "tab\tline\ncr\r", "tab\tline\ncr\r"},
		{"\x1b[31mred", R + "[31mred", "\\u001b[31mred"},
		{"del\x7f", "del" + R, "del\\u007f"},
		{"c1\xC2\x9B", "c1" + R, "c1\\u009b"},
		{"bad\xFFz", "bad" + R + "z", "bad" + R + "z"},
		{"cut\xE2\x82", "cut" + R + R, "cut" + R + R},
		{"overlong\xC0\xAF", "overlong" + R + R, "overlong" + R + R},
		{"surrogate\xED\xA0\x80", "surrogate" + R + R + R, "surrogate" + R + R + R},
		{"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80",
			"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
	};
	CountingAllocator a;
	for (const auto &c : cases) {
		Vector<char> repaired(a), escaped(a);
		console_text::repair(c.in.data(), uint32_t(c.in.size()), repaired);
		console_text::escape_json(c.in.data(), uint32_t(c.in.size()), escaped);
		EXPECT_EQ(std::string(repaired.begin(), repaired.size()), c.repaired) << c.in;
		EXPECT_EQ(std::string(escaped.begin(), escaped.size()), c.escaped) << c.in;
		// Text counts as safe exactly when repairing it would change nothing.
		EXPECT_EQ(console_text::is_safe(c.in.data(), uint32_t(c.in.size())), c.in == c.repaired) << c.in;
	}
}

TEST(ConsoleText, repairs_strings_and_keys_of_a_message)
{
	// Outlives the values made on it, which end with the inner blocks.
	CountingAllocator a;
	{
		DynamicConfigValue m(a);
		m["type"].set_string("say\x1b");
		m["list"].push().set_string("\xFF");
		m["k\x07y"].set_integer(3);
		console_text::repair_message(m);
		EXPECT_STREQ(m["type"].to_string(), "say\xEF\xBF\xBD");
		EXPECT_STREQ(m["list"][0u].to_string(), "\xEF\xBF\xBD");
		// A repaired key replaces the old one, and its value moves along with it.
		EXPECT_FALSE(m.has("k\x07y"));
		EXPECT_EQ(m["k\xEF\xBF\xBDy"].to_integer(), 3);
	}
	{
		// Two keys that repair to one: the later, in key order, stays, even over a scalar.
		DynamicConfigValue m(a);
		// Both control bytes become the same replacement, so the two keys collide. The one with 08
		// comes later in key order, and its object takes the place of the integer 1.
		m["k\x07"].set_integer(1);
		m["k\x08"]["b"].set_integer(2);
		console_text::repair_message(m);
		uint32_t members = 0;
		for (DynamicConfigValue::Iterator it = m.begin(); it != m.end(); ++it)
			++members;
		EXPECT_EQ(members, 1u);
		EXPECT_EQ(m["k\xEF\xBF\xBD"]["b"].to_integer(), 2);
	}
}
