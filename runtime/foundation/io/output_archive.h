#pragma once

// OutputArchive: writes a stream through a shared OutputBuffer, adding nothing to the bytes (no
// header, no length, no byte-order change). It numbers pointers for serializers that refer back to
// objects already written: null is 0 in an archive made over a buffer.

#include "foundation/collection/hash_map.h"
#include "foundation/io/output_buffer.h"
#include "foundation/memory/auto_ptr.h"

namespace gorvane {

class OutputArchive
{
public:
	// No buffer; null not registered.
	OutputArchive();
	// Holds a reference to the buffer; registers null as 0.
	explicit OutputArchive(const SharedPtr<OutputBuffer> &buffer);
	// Takes a reference to the other's buffer (dropping its own) and copies its pointer ids.
	OutputArchive &operator=(const OutputArchive &o);
	OutputArchive(const OutputArchive &) = delete;
	// Drops the pointer ids, then the buffer reference (the last one writes out and closes).
	~OutputArchive();

	// A new pointer gets the number of pointers registered before it; a registered one keeps its id.
	uint32_t register_pointer(const void *p);
	// The pointer's id; asserts that it was registered.
	uint32_t pointer_id(const void *p) const;
	// Hands the bytes unchanged to the buffer.
	void write(const void *data, uint32_t size);

	const SharedPtr<OutputBuffer> &buffer() const { return _buffer; }

	SharedPtr<OutputBuffer> _buffer;
	HashMap<const void *, uint32_t> _pointer_ids;
};

} // namespace gorvane
