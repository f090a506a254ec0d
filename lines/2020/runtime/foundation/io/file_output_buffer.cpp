#include "foundation/io/file_output_buffer.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdint>

#include "foundation/error/error.h"
#include "foundation/error/logging.h"
#include "foundation/memory/allocator.h"
#include "safe_save/safe_save.h"

namespace gorvane {

FileOutputBuffer::FileOutputBuffer(SystemFile file, Allocator &allocator)
	: _file(file), _allocator(&allocator), _final_path(allocator), _error_text(allocator)
{
	_size = INT64_MAX;
	_start = static_cast<char *>(allocator.allocate(BLOCK, 4));
	_cursor = _start;
	_capacity = BLOCK;
	_position = _file.position();
}

FileOutputBuffer::FileOutputBuffer(
	SystemFile file, Allocator &allocator, safe_save::Save *save, const char *final_path)
	: _file(file), _allocator(&allocator), _save(save), _final_path(allocator), _error_text(allocator)
{
	_size = INT64_MAX;
	_start = static_cast<char *>(allocator.allocate(BLOCK, 4));
	_cursor = _start;
	_capacity = BLOCK;
	// Opened fresh at its start; a pipe written in place has no position to ask for.
	_position = 0;
	_final_path = final_path;
}

FileOutputBuffer::~FileOutputBuffer()
{
	const bool asked = _finished;
	if (!finish()) {
		GV_ASSERT_TEXT(asked || _failure != WRITE_FAILED, "SystemFile::write", "result == TRUE",
			"WriteFile failed! wrote %u of %u bytes", _failed_written, _failed_bytes);
		GV_ASSERT_TEXT(
			asked || _failure != CLOSE_FAILED, "SystemFile::close", "result == TRUE", "Assertion failed");
		const char *name = _final_path.empty() ? "file" : _final_path.c_str();
		logging::error("FileSystem",
			_failure == FOLDER_FLUSH_FAILED
				? error::format("Wrote `%s`, but the flush of its folder failed: %s", name, strerror(error()))
				: error::format("Writing `%s` failed: %s", name, error_text()));
	}
	_allocator->deallocate(_start);
	_position = 0;
	_start = _cursor = nullptr;
	_capacity = 0;
}

void FileOutputBuffer::flush()
{
	GV_ASSERT_TEXT(
		position() <= size(), "FileOutputBuffer::flush", "position() <= size()", "Writing past end of file");
	const uint32_t bytes = uint32_t(_cursor - _start);
	_cursor = _start;
	if (failed())
		return;
	uint32_t written = 0;
	if (_save) {
		// The save writes its content itself and keeps the first failure for its commit.
		size_t done = 0;
		if (const int e = safe_save::write(*_save, _start, bytes, &done)) {
			_error = e;
			_failure = WRITE_FAILED;
			_failed_written = uint32_t(done);
			_failed_bytes = bytes;
		}
		_position += int64_t(done);
		return;
	}
	if (!_file.write(_start, bytes, written)) {
		_error = errno ? errno : EIO;
		_failure = WRITE_FAILED;
		_failed_written = written;
		_failed_bytes = bytes;
	}
	_position += written;
}

void FileOutputBuffer::set_position(int64_t position)
{
	flush();
	_file.set_position(uint64_t(position));
	_cursor = _start;
	_position = position;
}

bool FileOutputBuffer::finish()
{
	if (_finished)
		return !failed();
	flush();
	_finished = true;
	if (!_save) {
		if (!_file.close() && !failed()) {
			_error = errno ? errno : EIO;
			_failure = CLOSE_FAILED;
		}
		return !failed();
	}
	// The save flushes, closes and moves the content; its descriptor is not closed here again.
	_file.handle = SystemFile::INVALID;
	// A failed save is let go with its object: only what it made itself is removed.
	if (const int e = failed() ? 0 : safe_save::commit(*_save)) {
		_error = e;
		_failure = _save->_failed == safe_save::Step::CLOSE ? CLOSE_FAILED
			: _save->_failed == safe_save::Step::WRITE      ? WRITE_FAILED
			: _save->_failed == safe_save::Step::FOLDER     ? FOLDER_FLUSH_FAILED
															: MOVE_FAILED;
		_error_text = safe_save::reason(*_save, e);
	} else if (_save->_left[0])
		logging::log(LOG_WARNING, "FileSystem",
			error::format("Wrote `%s`, but `%s` could not be removed", _final_path.c_str(), _save->_left));
	if (!failed() && _save->_found[0])
		logging::log(LOG_WARNING, "FileSystem",
			error::format("Wrote `%s`; %s", _final_path.c_str(), safe_save::found(*_save)));
	// A failure's text (reason()) names them too: handed to the caller, they count as told.
	safe_save::told(*_save);
	delete_object(*_allocator, _save);
	_save = nullptr;
	return !failed();
}

const char *FileOutputBuffer::error_text() const
{
	return _error_text.empty() ? OutputBuffer::error_text() : _error_text.c_str();
}

} // namespace gorvane
