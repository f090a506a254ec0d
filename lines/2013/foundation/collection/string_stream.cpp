/*
 * Appends text, bytes and formatted output to a growing character buffer whose size leaves out the
 * terminator.
 */
#include "foundation/collection/string_stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace gorvane {

StringStream &StringStream::operator<<(const char *text)
{
	push(text, uint32_t(std::strlen(text)));
	return *this;
}

void StringStream::push(const void *bytes, uint32_t n) { push_bytes(static_cast<const char *>(bytes), n); }

const char *StringStream::c_str()
{
	// True only when the buffer is full: size 10 at capacity 10 grows to 30.
	if (capacity() < size() + 1)
		set_capacity(2 * capacity() + 10);
	begin()[size()] = 0;
	return begin();
}

StringStream &printf(StringStream &stream, const char *format, ...)
{
	va_list args;
	va_start(args, format);
	// Measuring uses up args, so writing needs its own copy.
	va_list again;
	va_copy(again, args);
	const int n = std::vsnprintf(nullptr, 0, format, args);
	va_end(args);
	if (n > 0) {
		const uint32_t old_size = stream.size();
		// One extra slot for vsnprintf's zero, uncounted again below.
		stream.resize(old_size + uint32_t(n) + 1);
		std::vsnprintf(stream.begin() + old_size, uint32_t(n) + 1, format, again);
		stream.resize(old_size + uint32_t(n));
	}
	va_end(again);
	return stream;
}

} // namespace gorvane
