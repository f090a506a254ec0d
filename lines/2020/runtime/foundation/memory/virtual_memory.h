#pragma once

// The operating system's virtual memory as the 2020 allocators see it: reservations of address
// space whose pages are committed and decommitted in place, and released as a whole.
//  - Page size and allocation granularity are both 64 KiB: every reservation starts on a 64 KiB
//    boundary (or on its requested, larger alignment) and every size is a multiple of 64 KiB.
//  - Each reservation is listed (base, reserved size, committed prefix) so that a block's
//    committed size can be asked for by its base. Commits grow the prefix, decommits at its end
//    shrink it. A reservation made at the end of another one (at its hint) joins it.
//  - Failures are reported as results (null, false) with the system's error number in `errno`.

#include <cstddef>
#include <cstdint>

namespace gorvane {
namespace virtual_memory {

constexpr size_t GRANULARITY = 0x10000;

size_t page_size();

// Reserves `size` bytes (a multiple of the granularity) aligned to `align` (a power of two, at
// least the granularity). With a hint, only exactly there: null when that range is not free.
void *reserve(void *hint, size_t size, size_t align);
// Makes [p, p + size) of a reservation readable and writable. False when the system refuses.
bool commit(void *p, size_t size);
// Gives the pages of [p, p + size) back; the range stays reserved.
bool decommit(void *p, size_t size);
// Releases the whole reservation that starts at `base` (and any that joined it).
bool release(void *base);
// The committed size of the reservation starting at `base`; 0 when none starts there.
size_t committed_size(void *base);

struct Range
{
	uintptr_t start;
	uint64_t size;
};
// The largest free range of the address space between `align` and 4 GiB (stopping at the first
// one of at least `size` bytes), its start raised and its size cut to multiples of `align`.
Range find_free_range_below_4g(uint64_t size, uint64_t align);

// The system's text for an error number, into `buffer` (always terminated).
void error_text(int code, char *buffer, size_t capacity);

} // namespace virtual_memory
} // namespace gorvane
