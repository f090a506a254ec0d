#pragma once

// An allocator over a backing one that counts the bytes its blocks hold (as the backing allocator
// reports them) and tells when what was taken since start() has passed a budget.
//
// It never refuses a request: the containers that allocate cannot take a refusal halfway through
// their work. The work that allocates through it asks spent() as it goes and stops itself, so what
// it holds passes the budget by at most the blocks it took since it last asked; before a block that
// may be large (a container's growth) it asks would_pass() and does not take it at all.
//
// taken() is the highest count of bytes held beyond those held at start(), at any moment since.
// Blocks of other owners given back meanwhile lower the count below the start; they are not taken
// back from the budget: taken() never falls below 0 and never goes down. Thread-safe.

#include "foundation/memory/allocator.h"

#include <atomic>

namespace gorvane {

class BudgetAllocator final : public Allocator
{
public:
	explicit BudgetAllocator(Allocator &backing) : _backing(&backing) {}

	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *p) override;
	uint64_t allocated_size(void *p) override { return _backing->allocated_size(p); }
	// Bytes held now.
	uint64_t total_allocated() override { return _held.load(); }
	void backing_allocators(Array<Allocator *> &out) override;

	// Counts from now against a budget of `budget` bytes.
	void start(uint64_t budget);
	uint64_t taken() const { return _taken.load(); }
	bool spent() const { return _refused.load() || taken() > _budget.load(); }
	// Whether taking `bytes` more now would pass the budget (or it is spent already). When they
	// would, the budget is spent from then on, as if they had been taken: the work stops without
	// taking them.
	bool would_pass(uint64_t bytes);

private:
	void count_taken(uint64_t held);

	Allocator *_backing;
	std::atomic<uint64_t> _held{0};
	std::atomic<uint64_t> _start{0};
	std::atomic<uint64_t> _taken{0};
	std::atomic<uint64_t> _budget{~uint64_t(0)};
	std::atomic<bool> _refused{false};
};

} // namespace gorvane
