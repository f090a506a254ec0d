#include "foundation/memory/slot_allocator.h"

#include "foundation/collection/array.h"
#include "foundation/error/assert.h"
#include "foundation/memory/allocator_lock.h"
#include "foundation/memory/memory_utilities.h"

#include <cstddef>
#include <cstring>

namespace gorvane {

namespace {

const uint32_t SLOT_SIZES[32] = {8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72, 80, 96, 112, 128, 144, 160,
	192, 224, 256, 288, 320, 384, 448, 512, 576, 640, 768, 896, 1024};
const uint32_t HEADER_SIZE = 80;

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
struct SlotAllocator::SlabHeader {
	union {
		struct {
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

template <class T> static T *owner_of(ListNode *node, ptrdiff_t offset) { return (T *)((char *)node - offset); }
#define GV_SLAB_OF(node, member) owner_of<SlabHeader>(node, offsetof(SlabHeader, member))

SlotAllocator::SlotAllocator(const char *name, Allocator &backing, uint32_t thread_safe)
	: Allocator(name), _backing(&backing), _num_sizes(0), _thread_safe(thread_safe), _num_chunks(0)
{
	static_assert(sizeof(SlabHeader) + 8 == HEADER_SIZE, "slab header with the chunk counter is 80 bytes");
	AllocatorLock hold(_thread_safe, _lock);
	_slab_size = 16384;
	_chunk_size = 0x10000;
	list_init(_free_slabs);
	AllocationResult probe = _backing->alloc(_chunk_size, 4);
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

SlotAllocator::SlabHeader *SlotAllocator::slab_of(void *p) const
{
	uintptr_t slab = uintptr_t(p) & ~uintptr_t(_slab_size - 1);
	return (SlabHeader *)(slab + _slab_size - HEADER_SIZE);
}

uint64_t *SlotAllocator::chunk_counter_of(void *p) const
{
	uintptr_t chunk = uintptr_t(p) / _chunk_size * _chunk_size;
	return (uint64_t *)(chunk + _chunk_size - 8);
}

SlotAllocator::SlabHeader *SlotAllocator::allocate_slab(SizeClass &c)
{
	if (empty(&_free_slabs)) {
		++_num_chunks;
		void *chunk = _backing->allocate(_chunk_size, 4);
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

AllocationResult SlotAllocator::alloc(uint64_t size, uint32_t align)
{
	AllocatorLock hold(_thread_safe, _lock);
	GV_ASSERT(size < max_size() && align < max_align());
	uint32_t step = align ? align : 1;
	SizeClass *c = nullptr;
	for (uint32_t i = 0; i < _num_sizes && !c; ++i)
		if (_sizes[i].size >= size && _sizes[i].size % step == 0)
			c = &_sizes[i];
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

uint64_t SlotAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	AllocatorLock hold(_thread_safe, _lock);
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

uint64_t SlotAllocator::allocated_size(void *p)
{
	if (!p)
		return 0;
	AllocatorLock hold(_thread_safe, _lock);
	return slab_of(p)->slot_size;
}

void SlotAllocator::backing_allocators(Array<Allocator *> &out) { out.push_back(_backing); }

} // namespace gorvane
