#pragma once
// The plug-in's one CUE device: colours that scripts queue and a worker thread that hands
// them to the SDK every 33 ms, so the script thread never waits for the SDK's colour call.
//
// The mutex guards `_pending` only. The worker moves the whole pending list out under the lock
// and calls the SDK outside it. `_running` is atomic: the script thread clears it at shutdown
// while the worker reads it; the worker finishes the cycle it began, then is joined before
// anything it uses is released.
#include "cue_library.h"
#include "plugin_array.h"

#include <atomic>

namespace ledlink {

// One queued colour, laid out as the SDK takes it.
struct LedColor
{
	int32_t _led_id;
	int32_t _red;
	int32_t _green;
	int32_t _blue;
};
static_assert(sizeof(LedColor) == sizeof(CorsairLedColor), "colours go to the SDK as they are");

struct CueDevice
{
	const engine::EngineThreadApi *_thread_api;
	engine::EngineAllocatorHandle _handle;
	engine::EngineMutex *_mutex;
	engine::EngineThread *_worker;
	std::atomic<bool> _running;
	plugins::PluginArray<LedColor> _pending;

	// Makes the mutex and starts the worker.
	CueDevice(const engine::EngineThreadApi *thread_api, engine::EngineAllocatorHandle handle);
	// Stops and joins the worker, then releases the list and the mutex.
	~CueDevice();

	// Appends `count` colours to the pending list under the lock; nothing (no lock) when count is 0.
	void queue(const LedColor *colors, uint32_t count);
};

// Allocates and starts the device from `allocator`; null when there is no memory.
CueDevice *create_device();
// Stops the device and hands it back to `allocator`.
void destroy_device(CueDevice *device);

} // namespace ledlink
