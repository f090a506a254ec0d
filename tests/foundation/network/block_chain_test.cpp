/*
 * Exercises a byte queue built from a chain of blocks, with a block allocator that pools the
 * standard-sized ones. Bytes are written at the last block and consumed from the first, and blocks
 * emptied on the way return to the pool. Packets use the same chain, but each lies whole in one
 * block and stays in place until it and those before it are marked unused. A chain must be
 * released before the allocator is shut down, since shutdown is fatal while a block is in use.
 */
#include "foundation/network/block_chain.h"

#include "support/test_allocator.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

using namespace gorvane;

namespace {

class BlockChainTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		ba.allocator = &a;
		ba.block_size = 65536;
	}
	void TearDown() override
	{
		// Shutdown gives the pooled blocks back, so a total other than zero afterwards is a leak
		// from the chain or the pool.
		ba.shutdown();
		EXPECT_EQ(a.total_allocated(), 0u);
	}

	std::string read_all(BlockChain &c)
	{
		std::string s(c.size, 0);
		// peek copies without consuming, so the chain is unchanged and can be read again.
		EXPECT_EQ(c.peek(&s[0], c.size), c.size);
		return s;
	}

	gorvane_test::TestAllocator a;
	BlockAllocator ba;
};

TEST_F(BlockChainTest, write_and_consume_across_blocks)
{
	BlockChain c;
	std::string data(100000, 0);
	for (size_t i = 0; i < data.size(); ++i)
		data[i] = char(i * 7);
	c.write(ba, data.data(), uint32_t(data.size()));
	EXPECT_EQ(ba.num_used_blocks, 2u);
	EXPECT_EQ(c.size, 100000u);
	// 70000 bytes go past the end of the first block, which moves to the pool, and into the
	// second, which stays in use.
	c.consume(ba, 70000);
	EXPECT_EQ(ba.num_used_blocks, 1u);
	EXPECT_EQ(ba.num_free_blocks, 1u);
	EXPECT_EQ(read_all(c), data.substr(70000));
	c.consume(ba, 30000);
	// A drained chain keeps its last block for the next write; only release gives it up.
	EXPECT_EQ(ba.num_used_blocks, 1u);
	EXPECT_EQ(c.front(ba).len, 0u);
	EXPECT_NE(c.first, nullptr);
	c.release(ba);
	EXPECT_EQ(ba.num_used_blocks, 0u);
	EXPECT_EQ(ba.num_free_blocks, 2u);
}

TEST_F(BlockChainTest, random_operations_agree_with_a_deque)
{
	// The fixed seed makes each run take the same steps, so a failure can be repeated.
	std::mt19937 rng(11);
	BlockChain c;
	std::deque<char> model;
	uint32_t blocks_seen = 0;
	for (int step = 0; step < 3000; ++step) {
		const int op = int(rng() % 3);
		if (op == 0) {
			std::string s(rng() % 40000, 0);
			for (char &ch : s)
				ch = char(rng());
			c.write(ba, s.data(), uint32_t(s.size()));
			model.insert(model.end(), s.begin(), s.end());
		} else if (op == 1 && !model.empty()) {
			// The + 1 lets n reach the full size, so draining the chain completely is among the
			// cases.
			const uint32_t n = uint32_t(rng() % (model.size() + 1));
			c.consume(ba, n);
			model.erase(model.begin(), model.begin() + n);
		} else {
			const Buffer f = c.front(ba);
			// front gives only the bytes that lie together in the first block, so it may be
			// shorter than the queue.
			ASSERT_LE(f.len, model.size());
			ASSERT_TRUE(std::equal(f.data, f.data + f.len, model.begin()));
		}
		ASSERT_EQ(c.size, model.size());
		const uint32_t peeked = std::min<uint32_t>(c.size, 1000);
		std::string head(peeked, 0);
		c.peek(&head[0], peeked);
		ASSERT_TRUE(std::equal(head.begin(), head.end(), model.begin()));
		// Blocks in use never exceed what the bytes need plus the partly read and written ends.
		ASSERT_LE(ba.num_used_blocks, c.size / 65000 + 2);
		blocks_seen = std::max(blocks_seen, ba.num_used_blocks);
	}
	// Guards the test itself: with too few blocks in use the steps above would hardly test the
	// crossing from one to another.
	EXPECT_GT(blocks_seen, 2u);
	c.release(ba);
}

TEST_F(BlockChainTest, packets_are_reclaimed_in_order_only)
{
	BlockChain c;
	PacketHeader *pa = c.write_packet(ba, "AAAA", 4);
	PacketHeader *pb = c.write_packet(ba, "BBBB", 4);
	PacketHeader *pc = c.write_packet(ba, "CCCC", 4);
	EXPECT_EQ(std::string(packet_data(pb), 4), "BBBB");
	EXPECT_EQ(pa->in_use, 1u);
	// C is released before B, so it has to wait: space is taken back from the front and stops at
	// the first packet in use.
	pc->in_use = 0;
	pa->in_use = 0;
	// Writing a packet first reclaims what it can from the front. That leaves B, C and D, each
	// with 8 bytes of header and 4 of data.
	c.write_packet(ba, "DDDD", 4);
	// A reclaimed; B holds B and C in place.
	EXPECT_EQ(c.size, 3u * 12);
	EXPECT_EQ(std::string(packet_data(pb), 4), "BBBB");
	EXPECT_EQ(std::string(packet_data(pc), 4), "CCCC");
	pb->in_use = 0;
	c.drop_released(ba);
	// Releasing B frees C behind it as well; the 12 bytes left are D, still in use.
	EXPECT_EQ(c.size, 12u);
	c.release(ba);
}

