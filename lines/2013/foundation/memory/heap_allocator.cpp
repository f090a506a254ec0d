#include "foundation/memory/heap_allocator.h"

#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"

namespace gorvane {
namespace {

// Whether p lies in one of the first `used` blocks of the table, read atomically word by word while
// the table may change: the answer counts only if the table's version stayed the same meanwhile.
// Acquire loads keep the caller's second look at the version after every read of the table.
bool table_holds(const HeapAllocator::Block *blocks, int32_t used, const void *p)
{
	const char *c = static_cast<const char *>(p);
	for (int32_t i = 0; i < used; ++i) {
		const char *start = __atomic_load_n(&blocks[i].start, __ATOMIC_ACQUIRE);
		const uint32_t size = __atomic_load_n(&blocks[i].size, __ATOMIC_ACQUIRE);
		if (start <= c && size_t(c - start) < size)
			return true;
	}
	return false;
}

} // namespace

HeapAllocator::HeapAllocator(
	const char *name, Allocator &backing, uint32_t size, bool can_grow, bool thread_safe)
	: Allocator(name), _backing(&backing), _first_block(nullptr), _can_grow(can_grow),
	  _thread_safe(thread_safe), _mspace(nullptr), _leak_check(false), _used_blocks(0), _table_version(0)
{
	_first_block = static_cast<char *>(backing.allocate(size, 4));
	create_space(_first_block, size);
}

HeapAllocator::HeapAllocator(const char *name, void *buffer, uint32_t size, bool thread_safe)
	: Allocator(name), _backing(nullptr), _first_block(static_cast<char *>(buffer)), _can_grow(false),
	  _thread_safe(thread_safe), _mspace(nullptr), _leak_check(false), _used_blocks(0), _table_version(0)
{
	create_space(_first_block, size);
}

void HeapAllocator::create_space(void *block, uint32_t size)
{
	_mspace = block ? heap_space::create_with_base(block, size, grow_hook, release_hook, this) : nullptr;
	GV_ASSERT_MESSAGE(_mspace != nullptr, "failed to create heap");
	record_block(block, size);
}

HeapAllocator::~HeapAllocator()
{
	if (_leak_check && _mspace) {
		size_t total = 0;
		heap_space::walk(
			_mspace,
			[](void *, size_t size, int used, void *sum) {
				if (used)
					*static_cast<size_t *>(sum) += size;
			},
			&total);
		GV_ASSERT(total == 0);
	}
	if (_mspace)
		heap_space::destroy(_mspace);
	if (_backing)
		_backing->deallocate(_first_block);
}

void HeapAllocator::record_block(void *start, uint32_t size)
{
	GV_ASSERT_MESSAGE(_used_blocks < MAX_BLOCKS, "Heap is full");
	if (_used_blocks >= MAX_BLOCKS)
		return;
	begin_table_change();
	set_block(_used_blocks, Block{static_cast<char *>(start), size});
	set_used_blocks(_used_blocks + 1);
	end_table_change();
}

// The writers of the table hold the lock (or own the heap alone), so they read it plainly; only
// their stores are atomic, for owns().
void HeapAllocator::set_block(int32_t i, Block b)
{
	__atomic_store_n(&_blocks[i].start, b.start, __ATOMIC_RELEASE);
	__atomic_store_n(&_blocks[i].size, b.size, __ATOMIC_RELEASE);
}

void HeapAllocator::set_used_blocks(int32_t used) { __atomic_store_n(&_used_blocks, used, __ATOMIC_RELEASE); }

void HeapAllocator::begin_table_change()
{
	__atomic_store_n(&_table_version, _table_version + 1, __ATOMIC_RELAXED);
}

void HeapAllocator::end_table_change()
{
	__atomic_store_n(&_table_version, _table_version + 1, __ATOMIC_RELEASE);
}

int32_t HeapAllocator::block_starting_at(const void *p) const
{
	for (int32_t i = 0; i < _used_blocks; ++i) {
		if (_blocks[i].start == p)
			return i;
	}
	return -1;
}

void *HeapAllocator::grow_hook(size_t size, void *user)
{
	return static_cast<HeapAllocator *>(user)->grow(size);
}

void *HeapAllocator::grow(size_t size)
{
	GV_ASSERT_MESSAGE(_can_grow, "Heap cannot grow.");
	if (!_can_grow || size > 0xFFFFFFFFu)
		return heap_space::grow_failure();
	void *p = _backing->allocate(uint32_t(size), 4);
	if (!p)
		return heap_space::grow_failure();
	record_block(p, uint32_t(size));
	return p;
}

int HeapAllocator::release_hook(void *address, size_t size, void *user)
{
	HeapAllocator &heap = *static_cast<HeapAllocator *>(user);
	// Only whole recorded blocks, never the first one: a range that starts inside a block would
	// free memory the space still uses.
	char *at = static_cast<char *>(address);
	for (size_t rest = size; rest != 0;) {
		const int32_t i = heap.block_starting_at(at);
		if (i <= 0 || heap._blocks[i].start == heap._first_block || heap._blocks[i].size > rest)
			return -1;
		rest -= heap._blocks[i].size;
		at += heap._blocks[i].size;
	}
	at = static_cast<char *>(address);
	for (size_t rest = size; rest != 0;) {
		const int32_t i = heap.block_starting_at(at);
		const uint32_t n = heap._blocks[i].size;
		heap._backing->deallocate(at);
		heap.begin_table_change();
		heap.set_block(i, heap._blocks[heap._used_blocks - 1]);
		heap.set_used_blocks(heap._used_blocks - 1);
		heap.end_table_change();
		rest -= n;
		at += n;
	}
	return 0;
}

void *HeapAllocator::allocate(uint32_t size, uint32_t align)
{
	uint32_t usable;
	return allocate_sized(size, align, usable);
}

// The body of allocate_sized() and allocate_held(), inlined in both.
__attribute__((always_inline)) inline void *HeapAllocator::take_block(
	uint32_t size, uint32_t align, uint32_t &usable)
{
	GV_ASSERT(size > 0);
	GV_ASSERT_MESSAGE((align & (align - 1)) == 0, "alignment must be a power of 2");
	void *p = heap_space::allocate(_mspace, align, size);
	GV_ASSERT_MESSAGE(p != nullptr, "out of memory");
	usable = uint32_t(heap_space::usable_size(p));
	return p;
}

void *HeapAllocator::allocate_sized(uint32_t size, uint32_t align, uint32_t &usable)
{
	ConditionalLock hold(_lock.in_use(), _thread_safe);
	return take_block(size, align, usable);
}

void *HeapAllocator::allocate_held(uint32_t size, uint32_t align, uint32_t &usable)
{
	return take_block(size, align, usable);
}

void HeapAllocator::deallocate(void *p) { deallocate_sized(p); }

// The body of deallocate_sized() and deallocate_held() for a block p, inlined in both.
__attribute__((always_inline)) inline uint32_t HeapAllocator::give_block(void *p)
{
	const uint32_t size = uint32_t(heap_space::usable_size(p));
	heap_space::free(_mspace, p);
	return size;
}

uint32_t HeapAllocator::deallocate_sized(void *p)
{
	if (!p)
		return 0;
	ConditionalLock hold(_lock.in_use(), _thread_safe);
	return give_block(p);
}

uint32_t HeapAllocator::deallocate_held(void *p) { return p ? give_block(p) : 0; }

uint32_t HeapAllocator::allocated_size(void *p)
{
	if (!p)
		return 0;
	ConditionalLock hold(_lock.in_use(), _thread_safe);
	return uint32_t(heap_space::usable_size(p));
}

uint32_t HeapAllocator::total_allocated()
{
	ConditionalLock hold(_lock.in_use(), _thread_safe);
	uint32_t total = 0;
	for (int32_t i = 0; i < _used_blocks; ++i)
		total += _blocks[i].size;
	return total;
}

void HeapAllocator::backing_allocators(Vector<Allocator *> &list)
{
	if (_backing)
		list.push_back(_backing);
}

bool HeapAllocator::owns(const void *p)
{
	const uint32_t version = __atomic_load_n(&_table_version, __ATOMIC_ACQUIRE);
	const bool held = table_holds(_blocks, used_blocks_now(), p);
	if ((version & 1) == 0 && __atomic_load_n(&_table_version, __ATOMIC_RELAXED) == version)
		return held;
	return owns_while_changing(p);
}

// A few more tries while changes are under way, then the lock.
bool HeapAllocator::owns_while_changing(const void *p)
{
	for (int tries = 0; tries < 3; ++tries) {
		const uint32_t version = __atomic_load_n(&_table_version, __ATOMIC_ACQUIRE);
		const bool held = table_holds(_blocks, used_blocks_now(), p);
		if ((version & 1) == 0 && __atomic_load_n(&_table_version, __ATOMIC_RELAXED) == version)
			return held;
	}
	ConditionalLock hold(_lock.in_use(), _thread_safe);
	return table_holds(_blocks, _used_blocks, p);
}

// The count of blocks as a reader without the lock sees it, kept inside the table.
inline int32_t HeapAllocator::used_blocks_now() const
{
	const int32_t used = __atomic_load_n(&_used_blocks, __ATOMIC_ACQUIRE);
	return used < 0 ? 0 : (used > MAX_BLOCKS ? MAX_BLOCKS : used);
}

int32_t HeapAllocator::used_blocks()
{
	ConditionalLock hold(_lock.in_use(), _thread_safe);
	return _used_blocks;
}

void HeapAllocator::trim()
{
	ConditionalLock hold(_lock.in_use(), _thread_safe);
	heap_space::trim(_mspace);
}

bool HeapAllocator::check()
{
	ConditionalLock hold(_lock.in_use(), _thread_safe);
	return heap_space::check(_mspace) && _used_blocks >= 1 && _blocks[0].start == _first_block;
}

} // namespace gorvane
