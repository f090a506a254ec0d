/*
 * Runs the thread that carries queued colours to the CUE SDK. Scripts append to a pending list
 * under a mutex; once a cycle the worker moves that list into its own batch, unlocks and sends the
 * batch. Destruction clears the running flag and joins the worker before the list and mutex go.
 */
#include "cue_device.h"

#include <new>
#include <time.h>

namespace ledlink {

namespace {

constexpr long CYCLE_MS = 33;

void sleep_one_cycle()
{
	timespec wait{0, CYCLE_MS * 1000 * 1000};
	// An interrupted nanosleep writes the remaining time back into wait, so the loop sleeps only
	// what is left of the 33,000,000 ns.
	while (::nanosleep(&wait, &wait) != 0) {
	}
}

void worker(void *user)
{
	CueDevice *self = static_cast<CueDevice *>(user);
	plugins::PluginArray<LedColor> batch(&allocator);
	while (self->_running.load()) {
		sleep_one_cycle();
		self->_thread_api->lock(self->_mutex);
		// Without memory for the batch the colours stay pending for the next cycle.
		if (!self->_pending.empty() && batch.insert(0, self->_pending.begin(), self->_pending.end()))
			self->_pending.resize(0);
		self->_thread_api->unlock(self->_mutex);
		if (batch.empty())
			continue;
		sdk.CorsairSetLedsColors(
			static_cast<int32_t>(batch.size()), reinterpret_cast<CorsairLedColor *>(batch.data()));
		report_error("CorsairSetLedsColors");
		// The batch must be empty before the next cycle inserts into it, or these colours would be
		// sent twice.
		batch.resize(0);
	}
}

} // namespace

CueDevice::CueDevice(const engine::EngineThreadApi *thread_api, engine::EngineAllocatorHandle handle)
	: _thread_api(thread_api), _handle(handle), _mutex(thread_api->create_mutex(handle)), _worker(nullptr),
	  _running(true), _pending(&allocator)
{
	// Started last, once the mutex, the flag and the list that the worker uses have been
	// initialised.
	_worker = _thread_api->create_thread("CorsairCUE", worker, this, -2);
}

CueDevice::~CueDevice()
{
	_running = false;
	// Can wait for the rest of a 33 ms sleep and one SDK call.
	_thread_api->join_thread(_worker);
	_pending.release();
	_thread_api->destroy_mutex(_mutex, _handle);
}

void CueDevice::queue(const LedColor *colors, uint32_t count)
{
	if (count == 0)
		return;
	_thread_api->lock(_mutex);
	bool queued = _pending.insert(_pending.size(), colors, colors + count);
	_thread_api->unlock(_mutex);
	if (!queued)
		log_error("Out of memory queueing %u colours", count);
}

CueDevice *create_device()
{
	void *block = allocator.allocate(sizeof(CueDevice), 8);
	if (block == nullptr)
		return nullptr;
	return new (block) CueDevice(tables._thread, allocator.handle());
}

void destroy_device(CueDevice *device)
{
	// The device was built by placement new, so its destructor is called by hand before the memory
	// is returned.
	device->~CueDevice();
	allocator.deallocate(device);
}

} // namespace ledlink
