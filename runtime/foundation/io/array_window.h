#pragma once

// The window of an InputBuffer whose bytes sit at the front of an Array<char> (the file and the
// file-client buffers): the array holds the stream's bytes from the buffer position on, and the
// window covers a prefix of them. These steps are the same for every such buffer.

#include "foundation/collection/array.h"
#include "foundation/io/input_buffer.h"

namespace gorvane {
namespace array_window {

// The window covers the first `count` bytes of data, the cursor at its start.
void cover(InputBuffer &b, const Array<char> &data, uint32_t count);

// Drops the bytes before the cursor: the rest moves to the front of data and the window covers it,
// from the cursor's stream offset on.
void drop_consumed(InputBuffer &b, Array<char> &data);

// Moves to a stream offset: the bytes from there on stay when the offset lies inside data after its
// first byte, otherwise data is emptied; the window covers what stays.
void keep_from(InputBuffer &b, Array<char> &data, uint64_t offset);

} // namespace array_window
} // namespace gorvane
