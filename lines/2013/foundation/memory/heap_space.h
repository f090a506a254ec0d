#pragma once

// The engine under HeapAllocator: a heap space that never asks the operating system for memory.
// It lives in the first bytes of a caller's region (never given back) and takes every further
// region from its owner's grow hook, giving regions back only whole, through the release hook.
//
// Invariants (check() walks them):
// - A segment is one region: a segment record, chunks that tile it exactly, a zero-sized in-use
//   fence. Segments are listed in ascending address order.
// - A chunk is a two-word header (previous size, size | flags) and its payload. Sizes are multiples
//   of two words and at least four words; payloads are aligned to two words.
// - No two free chunks are neighbours; every free chunk is in exactly one bin (binned by size, four
//   bins per power of two) and its size is repeated in the next chunk's previous-size word.
// - Requests that the free chunks cannot serve grow the space by a multiple of the granularity, or,
//   from the direct threshold on, get a direct region of their own that goes back as soon as the
//   request is freed. A grown segment stays until trim() finds it wholly free, until a free leaves
//   it wholly free with more than the trim threshold in it, or until destroy().
// - No lock: the owner serialises every call. Corruption found by check() is the caller's to report.

#include <cstddef>
#include <cstdint>

namespace gorvane {
namespace heap_space {

constexpr size_t GRANULARITY = 0x200000;
constexpr size_t DIRECT_THRESHOLD = 0x40000;
constexpr size_t TRIM_THRESHOLD = 0x200000;
constexpr size_t DIRECT_ROUNDING = 0x10000;

// Parameter codes of set_parameter().
enum Parameter
{
	PARAMETER_TRIM_THRESHOLD = -1,
	PARAMETER_GRANULARITY = -2,
	PARAMETER_DIRECT_THRESHOLD = -3,
};

// A region of `size` bytes, or grow_failure().
typedef void *(*GrowFn)(size_t size, void *user);
// Takes back a whole region; 0 when it went back, anything else keeps it in the space.
typedef int (*ReleaseFn)(void *base, size_t size, void *user);
// Payload, chunk size, 1 when in use; at the end once more with (null, 0, 0).
typedef void (*WalkFn)(void *payload, size_t size, int used, void *user);

inline void *grow_failure() { return reinterpret_cast<void *>(~uintptr_t(0)); }

struct Space;

// Null when the capacity is 512 bytes or less, too small for the space's own state, or above 2 GiB.
Space *create_with_base(void *base, size_t capacity, GrowFn grow, ReleaseFn release, void *user);
// Gives every region that came from grow back through release.
void destroy(Space *space);

// Null when no memory could be had. Alignment is a power of two.
void *allocate(Space *space, size_t alignment, size_t bytes);
void free(Space *space, void *payload);
size_t usable_size(const void *payload);

// Contracts of the zero-size and failure cases:
// - Every result is aligned to two words; a request of 0 bytes gets a block of the smallest size.
// - reallocate(null, n) allocates; it keeps the bytes up to the smaller size, growing or shrinking
//   in place when it can. On failure it returns null and the block is left untouched.
// - allocate_zeroed() refuses (null) a count times size that overflows.
void *reallocate(Space *space, void *payload, size_t bytes);
void *allocate_zeroed(Space *space, size_t count, size_t size);

// Independent allocations: `count` blocks carved from one region, each freed on its own. With
// `blocks` null the pointer array is allocated too (a block of its own, for the caller to free);
// otherwise the pointers go into `blocks`. Null when no memory could be had. A count of 0 returns
// `blocks`, or a fresh empty array when it is null.
// Every block zeroed, `size` bytes each.
void **independent_zeroed(Space *space, size_t count, size_t size, void **blocks);
// Block i of sizes[i] bytes, contents undefined.
void **independent_sized(Space *space, size_t count, const size_t *sizes, void **blocks);

// 1 when taken; 0 for an unknown code, or a granularity that is not a power of two of at least
// DIRECT_ROUNDING (the page size).
int set_parameter(Space *space, int code, size_t value);

// Gives back every grown segment that holds no block; the number given back.
size_t trim(Space *space);
void walk(Space *space, WalkFn handler, void *user);
// Bytes of every region the space lives on.
size_t footprint(const Space *space);
// Three lines on stderr: "max system bytes", "system bytes", "in use bytes".
void print_stats(const Space *space);
bool check(const Space *space);

} // namespace heap_space
} // namespace gorvane
