#pragma once

// SaveOutputBuffer: an OutputBuffer that replaces a file the safe way (libs/safe_save): the bytes
// go through one 32768-byte block to where the save puts them (beside the file, into it, or in
// place for a device or pipe), and commit() puts them in place only once every byte was stored and
// flushed. Destroyed without a commit, nothing of it stays. Paths are full paths, either separator.

#include "foundation/io/output_buffer.h"
#include "foundation/memory/allocator.h"

#include "safe_save/safe_save.h"

#include <cstdint>

namespace gorvane {

class SaveOutputBuffer : public OutputBuffer
{
public:
	static constexpr uint32_t BLOCK_SIZE = 32768;

	explicit SaveOutputBuffer(Allocator &allocator);
	~SaveOutputBuffer() override;
	SaveOutputBuffer(const SaveOutputBuffer &) = delete;
	SaveOutputBuffer &operator=(const SaveOutputBuffer &) = delete;

	// Prepares the save of `path`; 0 or the errno that refused it.
	int open(const char *path);
	void flush() override;
	// Writes what is buffered and puts the content in place; 0 or the errno of the first failure.
	int commit();
	// Where the save failed (a write, its flush or close, or putting it in place).
	safe_save::Step failed_step() const { return _save._failed; }
	// The save's words for `error` (another holder, a folder flush after the file was saved, why it
	// was refused, where the old content is kept).
	const char *reason(int error) { return safe_save::reason(_save, error); }
	// Whether a save that failed left the file as it was.
	bool left_as_it_was() const { return safe_save::left_as_it_was(_save); }
	// After a commit that succeeded: what the save made and could not remove ("" when nothing).
	const char *left() const { return _save._left; }
	// The words for copies of the old content that earlier saves left (they were stopped), found
	// by this one ("" when none); reason() holds them too.
	const char *found() { return safe_save::found(_save); }
	// Once found() or reason() was shown: the copies count as told (until then later saves name
	// them again).
	void told() { safe_save::told(_save); }

private:
	safe_save::Save _save;
	Allocator *_allocator;
};

} // namespace gorvane
