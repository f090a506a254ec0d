#include "foundation/error/format.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace gorvane {
namespace error {

namespace {

constexpr unsigned BUFFER_COUNT = 16;
constexpr int BUFFER_SIZE = 2048;
constexpr int MAX_SCRATCH_SIZE = 0x80000;
constexpr int HEAD_LENGTH = 1008;
constexpr int TAIL_LENGTH = 1024;

char _buffers[BUFFER_COUNT][BUFFER_SIZE];
std::atomic<unsigned> _next_buffer{0};

// Formats the whole text into ever larger scratch blocks and abbreviates it into `out`.
// Leaves `out` untouched when the text does not fit even the largest block.
void format_long(char *out, const char *fmt, va_list args)
{
	int size = BUFFER_SIZE;
	while (size < MAX_SCRATCH_SIZE) {
		size *= 2;
		// Scratch from the C heap: the one allocation-free road is the short text above.
		char *block = static_cast<char *>(std::malloc(size));
		if (!block)
			return;
		va_list pass;
		va_copy(pass, args);
		int n = std::vsnprintf(block, size, fmt, pass);
		va_end(pass);
		if (n > 0 && n < size) {
			const char *tail = block + n - TAIL_LENGTH;
			block[HEAD_LENGTH] = 0;
			std::snprintf(out, BUFFER_SIZE, "%s\n\n[...]\n\n%s", block, tail);
			std::free(block);
			return;
		}
		std::free(block);
	}
}

} // namespace

const char *format(const char *fmt, ...)
{
	char *out = _buffers[_next_buffer.fetch_add(1) % BUFFER_COUNT];
	va_list args;
	va_start(args, fmt);
	va_list pass;
	va_copy(pass, args);
	int n = std::vsnprintf(out, BUFFER_SIZE, fmt, pass);
	va_end(pass);
	if (n < 0 || n >= BUFFER_SIZE)
		format_long(out, fmt, args);
	va_end(args);
	return out;
}

} // namespace error
} // namespace gorvane
