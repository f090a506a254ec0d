// Looking at a space without changing it: the walk over its chunks, the statistics and the
// invariant checker that tests run after randomized operation sequences.

#include "foundation/memory/mspace_layout.h"

#include <cstdio>

namespace gorvane {

using namespace mspace_internal;

namespace {

// The first chunk a walk of segment s visits: the state chunk is skipped in the last segment.
Chunk *first_walked_chunk(const Segment *s)
{
	Chunk *q = align_as_chunk(s->base);
	return s->next ? q : next_chunk(q);
}

bool ends_segment(State *m, const Segment *s, const Chunk *q)
{
	return !segment_holds(s, q) || q == m->top || q->head == FENCEPOST;
}

} // namespace

void mspace_walk(mspace msp, MspaceWalkHandler handler, void *user)
{
	State *m = (State *)msp;
	for (Segment *s = &m->seg; s; s = s->next) {
		for (Chunk *q = first_walked_chunk(s); !ends_segment(m, s, q);) {
			Chunk *n = next_chunk(q);
			// In an older segment the last chunk before the fenceposts is its successor's record.
			if (s != &m->seg && ends_segment(m, s, n))
				break;
			handler(mem_of(q), size_of(q), int(q->head & CINUSE), user);
			q = n;
		}
	}
	if (m->top)
		handler(m->top, m->top_size, 0, user);
}

void mspace_malloc_stats(mspace msp)
{
	State *m = (State *)msp;
	usize max_fp = 0, fp = 0, used = 0;
	if (m->top) {
		max_fp = m->max_footprint;
		fp = m->footprint;
		used = fp - (m->top_size + TOP_FOOT);
		for (Segment *s = &m->seg; s; s = s->next) {
			for (Chunk *q = align_as_chunk(s->base); !ends_segment(m, s, q); q = next_chunk(q))
				if (!cinuse(q))
					used -= size_of(q);
		}
	}
	// Printed as 32-bit numbers, as the statistics always were.
	fprintf(stderr, "max system bytes = %10lu\n", (unsigned long)uint32_t(max_fp));
	fprintf(stderr, "system bytes     = %10lu\n", (unsigned long)uint32_t(fp));
	fprintf(stderr, "in use bytes     = %10lu\n", (unsigned long)uint32_t(used));
}

namespace {

struct TreeCheck
{
	State *m;
	usize chunks;
	const char *error;
};

bool in_tree_range(unsigned index, usize size)
{
	if (size < tree_min_size(index))
		return false;
	return index == TREE_BINS - 1 || size < tree_min_size(index + 1);
}

// Checks a trie node, its ring of equal sizes and its subtrees; `path` holds the size bits that
// chose the way down so far, aligned to the top of the word, `depth` how many were used.
void check_tree_node(TreeCheck &c, TreeChunk *t, unsigned index, usize path, unsigned depth)
{
	if (c.error)
		return;
	usize size = size_of((Chunk *)t);
	unsigned shift = tree_leftshift(index);
	const unsigned top_bit = sizeof(usize) * 8 - 1;
	if (!in_tree_range(index, size) || t->index != index) {
		c.error = "tree chunk in the wrong bin";
		return;
	}
	for (unsigned d = 0; d < depth && shift != 0; ++d) {
		if ((((size << shift) << d) >> top_bit) != ((path << d) >> top_bit)) {
			c.error = "tree chunk on the wrong branch";
			return;
		}
	}
	TreeChunk *u = t;
	do {
		Chunk *uc = (Chunk *)u;
		if (cinuse(uc) || size_of(uc) != size || u->fd->bk != u || u->bk->fd != u) {
			c.error = "tree ring broken";
			return;
		}
		if (u != t && u->parent != nullptr) {
			c.error = "ring member with a parent";
			return;
		}
		++c.chunks;
		u = u->fd;
	} while (u != t);
	for (int side = 0; side < 2; ++side) {
		TreeChunk *child = t->child[side];
		if (!child)
			continue;
		if (child->parent != t) {
			c.error = "tree child with the wrong parent";
			return;
		}
		usize child_path = path | (usize(side) << (top_bit - depth));
		check_tree_node(c, child, index, child_path, depth + 1);
	}
}

const char *check_bins(State *m, usize *binned)
{
	usize count = 0;
	for (unsigned i = 0; i < SMALL_BINS; ++i) {
		Chunk *bin = small_bin(m, i);
		// An emptied bin keeps stale links; only its map bit says it is empty.
		if (!(m->small_map & bit_for(i)))
			continue;
		if (bin->fd == bin)
			return "small map bit set on an empty bin";
		for (Chunk *p = bin->fd; p != bin; p = p->fd) {
			if (cinuse(p) || size_of(p) != small_size(i))
				return "small bin holds a wrong chunk";
			if (p->fd->bk != p || p->bk->fd != p)
				return "small bin links broken";
			++count;
		}
	}
	for (unsigned i = 0; i < TREE_BINS; ++i) {
		TreeChunk *root = m->tree_bins[i];
		bool marked = (m->tree_map & bit_for(i)) != 0;
		if (marked != (root != nullptr))
			return "tree map bit disagrees with its bin";
		if (!root)
			continue;
		if (root->parent != (TreeChunk *)&m->tree_bins[i])
			return "tree root with the wrong parent";
		TreeCheck c = {m, 0, nullptr};
		check_tree_node(c, root, i, 0, 0);
		if (c.error)
			return c.error;
		count += c.chunks;
	}
	*binned = count;
	return nullptr;
}

// Walks one segment chunk by chunk; counts free chunks that belong in a bin.
const char *check_segment(State *m, Segment *s, usize *free_chunks)
{
	Chunk *q = align_as_chunk(s->base);
	bool prev_in_use = true;
	while (!ends_segment(m, s, q)) {
		usize size = size_of(q);
		if (align_offset(mem_of(q)) != 0)
			return "misaligned chunk";
		if (size < MIN_CHUNK || (size & ALIGN_MASK) != 0)
			return "bad chunk size";
		if (pinuse(q) != prev_in_use)
			return "previous-in-use bit wrong";
		Chunk *n = next_chunk(q);
		if (!cinuse(q)) {
			if (!prev_in_use)
				return "two free chunks side by side";
			if (n->prev_foot != size)
				return "free chunk foot wrong";
			if (q != m->dv)
				++*free_chunks;
			else if (size != m->dv_size)
				return "victim size wrong";
		}
		prev_in_use = cinuse(q);
		q = n;
	}
	if (q == m->top) {
		if (s != &m->seg)
			return "top outside the newest segment";
		if (pinuse(q) != prev_in_use)
			return "previous-in-use bit of top wrong";
		if ((char *)q + m->top_size + TOP_FOOT != s->base + s->size)
			return "top does not reach the segment end";
		return nullptr;
	}
	if (segment_holds(s, q)) {
		// Fenceposts up to the end.
		for (; (char *)&q->head < s->base + s->size; q = chunk_at(q, WORD))
			if (q->head != FENCEPOST)
				return "fencepost broken";
		return nullptr;
	}
	return "chunk runs past its segment";
}

} // namespace

const char *mspace_check(mspace msp)
{
	State *m = (State *)msp;
	if (!m->top)
		return "space has no top";
	if (size_of(m->top) != (m->top_size & ~INUSE) || !pinuse(m->top))
		return "top head disagrees with top size";
	if (m->dv_size != 0 && (m->dv == nullptr || size_of(m->dv) != m->dv_size || cinuse(m->dv)))
		return "designated victim wrong";
	if (m->dv_size == 0 && m->dv != nullptr)
		return "designated victim without size";

	usize walked_free = 0;
	usize segment_bytes = 0;
	for (Segment *s = &m->seg; s; s = s->next) {
		if (const char *e = check_segment(m, s, &walked_free))
			return e;
		segment_bytes += s->size;
	}
	usize binned = 0;
	if (const char *e = check_bins(m, &binned))
		return e;
	if (binned != walked_free)
		return "free chunks and bins disagree";
	if (m->footprint < segment_bytes)
		return "footprint below the segments' size";
	if (m->max_footprint < m->footprint)
		return "peak footprint below the footprint";
	return nullptr;
}

} // namespace gorvane
