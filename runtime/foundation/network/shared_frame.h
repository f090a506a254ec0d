#pragma once

// Outgoing bytes of the web server (a frame, header and payload, or an HTTP answer), held once for
// every client they go to, and a client's place in them. A frame up to INLINE_FRAME bytes is one
// allocation of its own size, its bytes after the header; a larger one is in the pool's blocks.
// `refs` counts the places that still need it (a client's own queue, or the broadcast queue once
// for all its listeners); whoever takes the last reference gives the frame back.

#include "foundation/collection/buffer.h"
#include "foundation/network/block_chain.h"

#include <cstdint>

namespace gorvane {

struct SharedFrame
{
	uint32_t refs;
	uint32_t size;
	// The memory the frame holds: this header, its bytes, its blocks whole.
	uint64_t held;
	// The bytes of a large frame; empty for a small one, whose bytes follow.
	BlockChain blocks;
	char *bytes() { return reinterpret_cast<char *>(this + 1); }
};

// Frames up to a pool block's size are held in one allocation of their own size; larger ones in the
// pool's blocks, which are reused from frame to frame (memory touched for the first time costs more
// than the copy). A line of a few KiB in a block of its own would hold the whole block.
constexpr uint32_t INLINE_FRAME = 64 * 1024;

// A client's place in a frame it is sending: `at` bytes sent, the next in `block` (of a large
// frame) at `block_at`. A frame of the client's own goes after the broadcast frames numbered below
// `after`, which were queued before it.
struct OutputRef
{
	SharedFrame *frame;
	uint32_t at;
	Block *block;
	uint32_t block_at;
	uint64_t after;
	double queued_at;
};

namespace shared_frame {

// The place at the frame's start.
OutputRef start_of(SharedFrame *f);
// The bytes of the frame from the place on, a piece for each block, at most max pieces; how many.
uint32_t pieces_of(const OutputRef &r, Buffer *pieces, uint32_t max);
// Moves the place n bytes on within its frame.
void move_on(OutputRef &r, uint32_t n);

} // namespace shared_frame

} // namespace gorvane
