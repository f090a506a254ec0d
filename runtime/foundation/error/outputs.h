#pragma once

// The outputs that logging and crash reports write to when they exist: the file log and the
// console server. Each registers itself here while it lives (null when there is none), so the
// failure path reaches them without depending on their modules.

namespace gorvane {

class DynamicConfigValue;

namespace outputs {

struct FileLog
{
	void (*write)(const char *text);  // appends text (no terminator) to the log file; a line may come in pieces
	void (*flush)();                  // writes out what is buffered
	void (*destroy)();                // closes and destroys the file log (and unregisters it)
};

struct ConsoleServer
{
	void (*send_and_pump)(DynamicConfigValue &message, int client); // client -1: all of them
	void (*flush)(float seconds);
	bool (*has_client)();
	void (*wait_for_connection)(float seconds);
};

// Registers (null removes) the outputs; the tables must outlive their registration.
void set_file_log(const FileLog *file_log);
const FileLog *file_log();
void set_console_server(const ConsoleServer *server);
const ConsoleServer *console_server();

} // namespace outputs
} // namespace gorvane
