// Allocation and freeing inside one space. Order of search for a padded request nb:
// small: an exact or next-size small bin, then the designated victim when it fits, then a larger
// small bin (its remainder becomes the victim), then the smallest tree chunk;
// large: the best fit in the tree bins when it beats the victim;
// then the victim, then the top chunk, then new system memory.

#include "foundation/memory/mspace_layout.h"

namespace gorvane {
namespace mspace_internal {

// Splits p (of size nb + rest) into an in-use chunk of nb and a free remainder, or hands out all
// of it when the remainder would be too small. Returns whether a remainder was made.
static Chunk *split_off(Chunk *p, usize nb, usize rest)
{
	if (rest < MIN_CHUNK) {
		set_inuse_and_pinuse(p, rest + nb);
		return nullptr;
	}
	set_size_and_pinuse_of_inuse(p, nb);
	Chunk *r = chunk_at(p, nb);
	set_size_and_pinuse_of_free(r, rest);
	return r;
}

// A small request served from the smallest tree chunk.
static void *tree_malloc_small(State *m, usize nb)
{
	unsigned i = bit_index(least_bit(m->tree_map));
	TreeChunk *v = m->tree_bins[i];
	usize rest = size_of((Chunk *)v) - nb;
	for (TreeChunk *t = leftmost_child(v); t; t = leftmost_child(t)) {
		usize trem = size_of((Chunk *)t) - nb;
		if (trem < rest) {
			rest = trem;
			v = t;
		}
	}
	if (!ok_address(m, v) || !ok_next(v, chunk_at(v, nb)))
		corrupted();
	unlink_large(m, v);
	if (Chunk *r = split_off((Chunk *)v, nb, rest))
		replace_dv(m, r, rest);
	return mem_of(v);
}

// Best fit among the tree chunks for a large request; null when none beats the victim.
static void *tree_malloc_large(State *m, usize nb)
{
	TreeChunk *v = nullptr;
	usize rest = usize(0) - nb;
	unsigned idx = tree_index(nb);
	TreeChunk *t = m->tree_bins[idx];
	if (t) {
		// Walk down the path of nb's size bits, remembering the last right subtree passed by.
		usize bits = nb << tree_leftshift(idx);
		TreeChunk *right_subtree = nullptr;
		for (;;) {
			usize trem = size_of((Chunk *)t) - nb;
			if (trem < rest) {
				v = t;
				rest = trem;
				if (rest == 0)
					break;
			}
			TreeChunk *rt = t->child[1];
			t = t->child[(bits >> (sizeof(usize) * 8 - 1)) & 1];
			if (rt && rt != t)
				right_subtree = rt;
			if (!t) {
				t = right_subtree;
				break;
			}
			bits <<= 1;
		}
	}
	if (!t && !v) {
		binmap larger = left_bits(bit_for(idx)) & m->tree_map;
		if (larger)
			t = m->tree_bins[bit_index(least_bit(larger))];
	}
	for (; t; t = leftmost_child(t)) {
		usize trem = size_of((Chunk *)t) - nb;
		if (trem < rest) {
			rest = trem;
			v = t;
		}
	}
	if (!v || rest >= m->dv_size - nb)
		return nullptr;
	if (!ok_address(m, v) || !ok_next(v, chunk_at(v, nb)))
		corrupted();
	unlink_large(m, v);
	if (Chunk *r = split_off((Chunk *)v, nb, rest))
		insert_chunk(m, r, rest);
	return mem_of(v);
}

static void *small_malloc(State *m, usize nb, bool *served)
{
	*served = true;
	unsigned idx = small_index(nb);
	binmap bits = m->small_map >> idx;
	if (bits & 3) {
		// This bin or the next: the chunk fits with no remainder worth keeping.
		idx += ~bits & 1;
		Chunk *b = small_bin(m, idx);
		Chunk *p = b->fd;
		unlink_first_small(m, b, p, idx);
		set_inuse_and_pinuse(p, small_size(idx));
		return mem_of(p);
	}
	if (nb > m->dv_size) {
		if (bits != 0) {
			binmap larger = (bits << idx) & left_bits(bit_for(idx));
			unsigned i = bit_index(least_bit(larger));
			Chunk *b = small_bin(m, i);
			Chunk *p = b->fd;
			unlink_first_small(m, b, p, i);
			if (Chunk *r = split_off(p, nb, small_size(i) - nb))
				replace_dv(m, r, small_size(i) - nb);
			return mem_of(p);
		}
		if (m->tree_map != 0)
			return tree_malloc_small(m, nb);
	}
	*served = false;
	return nullptr;
}

void *space_malloc(State *m, usize bytes)
{
	usize nb;
	if (bytes <= MAX_SMALL_REQUEST) {
		nb = bytes < MIN_REQUEST ? MIN_CHUNK : pad_request(bytes);
		bool served;
		void *mem = small_malloc(m, nb, &served);
		if (served)
			return mem;
	} else if (bytes >= MAX_REQUEST) {
		nb = MAX_SIZE; // fails in sys_alloc
	} else {
		nb = pad_request(bytes);
		if (m->tree_map != 0)
			if (void *mem = tree_malloc_large(m, nb))
				return mem;
	}

	if (nb <= m->dv_size) {
		usize rest = m->dv_size - nb;
		Chunk *p = m->dv;
		if (rest >= MIN_CHUNK) {
			Chunk *r = m->dv = chunk_at(p, nb);
			m->dv_size = rest;
			set_size_and_pinuse_of_free(r, rest);
			set_size_and_pinuse_of_inuse(p, nb);
		} else {
			usize whole = m->dv_size;
			m->dv_size = 0;
			m->dv = nullptr;
			set_inuse_and_pinuse(p, whole);
		}
		return mem_of(p);
	}
	if (nb < m->top_size)
		return carve_from_top(m, nb);
	return sys_alloc(m, nb);
}

static void free_mapped(State *m, Chunk *p, usize psize)
{
	usize offset = p->prev_foot & ~MMAPPED_BIT;
	usize region = psize + offset + MMAP_FOOT_PAD;
	if (m->munmap_fn((char *)p - offset, region, m->callback_user) == 0)
		m->footprint -= region;
}

void space_free(State *m, void *mem)
{
	if (!mem)
		return;
	Chunk *p = chunk_of(mem);
	if (!ok_address(m, p) || !cinuse(p))
		corrupted();
	usize psize = size_of(p);
	Chunk *next = chunk_at(p, psize);
	if (!pinuse(p)) {
		usize prev_size = p->prev_foot;
		if (prev_size & MMAPPED_BIT) {
			free_mapped(m, p, psize);
			return;
		}
		Chunk *prev = chunk_at(p, usize(0) - prev_size);
		psize += prev_size;
		p = prev;
		if (!ok_address(m, prev))
			corrupted();
		if (p != m->dv) {
			unlink_chunk(m, p, prev_size);
		} else if ((next->head & INUSE) == INUSE) {
			m->dv_size = psize;
			set_free_with_pinuse(p, psize, next);
			return;
		}
	}
	if (!ok_next(p, next) || !pinuse(next))
		corrupted();

	if (cinuse(next)) {
		set_free_with_pinuse(p, psize, next);
		insert_chunk(m, p, psize);
		return;
	}
	if (next == m->top) {
		usize tsize = m->top_size += psize;
		m->top = p;
		p->head = tsize | PINUSE;
		if (p == m->dv) {
			m->dv = nullptr;
			m->dv_size = 0;
		}
		if (tsize > m->trim_check)
			sys_trim(m, 0);
		return;
	}
	if (next == m->dv) {
		usize dsize = m->dv_size += psize;
		m->dv = p;
		set_size_and_pinuse_of_free(p, dsize);
		return;
	}
	usize nsize = size_of(next);
	psize += nsize;
	unlink_chunk(m, next, nsize);
	set_size_and_pinuse_of_free(p, psize);
	if (p == m->dv) {
		m->dv_size = psize;
		return;
	}
	insert_chunk(m, p, psize);
}

static void *space_memalign(State *m, usize alignment, usize bytes)
{
	if (alignment <= ALIGNMENT)
		return space_malloc(m, bytes);
	if (alignment < MIN_CHUNK)
		alignment = MIN_CHUNK;
	if (alignment & (alignment - 1)) {
		usize a = ALIGNMENT << 1;
		while (a < alignment)
			a <<= 1;
		alignment = a;
	}
	if (bytes >= MAX_REQUEST - alignment)
		return nullptr;

	// Over-allocate, then give back the leading and trailing pieces.
	usize nb = request_to_size(bytes);
	char *mem = (char *)space_malloc(m, nb + alignment + MIN_CHUNK - CHUNK_OVERHEAD);
	if (!mem)
		return nullptr;
	void *leader = nullptr;
	void *trailer = nullptr;
	Chunk *p = chunk_of(mem);
	if (reinterpret_cast<usize>(mem) % alignment != 0) {
		Chunk *br =
			chunk_of((char *)((reinterpret_cast<usize>(mem) + alignment - 1) & (usize(0) - alignment)));
		Chunk *pos = usize((char *)br - (char *)p) >= MIN_CHUNK ? br : chunk_at(br, alignment);
		usize lead = usize((char *)pos - (char *)p);
		usize new_size = size_of(p) - lead;
		if (is_mmapped(p)) {
			pos->prev_foot = p->prev_foot + lead;
			pos->head = new_size | CINUSE;
		} else {
			set_inuse(pos, new_size);
			set_inuse(p, lead);
			leader = mem_of(p);
		}
		p = pos;
	}
	if (!is_mmapped(p)) {
		usize size = size_of(p);
		if (size > nb + MIN_CHUNK) {
			Chunk *rem = chunk_at(p, nb);
			set_inuse(p, nb);
			set_inuse(rem, size - nb);
			trailer = mem_of(rem);
		}
	}
	space_free(m, leader);
	space_free(m, trailer);
	return mem_of(p);
}

// A directly mapped chunk keeps its place when the new size leaves little waste; the engine has no
// way to move a mapping, so any other case allocates anew.
static Chunk *mapped_resize(Chunk *p, usize nb)
{
	usize old_size = size_of(p);
	if (is_small(nb))
		return nullptr;
	if (old_size >= nb + WORD && old_size - nb <= (params.granularity << 1))
		return p;
	return nullptr;
}

static void *space_realloc(State *m, void *old_mem, usize bytes)
{
	if (bytes >= MAX_REQUEST)
		return nullptr;
	Chunk *old = chunk_of(old_mem);
	usize old_size = size_of(old);
	Chunk *next = chunk_at(old, old_size);
	if (!ok_address(m, old) || !cinuse(old) || !ok_next(old, next) || !pinuse(next))
		corrupted();

	usize nb = request_to_size(bytes);
	Chunk *kept = nullptr;
	void *extra = nullptr;
	if (is_mmapped(old)) {
		kept = mapped_resize(old, nb);
	} else if (old_size >= nb) {
		kept = old;
		usize rest = old_size - nb;
		if (rest >= MIN_CHUNK) {
			Chunk *rem = chunk_at(old, nb);
			set_inuse(old, nb);
			set_inuse(rem, rest);
			extra = mem_of(rem);
		}
	} else if (next == m->top && old_size + m->top_size > nb) {
		usize new_top_size = old_size + m->top_size - nb;
		Chunk *new_top = chunk_at(old, nb);
		set_inuse(old, nb);
		new_top->head = new_top_size | PINUSE;
		m->top = new_top;
		m->top_size = new_top_size;
		kept = old;
	}
	if (kept) {
		space_free(m, extra);
		return mem_of(kept);
	}
	void *fresh = space_malloc(m, bytes);
	if (fresh) {
		usize old_usable = old_size - overhead_for(old);
		memcpy(fresh, old_mem, old_usable < bytes ? old_usable : bytes);
		space_free(m, old_mem);
	}
	return fresh;
}

// One block carved into n_elements chunks (of one size, or of `sizes`), plus the pointer array
// when the caller gives none. Bit 0 of opts: all of one size; bit 1: clear the contents.
static void **independent_alloc(State *m, usize n_elements, usize *sizes, int opts, void *chunks[])
{
	void **marray;
	usize array_size;
	if (chunks) {
		if (n_elements == 0)
			return chunks;
		marray = chunks;
		array_size = 0;
	} else {
		if (n_elements == 0)
			return (void **)space_malloc(m, 0);
		marray = nullptr;
		array_size = request_to_size(n_elements * sizeof(void *));
	}

	usize element_size = 0;
	usize contents_size = 0;
	if (opts & 1) {
		element_size = request_to_size(*sizes);
		contents_size = n_elements * element_size;
	} else {
		for (usize i = 0; i != n_elements; ++i)
			contents_size += request_to_size(sizes[i]);
	}

	// One chunk from the bins or the top, never a direct mapping.
	uint32_t saved_flags = m->flags;
	m->flags &= ~USE_MMAP;
	void *mem = space_malloc(m, contents_size + array_size - CHUNK_OVERHEAD);
	m->flags = saved_flags;
	if (!mem)
		return nullptr;

	Chunk *p = chunk_of(mem);
	usize remaining = size_of(p);
	if (opts & 2)
		memset(mem, 0, remaining - WORD - array_size);
	if (!marray) {
		Chunk *array_chunk = chunk_at(p, contents_size);
		marray = (void **)mem_of(array_chunk);
		set_size_and_pinuse_of_inuse(array_chunk, remaining - contents_size);
		remaining = contents_size;
	}
	for (usize i = 0;; ++i) {
		marray[i] = mem_of(p);
		if (i == n_elements - 1) {
			set_size_and_pinuse_of_inuse(p, remaining);
			break;
		}
		usize size = element_size != 0 ? element_size : request_to_size(sizes[i]);
		remaining -= size;
		set_size_and_pinuse_of_inuse(p, size);
		p = chunk_at(p, size);
	}
	return marray;
}

} // namespace mspace_internal

void *mspace_malloc(mspace msp, size_t bytes)
{
	return mspace_internal::space_malloc((mspace_internal::State *)msp, bytes);
}

void mspace_free(mspace msp, void *mem) { mspace_internal::space_free((mspace_internal::State *)msp, mem); }

void *mspace_calloc(mspace msp, size_t n_elements, size_t elem_size)
{
	mspace_internal::usize req = 0;
	if (n_elements != 0) {
		req = n_elements * elem_size;
		if (((n_elements | elem_size) & ~mspace_internal::usize(0xffff)) && req / n_elements != elem_size)
			req = mspace_internal::MAX_SIZE;
	}
	void *mem = mspace_internal::space_malloc((mspace_internal::State *)msp, req);
	if (mem)
		memset(mem, 0, req);
	return mem;
}

void *mspace_realloc(mspace msp, void *mem, size_t bytes)
{
	if (!mem)
		return mspace_internal::space_malloc((mspace_internal::State *)msp, bytes);
	return mspace_internal::space_realloc((mspace_internal::State *)msp, mem, bytes);
}

void *mspace_memalign(mspace msp, size_t alignment, size_t bytes)
{
	return mspace_internal::space_memalign((mspace_internal::State *)msp, alignment, bytes);
}

void **mspace_independent_calloc(mspace msp, size_t n_elements, size_t elem_size, void *chunks[])
{
	mspace_internal::usize size = elem_size;
	return mspace_internal::independent_alloc((mspace_internal::State *)msp, n_elements, &size, 3, chunks);
}

void **mspace_independent_comalloc(mspace msp, size_t n_elements, size_t sizes[], void *chunks[])
{
	return mspace_internal::independent_alloc((mspace_internal::State *)msp, n_elements, sizes, 0, chunks);
}

size_t mspace_usable_size(mspace, const void *mem)
{
	if (!mem)
		return 0;
	const mspace_internal::Chunk *p = mspace_internal::chunk_of(mem);
	if (!mspace_internal::cinuse(p))
		return 0;
	return mspace_internal::size_of(p) - mspace_internal::overhead_for(p);
}

} // namespace gorvane
