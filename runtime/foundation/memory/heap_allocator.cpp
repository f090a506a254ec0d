#include "foundation/memory/heap_allocator.h"

#include "foundation/collection/array.h"
#include "foundation/error/assert.h"
#include "foundation/memory/allocator_lock.h"

#include <cstring>

namespace gorvane {

namespace {

const int32_t GROWABLE_BLOCKS = 32768;

// Whether p lies in one of the first `used` blocks of the table, read atomically word by word while
// the table may change: the answer counts only if the table's version stayed the same meanwhile.
// Acquire loads keep the caller's second look at the version after every read of the table.
bool table_holds(const HeapAllocator::Block *blocks, int32_t used, const void *p)
{
	int32_t low = 0, high = used;
	while (low < high) {
		const int32_t mid = low + (high - low) / 2;
		if ((const char *)__atomic_load_n(&blocks[mid].p, __ATOMIC_ACQUIRE) <= (const char *)p)
			low = mid + 1;
		else
			high = mid;
	}
	if (low == 0)
		return false;
	const char *start = (const char *)__atomic_load_n(&blocks[low - 1].p, __ATOMIC_ACQUIRE);
	const uint64_t size = __atomic_load_n(&blocks[low - 1].size, __ATOMIC_ACQUIRE);
	return start <= (const char *)p && uint64_t((const char *)p - start) < size;
}

} // namespace

HeapAllocator::HeapAllocator(
	const char *name, Allocator &backing, uint64_t initial_size, bool can_grow, uint32_t thread_safe)
	: Allocator(name), _backing(&backing), _first_block(nullptr), _thread_safe(thread_safe), _mspace(nullptr),
	  _check_leaks(false), _max_blocks(can_grow ? GROWABLE_BLOCKS : 1), _used_blocks(0), _table_version(0),
	  _blocks(&_inline_block), _inline_block{nullptr, 0}
{
	// Table entries are written before they are read.
	if (_max_blocks > 1)
		_blocks = (Block *)_backing->alloc_unfilled(sizeof(Block) * GROWABLE_BLOCKS, 4).p;
	AllocationResult r = _backing->alloc_unfilled(initial_size, 4);
	_first_block = r.p;
	if (can_grow)
		_mspace = create_mspace_with_base(r.p, r.size, 0, grow, shrink, this);
	else
		_mspace = create_mspace_with_base(r.p, r.size, 0, cannot_grow, nullptr, this);
	GV_ASSERT_MESSAGE(_mspace != nullptr, "failed to create heap");
	add_block(r.p, r.size);
}

HeapAllocator::HeapAllocator(const char *name, void *buffer, uint64_t size, uint32_t thread_safe)
	: Allocator(name), _backing(nullptr), _first_block(buffer), _thread_safe(thread_safe), _mspace(nullptr),
	  _check_leaks(false), _max_blocks(1), _used_blocks(0), _table_version(0),
	  _blocks(&_inline_block), _inline_block{nullptr, 0}
{
	_mspace = create_mspace_with_base(buffer, size, 0, cannot_grow, nullptr, this);
	GV_ASSERT_MESSAGE(_mspace != nullptr, "failed to create heap");
	add_block(buffer, size);
}

HeapAllocator::~HeapAllocator()
{
	if (_check_leaks) {
		uint64_t total = 0;
		mspace_walk(
			_mspace,
			[](void *, size_t size, int used, void *user) {
				if (used)
					*(uint64_t *)user += size;
			},
			&total);
		GV_ASSERT(total == 0);
	}
	if (_mspace)
		destroy_mspace(_mspace);
	if (_backing) {
		_backing->deallocate(_first_block);
		if (_max_blocks > 1)
			_backing->deallocate(_blocks);
	}
}

// Every block the engine carves out of a region is filled when it is handed out, so the region
// itself is taken unfilled.
MspaceRegion HeapAllocator::grow(size_t size, void *user)
{
	HeapAllocator &h = *(HeapAllocator *)user;
	AllocationResult r = h._backing->alloc_unfilled(size, 4);
	// The engine knows failure only as a base with all bits set.
	if (!r.p)
		return {mspace_mmap_failure(), 0};
	h.add_block(r.p, r.size);
	return {r.p, size_t(r.size)};
}

// A range the engine gives back may span several consecutive blocks of an extended segment.
int HeapAllocator::shrink(void *base, size_t size, void *user)
{
	HeapAllocator &h = *(HeapAllocator *)user;
	char *pointer = (char *)base;
	while (size != 0) {
		uint64_t this_size = h._backing->dealloc(pointer);
		GV_ASSERT(this_size <= size);
		h.remove_block(pointer);
		size -= this_size;
		pointer += this_size;
	}
	return 0;
}

MspaceRegion HeapAllocator::cannot_grow(size_t, void *)
{
	GV_ERROR("Heap cannot grow");
	return {mspace_mmap_failure(), 0};
}

// The table is kept in address order (blocks never overlap), so a lookup is a binary search: every
// free asks owns() of the heap, and a grown heap holds thousands of blocks.
void HeapAllocator::add_block(void *p, uint64_t size)
{
	GV_ASSERT_MESSAGE(_used_blocks < _max_blocks, "Heap is full");
	int32_t i = first_block_after(p);
	begin_table_change();
	for (int32_t j = _used_blocks; j > i; --j)
		set_block(j, _blocks[j - 1]);
	set_block(i, {p, size});
	__atomic_store_n(&_used_blocks, _used_blocks + 1, __ATOMIC_RELEASE);
	end_table_change();
}

// The writers of the table hold the lock (or own the heap alone), so they read it plainly; only
// their stores are atomic, for owns().
void HeapAllocator::set_block(int32_t i, Block b)
{
	__atomic_store_n(&_blocks[i].p, b.p, __ATOMIC_RELEASE);
	__atomic_store_n(&_blocks[i].size, b.size, __ATOMIC_RELEASE);
}

void HeapAllocator::begin_table_change()
{
	__atomic_store_n(&_table_version, _table_version + 1, __ATOMIC_RELAXED);
}

void HeapAllocator::end_table_change()
{
	__atomic_store_n(&_table_version, _table_version + 1, __ATOMIC_RELEASE);
}

inline int32_t HeapAllocator::first_block_after(void *p)
{
	int32_t low = 0, high = _used_blocks;
	while (low < high) {
		const int32_t mid = low + (high - low) / 2;
		if ((char *)_blocks[mid].p <= (char *)p)
			low = mid + 1;
		else
			high = mid;
	}
	return low;
}

inline int32_t HeapAllocator::find_block(void *p)
{
	const int32_t i = first_block_after(p) - 1;
	if (i < 0)
		return -1;
	char *start = (char *)_blocks[i].p;
	return (char *)p < start + _blocks[i].size ? i : -1;
}

void HeapAllocator::remove_block(void *p)
{
	int32_t i = find_block(p);
	begin_table_change();
	for (int32_t j = i; j + 1 < _used_blocks; ++j)
		set_block(j, _blocks[j + 1]);
	__atomic_store_n(&_used_blocks, _used_blocks - 1, __ATOMIC_RELEASE);
	end_table_change();
}

// The body of alloc() and alloc_held(), inlined in both: a call would cost each about 20
// instructions.
__attribute__((always_inline)) inline AllocationResult HeapAllocator::take_block(
	uint64_t size, uint32_t align)
{
	GV_ASSERT(size > 0);
	GV_ASSERT_MESSAGE((align & (align - 1)) == 0, "alignment must be a power of 2");
	void *p = mspace_memalign(_mspace, align, size);
	GV_ASSERT_MESSAGE(p != nullptr, "out of memory");
	if (!p)
		return AllocationResult();
	return AllocationResult(p, usable_size(p));
}

AllocationResult HeapAllocator::alloc(uint64_t size, uint32_t align)
{
	AllocatorLock hold(_thread_safe, _lock.in_use());
	return take_block(size, align);
}

AllocationResult HeapAllocator::alloc_held(uint64_t size, uint32_t align) { return take_block(size, align); }

// The body of dealloc() and dealloc_held() for a block p, inlined in both.
__attribute__((always_inline)) inline uint64_t HeapAllocator::give_block(void *p)
{
	uint64_t n = usable_size(p);
	memset(p, 0x77, n);
	mspace_free(_mspace, p);
	return n;
}

uint64_t HeapAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	AllocatorLock hold(_thread_safe, _lock.in_use());
	return give_block(p);
}

