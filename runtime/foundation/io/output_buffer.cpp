/*
 * Fills the window piece by piece, and ensure(1) flushes it once full, so each pass has room for
 * at least one byte.
 */
#include "foundation/io/output_buffer.h"

#include <cstring>

namespace gorvane {

void OutputBuffer::write(const void *data, int64_t size)
{
	GV_ASSERT(size <= UINT32_MAX);
	const char *from = static_cast<const char *>(data);
	int64_t written = 0;
	while (written < size) {
		ensure(1);
		uint32_t n = available();
		if (int64_t(n) > size - written)
			n = uint32_t(size - written);
		memcpy(_cursor, from + written, n);
		produce(n);
		written += n;
	}
}

} // namespace gorvane
