#pragma once

// OutputArchive: where serialised bytes go (one reference to an output buffer) and the ids of the
// pointers written through it, so an object graph can be written with references. Null is
// registered first as id 0; each new pointer gets the count of pointers before it, and a pointer
// already known keeps the id it has. The id table lives on the default allocator.

#include "foundation/collection/hash_map.h"
#include "foundation/io/output_buffer.h"
#include "foundation/io/shared_ptr.h"

#include <cstdint>

namespace gorvane {

class OutputArchive
{
public:
	explicit OutputArchive(const SharedPtr<OutputBuffer> &buffer);
	OutputArchive(const OutputArchive &) = delete;
	OutputArchive &operator=(const OutputArchive &) = delete;

	// The pointer's id slot.
	unsigned &register_pointer(const void *p);
	uint32_t pointer_count() const { return _ids.size(); }
	const SharedPtr<OutputBuffer> &buffer() const { return _buffer; }
	OutputBuffer *operator->() const { return _buffer.get(); }

private:
	SharedPtr<OutputBuffer> _buffer;
	HashMap<const void *, unsigned> _ids;
};

} // namespace gorvane
