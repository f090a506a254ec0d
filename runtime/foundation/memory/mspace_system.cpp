// The mspace engine's dealings with system memory: the process-wide parameters, creating and
// destroying spaces, new segments and directly mapped chunks through the owner's mmap callback,
// and trimming through its munmap callback. Segments are listed newest first; the space record
// holds the newest one's record, each older record lives in a small in-use chunk at the end of the
// segment that followed it, ahead of two or more fencepost words.

#include "foundation/memory/mspace_layout.h"

#include <cstdio>
#include <unistd.h>

namespace gorvane {
namespace mspace_internal {

Params params;

void init_params()
{
	params.magic = 0x58585858;
	params.granularity = 0x200000;
	params.direct_granularity = 0x10000;
	params.mmap_threshold = 0x40000;
	params.trim_threshold = 0x200000;
	params.default_flags = USE_MMAP | NON_CONTIGUOUS;
	usize page = usize(sysconf(_SC_PAGESIZE));
	if ((page & (page - 1)) != 0 || (params.granularity & (params.granularity - 1)) != 0)
		abort();
	params.page_size = page;
}

// Rounds up to a granule; a size that is already a multiple still gets one granule more.
static usize granule_round(usize s, usize g) { return (s + g) & ~(g - 1); }

static void note_footprint(State *m, usize added)
{
	m->footprint += added;
	if (m->footprint > m->max_footprint)
		m->max_footprint = m->footprint;
}

// The top foot is written byte-wise: a top of odd size (a tiny space) leaves it unaligned.
void init_top(State *m, Chunk *p, usize size)
{
	usize offset = align_offset(mem_of(p));
	p = chunk_at(p, offset);
	size -= offset;
	m->top = p;
	m->top_size = size;
	p->head = size | PINUSE;
	usize foot = TOP_FOOT;
	memcpy((char *)p + size + WORD, &foot, sizeof foot);
	m->trim_check = params.trim_threshold;
}

static void init_bins(State *m)
{
	for (unsigned i = 0; i < SMALL_BINS; ++i) {
		Chunk *bin = small_bin(m, i);
		bin->fd = bin->bk = bin;
	}
}

static State *init_state(char *base, usize size)
{
	Chunk *state_chunk = align_as_chunk(base);
	State *m = (State *)mem_of(state_chunk);
	memset((void *)m, 0, STATE_CHUNK);
	state_chunk->head = STATE_CHUNK | INUSE;
	m->seg.base = m->least_addr = base;
	m->seg.size = m->footprint = m->max_footprint = size;
	m->magic = params.magic;
	m->flags = params.default_flags | NON_CONTIGUOUS;
	init_bins(m);
	Chunk *first = next_chunk(state_chunk);
	init_top(m, first, usize((base + size) - (char *)first) - TOP_FOOT);
	return m;
}

// A chunk of its own region for a large request.
static void *mapped_alloc(State *m, usize nb)
{
	usize request = granule_round(nb + 6 * WORD + ALIGN_MASK, params.direct_granularity);
	if (request <= nb)
		return nullptr;
	MspaceRegion r = m->mmap_fn(request, m->callback_user);
	if (r.base == mspace_mmap_failure())
		return nullptr;
	char *mm = (char *)r.base;
	usize offset = align_offset(mem_of(mm));
	usize psize = r.size - offset - MMAP_FOOT_PAD;
	Chunk *p = (Chunk *)(mm + offset);
	p->prev_foot = offset | MMAPPED_BIT;
	p->head = psize | CINUSE;
	chunk_at(p, psize)->head = FENCEPOST;
	chunk_at(p, psize + WORD)->head = 0;
	if (mm < m->least_addr)
		m->least_addr = mm;
	note_footprint(m, r.size);
	return mem_of(p);
}

// A new region that ends where a segment starts grows that segment downwards; the new space
// before the old first chunk serves nb and the rest joins whatever free space follows.
static void *prepend_alloc(State *m, char *new_base, char *old_base, usize nb)
{
	Chunk *p = align_as_chunk(new_base);
	Chunk *old_first = align_as_chunk(old_base);
	usize psize = usize((char *)old_first - (char *)p);
	Chunk *q = chunk_at(p, nb);
	usize qsize = psize - nb;
	set_size_and_pinuse_of_inuse(p, nb);

	if (old_first == m->top) {
		usize tsize = m->top_size += qsize;
		m->top = q;
		q->head = tsize | PINUSE;
	} else if (old_first == m->dv) {
		usize dsize = m->dv_size += qsize;
		m->dv = q;
		set_size_and_pinuse_of_free(q, dsize);
	} else {
		if (!cinuse(old_first)) {
			usize nsize = size_of(old_first);
			unlink_chunk(m, old_first, nsize);
			old_first = chunk_at(old_first, nsize);
			qsize += nsize;
		}
		set_free_with_pinuse(q, qsize, old_first);
		insert_chunk(m, q, qsize);
	}
	return mem_of(p);
}

// Makes a region the newest segment and its top; the old segment's record moves into a chunk at
// the old segment's end, and what is left of the old top becomes an ordinary free chunk.
static void add_segment(State *m, char *base, usize size, uint32_t flags)
{
	char *old_top = (char *)m->top;
	Segment *old_seg = segment_holding(m, old_top);
	char *old_end = old_seg->base + old_seg->size;
	char *raw = old_end - (SEGMENT_CHUNK + 4 * WORD + ALIGN_MASK);
	char *aligned = raw + align_offset(mem_of(raw));
	char *record_at = aligned < old_top + MIN_CHUNK ? old_top : aligned;
	Chunk *sp = (Chunk *)record_at;
	Segment *ss = (Segment *)mem_of(sp);
	Chunk *fence = chunk_at(sp, SEGMENT_CHUNK);

	init_top(m, (Chunk *)base, size - TOP_FOOT);

	set_size_and_pinuse_of_inuse(sp, SEGMENT_CHUNK);
	*ss = m->seg;
	m->seg.base = base;
	m->seg.size = size;
	m->seg.flags = flags;
	m->seg.next = ss;

	for (;;) {
		Chunk *next = chunk_at(fence, WORD);
		fence->head = FENCEPOST;
		if ((char *)&next->head < old_end)
			fence = next;
		else
			break;
	}

	if (record_at != old_top) {
		Chunk *q = (Chunk *)old_top;
		usize psize = usize(record_at - old_top);
		set_free_with_pinuse(q, psize, chunk_at(q, psize));
		insert_chunk(m, q, psize);
	}
}

void *sys_alloc(State *m, usize nb)
{
	ensure_params();
	if ((m->flags & USE_MMAP) && nb >= params.mmap_threshold)
		if (void *mem = mapped_alloc(m, nb))
			return mem;

	usize request = granule_round(nb + TOP_FOOT + 1, params.granularity);
	if (request <= nb)
		return nullptr;
	MspaceRegion r = m->mmap_fn(request, m->callback_user);
	if (r.base == mspace_mmap_failure())
		return nullptr;
	char *base = (char *)r.base;
	usize size = r.size;
	note_footprint(m, size);

	// Append to the top's segment when the region continues it.
	Segment *sp = &m->seg;
	while (sp && base != sp->base + sp->size)
		sp = sp->next;
	if (sp && !is_extern(sp) && is_mapped(sp) && segment_holds(sp, m->top)) {
		sp->size += size;
		init_top(m, m->top, m->top_size + size);
	} else {
		if (base < m->least_addr)
			m->least_addr = base;
		sp = &m->seg;
		while (sp && sp->base != base + size)
			sp = sp->next;
		if (sp && !is_extern(sp) && is_mapped(sp)) {
			char *old_base = sp->base;
			sp->base = base;
			sp->size += size;
			return prepend_alloc(m, base, old_base, nb);
		}
		add_segment(m, base, size, SEGMENT_MAPPED);
	}

	if (nb >= m->top_size)
		return nullptr;
	return carve_from_top(m, nb);
}

// Whether any segment record lies inside s (such a segment cannot shrink or go).
static bool holds_segment_record(State *m, Segment *s)
{
	for (Segment *sp = &m->seg; sp; sp = sp->next)
		if ((char *)sp >= s->base && (char *)sp < s->base + s->size)
			return true;
	return false;
}

// Gives back every older mapped segment that is one free chunk from start to end.
static usize release_unused_segments(State *m)
{
	usize released = 0;
	Segment *pred = &m->seg;
	Segment *sp = pred->next;
	while (sp) {
		char *base = sp->base;
		usize size = sp->size;
		Segment *next = sp->next;
		if (is_mapped(sp) && !is_extern(sp)) {
			Chunk *p = align_as_chunk(base);
			usize psize = size_of(p);
			if (!cinuse(p) && (char *)p + psize >= base + size - TOP_FOOT) {
				TreeChunk *tp = (TreeChunk *)p;
				if (p == m->dv) {
					m->dv = nullptr;
					m->dv_size = 0;
				} else {
					unlink_large(m, tp);
				}
				if (m->munmap_fn(base, size, m->callback_user) == 0) {
					released += size;
					m->footprint -= size;
					sp = pred;
					sp->next = next;
				} else {
					insert_large(m, tp, psize);
				}
			}
		}
		pred = sp;
		sp = next;
	}
	return released;
}

int sys_trim(State *m, usize pad)
{
	usize released = 0;
	if (pad >= MAX_REQUEST || !m->top)
		return 0;
	pad += TOP_FOOT;
	if (m->top_size > pad) {
		usize unit = params.granularity;
		usize extra = ((m->top_size - pad + (unit - 1)) / unit - 1) * unit;
		Segment *sp = segment_holding(m, m->top);
		if (extra != 0 && !is_extern(sp) && is_mapped(sp) && sp->size >= extra &&
			!holds_segment_record(m, sp)) {
			usize new_size = sp->size - extra;
			if (m->munmap_fn(sp->base + new_size, extra, m->callback_user) == 0)
				released = extra;
		}
		if (released != 0) {
			sp->size -= released;
			m->footprint -= released;
			init_top(m, m->top, m->top_size - released);
		}
	}
	released += release_unused_segments(m);
	if (released == 0)
		m->trim_check = MAX_SIZE;
	return released != 0;
}

} // namespace mspace_internal

mspace create_mspace(size_t capacity, int, MspaceMmapFn mmap_fn, MspaceMunmapFn munmap_fn, void *user)
{
	mspace_internal::ensure_params();
	if (capacity >= mspace_internal::usize(0) -
			(mspace_internal::STATE_CHUNK + mspace_internal::TOP_FOOT + mspace_internal::params.page_size))
		return nullptr;
	mspace_internal::usize request = capacity == 0
		? mspace_internal::params.granularity
		: mspace_internal::granule_round(capacity + mspace_internal::TOP_FOOT + mspace_internal::STATE_CHUNK,
			  mspace_internal::params.granularity);
	MspaceRegion r = mmap_fn(request, user);
	if (r.base == mspace_mmap_failure())
		return nullptr;
	mspace_internal::State *m = mspace_internal::init_state((char *)r.base, r.size);
	m->seg.flags = mspace_internal::SEGMENT_MAPPED;
	m->mmap_fn = mmap_fn;
	m->munmap_fn = munmap_fn;
	m->callback_user = user;
	return m;
}

mspace create_mspace_with_base(
	void *base, size_t capacity, int, MspaceMmapFn mmap_fn, MspaceMunmapFn munmap_fn, void *user)
{
	mspace_internal::ensure_params();
	if (capacity <= mspace_internal::STATE_CHUNK + mspace_internal::TOP_FOOT ||
		capacity >= mspace_internal::usize(0) -
				(mspace_internal::STATE_CHUNK + mspace_internal::TOP_FOOT +
					mspace_internal::params.page_size))
		return nullptr;
	mspace_internal::State *m = mspace_internal::init_state((char *)base, capacity);
	m->seg.flags = mspace_internal::SEGMENT_EXTERN;
	m->mmap_fn = mmap_fn;
	m->munmap_fn = munmap_fn;
	m->callback_user = user;
	return m;
}

size_t destroy_mspace(mspace msp)
{
	mspace_internal::State *m = (mspace_internal::State *)msp;
	MspaceMunmapFn munmap_fn = m->munmap_fn;
	void *user = m->callback_user;
	mspace_internal::usize freed = 0;
	// The record of the first region lies in that region, which goes last.
	for (mspace_internal::Segment *sp = &m->seg; sp;) {
		char *base = sp->base;
		mspace_internal::usize size = sp->size;
		uint32_t flags = sp->flags;
		sp = sp->next;
		if ((flags & mspace_internal::SEGMENT_MAPPED) && !(flags & mspace_internal::SEGMENT_EXTERN) &&
			munmap_fn(base, size, user) == 0)
			freed += size;
	}
	return freed;
}

size_t mspace_footprint(mspace msp) { return ((mspace_internal::State *)msp)->footprint; }

size_t mspace_max_footprint(mspace msp) { return ((mspace_internal::State *)msp)->max_footprint; }

int mspace_trim(mspace msp, size_t pad)
{
	return mspace_internal::sys_trim((mspace_internal::State *)msp, pad);
}

int mspace_mallopt(int parameter, int value)
{
	mspace_internal::ensure_params();
	mspace_internal::usize v = mspace_internal::usize(long(value));
	switch (parameter) {
	case M_TRIM_THRESHOLD: mspace_internal::params.trim_threshold = v; return 1;
	case M_GRANULARITY:
		if (v >= mspace_internal::params.page_size && (v & (v - 1)) == 0) {
			mspace_internal::params.granularity = v;
			return 1;
		}
		return 0;
	case M_MMAP_THRESHOLD: mspace_internal::params.mmap_threshold = v; return 1;
	default: return 0;
	}
}

} // namespace gorvane
