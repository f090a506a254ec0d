#include "memory_room.h"

#include "foundation/memory/page_allocator.h"

#include <sys/mman.h>

namespace gorvane {
namespace {

// Up to this many bytes of blocks in all, the room is not looked at.
constexpr uint64_t SMALL_BLOCKS = 1 << 20;

// Fresh pages of `bytes`, mapped as the page allocator maps them and never touched; null when the
// system refuses them.
void *map_untouched(uint64_t bytes)
{
	if (bytes > SIZE_MAX)
		return nullptr;
	void *p = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	return p == MAP_FAILED ? nullptr : p;
}

} // namespace

bool blocks_can_be_had(const std::vector<uint64_t> &sizes)
{
	const uint64_t page = PageAllocator::page_size();
	std::vector<uint64_t> mapped;
	mapped.reserve(sizes.size());
	uint64_t total = 0;
	for (uint64_t size : sizes) {
		// The page allocator's sizes are 32-bit.
		if (size > UINT32_MAX)
			return false;
		mapped.push_back((size + page - 1) / page * page + page);
		total += mapped.back();
	}
	// Blocks this small are asked for as the export's other blocks are (its streams, its output),
	// none of them looked at first: an address space short of them ends the export there anyway, and
	// a mapping a mesh would cost a scene of many small meshes a tenth of its time.
	if (total <= SMALL_BLOCKS)
		return true;
	// Mostly the room is there, and one region of them all shows it in one call; only an address
	// space that is short of that, or cut up, is asked block by block.
	if (void *all = map_untouched(total)) {
		munmap(all, size_t(total));
		return true;
	}
	std::vector<void *> blocks;
	blocks.reserve(mapped.size());
	for (uint64_t bytes : mapped) {
		void *p = map_untouched(bytes);
		if (!p)
			break;
		blocks.push_back(p);
	}
	const bool room = blocks.size() == mapped.size();
	for (size_t i = 0; i < blocks.size(); ++i)
		munmap(blocks[i], size_t(mapped[i]));
	return room;
}

} // namespace gorvane
