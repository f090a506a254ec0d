// Named plug-in allocators. Every block is tracked by its allocator so leaks, double frees and
// blocks handed to the wrong allocator are caught; handles stay valid for the whole run so a
// destroyed handle is reported instead of read after free.

#include "engine_internal.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

// One named allocator. outstanding equals the sum of the sizes in blocks: allocate adds to both,
// deallocate takes from both.
struct engine::EngineAllocatorHandleTag
{
	std::string name;
	std::unordered_map<void *, uint64_t> blocks;
	uint64_t outstanding = 0;
	bool destroyed = false;
};

namespace engine {
namespace {

using Allocator = EngineAllocatorHandleTag;

// The mutex guards the list, each allocator's contents and the allocation count; fail_next is
// atomic because engine_fail_next_allocations sets it without the lock.
struct AllocatorState
{
	std::mutex mutex;
	std::vector<std::unique_ptr<Allocator>> allocators;
	std::atomic<int> fail_next{0};
	uint64_t allocations = 0;
};
AllocatorState &allocator_state()
{
	static AllocatorState s;
	return s;
}

// Compares addresses only and never dereferences handle, so it can test a stale pointer. Callers
// hold the mutex and run it before reading any field of the handle.
bool known(const AllocatorState &s, EngineAllocatorHandle handle)
{
	for (const auto &a : s.allocators) {
		if (a.get() == handle)
			return true;
	}
	return false;
}

EngineAllocatorHandle make_plugin_allocator(const char *name)
{
	AllocatorState &s = allocator_state();
	std::lock_guard<std::mutex> lock(s.mutex);
	s.allocators.push_back(std::make_unique<Allocator>());
	s.allocators.back()->name = name ? name : "";
	return s.allocators.back().get();
}

void destroy_plugin_allocator(EngineAllocatorHandle handle)
{
	AllocatorState &s = allocator_state();
	std::lock_guard<std::mutex> lock(s.mutex);
	if (!known(s, handle) || handle->destroyed) {
		engine_report_failure("destroy_plugin_allocator of an unknown or destroyed allocator");
		return;
	}
	handle->destroyed = true;
	if (handle->outstanding != 0 || !handle->blocks.empty()) {
		engine_report_failure("allocator `%s` destroyed with %llu bytes in %zu blocks outstanding",
			handle->name.c_str(), static_cast<unsigned long long>(handle->outstanding),
			handle->blocks.size());
	}
}

// Uses up one requested failure if any is pending. The exchange retries when the count changed
// meanwhile, so a newly set count is not overwritten by a stale decrement. With 2 pending, two
// calls return true and the third false.
bool take_injected_failure(AllocatorState &s)
{
	int pending = s.fail_next.load();
	while (pending > 0) {
		if (s.fail_next.compare_exchange_weak(pending, pending - 1))
			return true;
	}
	return false;
}

void *allocate(EngineAllocatorHandle handle, uint64_t size, uint32_t alignment)
{
	AllocatorState &s = allocator_state();
	std::lock_guard<std::mutex> lock(s.mutex);
	if (!known(s, handle) || handle->destroyed) {
		engine_report_failure("allocate from an unknown or destroyed allocator");
		return nullptr;
	}
	if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
		engine_report_failure(
			"allocator `%s`: alignment %u is no power of two", handle->name.c_str(), alignment);
		return nullptr;
	}
	// Comes after the handle and alignment checks, so a rejected call does not use up an injected
	// failure.
	if (take_injected_failure(s))
		return nullptr;
	void *block = nullptr;
	// posix_memalign needs a power of two that is a multiple of the pointer size, so with 8-byte
	// pointers 4 is raised to 8 and 16 stays. A zero size requests one byte but is recorded as 0.
	size_t align = alignment < sizeof(void *) ? sizeof(void *) : alignment;
	if (posix_memalign(&block, align, size ? size : 1) != 0)
		return nullptr;
	std::memset(block, 0xcd, size); // plug-ins must not rely on fresh memory being zero
	handle->blocks[block] = size;
	handle->outstanding += size;
	++s.allocations;
	return block;
}

void deallocate(EngineAllocatorHandle handle, void *block)
{
	AllocatorState &s = allocator_state();
	std::lock_guard<std::mutex> lock(s.mutex);
	// Unlike allocate, this accepts a destroyed handle, so blocks that outlive it can still be
	// returned.
	if (!known(s, handle)) {
		engine_report_failure("deallocate through an unknown allocator");
		return;
	}
	if (!block)
		return;
	auto it = handle->blocks.find(block);
	if (it == handle->blocks.end()) {
		engine_report_failure("allocator `%s`: deallocate of a block it does not hold", handle->name.c_str());
		return;
	}
	handle->outstanding -= it->second;
	handle->blocks.erase(it);
	std::free(block);
}

EngineAllocatorApi g_allocator_table = {
	make_plugin_allocator, destroy_plugin_allocator, nullptr, allocate, deallocate};

} // namespace

namespace detail {
EngineAllocatorApi *allocator_table() { return &g_allocator_table; }
void *allocate_for(EngineAllocatorHandle handle, uint64_t size, uint32_t alignment)
{
	return allocate(handle, size, alignment);
}
void deallocate_for(EngineAllocatorHandle handle, void *block) { deallocate(handle, block); }
} // namespace detail

// Sums over the allocators of that name, destroyed ones included: two holding 16 and 32 bytes give
// 48. A null or unmatched name gives 0.
uint64_t engine_outstanding_bytes(const char *allocator_name)
{
	AllocatorState &s = allocator_state();
	std::lock_guard<std::mutex> lock(s.mutex);
	uint64_t total = 0;
	for (const auto &a : s.allocators) {
		if (allocator_name && a->name == allocator_name)
			total += a->outstanding;
	}
	return total;
}

uint64_t engine_allocation_count()
{
	std::lock_guard<std::mutex> lock(allocator_state().mutex);
	return allocator_state().allocations;
}

void engine_fail_next_allocations(int count) { allocator_state().fail_next = count < 0 ? 0 : count; }

void engine_check_allocators()
{
	AllocatorState &s = allocator_state();
	std::lock_guard<std::mutex> lock(s.mutex);
	for (const auto &a : s.allocators) {
		if (!a->destroyed) {
			engine_report_failure("allocator `%s` was never destroyed", a->name.c_str());
		}
		// Blocks left in a destroyed allocator were already reported by destroy_plugin_allocator,
		// so they are only freed here.
		if (!a->blocks.empty() && !a->destroyed) {
			engine_report_failure("allocator `%s` leaks %llu bytes in %zu blocks", a->name.c_str(),
				static_cast<unsigned long long>(a->outstanding), a->blocks.size());
		}
		for (auto &block : a->blocks)
			std::free(block.first);
	}
	// Deletes the allocator objects, so handles made earlier must not be used again. Pending
	// failures are cleared, but the allocation count keeps running.
	s.allocators.clear();
	s.fail_next = 0;
}

} // namespace engine
