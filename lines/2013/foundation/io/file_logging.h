#pragma once

// FileLogging: the optional process-wide log file. While it exists, every log line also goes to the
// file as "HH:MM:SS.mmm [system] message". open replaces the file (making its folders); close
// writes what is buffered and, when a copy name was given, copies the finished log there. The
// object is the allocator ("filelog") of its own storage, so what it leaks is reported by name.
// init twice reports "Singleton already exists.", instance without one "Singleton does not exist.",
// an empty file name "Logging filename is required". printf is called under the logging lock.

#include "foundation/collection/dynamic_string.h"
#include "foundation/io/output_archive.h"
#include "foundation/io/output_buffer.h"
#include "foundation/io/shared_ptr.h"
#include "foundation/memory/trace_allocator.h"

namespace gorvane {

class FileLogging : public TraceAllocator
{
public:
	static void init(const char *local_filename, const char *copy_filename);
	static bool exists();
	static FileLogging &instance();
	static void shutdown();

	FileLogging(const char *local_filename, const char *copy_filename);
	~FileLogging() override;

	void open(const char *local_filename, const char *copy_filename);
	void close();
	// A null name keeps the present one.
	void reopen(const char *local_filename, const char *copy_filename);
	// Messages longer than 32767 characters are cut.
	void printf(const char *format, ...) __attribute__((format(printf, 2, 3)));
	void flush();

	const char *local_filename() const { return _local_filename.c_str(); }
	const char *copy_filename() const { return _copy_filename.c_str(); }

private:
	DynamicString _local_filename;
	DynamicString _copy_filename;
	OutputArchive *_writer;
	SharedPtr<OutputBuffer> _output;
};

} // namespace gorvane
