#pragma once

// HeapAllocator: a general heap over an mspace (mspace.h). Its memory is either an address range
// reserved from a page allocator and committed as the space grows (the space's break), or a fixed
// buffer given by the caller, which never grows.
//  - _size counts the heap memory of live blocks: each block's usable size plus 8. used_size()
//    adds the space's fixed 1040 bytes.
//  - New blocks read 0x66, freed ones 0x77 (filled before the lock is taken).
//  - Out of memory is fatal ("out of memory"); so is a space that can grow no further ("Cannot
//    grow heap for `%s` ..."). A commit the system refuses ends the same way, never as a fault.
//  - SAFE heaps lock inside alloc and dealloc; lock / locked_allocate / locked_deallocate /
//    unlock let one caller make several requests under one lock.
//  - Destroyed with live blocks: the "_size == 0" leak assertion.

#include <cstdint>

#include "foundation/memory/allocator.h"
#include "foundation/memory/mspace.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class PageAllocator;

class HeapAllocator : public Allocator
{
public:
	// Flags: units of 2 MiB; reserve the range below 4 GiB.
	static constexpr uint32_t LARGE_UNITS = 1;
	static constexpr uint32_t BELOW_4G = 2;

	HeapAllocator(const char *name, PageAllocator &backing, ThreadSafety thread_safety, uint64_t initial_size,
		uint64_t largest_size, uint32_t flags);
	HeapAllocator(const char *name, void *buffer, uint64_t size, ThreadSafety thread_safety);
	~HeapAllocator() override;

	uint64_t allocated_size(void *p) override;
	uint64_t total_allocated() override;
	uint64_t used_size() override;
	void backing_allocators(Vector<Allocator *> &out) override;
	void lock() override;
	void *locked_allocate(uint64_t size, uint32_t align) override;
	uint64_t locked_deallocate(void *p) override;
	void unlock() override;
	AllocationResult alloc(uint64_t size, uint32_t align) override;
	uint64_t dealloc(void *p) override;

	bool owns(const void *p) const { return _base <= p && p < _base + _committed; }
	uint64_t reserved_size() const { return _reserved; }
	uint64_t peak() const { return _peak; }
	mspace space() const { return _mspace; }

	// The space's system memory: a program break over the reserved range (all one bits on
	// failure), and the mapping calls, which end the process in this system.
	static void *morecore(intptr_t increment, HeapAllocator *heap);
	static void *mmap(uint64_t size, HeapAllocator *heap);
	static int munmap(void *address, uint64_t size, HeapAllocator *heap);

	PageAllocator *_backing = nullptr;
	char *_base = nullptr;
	char *_break = nullptr;
	uint64_t _reserved = 0;
	uint64_t _committed = 0;
	CriticalSection _cs;
	CriticalSection *_lock;
	mspace _mspace = nullptr;
	uint64_t _size = 0;
	uint64_t _peak = 0;
	uint32_t _flags = 0;
	uint32_t _unit = 0;

private:
	AllocationResult allocate_block(uint64_t size, uint32_t align, bool report_out_of_memory);
	void check_created();
};

} // namespace gorvane
