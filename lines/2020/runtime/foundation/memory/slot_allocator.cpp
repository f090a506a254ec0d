/*
 * Serves small blocks by mapping each request to a size class and taking a slot from the slab at
 * the head of that class's partial list. When that list is empty, alloc calls allocate_slab, which
 * draws on the free-slab list and, if that is empty too, on a new chunk. dealloc walks the same
 * path backwards and can end in free_slab, which may give back a whole chunk. Slab and chunk are
 * computed from the address alone, so chunks must be aligned to their own size. The private
 * helpers that change lists or counts take no lock themselves; alloc and dealloc hold _lock around
 * them.
 */
#include "foundation/memory/slot_allocator.h"

#include <cstring>

#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/memory_utilities.h"
#include "foundation/memory/page_allocator.h"

namespace gorvane {

namespace {

constexpr uint32_t CLASS_SIZES[SlotAllocator::CLASS_COUNT] = {8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64,
	72, 80, 96, 112, 128, 144, 160, 192, 224, 256, 288, 320, 384, 448, 512, 576, 640, 768, 896, 1024};

// The first class, in table order, whose slot holds size and is a multiple of align.
constexpr uint32_t first_class(uint64_t size, uint32_t align)
{
	uint32_t i = 0;
	// Slabs start on 16 KiB boundaries, so a slot size that is a multiple of a power-of-two align
	// puts each slot on that alignment. Size 100 with align 16 passes over 96 as too small and
	// stops at 112, index 15. Align 11 divides no entry, so the result is CLASS_COUNT.
	while (i < SlotAllocator::CLASS_COUNT && (CLASS_SIZES[i] < size || CLASS_SIZES[i] % align != 0))
		++i;
	return i;
}

// That class for every alignment 1, 2, 4 ... 512 and every size 1 ... 1023 in steps of 4: every
// slot size is a multiple of 4, so sizes rounded up to 4 take the same class.
constexpr uint32_t ALIGNMENT_ROWS = 10;
// The largest size looked up, 1023, lands in step (1023 - 1) >> 2 = 255, the last column.
constexpr uint32_t SIZE_STEPS = 256;
struct ClassTable
{
	uint8_t index[ALIGNMENT_ROWS][SIZE_STEPS];
};

constexpr ClassTable make_class_table()
{
	ClassTable table{};
	for (uint32_t row = 0; row < ALIGNMENT_ROWS; ++row)
		for (uint32_t step = 0; step < SIZE_STEPS; ++step)
			table.index[row][step] = uint8_t(first_class(step * 4 + 4, 1u << row));
	return table;
}

constexpr ClassTable CLASS_TABLE = make_class_table();

// Doubly linked lists through two link fields of the slab header.
template <SlotAllocator::SlabHeader *SlotAllocator::SlabHeader::*Prev,
	SlotAllocator::SlabHeader *SlotAllocator::SlabHeader::*Next>
struct SlabList
{
	static void push_front(
		SlotAllocator::SlabHeader *&head, SlotAllocator::SlabHeader *&tail, SlotAllocator::SlabHeader *h)
	{
		h->*Prev = nullptr;
		h->*Next = head;
		if (head)
			head->*Prev = h;
		else
			tail = h;
		head = h;
	}
	// h must be on the list: a null Prev is taken to mean h is the head and a null Next that it is
	// the tail, so unlinking a slab that is not listed would overwrite both ends.
	static void unlink(
		SlotAllocator::SlabHeader *&head, SlotAllocator::SlabHeader *&tail, SlotAllocator::SlabHeader *h)
	{
		if (h->*Prev)
			(h->*Prev)->*Next = h->*Next;
		else
			head = h->*Next;
		if (h->*Next)
			(h->*Next)->*Prev = h->*Prev;
		else
			tail = h->*Prev;
		h->*Prev = h->*Next = nullptr;
	}
};

typedef SlabList<&SlotAllocator::SlabHeader::all_prev, &SlotAllocator::SlabHeader::all_next> AllSlabs;
typedef SlabList<&SlotAllocator::SlabHeader::partial_prev, &SlotAllocator::SlabHeader::partial_next>
	PartialSlabs;

} // namespace

SlotAllocator::SlotAllocator(
	const char *name, Allocator &backing, uint32_t chunk_size, ThreadSafety thread_safety)
	: SlotAllocator(name, backing, nullptr, chunk_size, thread_safety)
{}

SlotAllocator::SlotAllocator(
	const char *name, PageAllocator &backing, uint32_t chunk_size, ThreadSafety thread_safety)
	: SlotAllocator(name, backing, &backing, chunk_size, thread_safety)
{}

SlotAllocator::SlotAllocator(const char *name, Allocator &backing, PageAllocator *pages, uint32_t chunk_size,
	ThreadSafety thread_safety)
	: Allocator(name, thread_safety), _chunk_size(chunk_size), _backing(&backing), _safety(thread_safety),
	  _cs(thread_safety == ThreadSafety::SAFE ? profiler::allocator_token(name) : profiler::NO_TOKEN),
	  _lock(thread_safety == ThreadSafety::SAFE ? &_cs : nullptr), _pages(pages)
{
	std::memset(static_cast<void *>(_classes), 0, sizeof _classes);
	{
		CriticalSectionHolder hold(_lock);
		// Trial allocation to learn how much the backing allocator really hands out. If it reports
		// more than asked, the chunk size grows to whole slabs (70000 becomes 81920), because
		// allocate_slab later insists that the size it gets equals _chunk_size.
		const AllocationResult probe = obtain_chunk(_chunk_size, 4);
		if (probe.size > _chunk_size)
			_chunk_size = uint32_t(memory_utilities::align_up(probe.size, SLAB_SIZE));
		_backing->deallocate(probe.p);
	}
	for (uint32_t i = 0; i < CLASS_COUNT; ++i)
		_classes[i].slot_size = CLASS_SIZES[i];
	_class_count = CLASS_COUNT;
}

AllocationResult SlotAllocator::obtain_chunk(uint64_t size, uint32_t align)
{
	return _pages ? _pages->alloc_unfilled(size, align) : _backing->allocate_with_result(size, align);
}

uint32_t SlotAllocator::class_index(uint64_t size, uint32_t align)
{
	// Unsigned wrap makes one comparison cover both ends: a size or align of 0 becomes a huge
	// number and fails. __builtin_ctz is undefined for 0, so align must be tested before the
	// lookup.
	if (size - 1 < 1023 && align - 1 < 1023 && memory_utilities::is_power_of_two(align))
		return CLASS_TABLE.index[__builtin_ctz(align)][(size - 1) >> 2];
	// Other alignments, and what alloc's assertions refuse, search the classes.
	return first_class(size, align);
}

SlotAllocator::~SlotAllocator()
{
	// Chunks leave as soon as their last slot is freed, so the total is zero exactly when no slot
	// is live. A leak is reported in whole chunks: one lost 8-byte slot in a 64 KiB chunk reads as
	// 65536 bytes.
	GV_ASSERT_TEXT(total_allocated() == 0 || !memory_globals::crash_on_memory_leaks(), __func__,
		"total_allocated() == 0 || !memory_globals::crash_on_memory_leaks()",
		"Memory leak in system `%s`. %u bytes leaked.", name() ? name() : "", unsigned(total_allocated()));
}

SlotAllocator::SlabHeader *SlotAllocator::header_of(const void *p) const
{
	const uintptr_t slab = uintptr_t(p) & ~uintptr_t(SLAB_SIZE - 1);
	// Any address inside the slab gives the same result, so callers may pass a slot or the slab's
	// first byte.
	return reinterpret_cast<SlabHeader *>(slab + SLAB_SIZE - HEADER_SIZE);
}

uint32_t &SlotAllocator::chunk_counter(const void *p) const
{
	// Division rather than a mask, so the chunk size need not be a power of two. The address
	// reached is chunk_slabs_in_use in the header of the chunk's last slab, at offset 72 of its 80
	// bytes.
	const uintptr_t chunk = uintptr_t(p) / _chunk_size * _chunk_size;
	return *reinterpret_cast<uint32_t *>(chunk + _chunk_size - 8);
}

uint64_t SlotAllocator::allocated_size(void *p)
{
	CriticalSectionHolder hold(_lock);
	return header_of(p)->slot_size;
}

uint64_t SlotAllocator::total_allocated() { return uint64_t(_chunk_count) * _chunk_size; }

uint64_t SlotAllocator::used_size()
{
	uint64_t used = 0;
	// Counts whole slots, not requested bytes: a live 100-byte request adds 112.
	for (uint32_t i = 0; i < _class_count; ++i)
		for (SlabHeader *h = _classes[i].all_head; h; h = h->all_next)
			used += uint64_t(h->capacity - h->free_slots) * h->slot_size;
	return used;
}

void SlotAllocator::backing_allocators(Vector<Allocator *> &out) { out.push_back(_backing); }

AllocationResult SlotAllocator::alloc(uint64_t size, uint32_t align)
{
	GV_ASSERT(size > 0);
	GV_ASSERT(align > 0);
	CriticalSectionHolder hold(_lock);
	GV_ASSERT_TEXT(size < 1024 && align < 1024, __func__, "size < 1024 && align < 1024", "Assertion failed");
	const uint32_t index = class_index(size, align);
	SizeClass *c = index < _class_count ? &_classes[index] : nullptr;
	if (!c) {
		out_of_memory();
		GV_FATAL(__func__, "c", "SlotAllocator `%s` failed allocating %u bytes, total %u",
			name() ? name() : "unknown", unsigned(size), unsigned(total_allocated()));
		return {nullptr, 0};
	}
	if (!c->partial_head)
		allocate_slab(*c);
	SlabHeader *h = c->partial_head;
	++c->live_slots;
	// The partial list holds only slabs with a free slot, which is why its head can be used
	// without a search. A slab leaves it with its last free slot.
	if (--h->free_slots == 0)
		PartialSlabs::unlink(c->partial_head, c->partial_tail, h);
	char *slot = h->first_freed;
	// A freed slot stores the address of the next freed one in its first 8 bytes, which even the
	// smallest slot can hold. memcpy is used because slots of 12 or 20 bytes are not all
	// 8-aligned. With no freed slot left, a nonzero free count means untouched slots remain at
	// next_slot.
	if (slot) {
		std::memcpy(&h->first_freed, slot, sizeof(char *));
	} else {
		slot = h->next_slot;
		h->next_slot += h->slot_size;
	}
	// Must come after the link has been read, since the fill overwrites it.
	std::memset(slot, memory_utilities::NEW_FILL, h->slot_size);
	return {slot, h->slot_size};
}

// A free slab keeps its list links in header fields it does not need: owner holds the previous
// slab, and the 8 bytes of slot_size and capacity together hold the next. Only the first 16 header
// bytes are written, so a chunk count at offset 72 survives.
void SlotAllocator::push_free_slab(SlabHeader *h)
{
	SlabHeader *next = _free_head;
	h->owner = nullptr; // previous free slab
	std::memcpy(&h->slot_size, &next, sizeof next);
	if (next)
		next->owner = reinterpret_cast<SizeClass *>(h);
	else
		_free_tail = h;
	_free_head = h;
}

void SlotAllocator::unlink_free_slab(SlabHeader *h)
{
	SlabHeader *previous = reinterpret_cast<SlabHeader *>(h->owner);
	SlabHeader *next;
	std::memcpy(&next, &h->slot_size, sizeof next);
	if (previous)
		std::memcpy(&previous->slot_size, &next, sizeof next);
	else
		_free_head = next;
	if (next)
		next->owner = reinterpret_cast<SizeClass *>(previous);
	else
		_free_tail = previous;
}

void SlotAllocator::allocate_slab(SizeClass &c)
{
	if (!_free_head) {
		++_chunk_count;
		const AllocationResult result = obtain_chunk(_chunk_size, _chunk_size);
		char *chunk = static_cast<char *>(result.p);
		GV_ASSERT_TEXT(
			result.size == _chunk_size, __func__, "result.size == _chunk_size", "Assertion failed");
		GV_ASSERT_TEXT(memory_utilities::is_aligned(chunk, _chunk_size), __func__,
			"memory_utilities::is_aligned(chunk, _chunk_size)", "Assertion failed");
		chunk_counter(chunk) = 0;
		// Each slab is pushed in front, so the one at the highest address is handed out first.
		for (uint32_t offset = 0; offset < _chunk_size; offset += SLAB_SIZE)
			push_free_slab(header_of(chunk + offset));
	}
	SlabHeader *h = _free_head;
	unlink_free_slab(h);
	char *slab = reinterpret_cast<char *>(h) + HEADER_SIZE - SLAB_SIZE;
	const uint32_t counter = chunk_counter(slab);
	// Clears the old free-list links and list fields but stops before chunk_slabs_in_use, which in
	// a chunk's last slab is the live count for the whole chunk.
	std::memset(static_cast<void *>(h), 0, offsetof(SlabHeader, chunk_slabs_in_use));
	h->owner = &c;
	h->slot_size = c.slot_size;
	// 16304 usable bytes give 2038 slots of 8, 679 of 24 or 15 of 1024; the remainder before the
	// header stays unused.
	h->capacity = (SLAB_SIZE - HEADER_SIZE) / c.slot_size;
	h->free_slots = h->capacity;
	h->next_slot = slab;
	AllSlabs::push_front(c.all_head, c.all_tail, h);
	PartialSlabs::push_front(c.partial_head, c.partial_tail, h);
	c.total_slots += h->capacity;
	chunk_counter(slab) = counter + 1;
}

uint64_t SlotAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	CriticalSectionHolder hold(_lock);
	SlabHeader *h = header_of(p);
	// Copied now because free_slab may return the chunk that holds this header before the size is
	// returned.
	const uint32_t size = h->slot_size;
	GV_ASSERT(size > 0);
	// next_slot is a whole number of slots from the slab start, so its distance to a genuine slot
	// divides evenly. With 24-byte slots, next_slot at 72 and p at 30, the remainder of 42 is 18
	// and the assertion fails.
	GV_ASSERT_TEXT((uintptr_t(h->next_slot) - uintptr_t(p)) % size == 0, __func__,
		"((uintptr_t)h.next_slot - (uintptr_t)p) % size == 0",
		"Pointer was either allocated by another allocator or was changed, so it no longer points to "
		"original "
		"allocation, for example by casting");
	// Fill first, then link: in the other order the fill would destroy the freed list.
	std::memset(p, memory_utilities::FREED_FILL, size);
	std::memcpy(p, &h->first_freed, sizeof(char *));
	h->first_freed = static_cast<char *>(p);
	SizeClass &c = *h->owner;
	--c.live_slots;
	// A count of 1 means the slab was full and therefore unlisted. free_slab relies on finding the
	// slab in the partial list.
	if (++h->free_slots == 1)
		PartialSlabs::push_front(c.partial_head, c.partial_tail, h);
	if (h->free_slots == h->capacity)
		free_slab(h);
	return size;
}

