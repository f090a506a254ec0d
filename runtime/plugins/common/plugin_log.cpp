/*
 * Formats messages into a caller's buffer or a stack buffer and sends them to the engine's log
 * entry for their level.
 */
#include "plugin_log.h"

#include <cstdio>

namespace plugins {

void log_formatted(const engine::EngineLogApi *api, LogLevel level, const char *system, char *buffer,
	size_t size, const char *format, va_list args)
{
	// A size of 0 leaves no room even for the terminator.
	if (!api || size == 0)
		return;
	// This uses up `args`; a caller needing them again must pass a va_copy.
	std::vsnprintf(buffer, size, format, args);
	switch (level) {
	case LogLevel::info: api->info(system, buffer); break;
	case LogLevel::warning: api->warning(system, buffer); break;
	case LogLevel::error: api->error(system, buffer); break;
	}
}

void log_stack_v(
	const engine::EngineLogApi *api, LogLevel level, const char *system, const char *format, va_list args)
{
	char buffer[STACK_LOG_BUFFER_SIZE];
	log_formatted(api, level, system, buffer, sizeof(buffer), format, args);
}

void log_stack(const engine::EngineLogApi *api, LogLevel level, const char *system, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	log_stack_v(api, level, system, format, args);
	va_end(args);
}

} // namespace plugins
