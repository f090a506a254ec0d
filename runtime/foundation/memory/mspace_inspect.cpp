// Looking at a space without changing it: the walk over its chunks, the statistics and the
// invariant checker that tests run after randomized operation sequences.

#include "foundation/memory/mspace_layout.h"

#include <cstdio>

namespace gorvane {

namespace {

// The first chunk a walk of segment s visits: the state chunk is skipped in the last segment.
mspace_internal::Chunk *first_walked_chunk(const mspace_internal::Segment *s)
{
	mspace_internal::Chunk *q = mspace_internal::align_as_chunk(s->base);
	// Segments are listed newest first, so a null next marks the oldest one, where init_state puts
	// the space record in the first chunk.
	return s->next ? q : mspace_internal::next_chunk(q);
}

bool ends_segment(
	mspace_internal::State *m, const mspace_internal::Segment *s, const mspace_internal::Chunk *q)
{
	// The range test comes first so that head is read only inside the segment. FENCEPOST is 8 | 3
	// = 11, a size of 8 with both flags set, which no real chunk can have because chunks are at
	// least 32 bytes.
	return !mspace_internal::segment_holds(s, q) || q == m->top || q->head == mspace_internal::FENCEPOST;
}

} // namespace

void mspace_walk(mspace msp, MspaceWalkHandler handler, void *user)
{
	mspace_internal::State *m = (mspace_internal::State *)msp;
	for (mspace_internal::Segment *s = &m->seg; s; s = s->next) {
		for (mspace_internal::Chunk *q = first_walked_chunk(s); !ends_segment(m, s, q);) {
			// The next chunk is found before the handler runs, so the step does not depend on q's
			// head after the call.
			mspace_internal::Chunk *n = mspace_internal::next_chunk(q);
			// In an older segment the last chunk before the fenceposts is its successor's record.
			if (s != &m->seg && ends_segment(m, s, n))
				break;
			// The size includes the chunk's header, and the flag is 2 for a chunk in use and 0 for
			// a free one.
			handler(mspace_internal::mem_of(q), mspace_internal::size_of(q),
				int(q->head & mspace_internal::CINUSE), user);
			q = n;
		}
	}
	// ends_segment stops the loop at top, so the free tail gets its own call here.
	if (m->top)
		handler(m->top, m->top_size, 0, user);
}

void mspace_malloc_stats(mspace msp)
{
	mspace_internal::State *m = (mspace_internal::State *)msp;
	mspace_internal::usize max_fp = 0, fp = 0, used = 0;
	if (m->top) {
		max_fp = m->max_footprint;
		fp = m->footprint;
		// Starts from everything obtained and takes off what is free, so directly mapped regions,
		// segment records and fenceposts count as used. A fresh 2097152-byte space with an aligned
		// base has a top of 2096144, which leaves 2097152 - 2096144 - 72 = 936, the state chunk
		// alone.
		used = fp - (m->top_size + mspace_internal::TOP_FOOT);
		for (mspace_internal::Segment *s = &m->seg; s; s = s->next) {
			for (mspace_internal::Chunk *q = mspace_internal::align_as_chunk(s->base); !ends_segment(m, s, q);
				 q = mspace_internal::next_chunk(q))
				if (!mspace_internal::cinuse(q))
					used -= mspace_internal::size_of(q);
		}
	}
	// Printed as 32-bit numbers, as the statistics always were.
	fprintf(stderr, "max system bytes = %10lu\n", (unsigned long)uint32_t(max_fp));
	fprintf(stderr, "system bytes     = %10lu\n", (unsigned long)uint32_t(fp));
	fprintf(stderr, "in use bytes     = %10lu\n", (unsigned long)uint32_t(used));
}

namespace {

// Carried by reference through the recursion over one tree bin: chunks adds up trie nodes and ring
// members, error keeps the first failure.
struct TreeCheck
{
	mspace_internal::State *m;
	mspace_internal::usize chunks;
	const char *error;
};

bool in_tree_range(unsigned index, mspace_internal::usize size)
{
	if (size < mspace_internal::tree_min_size(index))
		return false;
	// The last bin has no upper limit, so it must not ask for the minimum of a bin after it. Bin 0
	// takes sizes from 256 to below 384, bin 1 from 384 to below 512.
	return index == mspace_internal::TREE_BINS - 1 || size < mspace_internal::tree_min_size(index + 1);
}

// Checks a trie node, its ring of equal sizes and its subtrees; `path` holds the size bits that
// chose the way down so far, aligned to the top of the word, `depth` how many were used.
void check_tree_node(
	TreeCheck &c, mspace_internal::TreeChunk *t, unsigned index, mspace_internal::usize path, unsigned depth)
{
	// The caller's loop still visits the second child after the first has failed; this keeps the
	// first message.
	if (c.error)
		return;
	mspace_internal::usize size = mspace_internal::size_of((mspace_internal::Chunk *)t);
	unsigned shift = mspace_internal::tree_leftshift(index);
	const unsigned top_bit = sizeof(mspace_internal::usize) * 8 - 1;
	if (!in_tree_range(index, size) || t->index != index) {
		c.error = "tree chunk in the wrong bin";
		return;
	}
	// Replays the turns insert_large took: bit d of the shifted size must equal the side chosen at
	// depth d. In bin 0 the shift is 57 on a 64-bit word, so bit 6 decides first and size 320 (256
	// + 64) belongs under child 1 of the root. The last bin has shift 0 and skips this comparison.
	for (unsigned d = 0; d < depth && shift != 0; ++d) {
		if ((((size << shift) << d) >> top_bit) != ((path << d) >> top_bit)) {
			c.error = "tree chunk on the wrong branch";
			return;
		}
	}
	mspace_internal::TreeChunk *u = t;
	do {
		mspace_internal::Chunk *uc = (mspace_internal::Chunk *)u;
		if (mspace_internal::cinuse(uc) || mspace_internal::size_of(uc) != size || u->fd->bk != u ||
			u->bk->fd != u) {
			c.error = "tree ring broken";
			return;
		}
		// insert_large gives a parent only to the trie node, and unlink_large relies on a null
		// parent to leave the trie alone.
		if (u != t && u->parent != nullptr) {
			c.error = "ring member with a parent";
			return;
		}
		++c.chunks;
		u = u->fd;
	} while (u != t);
	for (int side = 0; side < 2; ++side) {
		mspace_internal::TreeChunk *child = t->child[side];
		if (!child)
			continue;
		if (child->parent != t) {
			c.error = "tree child with the wrong parent";
			return;
		}
		// Depth 0 records its side in the top bit, depth 1 in the bit below, matching the order in
		// which insert_large consumes the size.
		mspace_internal::usize child_path = path | (mspace_internal::usize(side) << (top_bit - depth));
		check_tree_node(c, child, index, child_path, depth + 1);
	}
}

// Returns null and sets *binned only when every bin passes; otherwise returns the first failure's
// message.
const char *check_bins(mspace_internal::State *m, mspace_internal::usize *binned)
{
	mspace_internal::usize count = 0;
	for (unsigned i = 0; i < mspace_internal::SMALL_BINS; ++i) {
		// The sentinel begins two words before its slot, so only its fd and bk are its own; its
		// head overlaps other fields of the state and must not be read.
		mspace_internal::Chunk *bin = small_bin(m, i);
		// An emptied bin keeps stale links; only its map bit says it is empty.
		if (!(m->small_map & mspace_internal::bit_for(i)))
			continue;
		if (bin->fd == bin)
			return "small map bit set on an empty bin";
		for (mspace_internal::Chunk *p = bin->fd; p != bin; p = p->fd) {
			if (mspace_internal::cinuse(p) || mspace_internal::size_of(p) != mspace_internal::small_size(i))
				return "small bin holds a wrong chunk";
			if (p->fd->bk != p || p->bk->fd != p)
				return "small bin links broken";
			++count;
		}
	}
	for (unsigned i = 0; i < mspace_internal::TREE_BINS; ++i) {
		mspace_internal::TreeChunk *root = m->tree_bins[i];
		bool marked = (m->tree_map & mspace_internal::bit_for(i)) != 0;
		if (marked != (root != nullptr))
			return "tree map bit disagrees with its bin";
		if (!root)
			continue;
		// unlink_large takes a null parent to mean a ring member, so a root needs this non-null
		// marker to be removed from its bin.
		if (root->parent != (mspace_internal::TreeChunk *)&m->tree_bins[i])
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
const char *check_segment(
	mspace_internal::State *m, mspace_internal::Segment *s, mspace_internal::usize *free_chunks)
{
	mspace_internal::Chunk *q = mspace_internal::align_as_chunk(s->base);
	// A segment's first chunk has no predecessor and carries the previous-in-use bit, which keeps
	// anything from merging backwards out of the segment.
	bool prev_in_use = true;
	while (!ends_segment(m, s, q)) {
		mspace_internal::usize size = size_of(q);
		if (mspace_internal::align_offset(mspace_internal::mem_of(q)) != 0)
			return "misaligned chunk";
		// The minimum also keeps the walk moving, since a size of 0 would return to the same
		// chunk. size_of strips only the two flag bits, so a stray bit 2 shows up here: head 39
		// gives size 36, not a multiple of 8.
		if (size < mspace_internal::MIN_CHUNK || (size & mspace_internal::ALIGN_MASK) != 0)
			return "bad chunk size";
		if (mspace_internal::pinuse(q) != prev_in_use)
			return "previous-in-use bit wrong";
		mspace_internal::Chunk *n = mspace_internal::next_chunk(q);
		if (!mspace_internal::cinuse(q)) {
			if (!prev_in_use)
				return "two free chunks side by side";
			if (n->prev_foot != size)
				return "free chunk foot wrong";
			// The victim is free but sits in no bin, so counting it would upset the comparison
			// with check_bins.
			if (q != m->dv)
				++*free_chunks;
			else if (size != m->dv_size)
				return "victim size wrong";
		}
		prev_in_use = mspace_internal::cinuse(q);
		q = n;
	}
	if (q == m->top) {
		if (s != &m->seg)
			return "top outside the newest segment";
		if (mspace_internal::pinuse(q) != prev_in_use)
			return "previous-in-use bit of top wrong";
		// The 72 bytes of TOP_FOOT stay reserved behind top so that add_segment has room for a
		// segment record and fenceposts even when top is used up.
		if ((char *)q + m->top_size + mspace_internal::TOP_FOOT != s->base + s->size)
			return "top does not reach the segment end";
		return nullptr;
	}
	// The walk stopped inside the segment but not at top, so q must be a fencepost; the loop
	// visits the same word-spaced heads that add_segment wrote.
	if (segment_holds(s, q)) {
		// Fenceposts up to the end.
		for (; (char *)&q->head < s->base + s->size; q = mspace_internal::chunk_at(q, mspace_internal::WORD))
			if (q->head != mspace_internal::FENCEPOST)
				return "fencepost broken";
		return nullptr;
	}
	return "chunk runs past its segment";
}

} // namespace

// Returns null when the invariants hold, or a fixed message for the first one broken.
const char *mspace_check(mspace msp)
{
	mspace_internal::State *m = (mspace_internal::State *)msp;
	if (!m->top)
		return "space has no top";
	// A space made over a buffer of odd length can have a top size with low bits set, which merge
	// with the flags in head. A top_size of 1002 gives head 1003, and both sides reduce to 1000.
	if (mspace_internal::size_of(m->top) != (m->top_size & ~mspace_internal::INUSE) ||
		!mspace_internal::pinuse(m->top))
		return "top head disagrees with top size";
	if (m->dv_size != 0 &&
		(m->dv == nullptr || mspace_internal::size_of(m->dv) != m->dv_size || mspace_internal::cinuse(m->dv)))
		return "designated victim wrong";
	if (m->dv_size == 0 && m->dv != nullptr)
		return "designated victim without size";

	mspace_internal::usize walked_free = 0;
	mspace_internal::usize segment_bytes = 0;
	for (mspace_internal::Segment *s = &m->seg; s; s = s->next) {
		if (const char *e = check_segment(m, s, &walked_free))
			return e;
		segment_bytes += s->size;
	}
	mspace_internal::usize binned = 0;
	if (const char *e = check_bins(m, &binned))
		return e;
	// Both counts leave out top and the victim, so a free chunk missing from its bin makes them
	// differ.
	if (binned != walked_free)
		return "free chunks and bins disagree";
	// Not an equality, because directly mapped regions add to the footprint without belonging to a
	// segment.
	if (m->footprint < segment_bytes)
		return "footprint below the segments' size";
	if (m->max_footprint < m->footprint)
		return "peak footprint below the footprint";
	return nullptr;
}

} // namespace gorvane
