#include "foundation/memory/slot_allocator.h"

#include "foundation/collection/array.h"
#include "foundation/error/assert.h"
#include "foundation/memory/allocator_lock.h"
#include "foundation/memory/memory_utilities.h"

#include <cstddef>
#include <cstring>

namespace gorvane {

namespace {

constexpr uint32_t SLOT_SIZES[32] = {8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80, 96, 112, 128, 144,
	160, 192, 224, 256, 288, 320, 384, 448, 512, 576, 640, 768, 896, 1024};
const uint32_t HEADER_SIZE = 80;

// Index of the first slot size of at least 4 * q bytes, for q = 0 .. 256: [0] any size, for
// alignments up to 4 (every slot size is a multiple of 4, so a size rounded up to the next multiple
// of 4 meets the same first class); [1] the first that is also a multiple of 8, for alignment 8.
struct FirstClassTable
{
	uint8_t index[2][257];
	constexpr FirstClassTable() : index()
	{
		for (uint32_t t = 0; t < 2; ++t) {
			const uint32_t mask = t == 0 ? 3 : 7;
			uint32_t c = 0;
			for (uint32_t q = 0; q <= 256; ++q) {
				while (SLOT_SIZES[c] < 4 * q || (SLOT_SIZES[c] & mask) != 0)
					++c;
				index[t][q] = uint8_t(c);
			}
		}
	}
};
constexpr FirstClassTable FIRST_CLASS_BY_QUARTER;

typedef SlotAllocator::ListNode ListNode;

void list_init(ListNode &head) { head.next = head.prev = &head; }
bool empty(const ListNode *head) { return head->next == head; }
void list_push_back(ListNode &head, ListNode *node)
{
	node->prev = head.prev;
	node->next = &head;
	head.prev->next = node;
	head.prev = node;
}
void list_remove(ListNode *node)
{
	node->prev->next = node->next;
	node->next->prev = node->prev;
	node->next = node->prev = nullptr;
}

} // namespace

// Lies in the last 80 bytes of its slab; while the slab is free its first two words are its node
// in _free_slabs. The chunk's counter takes the last 8 bytes, behind the last slab's header.
struct SlotAllocator::SlabHeader
{
	union
	{
		struct
		{
			SizeClass *size_class;
			uint32_t slot_size;
			uint32_t slot_count;
		};
		ListNode free_node;
	};
	uint32_t free_count;
	uint8_t *bump;
	void *free_slots; // points to itself when empty
	ListNode in_slabs;
	ListNode in_with_free;
};
static_assert(sizeof(SlotAllocator::ListNode) == 16, "list node");

template <class T> static T *owner_of(ListNode *node, ptrdiff_t offset)
{
	return (T *)((char *)node - offset);
}
#define GV_SLAB_OF(node, member) owner_of<SlabHeader>(node, offsetof(SlabHeader, member))

SlotAllocator::SlotAllocator(const char *name, Allocator &backing, uint32_t thread_safe)
	: Allocator(name), _backing(&backing), _num_sizes(0), _thread_safe(thread_safe), _num_chunks(0)
{
	static_assert(sizeof(SlabHeader) + 8 == HEADER_SIZE, "slab header with the chunk counter is 80 bytes");
	AllocatorLock hold(_thread_safe, _lock.in_use());
	_slab_size = 16384;
	_chunk_size = 0x10000;
	list_init(_free_slabs);
	AllocationResult probe = _backing->alloc_unfilled(_chunk_size, 4);
	if (probe.size > _chunk_size)
		_chunk_size = uint32_t(memory_utilities::round_up(probe.size, _slab_size));
	_backing->deallocate(probe.p);
	for (uint32_t size : SLOT_SIZES) {
		SizeClass &c = _sizes[_num_sizes++];
		c.size = size;
		c.used_slots = c.total_slots = 0;
		list_init(c.slabs);
		list_init(c.slabs_with_free);
	}
}

SlotAllocator::~SlotAllocator() { GV_ASSERT(total_allocated() == 0); }

// Defined inline so that the calls in this file are inlined.
inline SlotAllocator::SlabHeader *SlotAllocator::slab_of(void *p) const
{
	uintptr_t slab = uintptr_t(p) & ~uintptr_t(_slab_size - 1);
	return (SlabHeader *)(slab + _slab_size - HEADER_SIZE);
}

inline uint64_t *SlotAllocator::chunk_counter_of(void *p) const
{
	uintptr_t chunk = uintptr_t(p) / _chunk_size * _chunk_size;
	return (uint64_t *)(chunk + _chunk_size - 8);
}

// The first class that is at least `size` big comes from a table by size / 4, for the usual
// alignments (8 and below) the first that is a multiple of the alignment too; for others, classes
// that are not a multiple of align are stepped over from there.
inline SlotAllocator::SizeClass *SlotAllocator::size_class_for(uint64_t size, uint32_t align)
{
	if (size > 1024)
		return nullptr;
	const uint32_t q = uint32_t(size + 3) / 4;
	if (align <= 8 && (align & (align - 1)) == 0)
		return &_sizes[FIRST_CLASS_BY_QUARTER.index[align > 4][q]];
	uint32_t i = FIRST_CLASS_BY_QUARTER.index[0][q];
	if ((align & (align - 1)) == 0) {
		while (i < _num_sizes && (_sizes[i].size & (align - 1)) != 0)
			++i;
	} else {
		while (i < _num_sizes && _sizes[i].size % align != 0)
			++i;
	}
	return i < _num_sizes ? &_sizes[i] : nullptr;
}

SlotAllocator::SlabHeader *SlotAllocator::allocate_slab(SizeClass &c)
{
	if (empty(&_free_slabs)) {
		++_num_chunks;
		// Slots are filled as they are handed out; the chunk is taken unfilled.
		void *chunk = _backing->alloc_unfilled(_chunk_size, 4).p;
		GV_ASSERT(memory_utilities::is_aligned(chunk, _chunk_size));
		*chunk_counter_of(chunk) = 0;
		for (uint32_t offset = 0; offset < _chunk_size; offset += _slab_size)
			list_push_back(_free_slabs, &slab_of((char *)chunk + offset)->free_node);
	}
	ListNode *l = &_free_slabs;
	GV_ASSERT(!empty(l));
	SlabHeader *slab = GV_SLAB_OF(_free_slabs.prev, free_node);
	list_remove(&slab->free_node);
	slab->size_class = &c;
	slab->slot_size = c.size;
	slab->slot_count = (_slab_size - HEADER_SIZE) / c.size;
	slab->free_count = slab->slot_count;
	slab->bump = (uint8_t *)((uintptr_t)slab / _slab_size * _slab_size);
	slab->free_slots = &slab->free_slots;
	list_push_back(c.slabs, &slab->in_slabs);
	list_push_back(c.slabs_with_free, &slab->in_with_free);
	c.total_slots += slab->slot_count;
	++*chunk_counter_of(slab);
	return slab;
}

// The body of alloc() and alloc_held(), inlined in both: a call would cost each about 20
// instructions.
__attribute__((always_inline)) inline AllocationResult SlotAllocator::take_slot(uint64_t size, uint32_t align)
{
	GV_ASSERT(size < max_size() && align < max_align());
	SizeClass *c = size_class_for(size, align);
	if (!c) {
		GV_ASSERT(false);
		return AllocationResult();
	}
	if (empty(&c->slabs_with_free))
		allocate_slab(*c);

	SlabHeader *slab = GV_SLAB_OF(c->slabs_with_free.prev, in_with_free);
	++c->used_slots;
	if (--slab->free_count == 0)
		list_remove(&slab->in_with_free);
	void *slot;
	if (slab->free_slots == &slab->free_slots) {
		slot = slab->bump;
		slab->bump += slab->slot_size;
	} else {
		slot = slab->free_slots;
		// Slots of 12, 20, 28... bytes are only 4-aligned: the link is copied, not loaded.
		memcpy(&slab->free_slots, slot, sizeof(void *));
	}
	return AllocationResult(slot, c->size);
}

AllocationResult SlotAllocator::alloc(uint64_t size, uint32_t align)
{
	AllocatorLock hold(_thread_safe, _lock.in_use());
	return take_slot(size, align);
}

AllocationResult SlotAllocator::alloc_held(uint64_t size, uint32_t align) { return take_slot(size, align); }

void SlotAllocator::release_slab(SlabHeader *slab)
{
	slab->size_class->total_slots -= slab->slot_count;
	list_remove(&slab->in_slabs);
	list_remove(&slab->in_with_free);
	list_push_back(_free_slabs, &slab->free_node);
	uint64_t *in_use = chunk_counter_of(slab);
	if (--*in_use != 0)
		return;
	--_num_chunks;
	char *chunk = (char *)((uintptr_t)slab / _chunk_size * _chunk_size);
	for (uint32_t offset = 0; offset < _chunk_size; offset += _slab_size)
		list_remove(&slab_of(chunk + offset)->free_node);
	_backing->dealloc(chunk);
}

// The body of dealloc() and dealloc_held() for a slot p, inlined in both.
__attribute__((always_inline)) inline uint64_t SlotAllocator::give_slot(void *p)
{
	SlabHeader *slab = slab_of(p);
	uint32_t s = slab->slot_size;
	memset(p, 0x77, s);
	memcpy(p, &slab->free_slots, sizeof(void *));
	slab->free_slots = p;
	--slab->size_class->used_slots;
	if (++slab->free_count == 1)
		list_push_back(slab->size_class->slabs_with_free, &slab->in_with_free);
	if (slab->free_count == slab->slot_count)
		release_slab(slab);
	return s;
}

uint64_t SlotAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	AllocatorLock hold(_thread_safe, _lock.in_use());
	return give_slot(p);
}

