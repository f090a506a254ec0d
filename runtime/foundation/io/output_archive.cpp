/*
 * Passes bytes on to the shared buffer and gives pointers consecutive ids in order of
 * registration.
 */
#include "foundation/io/output_archive.h"

#include "foundation/memory/memory.h"

namespace gorvane {

OutputArchive::OutputArchive() : _pointer_ids(memory_globals::default_allocator()) {}

OutputArchive::OutputArchive(const SharedPtr<OutputBuffer> &buffer)
	: _buffer(buffer), _pointer_ids(memory_globals::default_allocator())
{
	// Taking 0 for null leaves 1 for the first real pointer.
	register_pointer(nullptr);
}

OutputArchive &OutputArchive::operator=(const OutputArchive &o)
{
	// Both archives now write to one buffer, but ids registered later are not shared.
	_buffer = o._buffer;
	_pointer_ids = o._pointer_ids;
	return *this;
}

// Members go in reverse order: the ids first, then the buffer reference.
OutputArchive::~OutputArchive() = default;

uint32_t OutputArchive::register_pointer(const void *p)
{
	uint32_t i = _pointer_ids.find(p);
	if (i != _pointer_ids.END)
		return _pointer_ids.node(i).second;
	// The size is read before the insertion below changes it; with null and one object registered,
	// the next id is 2.
	uint32_t id = _pointer_ids.size();
	_pointer_ids[p] = id;
	return id;
}

uint32_t OutputArchive::pointer_id(const void *p) const
{
	uint32_t i = _pointer_ids.find(p);
	GV_ASSERT(i != _pointer_ids.END);
	return _pointer_ids.node(i).second;
}

void OutputArchive::write(const void *data, uint32_t size) { _buffer->write(data, size); }

} // namespace gorvane
