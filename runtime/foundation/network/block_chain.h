#pragma once

// The web server's byte storage: a pool of large blocks (BlockAllocator) and byte queues made of
// linked blocks (BlockChain). Written bytes never move, so a stored packet stays where it is while
// it is in use, and a block's readable bytes can go straight to a socket.
//
// A chain is used either as a byte queue (write, peek, consume, front) or as a packet store
// (write_packet, drop_released), never both. A packet is an 8-byte PacketHeader and its data, padded
// to a multiple of 4 bytes so that the next header is aligned, within one block; releasing it (in_use = 0) lets the chain reclaim it once every packet before it is
// released too.
//
// No locking: the owner serialises every call.

#include "foundation/collection/buffer.h"

#include <cstdint>

namespace gorvane {

class Allocator;

struct Block
{
	// Total size in bytes, this header included.
	uint32_t capacity;
	// Offset of the next byte to write.
	uint32_t end;
	// Offset of the next byte to read.
	uint32_t start;
	Block *next;
};

constexpr uint32_t BLOCK_HEADER_SIZE = sizeof(Block);

struct BlockAllocator
{
	// A block with room for at least `size` data bytes; standard blocks come from the free list.
	Block *allocate(uint32_t size);
	// Standard blocks go to the free list, others back to the allocator.
	void free(Block *block);
	// Gives up to n free blocks back to the allocator.
	void free_blocks(int32_t n);
	// Shrinks the pool in steps: while it holds more than `at_once` bytes, gives back blocks, at most
	// `batch` of them; then, while it still holds more than `gradually` bytes, one more. Each block
	// costs a call to the allocator (an unmap for pages), so a pool emptied at once would stall its
	// owner: called once per update, it falls by a batch each time.
	void trim(uint64_t at_once, uint64_t gradually, uint32_t batch);
	// Asserts that every block is back, then gives the free ones back.
	void shutdown();

	Allocator *allocator = nullptr;
	// The standard block size.
	uint32_t block_size = 0;
	uint32_t num_used_blocks = 0;
	uint32_t num_free_blocks = 0;
	Block *free_list = nullptr;
};

struct PacketHeader
{
	// Bytes of packet data that follow.
	uint32_t size;
	// 1 while someone refers to the packet.
	uint32_t in_use;
};

inline char *packet_data(PacketHeader *p) { return reinterpret_cast<char *>(p + 1); }

struct BlockChain
{
	// Appends n bytes; with null data, makes room for n bytes the caller fills.
	void write(BlockAllocator &ba, const void *data, uint32_t n);
	void append_block(BlockAllocator &ba, uint32_t size);
	// A packet of `size` data bytes in one block (left for the caller to fill when data is null);
	// returns its header, in use.
	PacketHeader *write_packet(BlockAllocator &ba, const void *data, uint32_t size);
	// Reclaims released packets from the head, up to the first one still in use.
	void drop_released(BlockAllocator &ba);
	// Copies up to n bytes from the head without removing them; returns the bytes copied.
	uint32_t peek(void *destination, uint32_t n) const;
	// Removes n bytes (at most size) from the head.
	void consume(BlockAllocator &ba, uint32_t n);
	// Frees, or resets when it is the last, an emptied first block.
	void advance(BlockAllocator &ba);
	// The readable bytes of the first block; empty without a block.
	Buffer front(BlockAllocator &ba);
	// Returns every block.
	void release(BlockAllocator &ba);

	// Readable bytes in the whole chain.
	uint32_t size = 0;
	Block *last = nullptr;
	Block *first = nullptr;
};

} // namespace gorvane
