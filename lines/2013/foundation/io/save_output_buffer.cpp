/*
 * Passes buffered writes to a safe_save save: open plans and opens it, flush hands over the block,
 * and commit flushes the rest before finishing.
 */
#include "foundation/io/save_output_buffer.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/io/path.h"
#include "foundation/memory/temp_allocator.h"

#include <errno.h>

namespace gorvane {

SaveOutputBuffer::SaveOutputBuffer(Allocator &allocator)
	: OutputBuffer(uint64_t(INT64_MAX)), _allocator(&allocator)
{
	uint8_t *block = static_cast<uint8_t *>(allocator.allocate(BLOCK_SIZE, 4));
	// A failed allocation leaves a window without room, which open answers with ENOMEM.
	reset(block, block ? BLOCK_SIZE : 0, 0);
}

SaveOutputBuffer::~SaveOutputBuffer()
{
	_allocator->deallocate(_window);
	reset(nullptr, 0, 0);
}

int SaveOutputBuffer::open(const char *path)
{
	if (!_window)
		return ENOMEM;
	TempAllocator scratch;
	DynamicString system_path(scratch, path);
	path::to_slashes(system_path.c_str());
	int e = safe_save::plan(system_path.c_str(), _save);
	if (e == 0)
		e = safe_save::open(_save);
	_failed = e != 0;
	return e;
}

void SaveOutputBuffer::flush()
{
	const uint32_t bytes = uint32_t(_cursor - _window);
	if (bytes) {
		size_t written = 0;
		if (safe_save::write(_save, _window, bytes, &written) != 0)
			_failed = true;
		// Only the bytes reported as written move the offset; the cursor goes back to the start
		// even after a failure, so unwritten bytes are dropped.
		_window_offset += written;
	}
	_cursor = _window;
}

int SaveOutputBuffer::commit()
{
	flush();
	const int e = safe_save::commit(_save);
	_failed = e != 0;
	return e;
}

} // namespace gorvane
