#pragma once

// Inside the mspace engine: chunk layout, the space record and the bins. Only the engine's own
// sources include this.
//
// A chunk is [prev_foot][head][payload...]. `head` holds the chunk size (a multiple of 8) and two
// flags: bit 0 = the previous chunk is in use, bit 1 = this chunk is in use. `prev_foot` holds the
// previous chunk's size only while that chunk is free (no footers on in-use chunks). A directly
// mapped chunk has bit 1 of head set, bit 0 clear, and bit 0 of prev_foot set, the rest of prev_foot
// being its offset from its region's start.
//
// Free chunks live in exactly one place: a small bin (size < 256, one circular list per size),
// a tree bin (size >= 256, a bitwise trie per size range, equal sizes chained in a ring),
// the designated victim `dv` (the last split remainder), or the top chunk (the free tail of the
// newest segment). Two free chunks are never neighbours.

#include "foundation/memory/mspace.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace gorvane {
namespace mspace_internal {

typedef size_t usize;
typedef uint32_t binmap;

const usize WORD = sizeof(usize);
const usize ALIGNMENT = 8;
const usize ALIGN_MASK = ALIGNMENT - 1;
const usize CHUNK_OVERHEAD = WORD;
const usize MMAP_CHUNK_OVERHEAD = 2 * WORD;
const usize MMAP_FOOT_PAD = 4 * WORD;
const usize MIN_CHUNK = 32;
const usize MIN_REQUEST = MIN_CHUNK - CHUNK_OVERHEAD - 1;
const usize MAX_REQUEST = usize(0) - (MIN_CHUNK << 2);
const usize MAX_SIZE = ~usize(0);

const usize PINUSE = 1;
const usize CINUSE = 2;
const usize INUSE = PINUSE | CINUSE;
const usize MMAPPED_BIT = 1;
const usize FENCEPOST = INUSE | WORD;

const unsigned SMALL_BINS = 32;
const unsigned TREE_BINS = 32;
const unsigned SMALL_SHIFT = 3;
const unsigned TREE_SHIFT = 8;
const usize MIN_LARGE = usize(1) << TREE_SHIFT;
const usize MAX_SMALL = MIN_LARGE - 1;
const usize MAX_SMALL_REQUEST = MAX_SMALL - ALIGN_MASK - CHUNK_OVERHEAD;

const uint32_t SEGMENT_MAPPED = 1;
const uint32_t SEGMENT_EXTERN = 8;

const uint32_t USE_MMAP = 1;
const uint32_t NON_CONTIGUOUS = 4;

struct Chunk
{
	usize prev_foot;
	usize head;
	Chunk *fd;
	Chunk *bk;
};

struct TreeChunk
{
	usize prev_foot;
	usize head;
	TreeChunk *fd;
	TreeChunk *bk;
	TreeChunk *child[2];
	TreeChunk *parent;
	uint32_t index;
};

struct Segment
{
	char *base;
	usize size;
	Segment *next;
	uint32_t flags;
};

// A small bin's list head: a sentinel whose fd/bk are the two words stored here.
struct BinLinks
{
	Chunk *fd;
	Chunk *bk;
};

struct State
{
	binmap small_map;
	binmap tree_map;
	usize dv_size;
	usize top_size;
	char *least_addr;
	Chunk *dv;
	Chunk *top;
	usize trim_check;
	usize magic;
	BinLinks small_bins[SMALL_BINS + 1];
	TreeChunk *tree_bins[TREE_BINS];
	usize footprint;
	usize max_footprint;
	uint32_t flags;
	Segment seg;
	MspaceMmapFn mmap_fn;
	MspaceMunmapFn munmap_fn;
	void *callback_user;
};
static_assert(sizeof(State) == 928, "the space record is 928 bytes");

struct Params
{
	usize magic;
	usize page_size;
	usize granularity;
	usize direct_granularity;
	usize mmap_threshold;
	usize trim_threshold;
	uint32_t default_flags;
};
extern Params params;
void init_params();
inline void ensure_params()
{
	if (params.page_size == 0)
		init_params();
}

// Chunk arithmetic

inline usize pad_request(usize req) { return (req + CHUNK_OVERHEAD + ALIGN_MASK) & ~ALIGN_MASK; }
inline usize request_to_size(usize req) { return req < MIN_REQUEST ? MIN_CHUNK : pad_request(req); }
inline usize align_offset(const void *a)
{
	usize v = reinterpret_cast<usize>(a) & ALIGN_MASK;
	return v == 0 ? 0 : (ALIGNMENT - v) & ALIGN_MASK;
}

const usize STATE_CHUNK = (sizeof(State) + CHUNK_OVERHEAD + ALIGN_MASK) & ~ALIGN_MASK;
const usize SEGMENT_CHUNK = (sizeof(Segment) + CHUNK_OVERHEAD + ALIGN_MASK) & ~ALIGN_MASK;
const usize TOP_FOOT = SEGMENT_CHUNK + MIN_CHUNK;
static_assert(STATE_CHUNK == 936, "state chunk");
static_assert(TOP_FOOT == 72, "top foot");

inline char *mem_of(const void *c) { return (char *)c + 2 * WORD; }
inline Chunk *chunk_of(const void *mem) { return (Chunk *)((char *)mem - 2 * WORD); }
inline Chunk *chunk_at(const void *c, usize offset) { return (Chunk *)((char *)c + offset); }
inline Chunk *align_as_chunk(char *a) { return (Chunk *)(a + align_offset(mem_of(a))); }

inline usize size_of(const Chunk *c) { return c->head & ~INUSE; }
inline bool cinuse(const Chunk *c) { return (c->head & CINUSE) != 0; }
inline bool pinuse(const Chunk *c) { return (c->head & PINUSE) != 0; }
inline bool is_mmapped(const Chunk *c) { return !(c->head & PINUSE) && (c->prev_foot & MMAPPED_BIT); }
inline usize overhead_for(const Chunk *c) { return is_mmapped(c) ? MMAP_CHUNK_OVERHEAD : CHUNK_OVERHEAD; }
inline Chunk *next_chunk(const Chunk *c) { return chunk_at(c, size_of(c)); }

inline void set_inuse(Chunk *c, usize s)
{
	c->head = (c->head & PINUSE) | s | CINUSE;
	chunk_at(c, s)->head |= PINUSE;
}
inline void set_inuse_and_pinuse(Chunk *c, usize s)
{
	c->head = s | PINUSE | CINUSE;
	chunk_at(c, s)->head |= PINUSE;
}
inline void set_size_and_pinuse_of_inuse(Chunk *c, usize s) { c->head = s | PINUSE | CINUSE; }
inline void set_size_and_pinuse_of_free(Chunk *c, usize s)
{
	c->head = s | PINUSE;
	chunk_at(c, s)->prev_foot = s;
}
inline void set_free_with_pinuse(Chunk *c, usize s, Chunk *next)
{
	next->head &= ~PINUSE;
	set_size_and_pinuse_of_free(c, s);
}

// Run-time checks: a failure means corruption or misuse, and ends the process.
[[noreturn]] inline void corrupted() { abort(); }
inline bool ok_address(const State *m, const void *a) { return (const char *)a >= m->least_addr; }
inline bool ok_next(const void *p, const void *n) { return (const char *)p < (const char *)n; }

// Segments

inline bool segment_holds(const Segment *s, const void *a)
{
	return (const char *)a >= s->base && (const char *)a < s->base + s->size;
}
inline Segment *segment_holding(State *m, const void *a)
{
	for (Segment *s = &m->seg; s; s = s->next)
		if (segment_holds(s, a))
			return s;
	return nullptr;
}
inline bool is_extern(const Segment *s) { return (s->flags & SEGMENT_EXTERN) != 0; }
inline bool is_mapped(const Segment *s) { return (s->flags & SEGMENT_MAPPED) != 0; }

// Bin maps

inline binmap bit_for(unsigned i) { return binmap(1) << i; }
inline binmap left_bits(binmap x) { return (x << 1) | (~(x << 1) + 1); }
inline binmap least_bit(binmap x) { return x & (~x + 1); }
inline unsigned bit_index(binmap x) { return unsigned(__builtin_ctz(x)); }

inline bool is_small(usize s) { return (s >> SMALL_SHIFT) < SMALL_BINS; }
inline unsigned small_index(usize s) { return unsigned(s >> SMALL_SHIFT); }
inline usize small_size(unsigned i) { return usize(i) << SMALL_SHIFT; }
inline Chunk *small_bin(State *m, unsigned i)
{
	return (Chunk *)((char *)&m->small_bins[i] - offsetof(Chunk, fd));
}

inline unsigned tree_index(usize s)
{
	usize x = s >> TREE_SHIFT;
	if (x == 0)
		return 0;
	if (x > 0xFFFF)
		return TREE_BINS - 1;
	unsigned k = 31 - unsigned(__builtin_clz(unsigned(x)));
	return (k << 1) + unsigned((s >> (k + (TREE_SHIFT - 1))) & 1);
}
// Shift that brings the first size bit a tree bin branches on to the top of the word.
inline unsigned tree_leftshift(unsigned i)
{
	return i == TREE_BINS - 1 ? 0 : unsigned(sizeof(usize) * 8 - 1) - ((i >> 1) + TREE_SHIFT - 2);
}
inline usize tree_min_size(unsigned i)
{
	return (usize(1) << ((i >> 1) + TREE_SHIFT)) | (usize(i & 1) << ((i >> 1) + TREE_SHIFT - 1));
}
inline TreeChunk *leftmost_child(TreeChunk *t) { return t->child[0] ? t->child[0] : t->child[1]; }

// Small bins

inline void insert_small(State *m, Chunk *p, usize s)
{
	unsigned i = small_index(s);
	Chunk *b = small_bin(m, i);
	Chunk *f = b;
	if (!(m->small_map & bit_for(i)))
		m->small_map |= bit_for(i);
	else if (ok_address(m, b->fd))
		f = b->fd;
	else
		corrupted();
	b->fd = p;
	f->bk = p;
	p->fd = f;
	p->bk = b;
}

inline void unlink_small(State *m, Chunk *p, usize s)
{
	Chunk *f = p->fd;
	Chunk *b = p->bk;
	unsigned i = small_index(s);
	Chunk *bin = small_bin(m, i);
	if (f == b) {
		m->small_map &= ~bit_for(i);
		return;
	}
	if ((f != bin && !ok_address(m, f)) || (b != bin && !ok_address(m, b)))
		corrupted();
	f->bk = b;
	b->fd = f;
}

inline void unlink_first_small(State *m, Chunk *bin, Chunk *p, unsigned i)
{
	Chunk *f = p->fd;
	if (bin == f) {
		m->small_map &= ~bit_for(i);
		return;
	}
	if (!ok_address(m, f))
		corrupted();
	bin->fd = f;
	f->bk = bin;
}

// Tree bins (mspace_bins.cpp)
void insert_large(State *m, TreeChunk *x, usize s);
void unlink_large(State *m, TreeChunk *x);

inline void insert_chunk(State *m, Chunk *p, usize s)
{
	if (is_small(s))
		insert_small(m, p, s);
	else
		insert_large(m, (TreeChunk *)p, s);
}
inline void unlink_chunk(State *m, Chunk *p, usize s)
{
	if (is_small(s))
		unlink_small(m, p, s);
	else
		unlink_large(m, (TreeChunk *)p);
}

// Makes p the designated victim; the old one goes to its small bin.
inline void replace_dv(State *m, Chunk *p, usize s)
{
	if (m->dv_size != 0)
		insert_small(m, m->dv, m->dv_size);
	m->dv_size = s;
	m->dv = p;
}

// Carves an in-use chunk of nb bytes from the front of top (nb < top_size); returns its memory.
inline void *carve_from_top(State *m, usize nb)
{
	usize rest = m->top_size -= nb;
	Chunk *p = m->top;
	Chunk *r = m->top = chunk_at(p, nb);
	r->head = rest | PINUSE;
	set_size_and_pinuse_of_inuse(p, nb);
	return mem_of(p);
}

// The engine's inner operations on a space record (mspace.cpp, mspace_system.cpp)
void *space_malloc(State *m, usize bytes);
void space_free(State *m, void *mem);
void *sys_alloc(State *m, usize nb);
int sys_trim(State *m, usize pad);
void init_top(State *m, Chunk *p, usize size);

} // namespace mspace_internal
} // namespace gorvane
