/*
 * Gives each name address a small number through two levels: a per-thread cache, then a shared
 * append-only table searched under a lock. Keys are indexes into that table, so text() turns one
 * back without locking.
 */
#include "foundation/profiler/profiler_names.h"

#include "foundation/error/assert.h"
#include "foundation/thread/critical_section.h"

#include <atomic>
#include <cstdint>

namespace gorvane {
namespace profiler_names {

namespace {

// Entries are written before the count that publishes them, so readers need no lock.
std::atomic<const char *> the_names[MAX_NAMES + 1];
std::atomic<uint32_t> the_count{0};

CriticalSection &table_lock()
{
	static CriticalSection lock;
	return lock;
}

struct CacheEntry
{
	const char *name;
	uint32_t key;
};
constexpr uint32_t CACHE_SIZE = 256;
thread_local CacheEntry t_cache[CACHE_SIZE];

// Address 0x1004 becomes 1025 after the shift and lands in slot 124; its neighbour 0x1008 becomes
// 1026 and lands in slot 26.
uint32_t slot_of(const char *name)
{
	return uint32_t((uintptr_t(name) >> 2) * 2654435761u >> 24) % CACHE_SIZE;
}

uint32_t find_or_add(const char *name)
{
	// Held over both search and append, so two threads cannot register one address twice.
	CriticalSectionHolder hold(table_lock());
	const uint32_t n = the_count.load(std::memory_order_relaxed);
	for (uint32_t k = 1; k <= n; ++k) {
		if (the_names[k].load(std::memory_order_relaxed) == name)
			return k;
	}
	GV_ASSERT_MESSAGE(n < MAX_NAMES, "Too many profiler scope names");
	the_names[n + 1].store(name, std::memory_order_relaxed);
	the_count.store(n + 1, std::memory_order_release);
	return n + 1;
}

} // namespace

uint32_t key(const char *name)
{
	if (!name)
		return 0;
	// Names sharing a slot evict each other, and the evicted one takes the lock again. Unused
	// entries hold null, which was turned away above.
	CacheEntry &entry = t_cache[slot_of(name)];
	if (entry.name == name)
		return entry.key;
	const uint32_t k = find_or_add(name);
	entry.name = name;
	entry.key = k;
	return k;
}

const char *text(uint32_t key)
{
	// The acquire pairs with the release in find_or_add, so the relaxed load below sees the stored
	// name.
	if (key == 0 || key > the_count.load(std::memory_order_acquire))
		return nullptr;
	return the_names[key].load(std::memory_order_relaxed);
}

uint32_t count() { return the_count.load(std::memory_order_acquire); }

} // namespace profiler_names
} // namespace gorvane
