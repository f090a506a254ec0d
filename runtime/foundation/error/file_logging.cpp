/*
 * Writes log text to a buffered local file and offers that file to the logging module through a
 * table of three functions. open creates a buffer and an archive that writes into it; printf goes
 * through the archive, flush through the buffer, and close lets go of both before it makes the
 * copy. create registers the table once the instance exists and destroy withdraws it before
 * closing, because the write and flush functions use the instance without checking it.
 */
#include "foundation/error/file_logging.h"

#include "foundation/collection/string.h"
#include "foundation/error/outputs.h"
#include "foundation/io/file_system.h"
#include "foundation/io/file_tree.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"

#include <cstdarg>

namespace gorvane {

FileLogging::FileLogging(const char *local_filename, const char *copy_filename)
	: _allocator("filelog", memory_globals::default_allocator(), 1), _local_filename(_allocator),
	  _copy_filename(_allocator)
{
	open(local_filename, copy_filename);
}

// Members go in reverse order: the buffer reference, the archive (the last release writes out and
// closes the file), the names, then the allocator with its leak check.
FileLogging::~FileLogging() = default;

void FileLogging::open(const char *local_filename, const char *copy_filename)
{
	GV_ASSERT_MESSAGE(local_filename && local_filename[0] != 0, "Logging filename is required");
	_local_filename = local_filename;
	if (copy_filename && copy_filename[0])
		_copy_filename = copy_filename;
	else
		_copy_filename.clear();

	FileSystem fs("", FileSystem::LOCAL_DISK);
	fs.make_tree_for_file(_local_filename.c_str());
	_buffer = fs.open_output(_local_filename.c_str(), _allocator, false).value();
	_archive = OutputArchive(_buffer);
}

void FileLogging::close()
{
	flush();
	// The archive and _buffer both refer to the open file; both must let go before the copy, so
	// that it reads a written-out, closed file.
	_archive = OutputArchive();
	_buffer.release();
	if (_copy_filename.empty())
		return;
	FileSystem fs("");
	fs.make_tree_for_file(_copy_filename.c_str());
	copy_file(fs, _local_filename.c_str(), fs, _copy_filename.c_str());
}

void FileLogging::reopen(const char *local_filename, const char *copy_filename)
{
	close();
	// Only null keeps the current copy name; an empty one clears it, and the next close then
	// copies nothing.
	open(local_filename ? local_filename : _local_filename.c_str(),
		copy_filename ? copy_filename : _copy_filename.c_str());
}

void FileLogging::flush()
{
	// After close there is no buffer, and a flush then does nothing.
	if (_buffer.get())
		_buffer->flush();
}

void FileLogging::printf(const char *format, ...)
{
	TempAllocator<256> ta;
	va_list args;
	va_start(args, format);
	char *text = string::vformat(ta, format, args);
	va_end(args);
	_archive.write(text, strlen32(text));
}

namespace file_logging {

namespace {

FileLogging *_instance = nullptr;

// The text is passed as an argument, so a percent sign in a log line is not read as a format.
void write_text(const char *text) { _instance->printf("%s", text); }
void flush_log() { _instance->flush(); }
const outputs::FileLog _output = {write_text, flush_log, destroy};

} // namespace

FileLogging &create(const char *local_filename, const char *copy_filename)
{
	if (_instance != nullptr)
		error::report_assert(__LINE__, __FILE__, "__instance == 0", "Singleton already exists.");
	Allocator &a = memory_globals::application_static_allocator();
	_instance = new_object<FileLogging>(a, local_filename, copy_filename);
	outputs::set_file_log(&_output);
	return *_instance;
}

void destroy()
{
	FileLogging *log = _instance;
	if (!log)
		return;
	// Both pointers are cleared before close, so a failure while closing does not write to this
	// log or destroy it a second time.
	outputs::set_file_log(nullptr);
	_instance = nullptr;
	log->close();
	delete_object(memory_globals::application_static_allocator(), log);
}

bool exists() { return _instance != nullptr; }

FileLogging &instance()
{
	if (_instance == nullptr)
		error::report_assert(__LINE__, __FILE__, "__instance", "Singleton does not exist.");
	return *_instance;
}

} // namespace file_logging
} // namespace gorvane