uint64_t SlotAllocator::dealloc_held(void *p) { return p ? give_slot(p) : 0; }

uint64_t SlotAllocator::allocated_size(void *p)
{
	if (!p)
		return 0;
	AllocatorLock hold(_thread_safe, _lock.in_use());
	return slab_of(p)->slot_size;
}

// Each list is walked at most as far as the slabs that can exist, so a cycle reads as an error
// rather than a hang.
const char *SlotAllocator::check_invariants()
{
	AllocatorLock hold(_thread_safe, _lock.in_use());
	const uint64_t slabs_per_chunk = _chunk_size / _slab_size;
	const uint64_t max_slabs = uint64_t(_num_chunks) * slabs_per_chunk;
	auto linked = [](const ListNode *node) { return node->next->prev == node && node->prev->next == node; };
	uint64_t assigned = 0;
	for (uint32_t i = 0; i < _num_sizes; ++i) {
		SizeClass &c = _sizes[i];
		uint64_t total = 0, used = 0, with_free = 0, walked = 0;
		for (ListNode *n = c.slabs.next; n != &c.slabs; n = n->next) {
			if (++walked > max_slabs)
				return "a class's slab list is longer than the slabs that exist";
			if (!linked(n))
				return "a class's slab list is not doubly linked";
			SlabHeader *slab = GV_SLAB_OF(n, in_slabs);
			if (slab->size_class != &c || slab->slot_size != c.size)
				return "a slab is on the list of another class";
			if (slab->slot_count != (_slab_size - HEADER_SIZE) / c.size ||
				slab->free_count > slab->slot_count)
				return "a slab's slot counts are wrong";
			uint8_t *start = (uint8_t *)((uintptr_t)slab / _slab_size * _slab_size);
			uint64_t bumped = uint64_t(slab->bump - start);
			if (slab->bump < start || bumped % c.size != 0 || bumped / c.size > slab->slot_count)
				return "a slab's bump pointer is outside its slots";
			uint64_t free_listed = 0;
			for (void *p = slab->free_slots; p != &slab->free_slots;) {
				uint8_t *slot = (uint8_t *)p;
				if (slot < start || slot >= slab->bump || uint64_t(slot - start) % c.size != 0)
					return "a free slot lies outside its slab's handed-out slots";
				if (++free_listed > slab->slot_count)
					return "a slab's free-slot list is longer than its slots";
				memcpy(&p, slot, sizeof(void *));
			}
			if (free_listed + (slab->slot_count - bumped / c.size) != slab->free_count)
				return "a slab's free count disagrees with its free slots";
			if (*chunk_counter_of(slab) == 0 || *chunk_counter_of(slab) > slabs_per_chunk)
				return "a chunk's assigned-slab counter is out of range";
			total += slab->slot_count;
			used += slab->slot_count - slab->free_count;
			with_free += slab->free_count != 0;
			++assigned;
		}
		if (total != c.total_slots || used != c.used_slots)
			return "a class's slot totals disagree with its slabs";
		walked = 0;
		for (ListNode *n = c.slabs_with_free.next; n != &c.slabs_with_free; n = n->next) {
			if (++walked > with_free)
				return "a class's list of slabs with free slots holds a full slab";
			if (!linked(n))
				return "a class's list of slabs with free slots is not doubly linked";
			SlabHeader *slab = GV_SLAB_OF(n, in_with_free);
			if (slab->size_class != &c || slab->free_count == 0)
				return "a class's list of slabs with free slots holds a full slab";
		}
		if (walked != with_free)
			return "a slab with free slots is missing from its class's list";
	}
	uint64_t free_slabs = 0;
	for (ListNode *n = _free_slabs.next; n != &_free_slabs; n = n->next) {
		if (++free_slabs > max_slabs || !linked(n))
			return "the free-slab list is broken";
		if (*chunk_counter_of(n) == 0)
			return "a chunk without assigned slabs was kept";
	}
	if (assigned + free_slabs != max_slabs)
		return "assigned and free slabs do not add up to the chunks taken";
	return nullptr;
}

void SlotAllocator::backing_allocators(Array<Allocator *> &out) { out.push_back(_backing); }

} // namespace gorvane

#undef GV_SLAB_OF
