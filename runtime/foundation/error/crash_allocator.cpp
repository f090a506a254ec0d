/*
 * Hands out blocks from one static buffer by advancing a shared offset, which rewinds when the
 * last live instance is destroyed.
 */
#include "foundation/error/crash_allocator.h"

namespace gorvane {

namespace {
alignas(16) char _buffer[CrashAllocator::BUFFER_SIZE];
uint32_t _offset = 0;
uint32_t _live_instances = 0;
} // namespace

CrashAllocator::CrashAllocator() : Allocator("crash") { ++_live_instances; }

CrashAllocator::~CrashAllocator()
{
	if (--_live_instances == 0)
		_offset = 0;
}

AllocationResult CrashAllocator::alloc(uint64_t size, uint32_t align)
{
	// Rounds the offset up to align: for 13 and 8, (13 / 8 + 1) * 8 gives 16.
	if (align > 1 && _offset % align != 0)
		_offset = (_offset / align + 1) * align;
	AllocationResult result;
	result.size = size;
	if (uint64_t(_offset) + size > BUFFER_SIZE)
		return result;
	result.p = _buffer + _offset;
	_offset += uint32_t(size);
	return result;
}

} // namespace gorvane
