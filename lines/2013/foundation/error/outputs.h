#pragma once

// The process-wide instances that logging and the assertion handler write to when they exist: the
// console server, the file log, the id-string repository and the thread's error context. They are
// made by later parts of the library; each registers its entries here when it is created and clears
// them when it is destroyed, so this core links and runs without them. A null entry means the
// instance does not exist; every caller tests for it first.

namespace gorvane {
namespace outputs {

struct ConsoleServerOutput
{
	bool (*has_connections)();
	void (*wait_for_connection)(float seconds);
	void (*update_network)();
	// One log line to every connected tool.
	void (*send_log)(const char *level, const char *system, const char *message);
};

struct FileLogOutput
{
	void (*write_line)(const char *line);
	void (*flush)();
	void (*close)();
};

struct RepositoryOutput
{
	void (*add)(const char *text, unsigned long long id);
	void (*flush)();
};

struct ErrorContextOutput
{
	// True when the calling thread has an error context; log() writes it to the log.
	bool (*has_context)();
	void (*log)();
};

// Null clears the instance.
void set_console_server(const ConsoleServerOutput *server);
void set_file_log(const FileLogOutput *file_log);
void set_repository(const RepositoryOutput *repository);
void set_error_context(const ErrorContextOutput *context);

const ConsoleServerOutput *console_server();
const FileLogOutput *file_log();
const RepositoryOutput *repository();
const ErrorContextOutput *error_context();

} // namespace outputs
} // namespace gorvane
