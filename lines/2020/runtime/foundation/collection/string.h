#pragma once

// Helpers on zero-terminated C texts.

#include <cstdint>

namespace gorvane {
namespace string {

// True for an empty prefix, or when text starts with prefix.
bool begins_with(const char *text, const char *prefix);
// Index of the first byte equal to c, searching up to and including the terminator (so the
// index of 0 is the length); -1 when there is none.
int32_t index_of(const char *text, char c);
// Copies source into a buffer of `capacity` bytes so that it always ends in a terminator and never
// in a broken UTF-8 sequence: at most capacity - 1 bytes are kept, a character that does not fit
// whole is dropped, the rest of the buffer is zero. A capacity of 0 does nothing.
void copy_to_buffer(char *destination, const char *source, uint32_t capacity);

} // namespace string
} // namespace gorvane
