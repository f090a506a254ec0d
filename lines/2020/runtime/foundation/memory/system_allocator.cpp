/*
 * Wraps malloc and free, placing a small header directly before each aligned block so that dealloc
 * can recover the original pointer and size. The atomic _total, raised by alloc and lowered by
 * dealloc, is the only state shared between calls, and no lock is taken here.
 */
#include "foundation/memory/system_allocator.h"

#include <cstdlib>
#include <cstring>

#include "foundation/error/assert.h"
#include "foundation/memory/memory_utilities.h"

namespace gorvane {

namespace {
struct Header
{
	uint32_t distance;
	uint32_t size;
};
Header *header_of(void *p) { return reinterpret_cast<Header *>(static_cast<char *>(p) - sizeof(Header)); }
} // namespace

SystemAllocator::SystemAllocator(const char *name) : Allocator(name, ThreadSafety::SAFE) {}

SystemAllocator::~SystemAllocator()
{
	// Counts requested bytes only, without headers or padding.
	GV_ASSERT_TEXT(_total.load() == 0u, __func__, "total == 0u", "Memory leaks in `%s`, leaked %u bytes",
		name() ? name() : "", unsigned(_total.load()));
}

uint64_t SystemAllocator::allocated_size(void *p) { return p ? header_of(p)->size : 0; }

uint64_t SystemAllocator::total_allocated() { return _total.load(); }

AllocationResult SystemAllocator::alloc(uint64_t size, uint32_t align)
{
	// The header keeps the size in 32 bits.
	GV_ASSERT_TEXT(size <= UINT32_MAX, __func__, "size <= UINT32_MAX",
		"SystemAllocator `%s` cannot hold a block of %#llx bytes", name() ? name() : "",
		(unsigned long long)size);
	if (align == 0)
		align = 1;
	// Room for the header plus at most align - 1 bytes of padding.
	char *block = static_cast<char *>(std::malloc(size + 8 + align));
	if (!block) {
		out_of_memory();
		GV_FATAL(__func__, "block", "SystemAllocator failed to allocate memory. size: %#zx, align: %u",
			size_t(size), align);
		return {nullptr, 0};
	}
	// With block at 0x1010 and align 64, 0x1018 rounds up to 0x1040: the distance is 48 and the
	// header sits at 0x1038.
	char *p = block + memory_utilities::align_up(uintptr_t(block) + 8, align) - uintptr_t(block);
	*header_of(p) = {uint32_t(p - block), uint32_t(size)};
	_total.fetch_add(size);
	std::memset(p, memory_utilities::NEW_FILL, size);
	return {p, size};
}

uint64_t SystemAllocator::dealloc(void *p)
{
	if (!p)
		return 0;
	// Copied because the header lies inside the memory being freed, and its size is still needed
	// for the return value.
	const Header header = *header_of(p);
	_total.fetch_sub(header.size);
	std::memset(p, memory_utilities::FREED_FILL, header.size);
	std::free(static_cast<char *>(p) - header.distance);
	return header.size;
}

} // namespace gorvane
