#pragma once

// The mspace heap engine: independent heap spaces that never ask the operating system for memory
// themselves. Every region a space uses comes from, and goes back to, the two callbacks its owner
// hands over at creation, together with an opaque user pointer passed back to them.
//
// Invariants the owner may rely on:
// - Blocks are 8-byte aligned; a block costs 8 bytes of overhead (16 when directly mapped).
// - Usable size = chunk size - overhead; a request below 23 bytes takes a 32-byte chunk, any other is
//   padded to (request + 15) rounded down to a multiple of 8.
// - Segments are obtained in 2 MiB granules ((S + G) & ~(G - 1), so an exact multiple gets one more
//   granule); requests of 256 KiB or more that the top cannot serve get a directly mapped chunk of
//   (request + 55) rounded the same way to 64 KiB.
// - A space has no lock: its owner serialises every call.
// - Corruption detected by the run-time checks ends the process through abort(), with no text.

#include <cstddef>

namespace gorvane {

typedef void *mspace;

// What an mmap callback hands back. A base with all bits set means failure.
struct MspaceRegion
{
	void *base;
	size_t size;
};

typedef MspaceRegion (*MspaceMmapFn)(size_t size, void *user);
// Gives back a region (or its tail); 0 means the memory went back.
typedef int (*MspaceMunmapFn)(void *base, size_t size, void *user);
// Called once per chunk by mspace_walk: payload address, chunk size, in-use flag (2) or 0.
typedef void (*MspaceWalkHandler)(void *p, size_t size, int used, void *user);

// The failure base of an mmap callback.
inline void *mspace_mmap_failure() { return reinterpret_cast<void *>(~size_t(0)); }

// Creation and destruction
// `locked` is accepted and ignored: the engine has no locks.
mspace create_mspace(size_t capacity, int locked, MspaceMmapFn mmap_fn, MspaceMunmapFn munmap_fn, void *user);
// The space lives in `base` (never given back); calls neither callback. Null when capacity <= 1008.
mspace create_mspace_with_base(
	void *base, size_t capacity, int locked, MspaceMmapFn mmap_fn, MspaceMunmapFn munmap_fn, void *user);
// Gives every mapped segment back; returns the bytes the callback accepted.
size_t destroy_mspace(mspace msp);

// Allocation
void *mspace_malloc(mspace msp, size_t bytes);
void mspace_free(mspace msp, void *mem);
void *mspace_calloc(mspace msp, size_t n_elements, size_t elem_size);
void *mspace_realloc(mspace msp, void *mem, size_t bytes);
// Alignment <= 8 is a plain malloc; 9..31 becomes 32; other non-powers of two round up from 16.
void *mspace_memalign(mspace msp, size_t alignment, size_t bytes);
void **mspace_independent_calloc(mspace msp, size_t n_elements, size_t elem_size, void *chunks[]);
void **mspace_independent_comalloc(mspace msp, size_t n_elements, size_t sizes[], void *chunks[]);

// Queries
// Ignores `msp`; 0 for null or for a chunk that is not in use.
size_t mspace_usable_size(mspace msp, const void *mem);
size_t mspace_footprint(mspace msp);
size_t mspace_max_footprint(mspace msp);

// Maintenance
// Gives memory back through munmap_fn; 1 when anything went back.
int mspace_trim(mspace msp, size_t pad);
// Process-wide: M_TRIM_THRESHOLD, M_GRANULARITY (power of two >= page size), M_MMAP_THRESHOLD.
enum
{
	M_TRIM_THRESHOLD = -1,
	M_GRANULARITY = -2,
	M_MMAP_THRESHOLD = -3
};
int mspace_mallopt(int parameter, int value);
// Three lines on stderr: max system bytes, system bytes, in use bytes.
void mspace_malloc_stats(mspace msp);
// Every chunk of every segment (not the state chunk, not segment records, not directly mapped chunks),
// then the top chunk with flag 0.
void mspace_walk(mspace msp, MspaceWalkHandler handler, void *user);

// Walks every segment and bin and checks every chunk and link. Returns null when the space is
// consistent, otherwise a text naming the first broken rule. For tests and debugging.
const char *mspace_check(mspace msp);

} // namespace gorvane
