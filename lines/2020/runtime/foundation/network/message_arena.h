#pragma once

// MessageArena: the memory one received message takes while it is parsed and handled, counted as
// it is taken.
//  - Hands out memory from blocks of the backing allocator and frees nothing one by one;
//    release(kept) lets go of all of it at once, keeping up to `kept` bytes of blocks spare for the
//    next message (their pages are taken once, not again for every message); a block is taken from
//    the spare ones that fit before a new one is made.
//  - Every byte handed out (alignment included) counts against the budget set by limit(): the
//    request that would pass it throws MessageArena::Spent and leaves the arena as it was.
//    limit(UNLIMITED) lifts the budget.
//  - Blocks grow with what the arena holds up to MAX_BLOCK (the backing allocator may fill a block
//    it hands out: a larger one would touch pages no message uses), never much past the budget.
//  - Not thread-safe; a temporary allocator (containers over it cannot move into others).

#include <cstdint>

#include "foundation/memory/allocator.h"

namespace gorvane {

class MessageArena : public Allocator
{
public:
	struct Spent
	{};
	static constexpr uint64_t UNLIMITED = ~uint64_t(0);
	// The smallest block taken from the backing allocator.
	static constexpr uint64_t MIN_BLOCK = 64u << 10;
	static constexpr uint64_t MAX_BLOCK = 1u << 20;

	explicit MessageArena(Allocator &backing);
	~MessageArena() override;
	MessageArena(const MessageArena &) = delete;
	MessageArena &operator=(const MessageArena &) = delete;

	void limit(uint64_t budget) { _budget = budget; }
	// Bytes handed out since the last release.
	uint64_t taken() const { return _taken; }
	void release(uint64_t kept);

	uint64_t allocated_size(void *) override { return 0; }
	uint64_t total_allocated() override { return _held; }
	uint64_t used_size() override { return _taken; }
	void backing_allocators(Vector<Allocator *> &out) override;
	bool is_temp_allocator() override { return true; }
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *) override { return 0; }

	struct Block
	{
		Block *next;
		uint64_t size;
	};

	Allocator *_backing;
	uint64_t _budget = UNLIMITED;
	uint64_t _taken = 0;
	// Bytes of the blocks held.
	uint64_t _held = 0;
	// The blocks in use, in order (the current one last), and the spare ones.
	Block *_first = nullptr;
	Block *_current = nullptr;
	Block *_spare = nullptr;
	char *_cursor = nullptr;
	char *_end = nullptr;

private:
	void add_block(uint64_t n);
};

} // namespace gorvane
