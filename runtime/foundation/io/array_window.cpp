/*
 * Keeps a buffer's window pointers and stream position in step with the byte array behind it.
 * cover runs last, since it needs the array's final start and size.
 */
#include "foundation/io/array_window.h"

#include <cstring>

namespace gorvane {
namespace array_window {

void cover(InputBuffer &b, const Array<char> &data, uint32_t count)
{
	b._start = data.begin();
	b._cursor = b._start;
	b._fill = count;
}

void drop_consumed(InputBuffer &b, Array<char> &data)
{
	// At position 100 with ten bytes and the cursor four in, six bytes stay and the position
	// becomes 104.
	const uint32_t consumed = uint32_t(b._cursor - b._start);
	const uint32_t rest = data.size() - consumed;
	if (consumed && rest)
		std::memmove(data.begin(), data.begin() + consumed, rest);
	data.resize(rest);
	b._buffer_position += consumed;
	cover(b, data, rest);
}

void keep_from(InputBuffer &b, Array<char> &data, uint64_t offset)
{
	const uint64_t buffered_end = b._buffer_position + data.size();
	// With offsets 100 to 109 buffered, offset 103 keeps seven bytes and 110 keeps none.
	if (b._buffer_position < offset && offset < buffered_end) {
		const uint32_t drop = uint32_t(offset - b._buffer_position);
		const uint32_t rest = data.size() - drop;
		std::memmove(data.begin(), data.begin() + drop, rest);
		data.resize(rest);
	} else {
		data.resize(0);
	}
	b._buffer_position = offset;
	cover(b, data, data.size());
}

} // namespace array_window
} // namespace gorvane
