#pragma once

// The heap engine under HeapAllocator: independent spaces whose state record lies at the start of
// their own memory. Written for this library; its contract is what the owning heap relies on:
//  - Blocks are 16-byte aligned; each costs 8 bytes: a request of n bytes takes a chunk of
//    max(32, n + 8 rounded up to 16) and its usable size is the chunk less 8.
//  - A space costs 1040 bytes of fixed overhead (a 960-byte state chunk and an 80-byte top foot).
//  - A space grows only through its owner's break (HeapAllocator::morecore), in 2 MiB units,
//    continuing its one segment. When the break fails it asks HeapAllocator::mmap, which ends the
//    process. A space over a caller's buffer never grows.
//  - Freeing into the top trims (gives memory back through the break) when the top exceeds
//    2 MiB and the footprint exceeds the minimum footprint plus 2 MiB; a trim never takes the
//    footprint below the minimum.
//  - A failed consistency check (a chunk outside the space, a free of a chunk not in use, a broken
//    bin link) ends the process through abort(), with no text.
//  - No lock: the owner serialises every call.
// Free chunks sit in 16 exact-size lists (below 256 bytes) and 64 size-range lists above, found
// through a bitmap; each is coalesced with its free neighbours, the last one with the top.
// mspace_check walks all of it; tests call it.

#include <cstddef>

namespace gorvane {

class HeapAllocator;
typedef void *mspace;

constexpr size_t MSPACE_FIXED_OVERHEAD = 1040;
constexpr size_t MSPACE_UNIT = 0x200000;

mspace create_mspace(size_t capacity, int locked, HeapAllocator *context, size_t min_footprint);
mspace create_mspace_with_base(void *base, size_t capacity, int locked, HeapAllocator *context);
// Returns the bytes released through unmapping (none: spaces here never own mapped memory).
size_t destroy_mspace(mspace msp);
void *mspace_malloc(mspace msp, size_t bytes);
void *mspace_memalign(mspace msp, size_t alignment, size_t bytes);
void mspace_free(mspace msp, void *mem);
// 0 for null and for a block whose chunk is not in use.
size_t mspace_usable_size(const void *mem);

size_t mspace_footprint(mspace msp);
size_t mspace_top_size(mspace msp);
// Null when every chunk, bin and count of the space is sound, else the broken rule.
const char *mspace_check(mspace msp);

} // namespace gorvane
