#pragma once

// OutputArchive: the exporter's writer over a shared output buffer, with a pointer-id map in which
// null is always id 0. The archive adds nothing to the bytes written through it. Destroying it
// frees the map's storage, then releases its reference to the buffer (the last release completes
// the file).

#include <cstdint>

#include "foundation/collection/hash_map.h"
#include "foundation/collection/shared_ptr.h"
#include "foundation/io/output_buffer.h"

namespace gorvane {

class OutputArchive
{
public:
	OutputArchive(const SharedPtr<OutputBuffer> &buffer, Allocator &allocator)
		: _buffer(buffer), _pointer_ids(allocator)
	{
		_pointer_ids[nullptr] = 0;
	}
	OutputArchive(const OutputArchive &) = delete;
	OutputArchive &operator=(const OutputArchive &) = delete;

	// Hands the bytes unchanged to the buffer.
	void write(const void *data, uint32_t size) { _buffer->write(data, size); }

	const HashMap<void *, unsigned> &pointer_ids() const { return _pointer_ids; }

private:
	// Declared first so that it is released after the map is freed.
	SharedPtr<OutputBuffer> _buffer;
	HashMap<void *, unsigned> _pointer_ids;
};

} // namespace gorvane
