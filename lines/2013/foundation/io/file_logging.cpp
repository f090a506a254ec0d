/*
 * Writes the process log to a file and copies it elsewhere when it is closed. init creates the
 * single instance and registers a function table, through which log lines reach printf; printf
 * formats into one static buffer and passes the result to the archive over the open output. That
 * shared buffer is why calls to printf must not overlap. shutdown undoes the steps in reverse,
 * unregistering before it closes.
 */
#include "foundation/io/file_logging.h"

#include "foundation/error/assert.h"
#include "foundation/error/outputs.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/memory_globals.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace gorvane {

namespace {

FileLogging *__instance = nullptr;
char print_buffer[32768];

const outputs::FileLogOutput output{[](const char *line) {
										// The line goes through "%s", so percent signs in it are
										// not taken as format directives.
										if (__instance)
											__instance->printf("%s", line);
									},
	[] {
		if (__instance)
			__instance->flush();
	},
	[] { FileLogging::shutdown(); }};

} // namespace

void FileLogging::init(const char *local_filename, const char *copy_filename)
{
	GV_ASSERT_MESSAGE(__instance == 0, "Singleton already exists.");
	// The assertion returns in some error modes, so the existing instance is protected here as
	// well.
	if (__instance)
		return;
	__instance = new_object<FileLogging>(
		*memory_globals::application_static_allocator(), local_filename, copy_filename);
	if (__instance)
		outputs::set_file_log(&output);
}

bool FileLogging::exists() { return __instance != nullptr; }

FileLogging &FileLogging::instance()
{
	GV_ASSERT_MESSAGE(__instance, "Singleton does not exist.");
	return *__instance;
}

void FileLogging::shutdown()
{
	FileLogging *logging = __instance;
	if (!logging)
		return;
	// Unregistered and cleared first, so a line logged while closing or copying finds no instance,
	// and a nested shutdown returns at once.
	outputs::set_file_log(nullptr);
	__instance = nullptr;
	logging->close();
	delete_object(*memory_globals::application_static_allocator(), logging);
}

FileLogging::FileLogging(const char *local_filename, const char *copy_filename)
	: TraceAllocator("filelog", *memory_globals::default_allocator(), true), _local_filename(*this, ""),
	  _copy_filename(*this, ""), _writer(nullptr)
{
	open(local_filename, copy_filename);
}

FileLogging::~FileLogging()
{
	// This object is the allocator of all its members' storage, so everything is given back here,
	// before the TraceAllocator base is destroyed.
	delete_object(*this, _writer);
	_writer = nullptr;
	_output.release();
	_local_filename.set_capacity(0);
	_copy_filename.set_capacity(0);
}

void FileLogging::open(const char *local_filename, const char *copy_filename)
{
	GV_ASSERT_MESSAGE(local_filename && local_filename[0] != 0, "Logging filename is required");
	if (!local_filename || !local_filename[0])
		return;
	_local_filename = local_filename;
	_copy_filename = copy_filename ? copy_filename : "";
	// Mode 1 keeps the log on the local disk even when use_file_client is set.
	const FileSystem fs("", 1);
	make_tree_for_file(fs, local_filename);
	_output = fs.open_output(local_filename, *this, false);
	if (_output)
		_writer = new_object<OutputArchive>(*this, _output);
}

void FileLogging::close()
{
	delete_object(*this, _writer);
	_writer = nullptr;
	// Releasing the last reference flushes and closes the file, which must happen before the copy
	// below reads it.
	_output.release();
	if (_copy_filename.length() == 0)
		return;
	const FileSystem fs("");
	make_tree_for_file(fs, _copy_filename.c_str());
	copy_file(fs, _local_filename.c_str(), fs, _copy_filename.c_str());
}

void FileLogging::reopen(const char *local_filename, const char *copy_filename)
{
	close();
	// Copied first because open assigns to the members these pointers may point into.
	const DynamicString local(*this, local_filename ? local_filename : _local_filename.c_str());
	const DynamicString copy(*this, copy_filename ? copy_filename : _copy_filename.c_str());
	open(local.c_str(), copy.c_str());
}

void FileLogging::printf(const char *format, ...)
{
	va_list args;
	va_start(args, format);
	const int n = std::vsnprintf(print_buffer, sizeof print_buffer, format, args);
	va_end(args);
	if (n <= 0 || !_writer)
		return;
	// vsnprintf returns the full length even when it cuts: a 40000-character message gives n =
	// 40000, and 32767 bytes are written, without the terminator.
	const uint32_t length =
		uint32_t(n) < sizeof print_buffer ? uint32_t(n) : uint32_t(sizeof print_buffer - 1);
	(*_writer)->write(print_buffer, length);
}

void FileLogging::flush()
{
	if (_output)
		_output->flush();
}

} // namespace gorvane
