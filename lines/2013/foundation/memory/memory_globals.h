#pragma once

// The process-wide allocators, made by init() in this order and destroyed by shutdown() in the
// reverse one: the unnamed bootstrap heap (static storage), the registry, "page_allocator",
// "debug_allocator", "system_allocator", "slot_allocator", "heap_allocator",
// "application_static_allocator", "generic_allocator" (the default allocator). All are thread safe.
// init and shutdown run on one thread, overlapping no other use of the allocators; calling either
// twice in a row does nothing the second time. A leak is reported at shutdown, by the name of the
// allocator that still holds it.

#include "foundation/memory/allocator.h"

namespace gorvane {

class AllocatorRegistry;
class TempPool;

namespace memory_globals {

void init();
void shutdown();
bool is_inited();

// Null outside init..shutdown.
Allocator *default_allocator();
AllocatorRegistry *allocator_registry();
Allocator *application_static_allocator();
Allocator *page_allocator();

// The calling thread's pool of scratch pages, made on first use.
TempPool *thread_pool();

} // namespace memory_globals
} // namespace gorvane
