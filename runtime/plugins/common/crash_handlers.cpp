/*
 * Looks up the engine's crash table and routes aborts and terminate calls to its handlers.
 */
#include "crash_handlers.h"

#include <csignal>
#include <exception>

namespace plugins {

void install_crash_handlers(engine::LookupEngineApi lookup_engine_api)
{
	auto *crash = static_cast<engine::EngineCrashApi *>(lookup_engine_api(engine::ENGINE_API_CRASH));
	if (!crash || !crash->handler)
		return;
	void *handlers[5];
	for (int kind = 0; kind < 5; ++kind)
		handlers[kind] = crash->handler(kind);
	// A null handler is skipped, leaving whatever is already installed for that event.
	if (handlers[1])
		std::signal(SIGABRT, reinterpret_cast<void (*)(int)>(handlers[1]));
	if (handlers[2])
		std::set_terminate(reinterpret_cast<void (*)()>(handlers[2]));
}

} // namespace plugins
