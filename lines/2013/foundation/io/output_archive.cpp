#include "foundation/io/output_archive.h"

#include "foundation/memory/memory_globals.h"

namespace gorvane {

OutputArchive::OutputArchive(const SharedPtr<OutputBuffer> &buffer)
	: _buffer(buffer), _ids(*memory_globals::default_allocator())
{
	register_pointer(nullptr);
}

unsigned &OutputArchive::register_pointer(const void *p)
{
	// A known pointer keeps its id: two pointers never share one.
	const uint32_t node = _ids.find(p);
	if (node != HashMap<const void *, unsigned>::END)
		return _ids[p];
	const unsigned id = _ids.size();
	unsigned &slot = _ids[p];
	slot = id;
	return slot;
}

} // namespace gorvane
