/*
 * Passes memory requests on to one engine allocator through its function table; without a handle
 * or table, allocation gives null and freeing does nothing.
 */
#include "plugin_allocator.h"

namespace plugins {

PluginAllocator::~PluginAllocator() = default;

EngineAllocator::EngineAllocator(engine::EngineAllocatorHandle handle, const engine::EngineAllocatorApi *api)
	: _handle(handle), _api(api)
{}

// Clears only the two pointers; blocks still held are not freed here.
EngineAllocator::~EngineAllocator() { reset(nullptr, nullptr); }

void *EngineAllocator::allocate(uint64_t size, uint32_t alignment)
{
	if (!_api || !_handle)
		return nullptr;
	return _api->allocate(_handle, size, alignment);
}

void EngineAllocator::deallocate(void *block)
{
	if (!_api || !_handle)
		return;
	_api->deallocate(_handle, block);
}

void EngineAllocator::reset(engine::EngineAllocatorHandle handle, const engine::EngineAllocatorApi *api)
{
	_handle = handle;
	_api = api;
}

} // namespace plugins
