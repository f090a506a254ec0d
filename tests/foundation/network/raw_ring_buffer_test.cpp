/*
 * Holds RawRingBuffer to the behaviour of a plain byte queue of fixed capacity. A long seeded run
 * compares each write and read with a std::deque, and two short tests then pin down find across
 * the wrap and the refusal of a write that is too big. A write or read is whole or does nothing.
 */
#include "foundation/network/raw_ring_buffer.h"

#include "support/test_allocator.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

using namespace gorvane;
using namespace gorvane_test;

namespace {

// Peeks at all the bytes without taking them, so a test can check the contents and go on with the
// same ring.
std::string held(const RawRingBuffer &ring)
{
	std::string s(ring.size(), '\0');
	EXPECT_TRUE(ring.peek(&s[0], ring.size()));
	return s;
}

} // namespace

TEST(raw_ring_buffer, follows_a_byte_queue_through_random_writes_and_reads_across_the_wrap)
{
	TestAllocator a;
	{
		RawRingBuffer ring(a, 97);
		EXPECT_EQ(a.alignments, std::vector<uint32_t>{4});
		std::deque<char> model;
		std::mt19937 random(5);
		char counter = 0;
		for (int step = 0; step < 20000; ++step) {
			const uint32_t n = random() % 40;
			if (random() % 2) {
				std::vector<char> bytes(n);
				// The counter moves on for a refused write too, so a ring that kept part of one
				// would later disagree with the model.
				for (char &c : bytes)
					c = counter++;
				const bool fits = model.size() + n <= 97;
				ASSERT_EQ(ring.write(bytes.data(), n), fits);
				if (fits)
					model.insert(model.end(), bytes.begin(), bytes.end());
			} else {
				std::vector<char> out(n + 1, 'x');
				const bool enough = n <= model.size();
				ASSERT_EQ(ring.read(out.data(), n), enough);
				if (enough) {
					ASSERT_TRUE(std::equal(out.begin(), out.begin() + n, model.begin()));
					model.erase(model.begin(), model.begin() + n);
				}
				EXPECT_EQ(out[n], 'x') << "no byte beyond the n asked for";
			}
			ASSERT_EQ(ring.size(), model.size());
			ASSERT_EQ(ring.empty(), model.empty());
		}
		EXPECT_EQ(held(ring), std::string(model.begin(), model.end()));
		EXPECT_EQ(ring.capacity(), 97u);
	}
	// The inner block has ended the ring's life by now, so its memory must be back.
	EXPECT_EQ(a.allocs, a.deallocs);
}

TEST(raw_ring_buffer, find_reports_the_first_whole_match_and_a_distinct_none)
{
	TestAllocator a;
	RawRingBuffer ring(a, 16);
	std::string filler(11, '.');
	ASSERT_TRUE(ring.write(filler.data(), 11));
	char sink[11];
	ASSERT_TRUE(ring.read(sink, 11)); // the next bytes start 11 bytes into the block and wrap
	const std::string text = "ab\r\n\r\ncd\r\n\r\n";
	// Five of the 12 bytes fit before the end of the block, "ab\r\n\r", and the other seven start
	// again at its front, so the first match lies across the wrap.
	ASSERT_TRUE(ring.write(text.data(), uint32_t(text.size())));
	EXPECT_EQ(ring.find("\r\n\r\n"), 2u) << "the first match, found across the wrap";
	EXPECT_EQ(ring.find("cd"), 6u);
	EXPECT_EQ(ring.find("ab"), 0u) << "a match at offset 0";
	EXPECT_EQ(ring.find("\r\n\r\nx"), RawRingBuffer::NOT_FOUND) << "a match may not run past the newest byte";
	EXPECT_EQ(ring.find("zz"), RawRingBuffer::NOT_FOUND);
	EXPECT_EQ(ring.find(std::string(20, 'a').c_str()), RawRingBuffer::NOT_FOUND) << "longer than held";
	EXPECT_EQ(held(ring), text) << "find takes nothing";
}

TEST(raw_ring_buffer, a_write_that_does_not_fit_writes_nothing)
{
	TestAllocator a;
	RawRingBuffer ring(a, 8);
	ASSERT_TRUE(ring.write("12345", 5));
	// 5 held and 4 more make 9, one over the capacity of 8; the 3 bytes tried next fill it
	// exactly.
	EXPECT_FALSE(ring.write("6789", 4));
	EXPECT_EQ(held(ring), "12345");
	EXPECT_TRUE(ring.write("678", 3));
	EXPECT_EQ(ring.free_space(), 0u);
	EXPECT_EQ(held(ring), "12345678");
}