TEST_F(BlockChainTest, packet_headers_stay_aligned_after_odd_sizes)
{
	BlockChain c;
	std::vector<PacketHeader *> packets;
	// Sizes 0 to 8 cover every remainder modulo 4 and the empty packet; the size in the header
	// stays the one asked for, without padding.
	for (uint32_t size = 0; size < 9; ++size) {
		packets.push_back(c.write_packet(ba, "abcdefgh", size));
		EXPECT_EQ(reinterpret_cast<uintptr_t>(packets.back()) % 4, 0u) << size;
		EXPECT_EQ(packets.back()->size, size);
	}
	for (PacketHeader *p : packets)
		p->in_use = 0;
	c.drop_released(ba);
	EXPECT_EQ(c.size, 0u);
	c.release(ba);
}

TEST_F(BlockChainTest, a_packet_never_spans_two_blocks)
{
	BlockChain c;
	// Leave 12 bytes of room in the first block.
	const uint32_t fill = 65536 - BLOCK_HEADER_SIZE - 8 - 12;
	std::vector<char> big(fill, 'x');
	PacketHeader *first = c.write_packet(ba, big.data(), fill);
	// The capacity counts the block's own header, so the fill ends exactly 12 bytes before 65536.
	EXPECT_EQ(c.last->capacity - c.last->end, 12u);
	// This needs 8 + 10 = 18 bytes, more than the 12 left, so it opens a second block and the 12
	// stay unused.
	PacketHeader *p = c.write_packet(ba, "0123456789", 10);
	EXPECT_EQ(ba.num_used_blocks, 2u);
	EXPECT_EQ(c.first->capacity - c.first->end, 12u);
	EXPECT_EQ(std::string(packet_data(p), 10), "0123456789");
	first->in_use = 0;
	p->in_use = 0;
	c.drop_released(ba);
	EXPECT_EQ(c.size, 0u);
	c.release(ba);
}

TEST_F(BlockChainTest, large_packets_get_their_own_block_which_is_not_pooled)
{
	BlockChain c;
	std::vector<char> big(200000, 'y');
	PacketHeader *p = c.write_packet(ba, big.data(), 200000);
	EXPECT_GE(c.last->capacity, 200000u + 8 + BLOCK_HEADER_SIZE);
	EXPECT_EQ(ba.num_used_blocks, 1u);
	p->in_use = 0;
	c.release(ba);
	EXPECT_EQ(ba.num_used_blocks, 0u);
	// An oversized block goes straight back to the backing allocator, as the zero total confirms
	// before any shutdown.
	EXPECT_EQ(ba.num_free_blocks, 0u);
	EXPECT_EQ(a.total_allocated(), 0u);
}

TEST_F(BlockChainTest, free_blocks_trims_the_pool)
{
	BlockChain c;
	std::vector<char> data(65536 * 3, 'z');
	c.write(ba, data.data(), uint32_t(data.size()));
	c.release(ba);
	// The data is exactly three times the block size, but the headers take part of each block, so
	// a fourth is needed.
	EXPECT_EQ(ba.num_free_blocks, 4u);
	ba.free_blocks(3);
	EXPECT_EQ(ba.num_free_blocks, 1u);
	Block *b = ba.allocate(1);
	EXPECT_EQ(ba.num_free_blocks, 0u);
	// A block from the pool must start afresh, with its read position just behind the header.
	EXPECT_EQ(b->start, BLOCK_HEADER_SIZE);
	// Without this the shutdown in TearDown would find a block in use and end the process.
	ba.free(b);
}

TEST_F(BlockChainTest, trimming_gives_back_a_batch_of_blocks_per_call)
{
	BlockChain c;
	std::vector<char> data(65536 * 40, 't');
	c.write(ba, data.data(), uint32_t(data.size()));
	c.release(ba);
	const uint32_t pooled = ba.num_free_blocks;
	ASSERT_GE(pooled, 40u);
	// Over 10 blocks' worth: a batch of 8 at most, and one more while over 2 blocks' worth.
	const uint64_t block = ba.block_size;
	ba.trim(10 * block, 2 * block, 8);
	EXPECT_EQ(pooled - 9, ba.num_free_blocks);
	while (ba.num_free_blocks > 10)
		ba.trim(10 * block, 2 * block, 8);
	// The batch stops at the upper bound, then the single block follows: from 14 free blocks, 4 go
	// to reach 10 and one more makes 9.
	EXPECT_EQ(9u, ba.num_free_blocks);
	// Then one a call down to the gradual bound.
	ba.trim(10 * block, 2 * block, 8);
	EXPECT_EQ(8u, ba.num_free_blocks);
	for (int i = 0; i < 20; ++i)
		ba.trim(10 * block, 2 * block, 8);
	// Six calls go from 8 to 2; the other calls of the 20 must leave the pool alone.
	EXPECT_EQ(2u, ba.num_free_blocks);
}

TEST_F(BlockChainTest, shutdown_with_a_block_out_is_fatal)
{
	// The block is taken in a child process only, so the fixture's own count stays 0 and TearDown
	// passes.
	EXPECT_EXIT(
		{
			ba.allocate(1);
			ba.shutdown();
		},
		::testing::ExitedWithCode(1), "ba\\.num_used_blocks == 0");
}

} // namespace
