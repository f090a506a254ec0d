/*
 * Runs a boundary-tag heap in one contiguous segment: a state chunk, then chunks laid end to end,
 * then the top, the unused tail. Allocation tries the bins, then cuts from the top, and calls
 * grow() only when the top is too small. Freeing merges a chunk with its free neighbours and puts
 * the result in a bin or back into the top, which may then be trimmed. The calls share the State
 * behind the mspace handle, and the head bits of adjacent chunks must agree after each operation.
 */
#include "foundation/memory/mspace.h"

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/memory/heap_allocator.h"

namespace gorvane {

namespace {

// Chunk sizes are multiples of 16, which leaves the low bits of head free for flags: PINUSE tells
// that the chunk before this one is in use, CINUSE that this one is.
constexpr size_t PINUSE = 1;
constexpr size_t CINUSE = 2;
constexpr size_t FLAGS = PINUSE | CINUSE;
constexpr size_t MIN_CHUNK = 32;
constexpr size_t ALIGNMENT = 16;
constexpr size_t STATE_CHUNK = 960;
constexpr size_t TOP_FOOT = 80;
constexpr size_t TRIM_THRESHOLD = MSPACE_UNIT;
constexpr size_t LARGEST_REQUEST = ~size_t(0) - 127;
constexpr uint32_t NO_BREAK_GROWTH = 4;
constexpr uint32_t SEGMENT_EXTERNAL = 8;
constexpr unsigned SMALL_BINS = 16;
constexpr unsigned BIN_COUNT = 80;

struct Chunk
{
	// Holds the size of the preceding chunk, but only while that chunk is free; otherwise these 8
	// bytes are the end of its payload.
	size_t prev_foot;
	size_t head;
	Chunk *fd;
	Chunk *bk;

