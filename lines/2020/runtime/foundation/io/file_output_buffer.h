#pragma once

// FileOutputBuffer: a file written through a 32768-byte block, in whole chunks while it fills
// and the rest at finish() or destruction. A failed write or close is kept (failed()); bytes
// after it are dropped. A caller that asks finish() gets the failure as its answer; for one that
// only releases the buffer (it has no result to carry it) a failed write is the fatal assertion
// "WriteFile failed! wrote %u of %u bytes", and a failed close that of SystemFile::close.
// When made with a save (libs/safe_save), the file being written is usually a scratch file beside
// the final path: finish() moves or copies it onto the final path only when everything was
// written, else removes it, so a failed save never leaves a cut file where a good one was.

#include "foundation/collection/dynamic_string.h"
#include "foundation/io/output_buffer.h"
#include "foundation/io/system_file.h"

namespace safe_save {
struct Save;
}

namespace gorvane {

class Allocator;

class FileOutputBuffer : public OutputBuffer
{
public:
	static constexpr uint32_t BLOCK = 32768;

	FileOutputBuffer(SystemFile file, Allocator &allocator);
	// `file` is open where `save` (made from `allocator`, owned from now on) said; finish() commits
	// it onto `final_path`, the path named in failures.
	FileOutputBuffer(SystemFile file, Allocator &allocator, safe_save::Save *save, const char *final_path);
	~FileOutputBuffer() override;

	void flush() override;
	void set_position(int64_t position) override;
	bool finish() override;
	// The save's words for its failure (another holder, a folder flush after the file was saved).
	const char *error_text() const override;

	SystemFile _file;
	Allocator *_allocator;
	safe_save::Save *_save = nullptr;
	DynamicString _final_path;
	bool _finished = false;
	// What failed first, for a caller that never asked.
	enum Failure
	{
		NO_FAILURE,
		WRITE_FAILED,
		CLOSE_FAILED,
		MOVE_FAILED,
		// The file holds the new content; flushing its folder failed.
		FOLDER_FLUSH_FAILED,
	} _failure = NO_FAILURE;
	DynamicString _error_text;
	uint32_t _failed_written = 0;
	uint32_t _failed_bytes = 0;
};

} // namespace gorvane
