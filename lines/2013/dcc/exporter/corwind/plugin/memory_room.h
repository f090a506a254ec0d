#pragma once

// Whether an export can still have the blocks it is about to ask for. A block the system refuses
// stops the export as a whole ("ran out of memory"), so large blocks whose size the host's data
// decides (a mesh's triangle lists) are asked for only once they are known to be there: the mesh
// too big for the room is named, and a broken one told by its broken index. The answer holds for
// the moment it is given: another thread may take the room before the blocks are asked for, and
// then the export stops as for any other block.

#include <cstdint>
#include <vector>

namespace gorvane {

// True when blocks of these sizes in bytes can all be mapped at once now, each as the page
// allocator maps a block (rounded up to whole pages, and a page more while it is cut to its
// alignment). The blocks are mapped untouched and given back before it returns. Blocks of 1 MiB in
// all or less are taken to be there, as the export's other small blocks are.
bool blocks_can_be_had(const std::vector<uint64_t> &sizes);

} // namespace gorvane