uint64_t HeapAllocator::dealloc_held(void *p) { return p ? give_block(p) : 0; }

uint64_t HeapAllocator::allocated_size(void *p)
{
	if (!p)
		return 0;
	AllocatorLock hold(_thread_safe, _lock.in_use());
	return usable_size(p);
}

uint64_t HeapAllocator::total_allocated()
{
	AllocatorLock hold(_thread_safe, _lock.in_use());
	uint64_t total = 0;
	for (int32_t i = 0; i < _used_blocks; ++i)
		total += _blocks[i].size;
	return total;
}

bool HeapAllocator::owns(void *p)
{
	const uint32_t version = __atomic_load_n(&_table_version, __ATOMIC_ACQUIRE);
	const bool held = table_holds(_blocks, used_blocks_now(), p);
	if ((version & 1) == 0 && __atomic_load_n(&_table_version, __ATOMIC_RELAXED) == version)
		return held;
	return owns_while_changing(p);
}

// A few more tries while changes are under way, then the lock.
bool HeapAllocator::owns_while_changing(void *p)
{
	for (int tries = 0; tries < 3; ++tries) {
		const uint32_t version = __atomic_load_n(&_table_version, __ATOMIC_ACQUIRE);
		const bool held = table_holds(_blocks, used_blocks_now(), p);
		if ((version & 1) == 0 && __atomic_load_n(&_table_version, __ATOMIC_RELAXED) == version)
			return held;
	}
	AllocatorLock hold(_thread_safe, _lock.in_use());
	return find_block(p) >= 0;
}

// The count of blocks as a reader without the lock sees it, kept inside the table.
inline int32_t HeapAllocator::used_blocks_now() const
{
	const int32_t used = __atomic_load_n(&_used_blocks, __ATOMIC_ACQUIRE);
	return used < 0 ? 0 : (used > _max_blocks ? _max_blocks : used);
}

const char *HeapAllocator::check_invariants()
{
	AllocatorLock hold(_thread_safe, _lock.in_use());
	return mspace_check(_mspace);
}

// A fixed-buffer heap appends a null pointer.
void HeapAllocator::backing_allocators(Array<Allocator *> &out) { out.push_back(_backing); }

} // namespace gorvane
