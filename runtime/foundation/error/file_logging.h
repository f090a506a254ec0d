#pragma once

// FileLogging: the process-wide file log. It appends the text of log lines to a file on the local
// disk and, when closed, can copy that file to a second place.
//  - One instance at most (file_logging::create / destroy); while it exists, logging writes every
//    line into it and the failure path flushes and closes it.
//  - Opening truncates an existing log and makes its folders. Lines reach the disk when the 32 KiB
//    buffer fills, on flush and on close.
//  - No lock: the logging module writes under its own log lock.

#include "foundation/collection/dynamic_string.h"
#include "foundation/io/output_archive.h"
#include "foundation/memory/trace_allocator.h"

namespace gorvane {

class FileLogging
{
public:
	// copy_filename may be null or empty: no copy at close.
	FileLogging(const char *local_filename, const char *copy_filename);
	// Writes out and closes the file; makes no copy (that is close()).
	~FileLogging();

	// Asserts "Logging filename is required"; an unopenable file is an assertion with its error text.
	void open(const char *local_filename, const char *copy_filename);
	// Flushes and closes the file, then copies it when a copy name is set (failures ignored).
	void close();
	// close(), then open() with the given names; a null name keeps the current one.
	void reopen(const char *local_filename, const char *copy_filename);
	// Writes the buffered bytes to the file.
	void flush();
	// Appends the formatted text (no terminator). A log must be open.
	void printf(const char *format, ...) __attribute__((format(printf, 2, 3)));

	TraceAllocator _allocator;
	DynamicString _local_filename;
	DynamicString _copy_filename;
	OutputArchive _archive;
	SharedPtr<OutputBuffer> _buffer;
};

namespace file_logging {

// Asserts "__instance == 0" ("Singleton already exists.").
FileLogging &create(const char *local_filename, const char *copy_filename);
// Closes and destroys the instance, when there is one.
void destroy();
bool exists();
// Asserts "__instance" ("Singleton does not exist.").
FileLogging &instance();

} // namespace file_logging
} // namespace gorvane
