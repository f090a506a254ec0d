/*
 * A boundary-tag heap: allocate() finds a chunk through take(), use() cuts it to size, and free()
 * merges it with its free neighbours before make_free() bins it again. Each header tells the
 * chunk's size and whether the one before it is in use, so neighbours are reached by arithmetic,
 * without a search. The Space sits at the start of the caller's buffer and each region starts with
 * its own Segment record, so the bookkeeping needs no other storage.
 */
#include "foundation/memory/heap_space.h"

#include <cstdio>
#include <cstring>

namespace gorvane {
namespace heap_space {
namespace {

constexpr size_t WORD = sizeof(size_t);
constexpr size_t ALIGN = 2 * WORD;
constexpr size_t HEADER = 2 * WORD;
// Room for the header and the two free-list links, which overlay the payload of a free chunk; a
// smaller piece could not be binned.
constexpr size_t MIN_CHUNK = 4 * WORD;
constexpr size_t IN_USE = 1;
constexpr size_t PREV_IN_USE = 2;
constexpr size_t DIRECT = 4;
constexpr size_t FLAGS = IN_USE | PREV_IN_USE | DIRECT;
constexpr int BINS = 256;
constexpr int BITMAP_WORDS = BINS / 64;

struct Chunk
{
	// Meaningful only while PREV_IN_USE is clear in head, except in a direct chunk, where it is
	// the distance back to the region's first chunk (0 when the payload was not moved for
	// alignment).
	size_t prev_size;
	size_t head;
	// Only while free:
	Chunk *next_free;
	Chunk *prev_free;
};

struct Segment
{
	Segment *next;
	char *base;
	size_t size;
	bool direct;
	bool external;
};

} // namespace

struct Space
{
	GrowFn grow;
	ReleaseFn release;
	void *user;
	Segment *segments;
	// Grown regions plus the full capacity of the caller's buffer, the Space itself included.
	size_t footprint;
	size_t max_footprint;
	size_t granularity;
	size_t direct_threshold;
	size_t trim_threshold;
	// Bit i is set exactly when bins[i] is not empty, so find_free() can skip a whole word of
	// empty bins.
	uint64_t bitmap[BITMAP_WORDS];
	Chunk *bins[BINS];
};

namespace {

// Larger requests could overflow the chunk size arithmetic.
constexpr size_t MAX_REQUEST = size_t(1) << (sizeof(size_t) * 8 - 2);

size_t align_up(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }
char *align_up(char *p, size_t a)
{
	return reinterpret_cast<char *>(align_up(reinterpret_cast<uintptr_t>(p), a));
}

size_t chunk_size(const Chunk *c) { return c->head & ~FLAGS; }
bool in_use(const Chunk *c) { return c->head & IN_USE; }
Chunk *at(void *p) { return static_cast<Chunk *>(p); }
Chunk *next_chunk(Chunk *c) { return at(reinterpret_cast<char *>(c) + chunk_size(c)); }
void *payload(Chunk *c) { return reinterpret_cast<char *>(c) + HEADER; }
Chunk *chunk_of(const void *p) { return at(const_cast<char *>(static_cast<const char *>(p)) - HEADER); }

int floor_log2(size_t s) { return int(sizeof(size_t) * 8) - 1 - __builtin_clzl(s); }

// Four bins per power of two, from MIN_CHUNK on.
int bin_index(size_t s)
{
	const int l = floor_log2(s);
	// The two bits below the top one pick the quarter: 1536 has l = 10, so (10 - 4) * 4 + (1536 >>
	// 8 & 3) = 24 + 2 = bin 26, which holds sizes from 1536 to 1791.
	const int index = (l - 4) * 4 + int((s >> (l - 2)) & 3);
	return index < 0 ? 0 : (index >= BINS ? BINS - 1 : index);
}

void mark(Space *s, int i) { s->bitmap[i / 64] |= uint64_t(1) << (i % 64); }
void unmark(Space *s, int i) { s->bitmap[i / 64] &= ~(uint64_t(1) << (i % 64)); }

void insert_free(Space *s, Chunk *c)
{
	const int i = bin_index(chunk_size(c));
	c->prev_free = nullptr;
	c->next_free = s->bins[i];
	if (c->next_free)
		c->next_free->prev_free = c;
	s->bins[i] = c;
	mark(s, i);
}

void unlink_free(Space *s, Chunk *c)
{
	// The bin is worked out from the current size, so a chunk must be unlinked before its head
	// changes.
	const int i = bin_index(chunk_size(c));
	if (c->prev_free)
		c->prev_free->next_free = c->next_free;
	else
		s->bins[i] = c->next_free;
	if (c->next_free)
		c->next_free->prev_free = c->prev_free;
	if (!s->bins[i])
		unmark(s, i);
}

// A free chunk of `size` bytes at c whose predecessor is in use; tells its successor.
void make_free(Space *s, Chunk *c, size_t size)
{
	c->head = size | PREV_IN_USE;
	Chunk *next = next_chunk(c);
	next->prev_size = size;
	next->head &= ~PREV_IN_USE;
	insert_free(s, c);
}

// Marks c in use at `size` bytes, returning any tail of MIN_CHUNK or more to the bins.
void use(Space *s, Chunk *c, size_t size)
{
	const size_t whole = chunk_size(c);
	const size_t prev_flag = c->head & PREV_IN_USE;
	// size must not exceed whole, or the subtraction wraps. With 8-byte words, 64 bytes cut from a
	// 96-byte chunk leave a free chunk of 32; cut from 80 they leave 16, too small to stand alone,
	// so the block keeps all 80.
	if (whole - size >= MIN_CHUNK) {
		c->head = size | IN_USE | prev_flag;
		Chunk *rest = next_chunk(c);
		size_t rest_size = whole - size;
		Chunk *after = at(reinterpret_cast<char *>(rest) + rest_size);
		// A chunk fresh from a bin has a used neighbour here, but a block that reallocate()
		// shrinks may have a free one, and two free chunks must not touch.
		if (!in_use(after)) {
			unlink_free(s, after);
			rest_size += chunk_size(after);
		}
		make_free(s, rest, rest_size);
		return;
	}
	c->head = whole | IN_USE | prev_flag;
	next_chunk(c)->head |= PREV_IN_USE;
}

Chunk *first_chunk(Segment *g) { return at(align_up(reinterpret_cast<char *>(g) + sizeof(Segment), ALIGN)); }

Chunk *fence_of(Segment *g)
{
	const uintptr_t end = reinterpret_cast<uintptr_t>(g->base) + g->size - HEADER;
	return at(reinterpret_cast<char *>(end & ~(ALIGN - 1)));
}

void link_segment(Space *s, Segment *g)
{
	Segment **link = &s->segments;
	while (*link && (*link)->base < g->base)
		link = &(*link)->next;
	g->next = *link;
	*link = g;
	s->footprint += g->external ? 0 : g->size;
	if (s->footprint > s->max_footprint)
		s->max_footprint = s->footprint;
}

void unlink_segment(Space *s, Segment *g)
{
	Segment **link = &s->segments;
	while (*link != g)
		link = &(*link)->next;
	*link = g->next;
	s->footprint -= g->size;
}

// Lays a segment record, one chunk and the fence over a region; the chunk is returned unbinned.
Chunk *lay_out(Segment *g, char *base, size_t size, bool direct, bool external)
{
	*g = Segment{nullptr, base, size, direct, external};
	Chunk *first = first_chunk(g);
	Chunk *fence = fence_of(g);
	first->prev_size = 0;
	first->head = size_t(reinterpret_cast<char *>(fence) - reinterpret_cast<char *>(first)) | PREV_IN_USE;
	// The fence does not yet say that the chunk before it is in use: the caller must follow with
	// make_free() or use(), or set the flag itself as take() does.
	fence->head = IN_USE;
	return first;
}

// One ALIGN pays for the fence, the other for aligning both ends. A grown region's length is a
// multiple of ALIGN, so the ends lose at most one ALIGN together: a base 8 bytes past a 16-byte
// boundary loses 8 at each end.
size_t segment_overhead() { return align_up(sizeof(Segment), ALIGN) + 2 * ALIGN; }

Chunk *find_free(Space *s, size_t size)
{
	int i = bin_index(size);
	// The request's own bin can also hold smaller chunks, so it is searched; in a later bin every
	// chunk is large enough and the first will do.
	for (Chunk *c = s->bins[i]; c; c = c->next_free) {
		if (chunk_size(c) >= size)
			return c;
	}
	for (++i; i < BINS; ++i) {
		const uint64_t word = s->bitmap[i / 64] >> (i % 64);
		if (!word) {
			i = (i / 64 + 1) * 64 - 1;
			continue;
		}
		i += __builtin_ctzll(word);
		return s->bins[i];
	}
	return nullptr;
}

Chunk *grow_segment(Space *s, size_t size, bool direct)
{
	const size_t rounding = direct ? DIRECT_ROUNDING : s->granularity;
	// With 8-byte words, a direct chunk of 0x40000 bytes needs 0x40040 and gets a region of
	// 0x50000.
	const size_t bytes = align_up(size + segment_overhead(), rounding);
	char *base = static_cast<char *>(s->grow(bytes, s->user));
	if (base == grow_failure() || !base)
		return nullptr;
	Segment *g = reinterpret_cast<Segment *>(align_up(base, ALIGN));
	Chunk *c = lay_out(g, base, bytes, direct, false);
	link_segment(s, g);
	return c;
}

// From the free chunks or a grown segment, never a direct region: the chunk may be split.
Chunk *take_ordinary(Space *s, size_t size)
{
	Chunk *c = find_free(s, size);
	if (c) {
		unlink_free(s, c);
	} else {
		c = grow_segment(s, size, false);
		if (!c)
			return nullptr;
	}
	use(s, c, size);
	return c;
}

Chunk *take(Space *s, size_t size)
{
	// A free chunk that fits serves even a large request; a direct region is made only when the
	// space would have to grow anyway.
	if (size < s->direct_threshold || find_free(s, size))
		return take_ordinary(s, size);
	Chunk *c = grow_segment(s, size, true);
	if (!c)
		return nullptr;
	c->head |= IN_USE | DIRECT;
	next_chunk(c)->head |= PREV_IN_USE;
	return c;
}

size_t request_size(size_t bytes)
{
	// With 8-byte words, 24 bytes become 40 and round up to 48; 0 bytes give 16 and are raised to
	// 32.
	const size_t size = align_up(bytes + HEADER, ALIGN);
	return size < MIN_CHUNK ? MIN_CHUNK : size;
}

Segment *segment_of_direct(Space *s, Chunk *c)
{
	for (Segment *g = s->segments; g; g = g->next) {
		if (g->direct && first_chunk(g) == c)
			return g;
	}
	return nullptr;
}

void release_direct(Space *s, Chunk *c)
{
	Segment *g = segment_of_direct(s, c);
	// The segment record lies inside the region, so it must leave the list before the hook can
	// take the memory away. After a successful release neither g nor c may be read.
	unlink_segment(s, g);
	if (s->release(g->base, g->size, s->user) == 0)
		return;
	// The owner keeps the region: it stays as a free chunk of an ordinary segment.
	link_segment(s, g);
	g->direct = false;
	c->head &= ~DIRECT;
	make_free(s, c, chunk_size(c));
}

// Gives a grown segment back when its one chunk is free; false when it holds blocks or was kept.
bool release_if_free(Space *s, Segment *g)
{
	Chunk *c = first_chunk(g);
	if (g->external || g->direct || in_use(c) || next_chunk(c) != fence_of(g))
		return false;
	// The chunk's list links lie in the region too, so it leaves its bin first. A refusal leaves
	// the headers unchanged, and binning it again is enough.
	unlink_free(s, c);
	unlink_segment(s, g);
	if (s->release(g->base, g->size, s->user) == 0)
		return true;
	link_segment(s, g);
	insert_free(s, c);
	return false;
}

void trim_segment_of(Space *s, Chunk *c)
{
	// With 8-byte words and default settings, an aligned segment of one granularity holds a chunk
	// of 0x200000 - 48 bytes, which is under the threshold, so free() keeps it.
	if (chunk_size(c) <= s->trim_threshold)
		return;
	for (Segment *g = s->segments; g; g = g->next) {
		if (first_chunk(g) == c) {
			release_if_free(s, g);
			return;
		}
	}
}

// Carves one ordinary chunk into `count` in-use chunks of sizes[i] (or `size` each) and, when
// `blocks` is null, a last one for the pointer array.
void **carve(Space *s, size_t count, const size_t *sizes, size_t size, void **blocks)
{
	if (count == 0)
		return blocks ? blocks : static_cast<void **>(allocate(s, ALIGN, 0));
	size_t total = 0;
	if (!blocks) {
		if (count >= MAX_REQUEST / sizeof(void *))
			return nullptr;
		total = request_size(count * sizeof(void *));
	}
	for (size_t i = 0; i < count; ++i) {
		const size_t bytes = sizes ? sizes[i] : size;
		if (bytes >= MAX_REQUEST)
			return nullptr;
		total += request_size(bytes);
		if (total >= MAX_REQUEST)
			return nullptr;
	}
	// Not take(): the pieces are freed one by one, while a direct region goes back whole.
	Chunk *c = take_ordinary(s, total);
	if (!c)
		return nullptr;
	// Must come before the pieces get their headers, which it would erase.
	if (!sizes)
		std::memset(payload(c), 0, chunk_size(c) - HEADER);
	const size_t whole = chunk_size(c);
	size_t flag = c->head & PREV_IN_USE;
	char *at_byte = reinterpret_cast<char *>(c);
	char *end = at_byte + whole;
	void **out = blocks;
	if (!out) {
		// The pointer array sits behind the elements. With 8-byte words, three 24-byte elements
		// take 48 each and the array another 48, 192 in total: elements at 0, 48 and 96, array at
		// 144 with any slack.
		const size_t elements = total - request_size(count * sizeof(void *));
		Chunk *array = at(at_byte + elements);
		array->head = size_t(end - (at_byte + elements)) | IN_USE | PREV_IN_USE;
		out = static_cast<void **>(payload(array));
		end = at_byte + elements;
	}
	for (size_t i = 0; i < count; ++i) {
		// The last element takes whatever slack the chunk had.
		const size_t piece = i + 1 == count ? size_t(end - at_byte) : request_size(sizes ? sizes[i] : size);
		Chunk *e = at(at_byte);
		e->head = piece | IN_USE | flag;
		out[i] = payload(e);
		flag = PREV_IN_USE;
		at_byte += piece;
	}
	return out;
}

} // namespace

Space *create_with_base(void *base, size_t capacity, GrowFn grow, ReleaseFn release, void *user)
{
	if (capacity <= 512 || capacity > 0x80000000u)
		return nullptr;
	char *start = static_cast<char *>(base);
	Space *s = reinterpret_cast<Space *>(align_up(start, alignof(Space)));
	char *segment_start = reinterpret_cast<char *>(s + 1);
	const size_t used = size_t(segment_start - start) + segment_overhead() + MIN_CHUNK;
	if (capacity < used)
		return nullptr;
	std::memset(static_cast<void *>(s), 0, sizeof(Space));
	s->grow = grow;
	s->release = release;
	s->user = user;
	s->granularity = GRANULARITY;
	s->direct_threshold = DIRECT_THRESHOLD;
	s->trim_threshold = TRIM_THRESHOLD;
	Segment *g = reinterpret_cast<Segment *>(align_up(segment_start, ALIGN));
	const size_t size = capacity - size_t(reinterpret_cast<char *>(g) - start);
	Chunk *c = lay_out(g, reinterpret_cast<char *>(g), size, false, true);
	link_segment(s, g);
	s->footprint += capacity;
	s->max_footprint = s->footprint;
	make_free(s, c, chunk_size(c));
	return s;
}

void destroy(Space *s)
{
	Segment *g = s->segments;
	while (g) {
		// Read before release, which may take the record away with the region.
		Segment *next = g->next;
		if (!g->external)
			s->release(g->base, g->size, s->user);
		g = next;
	}
	s->segments = nullptr;
}

void *allocate(Space *s, size_t alignment, size_t bytes)
{
	if (bytes >= MAX_REQUEST)
		return nullptr;
	const size_t size = request_size(bytes);
	if (alignment <= ALIGN) {
		Chunk *c = take(s, size);
		return c ? payload(c) : nullptr;
	}
	// Room to move the payload up to the alignment with a free chunk before it.
	Chunk *c = take(s, size + alignment + MIN_CHUNK);
	if (!c)
		return nullptr;
	char *p = static_cast<char *>(payload(c));
	char *aligned = align_up(p, alignment);
	if (aligned == p)
		return p;
	// The gap must be able to stand as a free chunk. With 8-byte words and an alignment of 64, a
	// gap of 16 is too small and becomes 80; the extra room requested above covers this.
	if (size_t(aligned - p) < MIN_CHUNK)
		aligned += alignment;
	const size_t lead = size_t(aligned - p);
	const size_t whole = chunk_size(c);
	if (c->head & DIRECT) {
		// A direct region goes back whole: the gap stays inside it, and the moved header leads
		// back to the region's chunk through its previous-size word.
		Chunk *d = at(reinterpret_cast<char *>(c) + lead);
		d->prev_size = lead;
		d->head = (whole - lead) | IN_USE | DIRECT;
		return payload(d);
	}
	Chunk *d = at(reinterpret_cast<char *>(c) + lead);
	d->head = (whole - lead) | IN_USE;
	make_free(s, c, lead);
	d->head |= IN_USE;
	use(s, d, size);
	return payload(d);
}

void free(Space *s, void *p)
{
	if (!p)
		return;
	Chunk *c = chunk_of(p);
	if (c->head & DIRECT) {
		release_direct(s, at(reinterpret_cast<char *>(c) - c->prev_size));
		return;
	}
	size_t size = chunk_size(c);
	// One step each way is enough, as free chunks are never neighbours. A segment's first chunk
	// has PREV_IN_USE set and its fence counts as in use, so merging cannot leave the segment.
	if (!(c->head & PREV_IN_USE)) {
		Chunk *prev = at(reinterpret_cast<char *>(c) - c->prev_size);
		unlink_free(s, prev);
		size += chunk_size(prev);
		c = prev;
	}
	Chunk *next = at(reinterpret_cast<char *>(c) + size);
	if (!in_use(next)) {
		unlink_free(s, next);
		size += chunk_size(next);
	}
	make_free(s, c, size);
	trim_segment_of(s, c);
}

// A request of 0 bytes does not free the block but is treated as the smallest size. A block that
// moves is aligned to two words only, whatever alignment it was allocated with.
void *reallocate(Space *s, void *p, size_t bytes)
{
	if (!p)
		return allocate(s, ALIGN, bytes);
	if (bytes >= MAX_REQUEST)
		return nullptr;
	const size_t size = request_size(bytes);
	Chunk *c = chunk_of(p);
	if (c->head & DIRECT) {
		// A direct region stays while it holds the request and the request still deserves one.
		if (chunk_size(c) >= size && size >= s->direct_threshold)
			return p;
	} else {
		const size_t whole = chunk_size(c);
		Chunk *next = next_chunk(c);
		if (whole < size && !in_use(next) && whole + chunk_size(next) >= size) {
			unlink_free(s, next);
			c->head = (whole + chunk_size(next)) | (c->head & FLAGS);
		}
		if (chunk_size(c) >= size) {
			use(s, c, size);
			return p;
		}
	}
	void *moved = allocate(s, ALIGN, bytes);
	if (!moved)
		return nullptr;
	const size_t kept = usable_size(p);
	// Copied before free(), which may write list links over the old payload.
	std::memcpy(moved, p, kept < bytes ? kept : bytes);
	free(s, p);
	return moved;
}

void *allocate_zeroed(Space *s, size_t count, size_t size)
{
	if (size && count > size_t(-1) / size)
		return nullptr;
	void *p = allocate(s, ALIGN, count * size);
	if (p)
		std::memset(p, 0, usable_size(p));
	return p;
}

void **independent_zeroed(Space *s, size_t count, size_t size, void **blocks)
{
	return carve(s, count, nullptr, size, blocks);
}

void **independent_sized(Space *s, size_t count, const size_t *sizes, void **blocks)
{
	return carve(s, count, sizes, 0, blocks);
}

int set_parameter(Space *s, int code, size_t value)
{
	switch (code) {
	case PARAMETER_TRIM_THRESHOLD: s->trim_threshold = value; return 1;
	case PARAMETER_GRANULARITY:
		// grow_segment() rounds with align_up(), whose mask works only for powers of two.
		if (value < DIRECT_ROUNDING || (value & (value - 1)))
			return 0;
		s->granularity = value;
		return 1;
	case PARAMETER_DIRECT_THRESHOLD: s->direct_threshold = value; return 1;
	default: return 0;
	}
}

size_t usable_size(const void *p)
{
	if (!p)
		return 0;
	const Chunk *c = chunk_of(p);
	return chunk_size(c) - HEADER;
}

size_t trim(Space *s)
{
	size_t released = 0;
	Segment *g = s->segments;
	while (g) {
		// Read first, since a released record is gone. A refused segment returns to its place in
		// the address order, so next still follows it.
		Segment *next = g->next;
		if (release_if_free(s, g))
			++released;
		g = next;
	}
	return released;
}

void walk(Space *s, WalkFn handler, void *user)
{
	for (Segment *g = s->segments; g; g = g->next) {
		Chunk *fence = fence_of(g);
		// The step to the next chunk reads c's header after the handler returns, so the handler
		// must not allocate or free. A direct region shows as one chunk at its start, even when
		// its payload was moved for alignment.
		for (Chunk *c = first_chunk(g); c != fence; c = next_chunk(c))
			handler(payload(c), chunk_size(c), in_use(c) ? 1 : 0, user);
	}
	handler(nullptr, 0, 0, user);
}

size_t footprint(const Space *s) { return s->footprint; }

void print_stats(const Space *s)
{
	size_t in_use_bytes = 0;
	walk(
		const_cast<Space *>(s),
		[](void *, size_t size, int used, void *total) {
			if (used)
				*static_cast<size_t *>(total) += size;
		},
		&in_use_bytes);
	std::fprintf(stderr, "max system bytes = %10lu\n", static_cast<unsigned long>(s->max_footprint));
	std::fprintf(stderr, "system bytes     = %10lu\n", static_cast<unsigned long>(s->footprint));
	std::fprintf(stderr, "in use bytes     = %10lu\n", static_cast<unsigned long>(in_use_bytes));
}

bool check(const Space *s)
{
	size_t free_chunks = 0;
	for (Segment *g = s->segments; g; g = g->next) {
		if (g->next && g->next->base <= g->base)
			return false;
		Chunk *fence = fence_of(g);
		bool prev_used = true;
		for (Chunk *c = first_chunk(g); c != fence; c = next_chunk(c)) {
			const size_t size = chunk_size(c);
			// Tested before stepping on: a size of 0 would loop for ever, and one reaching past
			// the fence would leave the segment.
			if (size < MIN_CHUNK || size % ALIGN ||
				reinterpret_cast<char *>(c) + size > reinterpret_cast<char *>(fence))
				return false;
			if (bool(c->head & PREV_IN_USE) != prev_used)
				return false;
			if (!in_use(c)) {
				if (!prev_used || next_chunk(c)->prev_size != size)
					return false;
				++free_chunks;
			}
			prev_used = in_use(c);
		}
		if (bool(fence->head & PREV_IN_USE) != prev_used)
			return false;
	}
	// Each binned chunk must be free and in the bin for its size; comparing the counts then
	// exposes a free chunk that is missing from the bins.
	size_t binned = 0;
	for (int i = 0; i < BINS; ++i) {
		const bool marked = s->bitmap[i / 64] >> (i % 64) & 1;
		if (marked != (s->bins[i] != nullptr))
			return false;
		for (const Chunk *c = s->bins[i]; c; c = c->next_free) {
			if (in_use(c) || bin_index(chunk_size(c)) != i)
				return false;
			++binned;
		}
	}
	return binned == free_chunks;
}

} // namespace heap_space
} // namespace gorvane
