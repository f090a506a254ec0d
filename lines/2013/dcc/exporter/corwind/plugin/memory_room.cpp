#include "memory_room.h"

#include "foundation/memory/page_allocator.h"

#include <sys/mman.h>

namespace gorvane {

bool blocks_can_be_had(const std::vector<uint64_t> &sizes)
{
	const uint64_t page = PageAllocator::page_size();
	std::vector<std::pair<void *, size_t>> mapped;
	mapped.reserve(sizes.size());
	bool room = true;
	for (uint64_t size : sizes) {
		// The page allocator's sizes are 32-bit.
		if (size > UINT32_MAX) {
			room = false;
			break;
		}
		const uint64_t bytes = (size + page - 1) / page * page + page;
		void *p = bytes <= SIZE_MAX
			? mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
			: MAP_FAILED;
		if (p == MAP_FAILED) {
			room = false;
			break;
		}
		mapped.emplace_back(p, size_t(bytes));
	}
	for (const auto &block : mapped)
		munmap(block.first, block.second);
	return room;
}

} // namespace gorvane
