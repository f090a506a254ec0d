// Tree bins of the mspace engine. Each tree bin is a bitwise trie keyed on the chunk size: a node
// branches on the next size bit below the bin's range bits; chunks of equal size hang off the node
// in a ring (fd/bk) and only the node in the trie has a parent. A root's parent is its bin slot.

#include "foundation/memory/mspace_layout.h"

namespace gorvane {
namespace mspace_internal {

void insert_large(State *m, TreeChunk *x, usize s)
{
	unsigned i = tree_index(s);
	TreeChunk **h = &m->tree_bins[i];
	x->index = i;
	x->child[0] = x->child[1] = nullptr;
	if (!(m->tree_map & bit_for(i))) {
		m->tree_map |= bit_for(i);
		*h = x;
		x->parent = (TreeChunk *)h;
		x->fd = x->bk = x;
		return;
	}
	TreeChunk *t = *h;
	usize k = s << tree_leftshift(i);
	for (;;) {
		if (size_of((Chunk *)t) == s) {
			TreeChunk *f = t->fd;
			if (!ok_address(m, t) || !ok_address(m, f))
				corrupted();
			t->fd = f->bk = x;
			x->fd = f;
			x->bk = t;
			x->parent = nullptr;
			return;
		}
		TreeChunk **c = &t->child[(k >> (sizeof(usize) * 8 - 1)) & 1];
		k <<= 1;
		if (*c) {
			t = *c;
			continue;
		}
		if (!ok_address(m, c))
			corrupted();
		*c = x;
		x->parent = t;
		x->fd = x->bk = x;
		return;
	}
}

// The deepest rightmost-first descendant of x takes x's place when x has no equal-size sibling.
static TreeChunk *detach_replacement(State *m, TreeChunk *x)
{
	TreeChunk **rp = &x->child[1];
	TreeChunk *r = *rp;
	if (!r) {
		rp = &x->child[0];
		r = *rp;
	}
	if (!r)
		return nullptr;
	for (;;) {
		TreeChunk **cp = &r->child[1];
		if (!*cp)
			cp = &r->child[0];
		if (!*cp)
			break;
		rp = cp;
		r = *cp;
	}
	if (!ok_address(m, rp))
		corrupted();
	*rp = nullptr;
	return r;
}

void unlink_large(State *m, TreeChunk *x)
{
	TreeChunk *xp = x->parent;
	TreeChunk *r;
	if (x->bk != x) {
		TreeChunk *f = x->fd;
		r = x->bk;
		if (!ok_address(m, f))
			corrupted();
		f->bk = r;
		r->fd = f;
	} else {
		r = detach_replacement(m, x);
	}
	if (!xp)
		return;

	TreeChunk **h = &m->tree_bins[x->index];
	if (x == *h) {
		*h = r;
		if (!r)
			m->tree_map &= ~bit_for(x->index);
	} else if (ok_address(m, xp)) {
		if (xp->child[0] == x)
			xp->child[0] = r;
		else
			xp->child[1] = r;
	} else {
		corrupted();
	}
	if (!r)
		return;
	if (!ok_address(m, r))
		corrupted();
	r->parent = xp;
	for (int side = 0; side < 2; ++side) {
		TreeChunk *c = x->child[side];
		if (!c)
			continue;
		if (!ok_address(m, c))
			corrupted();
		r->child[side] = c;
		c->parent = r;
	}
}

} // namespace mspace_internal
} // namespace gorvane
