/*
 * Hands out small slots of fixed sizes and keeps the bookkeeping inside the chunks they are cut
 * from, so that a slot's address alone leads to its chunk header and on to its class. A request is
 * mapped to a class, takes a slot from that class's first chunk with room, and fetches a chunk
 * only when there is none. Freeing runs the same path backwards. allocate_sized() and
 * deallocate_sized() take the lock around take_slot() and give_slot(); the held forms rely on the
 * caller having it.
 */
#include "foundation/memory/slot_allocator.h"

#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"
#include "foundation/memory/memory_utilities.h"

#include <cstring>

namespace gorvane {
namespace {

// Must ascend and be multiples of 4: find_class() and the constructor's table take the first entry
// that fits, and a free slot keeps a 4-byte link inside itself.
constexpr uint32_t SLOT_SIZES[SlotAllocator::CLASS_COUNT] = {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64,
	72, 80, 96, 112, 128, 144, 160, 192, 224, 256, 288, 320, 384, 448, 512, 576, 640, 768, 896, 1024};

constexpr uint32_t NO_SLOT = 0xFFFFFFFF;

// Doubly linked lists through a pair of header fields.
template <SlotChunkHeader *SlotChunkHeader::*Prev, SlotChunkHeader *SlotChunkHeader::*Next>
void push_front(SlotChunkHeader *&head, SlotChunkHeader *&tail, SlotChunkHeader *h)
{
	h->*Prev = nullptr;
	h->*Next = head;
	if (head)
		head->*Prev = h;
	else
		tail = h;
	head = h;
}

template <SlotChunkHeader *SlotChunkHeader::*Prev, SlotChunkHeader *SlotChunkHeader::*Next>
void remove(SlotChunkHeader *&head, SlotChunkHeader *&tail, SlotChunkHeader *h)
{
	if (h->*Prev)
		(h->*Prev)->*Next = h->*Next;
	else
		head = h->*Next;
	if (h->*Next)
		(h->*Next)->*Prev = h->*Prev;
	else
		tail = h->*Prev;
	h->*Prev = nullptr;
	h->*Next = nullptr;
}

// The free-chunk list is linked through the same fields as a class's list of all chunks, which
// works because a chunk is on only one of the two at a time.
#define GV_ALL_LIST &SlotChunkHeader::prev_all, &SlotChunkHeader::next_all
#define GV_PARTIAL_LIST &SlotChunkHeader::prev_partial, &SlotChunkHeader::next_partial

char *chunk_start(const SlotChunkHeader *h)
{
	return const_cast<char *>(reinterpret_cast<const char *>(h)) + SlotAllocator::CHUNK_RESERVE -
		SlotAllocator::CHUNK_SIZE;
}

} // namespace

SlotAllocator::SlotAllocator(const char *name, Allocator &backing, bool thread_safe)
	: Allocator(name), _block_size(65536), _chunk_size(CHUNK_SIZE), _backing(&backing), _classes(),
	  _thread_safe(thread_safe), _block_count(0), _free_head(nullptr), _free_tail(nullptr)
{
	ConditionalLock hold(_lock.in_use(), _thread_safe);
	void *probe = _backing->allocate(65536, 4);
	const uint32_t real = _backing->allocated_size(probe);
	if (real > _block_size)
		_block_size = memory_utilities::align_up(real, _chunk_size);
	_backing->deallocate(probe);
	for (int32_t i = 0; i < CLASS_COUNT; ++i)
		_classes[i].slot_size = SLOT_SIZES[i];
	for (uint32_t t = 0; t < 2; ++t) {
		const uint32_t align = t == 0 ? 4 : 8;
		int32_t c = 0;
		for (uint32_t quarter = 0; quarter < MAX_SIZE / 4 + 1; ++quarter) {
			// c only moves forward, as the classes ascend. For alignment 8, quarter 3 asks for 12
			// bytes; 12 is no multiple of 8, so the entry is the class of 16. The search ends at
			// 1024 at the latest, which suits both alignments.
			while (SLOT_SIZES[c] < quarter * 4 || SLOT_SIZES[c] % align != 0)
				++c;
			_class_of[t][quarter] = uint8_t(c);
		}
	}
}

SlotAllocator::~SlotAllocator()
{
	if (_block_count != 0)
		GV_ASSERT(total_allocated() == 0);
}

// The helpers are defined inline so that the calls in this file are inlined.
inline SlotChunkHeader *SlotAllocator::header_of(const void *p)
{
	// Chunks start on multiples of CHUNK_SIZE, so the remainder is p's offset in its chunk. With a
	// 44-byte reserve, 0x14010 lies in the chunk at 0x14000, whose header is at 0x17FD4.
	const uintptr_t a = reinterpret_cast<uintptr_t>(p);
	return reinterpret_cast<SlotChunkHeader *>(a - a % CHUNK_SIZE + CHUNK_SIZE - CHUNK_RESERVE);
}

inline char *SlotAllocator::block_of(const void *p) const
{
	const uintptr_t a = reinterpret_cast<uintptr_t>(p);
	return reinterpret_cast<char *>(a - a % _block_size);
}

inline uint32_t &SlotAllocator::in_use_count(char *block) const
{
	return *reinterpret_cast<uint32_t *>(block + _block_size - 4);
}

void *SlotAllocator::allocate(uint32_t size, uint32_t align)
{
	uint32_t usable;
	return allocate_sized(size, align, usable);
}

// The body of allocate_sized() and allocate_held(), inlined in both: a call would cost each about 20
// instructions.
__attribute__((always_inline)) inline void *SlotAllocator::take_slot(
	uint32_t size, uint32_t align, uint32_t &usable)
{
	usable = 0;
	GV_ASSERT(size < max_size() && align < max_align());
	SlotSizeClass *size_class = find_class(size, align);
	if (!size_class) {
		GV_ASSERT(false);
		return nullptr;
	}
	// Done before any count changes, because take_chunk() may throw when the backing allocator is
	// refused memory.
	if (!size_class->partial_head)
		take_chunk(*size_class);
	SlotChunkHeader *h = size_class->partial_head;
	++size_class->used_slots;
	if (--h->free_count == 0)
		remove<GV_PARTIAL_LIST>(size_class->partial_head, size_class->partial_tail, h);
	usable = h->slot_size;
	// Freed slots are reused first, the latest one first. free_count covers freed and untouched
	// slots alike, so when the free list is empty, a chunk from the partial list still has room at
	// bump.
	if (h->free_slot != NO_SLOT) {
		char *slot = chunk_start(h) + h->free_slot;
		std::memcpy(&h->free_slot, slot, 4);
		return slot;
	}
	char *slot = h->bump;
	h->bump += h->slot_size;
	return slot;
}

void *SlotAllocator::allocate_sized(uint32_t size, uint32_t align, uint32_t &usable)
{
	ConditionalLock hold(_lock.in_use(), _thread_safe);
	return take_slot(size, align, usable);
}

void *SlotAllocator::allocate_held(uint32_t size, uint32_t align, uint32_t &usable)
{
	return take_slot(size, align, usable);
}

inline SlotSizeClass *SlotAllocator::find_class(uint32_t size, uint32_t align)
{
	// The usual alignments take their class from a table made at construction.
	if (align <= 8 && size < MAX_SIZE)
		return &_classes[_class_of[align <= 4 ? 0 : 1][(size + 3) / 4]];
	// Slots lie at multiples of their size from an aligned chunk start, so a size divisible by
	// align gives aligned addresses: 40 bytes at alignment 16 take the class of 48.
	for (SlotSizeClass &c : _classes) {
		if (c.slot_size >= size && c.slot_size % align == 0)
			return &c;
	}
	return nullptr;
}

void SlotAllocator::take_chunk(SlotSizeClass &size_class)
{
	if (!_free_head) {
		// Counted once it is there: a refused block (page_refusal.h) leaves the count as it was.
		char *chunk = static_cast<char *>(_backing->allocate(_block_size, 4));
		++_block_count;
		GV_ASSERT(memory_utilities::is_aligned(chunk, _chunk_size));
		char *block = chunk;
		in_use_count(block) = 0;
		for (uint32_t offset = 0; offset < _block_size; offset += _chunk_size)
			push_front<GV_ALL_LIST>(_free_head, _free_tail, header_of(block + offset));
	}
	SlotChunkHeader *h = _free_head;
	remove<GV_ALL_LIST>(_free_head, _free_tail, h);
	h->size_class = &size_class;
	h->slot_size = size_class.slot_size;
	h->slot_count = h->free_count = slots_per_chunk(size_class.slot_size);
	h->bump = chunk_start(h);
	h->free_slot = NO_SLOT;
	push_front<GV_ALL_LIST>(size_class.all_head, size_class.all_tail, h);
	push_front<GV_PARTIAL_LIST>(size_class.partial_head, size_class.partial_tail, h);
	size_class.total_slots += h->slot_count;
	++in_use_count(block_of(h));
}

void SlotAllocator::deallocate(void *p) { deallocate_sized(p); }

// The body of deallocate_sized() and deallocate_held() for a slot p, inlined in both.
__attribute__((always_inline)) inline uint32_t SlotAllocator::give_slot(void *p)
{
	SlotChunkHeader *h = header_of(p);
	SlotSizeClass &size_class = *h->size_class;
	// Copied now, since release_chunk() may give back the block that holds the header.
	const uint32_t size = h->slot_size;
	// The old list head must be saved in the slot before the next line overwrites it.
	std::memcpy(p, &h->free_slot, 4);
	h->free_slot = uint32_t(static_cast<char *>(p) - chunk_start(h));
	--size_class.used_slots;
	if (++h->free_count == 1)
		push_front<GV_PARTIAL_LIST>(size_class.partial_head, size_class.partial_tail, h);
	if (h->free_count == h->slot_count)
		release_chunk(h);
	return size;
}

uint32_t SlotAllocator::deallocate_sized(void *p)
{
	if (!p)
		return 0;
	ConditionalLock hold(_lock.in_use(), _thread_safe);
	return give_slot(p);
}

uint32_t SlotAllocator::deallocate_held(void *p) { return p ? give_slot(p) : 0; }

void SlotAllocator::release_chunk(SlotChunkHeader *h)
{
	SlotSizeClass &size_class = *h->size_class;
	size_class.total_slots -= h->slot_count;
	remove<GV_ALL_LIST>(size_class.all_head, size_class.all_tail, h);
	remove<GV_PARTIAL_LIST>(size_class.partial_head, size_class.partial_tail, h);
	h->size_class = nullptr;
	push_front<GV_ALL_LIST>(_free_head, _free_tail, h);
	char *block = block_of(h);
	if (--in_use_count(block) != 0)
		return;
	--_block_count;
	// With none in use, all of the block's chunks are on the free list. They must be unlinked
	// before the block goes, as the list runs through headers inside it.
	for (uint32_t offset = 0; offset < _block_size; offset += _chunk_size)
		remove<GV_ALL_LIST>(_free_head, _free_tail, header_of(block + offset));
	_backing->deallocate(block);
}

uint32_t SlotAllocator::allocated_size(void *p)
{
	ConditionalLock hold(_lock.in_use(), _thread_safe);
	// The slot's size, not the one asked for: a request of 13 bytes at alignment 4 reports 16.
	return header_of(p)->slot_size;
}

uint32_t SlotAllocator::total_allocated()
{
	ConditionalLock hold(_lock.in_use(), _thread_safe);
	return uint32_t(_block_count) * _block_size;
}

void SlotAllocator::backing_allocators(Vector<Allocator *> &list) { list.push_back(_backing); }

bool SlotAllocator::check()
{
	ConditionalLock hold(_lock.in_use(), _thread_safe);
	for (SlotSizeClass &c : _classes) {
		uint32_t used = 0, total = 0;
		for (SlotChunkHeader *h = c.all_head; h; h = h->next_all) {
			// A chunk whose slots are all free fails too, since give_slot() hands such a chunk
			// back at once.
			if (h->size_class != &c || h->free_count > h->slot_count || h->free_count == h->slot_count)
				return false;
			used += h->slot_count - h->free_count;
			total += h->slot_count;
		}
		uint32_t partial_free = 0;
		for (SlotChunkHeader *h = c.partial_head; h; h = h->next_partial) {
			if (h->size_class != &c || h->free_count == 0)
				return false;
			partial_free += h->free_count;
		}
		// Free slots counted on the partial list must equal those of all the class's chunks, so a
		// chunk with room that is missing from that list is found here.
		if (used != c.used_slots || total != c.total_slots || total - used != partial_free)
			return false;
	}
	return true;
}

} // namespace gorvane

#undef GV_ALL_LIST
#undef GV_PARTIAL_LIST
