// Side table invariant: an open-addressed table keyed by region start / 64 KiB, linear probing,
// deleted entries marked as tombstones; it is rebuilt when used + tombstones reach half the slots,
// twice as large only when the live entries alone fill a quarter, so mapping and unmapping forever
// does not grow it. Its storage comes from mmap itself.

#include "foundation/memory/virtual_memory.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace gorvane {
namespace virtual_memory {

namespace {

const size_t GRANULARITY = 0x10000;
const uintptr_t EMPTY = 0;
const uintptr_t TOMBSTONE = 1;

struct Entry
{
	uintptr_t base;
	size_t size;
};

struct RegionTable
{
	std::mutex lock;
	Entry *slots = nullptr;
	size_t capacity = 0; // a power of two
	size_t used = 0;
	size_t tombstones = 0;
};

RegionTable &table()
{
	static RegionTable t;
	return t;
}

size_t slot_of(uintptr_t base, size_t capacity)
{
	uint64_t k = uint64_t(base / GRANULARITY) * 0x9E3779B97F4A7C15ull;
	return size_t(k >> 20) & (capacity - 1);
}

Entry *find(RegionTable &t, uintptr_t base)
{
	if (t.capacity == 0)
		return nullptr;
	for (size_t i = slot_of(base, t.capacity);; i = (i + 1) & (t.capacity - 1)) {
		Entry &e = t.slots[i];
		if (e.base == base)
			return &e;
		if (e.base == EMPTY)
			return nullptr;
	}
}

void place(Entry *slots, size_t capacity, uintptr_t base, size_t size)
{
	size_t i = slot_of(base, capacity);
	while (slots[i].base > TOMBSTONE)
		i = (i + 1) & (capacity - 1);
	slots[i] = {base, size};
}

bool rebuild(RegionTable &t)
{
	size_t capacity = t.capacity == 0 ? 4096 : (t.used + 1) * 4 > t.capacity ? t.capacity * 2 : t.capacity;
	void *p =
		mmap(nullptr, capacity * sizeof(Entry), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		return false;
	Entry *slots = (Entry *)p;
	for (size_t i = 0; i < t.capacity; ++i)
		if (t.slots[i].base > TOMBSTONE)
			place(slots, capacity, t.slots[i].base, t.slots[i].size);
	if (t.slots)
		munmap(t.slots, t.capacity * sizeof(Entry));
	t.slots = slots;
	t.capacity = capacity;
	t.tombstones = 0;
	return true;
}

bool record(uintptr_t base, size_t size)
{
	RegionTable &t = table();
	std::lock_guard<std::mutex> hold(t.lock);
	// A base still listed (its region went away without unmap) takes the new size.
	if (Entry *e = find(t, base)) {
		e->size = size;
		return true;
	}
	if ((t.used + t.tombstones + 1) * 2 > t.capacity && !rebuild(t))
		return false;
	place(t.slots, t.capacity, base, size);
	++t.used;
	return true;
}

size_t forget(uintptr_t base)
{
	RegionTable &t = table();
	std::lock_guard<std::mutex> hold(t.lock);
	Entry *e = find(t, base);
	if (!e)
		return 0;
	size_t size = e->size;
	e->base = TOMBSTONE;
	e->size = 0;
	--t.used;
	++t.tombstones;
	return size;
}

size_t round_to_granularity(size_t size) { return (size + GRANULARITY - 1) & ~(GRANULARITY - 1); }

// Where the next region is asked for: just below the last one, on a granularity boundary, so the
// system usually places it aligned already and no head or tail has to be cut off.
std::atomic<uintptr_t> next_hint{0};

void *map_aligned(size_t size)
{
	uintptr_t hint = next_hint.load(std::memory_order_relaxed);
	if (hint > size + GRANULARITY) {
		uintptr_t want = (hint - size) & ~uintptr_t(GRANULARITY - 1);
		void *p = mmap((void *)want, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (p == MAP_FAILED)
			return nullptr;
		if ((uintptr_t(p) & (GRANULARITY - 1)) == 0)
			return p;
		munmap(p, size);
	}
	// Map with room to spare, then cut head and tail down to a granularity boundary.
	size_t spare = GRANULARITY - page_size();
	void *raw = mmap(nullptr, size + spare, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (raw == MAP_FAILED)
		return nullptr;
	uintptr_t start = uintptr_t(raw);
	uintptr_t aligned = (start + GRANULARITY - 1) & ~uintptr_t(GRANULARITY - 1);
	size_t head = aligned - start;
	size_t tail = spare - head;
	if (head)
		munmap(raw, head);
	if (tail)
		munmap((void *)(aligned + size), tail);
	return (void *)aligned;
}

// Faults every page of a new region in with one call. The page allocator writes every byte of a
// region as soon as it has it; page by page, the first touch of each page is a separate fault.
// A system without the call just faults them in later; older headers do not name it.
void populate(void *p, size_t size)
{
#ifdef MADV_POPULATE_WRITE
	madvise(p, size, MADV_POPULATE_WRITE);
#else
	madvise(p, size, 23);
#endif
}

} // namespace

size_t region_table_capacity()
{
	RegionTable &t = table();
	std::lock_guard<std::mutex> hold(t.lock);
	return t.capacity;
}

size_t page_size() { return size_t(sysconf(_SC_PAGESIZE)); }

size_t allocation_granularity() { return GRANULARITY; }

void *map(size_t size)
{
	if (size == 0 || size > (size_t(1) << 47))
		return nullptr;
	size = round_to_granularity(size);
	void *p = map_aligned(size);
	if (!p)
		return nullptr;
	next_hint.store(uintptr_t(p), std::memory_order_relaxed);
	if (!record(uintptr_t(p), size)) {
		munmap(p, size);
		return nullptr;
	}
	populate(p, size);
	return p;
}

bool unmap(void *p)
{
	size_t size = forget(uintptr_t(p));
	if (size == 0)
		return false;
	return munmap(p, size) == 0;
}

size_t region_size(const void *p)
{
	RegionTable &t = table();
	std::lock_guard<std::mutex> hold(t.lock);
	Entry *e = find(t, uintptr_t(p));
	return e ? e->size : 0;
}

bool reserve_at(void *address, size_t size)
{
	void *p = mmap(
		address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
	if (p == MAP_FAILED)
		return false;
	// Kernels that do not know the flag take the address as a hint only.
	if (p != address) {
		munmap(p, size);
		return false;
	}
	return true;
}

bool commit(void *address, size_t size) { return mprotect(address, size, PROT_READ | PROT_WRITE) == 0; }

bool decommit(void *address, size_t size)
{
	if (madvise(address, size, MADV_DONTNEED) != 0)
		return false;
	return mprotect(address, size, PROT_NONE) == 0;
}

bool release(void *address, size_t size) { return munmap(address, size) == 0; }

} // namespace virtual_memory
} // namespace gorvane
