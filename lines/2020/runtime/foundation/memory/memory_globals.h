#pragma once

// memory_globals: the process-wide named allocators, made by init() in a fixed order and destroyed
// by shutdown() in a fixed order; nothing starts by itself. Between the two:
//  - default_allocator() is the "generic_allocator";
//  - every allocator object (and the registry) lives in a 32 KiB static block, in the
//    "static_heap" built at its start (never listed in the registry);
//  - each thread gets its TempPool at its first thread_pool() call; pools live until shutdown().
//    A pool made before a shutdown is never handed out again after the next init (threads that
//    did not call shutdown keep a stale pointer, which thread_pool() discards).
// Leaks found at shutdown end the process (crash_on_memory_leaks() is always true).
// init -> shutdown -> init is allowed: shutdown zeroes the static block.

#include <cstdint>

namespace gorvane {

class Allocator;
class AllocatorRegistry;
class TempPool;

namespace memory_globals {

void init();
void shutdown();
bool is_inited();
Allocator &default_allocator();
TempPool &thread_pool();
// Null outside init() .. shutdown().
AllocatorRegistry *registry();
bool crash_on_memory_leaks();
// Whether the out-of-memory handler shows its box.
bool out_of_memory_box();

// A global allocator by its name ("page_allocator", "system_heap", "lua_heap", ...); null when
// there is none (or before init).
Allocator *find(const char *name);
// The pools of every thread, in the order they were made.
uint32_t pool_count();

} // namespace memory_globals
} // namespace gorvane
