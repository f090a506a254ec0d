/*
 * Copies byte ranges into newly allocated blocks: three entry points pass a pointer and a length
 * to one helper, while concat allocates once for both sources and fills the block in two steps.
 */
#include "foundation/collection/buffer.h"

#include "foundation/collection/array.h"
#include "foundation/collection/string_stream.h"

#include <cstring>

namespace gorvane {
namespace buffer {

namespace {

// An empty source still takes a (zero-length) block.
Buffer copy_of(Allocator &a, const char *data, uint32_t len)
{
	Buffer b(static_cast<char *>(a.allocate(len, 4)), len);
	// An empty source may have a null pointer, which memcpy must not get even for zero bytes.
	if (len)
		std::memcpy(b.data, data, len);
	return b;
}

} // namespace

Buffer copy(Allocator &a, Buffer b) { return copy_of(a, b.data, b.len); }

Buffer from_array(Allocator &a, const Array<char> &array) { return copy_of(a, array.begin(), array.size()); }

Buffer from_stream(Allocator &a, const StringStream &stream)
{
	return copy_of(a, stream._data.begin(), stream.size());
}

Buffer concat(Allocator &a, const Array<char> &first, const Array<char> &second)
{
	Buffer result;
	result.len = first.size() + second.size();
	GV_ASSERT(result.len > 0);
	result.data = static_cast<char *>(a.allocate(result.len, 4));
	if (first.size())
		std::memcpy(result.data, first.begin(), first.size());
	// Sizes 3 and 5 put this part at offset 3 of 8.
	if (second.size())
		std::memcpy(result.data + first.size(), second.begin(), second.size());
	return result;
}

} // namespace buffer
} // namespace gorvane
