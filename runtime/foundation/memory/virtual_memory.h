#pragma once

// Virtual memory for the allocators, over mmap. The allocators were written for an allocation
// granularity of 64 KiB: every mapped region starts on a 64 KiB boundary and its size is a
// multiple of 64 KiB, here as there. Region sizes are kept in a side table so that the size of a
// region can be asked from its start address (what the page allocator reports for a block).
// Nothing in here allocates through the foundation's allocators.

#include <cstddef>

namespace gorvane {
namespace virtual_memory {

// The system's page size (4096 here).
size_t page_size();
// The emulated allocation granularity: 65536.
size_t allocation_granularity();

// Reserves and commits a read-write region of at least `size` bytes (rounded up to the
// granularity), aligned to the granularity, with its pages already faulted in. Null when the
// system refuses.
void *map(size_t size);
// Releases the whole region that starts at p. False when p starts no mapped region.
bool unmap(void *p);
// Size of the mapped region that starts at p; 0 when p starts none.
size_t region_size(const void *p);

// Slots of the side table of region sizes (for tests).
size_t region_table_capacity();

// Reserves [address, address + size) exactly there, inaccessible. False (and nothing kept) when
// any part of the range is taken or the system places it elsewhere.
bool reserve_at(void *address, size_t size);
// Makes reserved pages read-write.
bool commit(void *address, size_t size);
// Drops the pages' contents and makes them inaccessible again; the range stays reserved.
bool decommit(void *address, size_t size);
// Gives a reserved range back.
bool release(void *address, size_t size);

} // namespace virtual_memory
} // namespace gorvane