void SlotAllocator::free_slab(SlabHeader *h)
{
	SizeClass &c = *h->owner;
	c.total_slots -= h->capacity;
	AllSlabs::unlink(c.all_head, c.all_tail, h);
	PartialSlabs::unlink(c.partial_head, c.partial_tail, h);
	char *slab = reinterpret_cast<char *>(h) + HEADER_SIZE - SLAB_SIZE;
	const uint32_t counter = chunk_counter(slab) - 1;
	// The slab joins the free list even if its chunk is about to go, so that the loop below can
	// unlink all slabs of the chunk alike.
	push_free_slab(h);
	chunk_counter(slab) = counter;
	if (counter != 0)
		return;
	--_chunk_count;
	char *chunk = reinterpret_cast<char *>(uintptr_t(slab) / _chunk_size * _chunk_size);
	// A count of zero means each slab of this chunk is on the free list. They must come off before
	// the chunk is deallocated, or the list would point into returned memory.
	for (uint32_t offset = 0; offset < _chunk_size; offset += SLAB_SIZE)
		unlink_free_slab(header_of(chunk + offset));
	_backing->deallocate(chunk);
}

const char *SlotAllocator::check()
{
	CriticalSectionHolder hold(_lock);
	for (uint32_t i = 0; i < _class_count; ++i) {
		const SizeClass &c = _classes[i];
		uint64_t total = 0, live = 0;
		for (SlabHeader *h = c.all_head; h; h = h->all_next) {
			if (h->owner != &c || h->slot_size != c.slot_size)
				return "a slab names another class";
			if (h->free_slots > h->capacity)
				return "a slab has more free slots than slots";
			total += h->capacity;
			live += h->capacity - h->free_slots;
			bool listed = false;
			// Scans the partial list once per slab, so the cost grows with the square of the slab
			// count.
			for (SlabHeader *p = c.partial_head; p; p = p->partial_next)
				listed |= p == h;
			if (listed != (h->free_slots > 0))
				return "a slab with a free slot is not in the partial list, or a full one is";
		}
		if (total != c.total_slots || live != c.live_slots)
			return "a class's slot counts do not match its slabs";
	}
	return nullptr;
}

} // namespace gorvane