	size_t size() const { return head & ~FLAGS; }
	Chunk *at(size_t offset) { return reinterpret_cast<Chunk *>(reinterpret_cast<char *>(this) + offset); }
	void *payload() { return reinterpret_cast<char *>(this) + 16; }
};

Chunk *chunk_of(const void *mem)
{
	return reinterpret_cast<Chunk *>(const_cast<char *>(static_cast<const char *>(mem)) - 16);
}

struct State
{
	uint64_t bitmap[2];
	Chunk *bins[BIN_COUNT];
	Chunk *top;
	size_t top_size;
	char *least_addr;
	size_t trim_check;
	size_t min_footprint;
	size_t footprint;
	size_t max_footprint;
	uint32_t flags;
	uint32_t segment_flags;
	char *segment_base;
	size_t segment_size;
	HeapAllocator *context;
	size_t marker;
};
static_assert(sizeof(State) + 16 <= STATE_CHUNK, "the state record fits its chunk");

State *state_of(mspace msp) { return static_cast<State *>(msp); }

[[noreturn]] void corrupted() { std::abort(); }

size_t chunk_for(size_t bytes)
{
	// 24 bytes fit the 32-byte minimum, 25 need 48, and 100 give (108 + 15) & ~15 = 112.
	return bytes + 8 < MIN_CHUNK ? MIN_CHUNK : (bytes + 8 + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
}

size_t round_units(size_t n) { return (n + MSPACE_UNIT - 1) & ~(MSPACE_UNIT - 1); }

unsigned bin_index(size_t size)
{
	if (size < 256)
		return unsigned(size >> 4);
	// Each power of two from 256 up is split into a lower and an upper half. 400 has log 8 and its
	// next bit set, so it goes to 16 + 0 + 1 = 17; 512 has log 9 and goes to 18. Sizes of 2^40 and
	// more share the last bin.
	const unsigned log = 63 - unsigned(__builtin_clzll(size));
	if (log >= 40)
		return BIN_COUNT - 1;
	return SMALL_BINS + (log - 8) * 2 + unsigned((size >> (log - 1)) & 1);
}

size_t marker_value()
{
	timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	const size_t ms = size_t(now.tv_sec) * 1000 + size_t(now.tv_nsec / 1000000);
	return ((ms ^ size_t(0x55555555)) & ~size_t(7)) | size_t(8);
}

void insert_chunk(State *m, Chunk *c, size_t size)
{
	const unsigned i = bin_index(size);
	c->fd = m->bins[i];
	c->bk = nullptr;
	if (c->fd)
		c->fd->bk = c;
	m->bins[i] = c;
	m->bitmap[i / 64] |= uint64_t(1) << (i % 64);
}

void unlink_chunk(State *m, Chunk *c)
{
	// The bin is worked out from head, so callers must unlink a chunk before changing its size.
	// Both links are checked before either is rewritten.
	const unsigned i = bin_index(c->size());
	if (c->fd && c->fd->bk != c)
		corrupted();
	if (c->bk ? c->bk->fd != c : m->bins[i] != c)
		corrupted();
	if (c->bk)
		c->bk->fd = c->fd;
	else
		m->bins[i] = c->fd;
	if (c->fd)
		c->fd->bk = c->bk;
	if (!m->bins[i])
		m->bitmap[i / 64] &= ~(uint64_t(1) << (i % 64));
}

// A free chunk of at least nb bytes from the bins, unlinked; null when none.
Chunk *take_from_bins(State *m, size_t nb)
{
	unsigned i = bin_index(nb);
	Chunk *best = nullptr;
	for (Chunk *c = m->bins[i]; c; c = c->fd)
		if (c->size() >= nb && (!best || c->size() < best->size()))
			best = c;
	if (!best) {
		// Every chunk in a higher bin is large enough, so the head of the first non-empty one will
		// do. The mask drops bins up to i: for i = 17 the search starts at bit 18.
		for (unsigned word = (i + 1) / 64; word < 2 && !best; ++word) {
			uint64_t bits = m->bitmap[word];
			if (word == (i + 1) / 64)
				bits &= ~uint64_t(0) << ((i + 1) % 64);
			if (bits)
				best = m->bins[word * 64 + unsigned(__builtin_ctzll(bits))];
		}
	}
	if (best)
		unlink_chunk(m, best);
	return best;
}

// Marks c (of `size` bytes) in use with nb of it and frees the rest when it can stand alone.
void *use_chunk(State *m, Chunk *c, size_t size, size_t nb)
{
	const size_t pinuse = c->head & PINUSE;
	// Taking 64 from a chunk of 112 leaves 48, which becomes a free chunk; taking 96 leaves 16,
	// too little for a header and links, so the caller gets all 112.
	if (size - nb >= MIN_CHUNK) {
		Chunk *rest = c->at(nb);
		const size_t rest_size = size - nb;
		rest->head = rest_size | PINUSE;
		rest->at(rest_size)->prev_foot = rest_size;
		insert_chunk(m, rest, rest_size);
		c->head = nb | pinuse | CINUSE;
	} else {
		c->head = size | pinuse | CINUSE;
		c->at(size)->head |= PINUSE;
	}
	return c->payload();
}

void *take_from_top(State *m, size_t nb)
{
	// Needs top_size to be greater than nb, so that a top with its own head remains;
	// mspace_malloc() ensures this.
	Chunk *c = m->top;
	m->top = c->at(nb);
	m->top_size -= nb;
	m->top->head = m->top_size | PINUSE;
	c->head = nb | (c->head & PINUSE) | CINUSE;
	return c->payload();
}

// Grows the top through the owner's break so that it exceeds nb. False when it cannot.
bool grow(State *m, size_t nb)
{
	if (!(m->flags & NO_BREAK_GROWTH)) {
		// With nb at 3 MiB and a top of 1 MiB, 2 MiB + 96 rounds up to 4 MiB. The top is never
		// larger than nb here, so the subtraction cannot wrap.
		const size_t asked = round_units(nb - m->top_size + 96);
		if (asked < nb - m->top_size) // the rounding wrapped
			return false;
		char *p = static_cast<char *>(HeapAllocator::morecore(intptr_t(asked), m->context));
		if (p == reinterpret_cast<char *>(~uintptr_t(0))) {
			m->flags |= NO_BREAK_GROWTH;
		} else if (p == m->segment_base + m->segment_size) {
			m->segment_size += asked;
			m->footprint += asked;
			if (m->footprint > m->max_footprint)
				m->max_footprint = m->footprint;
			m->top_size += asked;
			m->top->head = m->top_size | (m->top->head & PINUSE);
			return true;
		} else {
			// A break that does not continue the segment: give it back, nothing else uses it.
			HeapAllocator::morecore(-intptr_t(asked), m->context);
			m->flags |= NO_BREAK_GROWTH;
		}
	}
	// No other road: a separate mapping ends the process in this system.
	HeapAllocator::mmap(round_units(nb + 96), m->context);
	return false;
}

void trim(State *m)
{
	// Gives up whole units and keeps part of one: a top of 5 MiB rounds to 3 units, less one is 4
	// MiB, so 1 MiB stays.
	size_t extra = (round_units(m->top_size - TOP_FOOT) / MSPACE_UNIT - 1) * MSPACE_UNIT;
	if (m->footprint - extra < m->min_footprint)
		extra = (round_units(m->footprint - m->min_footprint) / MSPACE_UNIT - 1) * MSPACE_UNIT;
	size_t released = 0;
	if (extra && !(m->segment_flags & SEGMENT_EXTERNAL)) {
		char *end = m->segment_base + m->segment_size;
		// Memory goes back only from the end of the break, so this goes ahead only if the break
		// still stands where the segment ends.
		if (HeapAllocator::morecore(0, m->context) == end) {
			HeapAllocator::morecore(-intptr_t(extra), m->context);
			char *now = static_cast<char *>(HeapAllocator::morecore(0, m->context));
			released = size_t(end - now);
		}
	}
	if (released == 0) {
		// Nothing came back, so the threshold is set out of reach and later frees do not retry.
		m->trim_check = ~size_t(0);
		return;
	}
	m->segment_size -= released;
	m->footprint -= released;
	m->top_size -= released;
	m->top->head = m->top_size | (m->top->head & PINUSE);
}

// Lays a space out in [base, base + size): the state chunk, then the top.
State *lay_out(char *base, size_t size, HeapAllocator *context)
{
	Chunk *first = reinterpret_cast<Chunk *>(base);
	first->prev_foot = 0;
	// Marked in use for good, so the first real chunk never merges backwards into the state
	// record.
	first->head = STATE_CHUNK | PINUSE | CINUSE;
	State *m = reinterpret_cast<State *>(first->payload());
	std::memset(static_cast<void *>(m), 0, sizeof(State));
	m->least_addr = base;
	m->segment_base = base;
	m->segment_size = size;
	m->footprint = m->max_footprint = size;
	m->trim_check = TRIM_THRESHOLD;
	m->context = context;
	m->marker = marker_value();
	m->top = first->at(STATE_CHUNK);
	m->top_size = size - STATE_CHUNK - TOP_FOOT;
	m->top->head = m->top_size | PINUSE;
	return m;
}

void free_chunk(State *m, Chunk *c)
{
	// Merging both ways keeps two free chunks from ever being neighbours: freeing 64 bytes between
	// free chunks of 48 and 96 yields one chunk of 208 in bin 13.
	size_t size = c->size();
	if (!(c->head & PINUSE)) {
		const size_t previous = c->prev_foot;
		Chunk *p = reinterpret_cast<Chunk *>(reinterpret_cast<char *>(c) - previous);
		if (reinterpret_cast<char *>(p) < m->least_addr || p->size() != previous)
			corrupted();
		unlink_chunk(m, p);
		c = p;
		size += previous;
	}
	Chunk *next = c->at(size);
	// The successor must still record this chunk as in use; a clear bit means it was already freed
	// or the heads are damaged.
	if (!(next->head & PINUSE))
		corrupted();
	if (next == m->top) {
		m->top = c;
		m->top_size += size;
		c->head = m->top_size | PINUSE;
		if (m->top_size > m->trim_check && m->footprint > m->min_footprint + MSPACE_UNIT)
			trim(m);
		return;
	}
	if (!(next->head & CINUSE)) {
		size += next->size();
		unlink_chunk(m, next);
	} else {
		next->head &= ~PINUSE;
	}
	c->head = size | PINUSE;
	c->at(size)->prev_foot = size;
	insert_chunk(m, c, size);
}

} // namespace

mspace create_mspace(size_t capacity, int, HeapAllocator *context, size_t min_footprint)
{
	if (capacity >= ~size_t(0) - MSPACE_FIXED_OVERHEAD - 0x10000)
		return nullptr;
	const size_t size = capacity == 0 ? MSPACE_UNIT : round_units(capacity + MSPACE_FIXED_OVERHEAD);
	char *base = static_cast<char *>(HeapAllocator::morecore(intptr_t(size), context));
	if (base == reinterpret_cast<char *>(~uintptr_t(0)))
		return nullptr;
	State *m = lay_out(base, size, context);
	m->min_footprint = min_footprint;
	return m;
}

mspace create_mspace_with_base(void *base, size_t capacity, int, HeapAllocator *context)
{
	if (capacity <= MSPACE_FIXED_OVERHEAD || capacity >= ~size_t(0) - MSPACE_FIXED_OVERHEAD - 0x10000)
		return nullptr;
	// A base ending in 8 with capacity 4096 loses 8 bytes at the front and 8 more to the rounding
	// of the size, leaving 4080.
	char *start = reinterpret_cast<char *>((uintptr_t(base) + ALIGNMENT - 1) & ~uintptr_t(ALIGNMENT - 1));
	const size_t size = (capacity - size_t(start - static_cast<char *>(base))) & ~(ALIGNMENT - 1);
	if (size <= MSPACE_FIXED_OVERHEAD + MIN_CHUNK)
		return nullptr;
	State *m = lay_out(start, size, context);
	// The buffer is the caller's, so the space must neither grow through the break nor trim
	// through it.
	m->flags |= NO_BREAK_GROWTH;
	m->segment_flags |= SEGMENT_EXTERNAL;
	return m;
}

size_t destroy_mspace(mspace) { return 0; }

void *mspace_malloc(mspace msp, size_t bytes)
{
	State *m = state_of(msp);
	if (bytes >= LARGEST_REQUEST)
		return nullptr;
	const size_t nb = chunk_for(bytes);
	if (Chunk *c = take_from_bins(m, nb))
		return use_chunk(m, c, c->size(), nb);
	if (m->top_size <= nb && !grow(m, nb))
		return nullptr;
	return take_from_top(m, nb);
}

void *mspace_memalign(mspace msp, size_t alignment, size_t bytes)
{
	if (alignment <= ALIGNMENT)
		return mspace_malloc(msp, bytes);
	if (alignment < MIN_CHUNK)
		alignment = MIN_CHUNK;
	if (alignment & (alignment - 1)) {
		size_t a = MIN_CHUNK;
		while (a < alignment)
			a <<= 1;
		alignment = a;
	}
	if (bytes >= LARGEST_REQUEST - alignment)
		return nullptr;
	State *m = state_of(msp);
	const size_t nb = chunk_for(bytes);
	char *mem = static_cast<char *>(mspace_malloc(msp, nb + alignment + MIN_CHUNK));
	if (!mem)
		return nullptr;
	Chunk *c = chunk_of(mem);
	if (uintptr_t(mem) % alignment) {
		char *aligned =
			reinterpret_cast<char *>((uintptr_t(mem) + alignment - 1) & ~uintptr_t(alignment - 1));
		// The piece cut off in front must be able to stand as a chunk. For alignment 64, a payload
		// at 0x1030 would leave 16 bytes before 0x1040, so it moves on to 0x1080.
		if (size_t(aligned - mem) < MIN_CHUNK)
			aligned += alignment;
		Chunk *a = chunk_of(aligned);
		const size_t lead = size_t(reinterpret_cast<char *>(a) - reinterpret_cast<char *>(c));
		const size_t rest = c->size() - lead;
		// Both pieces are marked in use first, because free_chunk() demands a set PINUSE bit in
		// the successor and clears it itself.
		a->head = rest | PINUSE | CINUSE;
		c->head = lead | (c->head & PINUSE) | CINUSE;
		a->prev_foot = lead;
		free_chunk(m, c);
		c = a;
	}
	const size_t size = c->size();
	if (size - nb >= MIN_CHUNK) {
		Chunk *tail = c->at(nb);
		tail->head = (size - nb) | PINUSE | CINUSE;
		c->head = nb | (c->head & PINUSE) | CINUSE;
		free_chunk(m, tail);
	}
	return c->payload();
}

void mspace_free(mspace msp, void *mem)
{
	if (!mem)
		return;
	State *m = state_of(msp);
	Chunk *c = chunk_of(mem);
	if (reinterpret_cast<char *>(c) < m->least_addr || !(c->head & CINUSE) ||
		reinterpret_cast<char *>(c) >= m->segment_base + m->segment_size)
		corrupted();
	c->head &= ~CINUSE;
	free_chunk(m, c);
}

size_t mspace_usable_size(const void *mem)
{
	if (!mem)
		return 0;
	const Chunk *c = chunk_of(mem);
	// The payload starts 16 bytes in and runs on into the next chunk's prev_foot, hence size less
	// 8: a chunk of 112 gives 104.
	return (c->head & CINUSE) ? c->size() - 8 : 0;
}

size_t mspace_footprint(mspace msp) { return state_of(msp)->footprint; }

size_t mspace_top_size(mspace msp) { return state_of(msp)->top_size; }

// Checks the bins, then walks the segment in address order, and compares the free bytes of both
// passes, which exposes a free chunk missing from its bin. The top is in no bin and is checked
// apart.
const char *mspace_check(mspace msp)
{
	State *m = state_of(msp);
	size_t free_in_bins = 0;
	for (unsigned i = 0; i < BIN_COUNT; ++i) {
		const bool marked = (m->bitmap[i / 64] >> (i % 64)) & 1;
		if (marked != (m->bins[i] != nullptr))
			return "a bin's bitmap bit does not say whether it holds chunks";
		for (Chunk *c = m->bins[i]; c; c = c->fd) {
			if (c->head & CINUSE)
				return "a chunk in a bin is in use";
			if (bin_index(c->size()) != i)
				return "a chunk lies in the bin of another size";
			if (c->fd && c->fd->bk != c)
				return "a bin link does not point back";
			free_in_bins += c->size();
		}
	}
	size_t free_walked = 0;
	bool previous_in_use = true;
	Chunk *c = reinterpret_cast<Chunk *>(m->segment_base);
	while (c != m->top) {
		if (reinterpret_cast<char *>(c) >= m->segment_base + m->segment_size)
			return "the chunks run past the segment";
		const size_t size = c->size();
		if (size < MIN_CHUNK || size % ALIGNMENT)
			return "a chunk size is not a multiple of 16 of at least 32";
		if (bool(c->head & PINUSE) != previous_in_use)
			return "a chunk's previous-in-use bit is wrong";
		const bool in_use = c->head & CINUSE;
		if (!in_use) {
			if (!previous_in_use)
				return "two free chunks are neighbours";
			if (c->at(size)->prev_foot != size)
				return "a free chunk's foot does not hold its size";
			free_walked += size;
		}
		previous_in_use = in_use;
		c = c->at(size);
	}
	if (bool(m->top->head & PINUSE) != previous_in_use)
		return "the top's previous-in-use bit is wrong";
	if (free_walked != free_in_bins)
		return "the free chunks walked are not those in the bins";
	if (reinterpret_cast<char *>(m->top) + m->top_size + TOP_FOOT != m->segment_base + m->segment_size)
		return "the top does not end the segment";
	if (m->footprint != m->segment_size)
		return "the footprint is not the segment size";
	return nullptr;
}

} // namespace gorvane
