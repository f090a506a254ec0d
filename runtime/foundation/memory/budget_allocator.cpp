/*
 * Passes each request to the backing allocator and keeps an atomic count of the bytes held. Growth
 * of that count over its value at start() feeds a running maximum, which is checked against the
 * budget.
 */
#include "foundation/memory/budget_allocator.h"

#include "foundation/collection/array.h"

namespace gorvane {

AllocationResult BudgetAllocator::alloc(uint64_t size, uint32_t align)
{
	AllocationResult r = _backing->alloc(size, align);
	if (r.p)
		count_taken(_held.fetch_add(r.size) + r.size);
	return r;
}

uint64_t BudgetAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	const uint64_t n = _backing->dealloc(p);
	_held.fetch_sub(n);
	return n;
}

void BudgetAllocator::backing_allocators(Array<Allocator *> &out) { out.push_back(_backing); }

void BudgetAllocator::start(uint64_t budget)
{
	_budget = budget;
	_taken = 0;
	_refused = false;
	_start = _held.load();
}

bool BudgetAllocator::would_pass(uint64_t bytes)
{
	const uint64_t held = _held.load();
	const uint64_t start = _start.load();
	const uint64_t now = held > start ? held - start : 0;
	const uint64_t budget = _budget.load();
	// Subtracting from the budget cannot wrap as now + bytes could: with a budget of 100 and now
	// at 70, 30 more fit, while 31 fail because 70 > 69.
	if (spent() || bytes > budget || now > budget - bytes)
		_refused = true;
	return _refused.load();
}

void BudgetAllocator::count_taken(uint64_t held)
{
	const uint64_t start = _start.load();
	const uint64_t now = held > start ? held - start : 0;
	uint64_t seen = _taken.load();
	// A failed exchange reloads seen, so the loop ends once another thread has stored a maximum at
	// least as high.
	while (now > seen && !_taken.compare_exchange_weak(seen, now)) {
	}
}

} // namespace gorvane
