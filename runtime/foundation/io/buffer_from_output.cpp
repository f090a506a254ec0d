#include "foundation/collection/buffer.h"
#include "foundation/io/memory_output_buffer.h"

#include <cstring>

namespace gorvane {
namespace buffer {

Buffer from_output(Allocator &a, MemoryOutputBuffer &output)
{
	output.flush();
	uint32_t len = uint32_t(output.position());
	Buffer b(static_cast<char *>(a.allocate(len, 4)), len);
	// After a move back the output holds more bytes than its position: the block takes only
	// the first `len` of them.
	if (len)
		memcpy(b.data, output.data().begin(), len);
	return b;
}

} // namespace buffer
} // namespace gorvane
