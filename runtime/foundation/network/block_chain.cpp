/*
 * Queues bytes in linked blocks, where start and end are offsets from the block's own header.
 * Writing fills the last block and appends another when it is full; reading drains the first, and
 * advance() recycles it once it is empty. Blocks pass between the chains and the free list of a
 * BlockAllocator, which holds standard blocks only. Packets use the same write, peek and consume
 * calls, so a chain's size counts their headers and padding too.
 */
#include "foundation/network/block_chain.h"

#include "foundation/error/assert.h"
#include "foundation/memory/allocator.h"

#include <algorithm>
#include <cstring>

namespace gorvane {

namespace {

char *bytes(Block *b) { return reinterpret_cast<char *>(b); }

void reset(Block *b) { b->start = b->end = BLOCK_HEADER_SIZE; }

// No block counts as a full one, so an empty chain takes the same path to append_block().
uint32_t room(const Block *b) { return b ? b->capacity - b->end : 0; }

// Packet data is padded to 4 bytes, so that every packet header stays aligned for its fields.
uint32_t padded(uint32_t size) { return (size + 3) & ~3u; }

} // namespace

Block *BlockAllocator::allocate(uint32_t size)
{
	// Computed in 64 bits, since a size near the 32-bit limit plus the header would wrap.
	const uint64_t need = std::max<uint64_t>(block_size, uint64_t(size) + BLOCK_HEADER_SIZE);
	if (free_list && need == block_size) {
		Block *b = free_list;
		free_list = b->next;
		--num_free_blocks;
		++num_used_blocks;
		b->next = nullptr;
		return b;
	}
	const AllocationResult r = allocator->alloc(need, 4);
	Block *b = static_cast<Block *>(r.p);
	// A standard block keeps exactly block_size even if the allocator reports more, because free()
	// recognises it by that value. A larger block may use all the reported bytes; if the report is
	// 0, need stands.
	b->capacity = need == block_size
		? block_size
		: uint32_t(std::max<uint64_t>(need, std::min<uint64_t>(r.size, 0xFFFFFFFFu)));
	reset(b);
	b->next = nullptr;
	++num_used_blocks;
	return b;
}

void BlockAllocator::free(Block *block)
{
	if (block->capacity != block_size) {
		allocator->deallocate(block);
		--num_used_blocks;
		return;
	}
	reset(block);
	block->next = free_list;
	free_list = block;
	--num_used_blocks;
	++num_free_blocks;
}

void BlockAllocator::free_blocks(int32_t n)
{
	while (free_list && n >= 1) {
		Block *b = free_list;
		free_list = b->next;
		allocator->deallocate(b);
		--num_free_blocks;
		--n;
	}
}

void BlockAllocator::trim(uint64_t at_once, uint64_t gradually, uint32_t batch)
{
	// With 100-byte blocks, 20 of them free, at_once 1000, gradually 500 and batch 4, one call
	// frees four and then one more, leaving 15. Once 10 are left, each call frees a single block
	// until 5 remain.
	uint32_t freed = 0;
	while (freed < batch && uint64_t(num_free_blocks) * block_size > at_once) {
		free_blocks(1);
		++freed;
	}
	if (uint64_t(num_free_blocks) * block_size > gradually)
		free_blocks(1);
}

void BlockAllocator::shutdown()
{
	BlockAllocator &ba = *this;
	// Blocks still held by chains cannot be reached from here, so each chain has to be released
	// first.
	GV_ASSERT(ba.num_used_blocks == 0);
	free_blocks(int32_t(num_free_blocks));
	GV_ASSERT(ba.num_free_blocks == 0);
}

void BlockChain::write(BlockAllocator &ba, const void *data, uint32_t n)
{
	const char *p = static_cast<const char *>(data);
	uint32_t remaining = n;
	while (remaining) {
		const uint32_t r = room(last);
		if (r == 0) {
			// One byte is enough to get a standard block when block_size exceeds the header; the
			// loop appends more as the data needs them.
			append_block(ba, 1);
			continue;
		}
		const uint32_t k = std::min(r, remaining);
		if (p) {
			std::memcpy(bytes(last) + last->end, p, k);
			p += k;
		}
		last->end += k;
		remaining -= k;
	}
	size += n;
}

void BlockChain::append_block(BlockAllocator &ba, uint32_t block_size)
{
	Block *b = ba.allocate(block_size);
	if (last)
		last->next = b;
	last = b;
	if (!first)
		first = b;
}

PacketHeader *BlockChain::write_packet(BlockAllocator &ba, const void *data, uint32_t packet_size)
{
	// Done first because it may empty the last block and reset it, which makes room without a new
	// block.
	drop_released(ba);
	const uint32_t to_write = padded(packet_size) + uint32_t(sizeof(PacketHeader));
	uint32_t can_write = room(last);
	if (can_write < to_write) {
		// The rest of the old last block stays empty: a packet never spans two blocks.
		append_block(ba, to_write);
		can_write = room(last);
	}
	GV_ASSERT(can_write >= to_write);
	// Taken before write() moves end. The room check above keeps the following writes in this
	// block: 5 data bytes need 8 + 8 = 16, written as 8 of header, 5 of data and 3 of padding.
	PacketHeader *header = reinterpret_cast<PacketHeader *>(bytes(last) + last->end);
	const PacketHeader h = {packet_size, 1};
	write(ba, &h, sizeof(h));
	write(ba, data, packet_size);
	const char padding[3] = {0, 0, 0};
	write(ba, padding, padded(packet_size) - packet_size);
	return header;
}

void BlockChain::drop_released(BlockAllocator &ba)
{
	while (size > 0) {
		PacketHeader h;
		peek(&h, sizeof(h));
		if (h.in_use == 1)
			return;
		consume(ba, sizeof(h));
		consume(ba, padded(h.size));
	}
}

uint32_t BlockChain::peek(void *destination, uint32_t n) const
{
	char *out = static_cast<char *>(destination);
	uint32_t copied = 0;
	for (Block *b = first; b && copied < n; b = b->next) {
		const uint32_t k = std::min(n - copied, b->end - b->start);
		std::memcpy(out + copied, bytes(b) + b->start, k);
		copied += k;
	}
	return copied;
}

void BlockChain::consume(BlockAllocator &ba, uint32_t n)
{
	uint32_t remaining = n;
	while (remaining) {
		// This can be 0 when an emptied first block has since gained a successor; advance() then
		// frees it and the loop goes on with the next one.
		const uint32_t k = std::min(remaining, first->end - first->start);
		first->start += k;
		remaining -= k;
		advance(ba);
	}
	size -= n;
}

void BlockChain::advance(BlockAllocator &ba)
{
	if (!first || first->start != first->end)
		return;
	if (first->next) {
		Block *b = first;
		first = b->next;
		ba.free(b);
	} else {
		// The only block stays in the chain, so last remains valid and the next write starts again
		// right after the header.
		reset(first);
	}
}

Buffer BlockChain::front(BlockAllocator &ba)
{
	// An emptied first block that has a successor would otherwise give an empty buffer while bytes
	// wait behind it.
	advance(ba);
	if (!first)
		return Buffer();
	return Buffer(bytes(first) + first->start, first->end - first->start);
}

void BlockChain::release(BlockAllocator &ba)
{
	Block *b = first;
	while (b) {
		Block *next = b->next;
		ba.free(b);
		b = next;
	}
	first = nullptr;
	last = nullptr;
	size = 0;
}

} // namespace gorvane
