/*
 * Walks a frame's bytes by place: pieces_of lists what is left to send, and move_on advances by
 * what was sent.
 */
#include "foundation/network/shared_frame.h"

namespace gorvane {
namespace shared_frame {

OutputRef start_of(SharedFrame *f) { return OutputRef{f, 0, f->blocks.first, 0, 0, 0}; }

uint32_t pieces_of(const OutputRef &r, Buffer *pieces, uint32_t max)
{
	if (!r.block) {
		pieces[0] = Buffer(r.frame->bytes() + r.at, r.frame->size - r.at);
		return 1;
	}
	uint32_t n = 0;
	for (Block *b = r.block; b && n < max; b = b->next) {
		const uint32_t skip = b == r.block ? r.block_at : 0;
		pieces[n++] = Buffer(reinterpret_cast<char *>(b) + b->start + skip, b->end - b->start - skip);
	}
	return n;
}

void move_on(OutputRef &r, uint32_t n)
{
	r.at += n;
	if (!r.block)
		return;
	r.block_at += n;
	// With blocks of 100 and 50 bytes, block_at 120 becomes 20 in the second. The last block is
	// never left, so a finished place yields an empty piece.
	while (r.block && r.block_at >= r.block->end - r.block->start && r.block->next) {
		r.block_at -= r.block->end - r.block->start;
		r.block = r.block->next;
	}
}

} // namespace shared_frame
} // namespace gorvane
