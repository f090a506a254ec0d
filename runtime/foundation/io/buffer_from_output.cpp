#include "foundation/collection/buffer.h"
#include "foundation/io/memory_output_buffer.h"

namespace gorvane {
namespace buffer {

Buffer from_output(Allocator &a, MemoryOutputBuffer &output)
{
	uint32_t len = uint32_t(output.position());
	Buffer b(static_cast<char *>(a.allocate(len, 4)), len);
	output.copy_to(b.data);
	return b;
}

} // namespace buffer
} // namespace gorvane
