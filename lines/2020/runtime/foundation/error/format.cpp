#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "foundation/error/error.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

namespace gorvane {
namespace error {

namespace {

constexpr unsigned BUFFER_COUNT = 32;
constexpr int BUFFER_SIZE = 2048;
constexpr int HEAD = 1008;
constexpr int TAIL = 1024;
constexpr int LARGEST_SCRATCH = 524288;

char buffers[BUFFER_COUNT][BUFFER_SIZE];
std::atomic<uint32_t> next_buffer{0};

// A text too long for a buffer: formatted whole in growing scratch blocks, then its head and tail
// kept around a marker. False when even the largest block does not hold it.
bool splice_long_text(char *buffer, const char *format, va_list args)
{
	// Scratch beyond the inline buffer comes from the thread's pool, which exists only between
	// the memory globals' start and shut-down.
	const int largest = memory_globals::is_inited() ? LARGEST_SCRATCH : 4096;
	for (int size = 4096; size <= largest; size *= 2) {
		TempAllocator<4096> ta;
		char *scratch = static_cast<char *>(ta.allocate(size, 4));
		va_list copy;
		va_copy(copy, args);
		const int n = std::vsnprintf(scratch, size_t(size), format, copy);
		va_end(copy);
		if (n > 0 && n < size) {
			scratch[HEAD] = 0;
			std::snprintf(buffer, BUFFER_SIZE, "%s\n\n[...]\n\n%s", scratch, scratch + n - TAIL);
			return true;
		}
	}
	return false;
}

} // namespace

const char *format(const char *format, ...)
{
	char *buffer = buffers[next_buffer.fetch_add(1) % BUFFER_COUNT];
	va_list args;
	va_start(args, format);
	va_list copy;
	va_copy(copy, args);
	const int n = std::vsnprintf(buffer, BUFFER_SIZE, format, copy);
	va_end(copy);
	if (n < 0 || n >= BUFFER_SIZE)
		splice_long_text(buffer, format, args);
	va_end(args);
	return buffer;
}

} // namespace error
} // namespace gorvane
