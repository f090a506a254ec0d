#pragma once

// The file log, as logging and crash reports reach it when it exists: it registers itself here
// while it lives (null when there is none), so the failure path reaches it without depending on
// its module. The console server is reached through ConsoleServer::instance().

namespace gorvane {

namespace outputs {

struct FileLog
{
	void (*write)(
		const char *text); // appends text (no terminator) to the log file; a line may come in pieces
	void (*flush)(); // writes out what is buffered
	void (*destroy)(); // closes and destroys the file log (and unregisters it)
};

// Registers (null removes) the file log; the table must outlive its registration.
void set_file_log(const FileLog *file_log);
const FileLog *file_log();

} // namespace outputs
} // namespace gorvane
