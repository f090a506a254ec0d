// Bounded copies into fixed buffers: never past the buffer, never part of a UTF-8 sequence.

#include "foundation/collection/string.h"

#include "foundation/error/assert.h"

#include <cstring>

namespace gorvane {
namespace string {

namespace {

inline bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

} // namespace

void utf8_truncate_copy(char *dest, const char *src, uint32_t size)
{
	if (size == 0)
		return;
	std::strncpy(dest, src, size);
	// Drop the character that overlaps the last byte: its continuation bytes, then its lead byte
	// (or the ASCII byte, the terminator included). The walk never goes before dest[0].
	uint32_t i = size - 1;
	while (i > 0 && is_continuation(dest[i]))
		dest[i--] = 0;
	dest[i] = 0;
}

void append_to_buffer(char *dest, const char *src, uint32_t dest_size)
{
	// Bounded, so that a buffer without a terminator inside it is not read past its end.
	const uint32_t size = static_cast<uint32_t>(strnlen(dest, dest_size));
	GV_ASSERT_MESSAGE(size < dest_size, "Target string is too long.");
	if (size >= dest_size)
		return;
	utf8_truncate_copy(dest + size, src, dest_size - size);
}

void truncate_copy_wide(char16_t *dest, const char16_t *src, uint32_t size)
{
	if (size == 0)
		return;
	for (uint32_t i = 0; i < size; ++i) {
		dest[i] = src[i];
		if (src[i] == 0)
			return;
	}
	dest[size - 1] = 0;
}

void append_to_buffer_wide(char16_t *dest, const char16_t *src, uint32_t dest_size)
{
	uint32_t size = 0;
	while (size < dest_size && dest[size])
		++size;
	GV_ASSERT_MESSAGE(size < dest_size, "Target string is too long.");
	if (size >= dest_size)
		return;
	truncate_copy_wide(dest + size, src, dest_size - size);
}

} // namespace string
} // namespace gorvane
