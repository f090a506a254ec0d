#pragma once

// The process-wide allocators. init() builds them in a fixed order, shutdown() destroys them in
// the reverse order, each before the allocators it draws from:
//   bootstrap heap (unnamed, in a static block) -> registry -> "page_allocator" ->
//   "debug_allocator" -> "system_allocator" -> "slot_allocator" -> "heap_allocator" ->
//   "application_static_allocator" -> "generic_allocator" (the default) -> "low_address_page_allocator".
// Anything still allocated at shutdown is fatal, with a report that names the allocator.
// init and shutdown run on one thread while no other thread uses the library; they may run again.

#include "foundation/memory/allocator.h"
#include "foundation/memory/allocator_registry.h"

namespace gorvane {

class PageAllocator;
class LowAddressPageAllocator;
class TempPool;
class TraceAllocator;

namespace memory_globals {

void init();
void shutdown();
bool is_inited();

// The generic allocator; only between init and shutdown.
Allocator &default_allocator();
// The arena for objects that live until shutdown.
Allocator &application_static_allocator();
PageAllocator &page_allocator();
LowAddressPageAllocator &low_address_page_allocator();

// The calling thread's scratch-page pool, made on first use. It lives until shutdown, not until
// the thread ends; a thread must stop using temporary allocators before shutdown.
TempPool *thread_pool();

// The "thread" trace allocator of the thread manager's records; exists only between the two calls.
void create_thread_allocator();
void destroy_thread_allocator();
TraceAllocator *thread_allocator();

} // namespace memory_globals
} // namespace gorvane
