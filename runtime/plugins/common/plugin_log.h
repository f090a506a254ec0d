#pragma once
// Logging through the engine's log table. A message is formatted with the C vsnprintf rules
// into a fixed buffer: a message that does not fit is cut short and stays terminated. Without
// a log table nothing is written.

#include "engine_api.h"

#include <cstdarg>
#include <cstddef>

namespace plugins {

enum class LogLevel
{
	info,
	warning,
	error
};

// Formats into `buffer` (`size` bytes) and hands (system, text) to the table's entry for `level`.
void log_formatted(const engine::EngineLogApi *api, LogLevel level, const char *system, char *buffer,
	size_t size, const char *format, va_list args);

// The wrappers of plug-ins with a fixed system name: a 512-byte buffer on the caller's stack,
// so a message keeps at most 511 characters and threads may log at once.
constexpr size_t STACK_LOG_BUFFER_SIZE = 512;
void log_stack(const engine::EngineLogApi *api, LogLevel level, const char *system, const char *format, ...)
	__attribute__((format(printf, 4, 5)));
void log_stack_v(
	const engine::EngineLogApi *api, LogLevel level, const char *system, const char *format, va_list args);

} // namespace plugins
