/*
 * Default for streams that cannot seek; seekable buffers override it.
 */
#include "foundation/io/input_buffer.h"

namespace gorvane {

void InputBuffer::set_position(uint64_t) { GV_ERROR("set_position() not supported"); }

} // namespace gorvane
