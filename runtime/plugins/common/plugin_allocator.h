#pragma once
// The plug-ins' allocator interface and its engine-backed form. An `EngineAllocator` forwards to
// a named allocator of the engine (a handle from `make_plugin_allocator`); without a handle or
// table it hands out nothing. A null block from the engine is passed on as null.

#include "engine_api.h"

#include <cstdint>

namespace plugins {

class PluginAllocator
{
public:
	virtual ~PluginAllocator();
	virtual void *allocate(uint64_t size, uint32_t alignment) = 0; // null when out of memory
	virtual void deallocate(void *block) = 0; // null is fine
};

class EngineAllocator final : public PluginAllocator
{
public:
	EngineAllocator() = default;
	EngineAllocator(engine::EngineAllocatorHandle handle, const engine::EngineAllocatorApi *api);
	~EngineAllocator() override; // only forgets the handle: the engine owns the allocator

	void *allocate(uint64_t size, uint32_t alignment) override;
	void deallocate(void *block) override;

	// Points the allocator at another engine allocator (both null to empty it).
	void reset(engine::EngineAllocatorHandle handle, const engine::EngineAllocatorApi *api);
	engine::EngineAllocatorHandle handle() const { return _handle; }
	const engine::EngineAllocatorApi *api() const { return _api; }

private:
	engine::EngineAllocatorHandle _handle = nullptr;
	const engine::EngineAllocatorApi *_api = nullptr;
};

} // namespace plugins
