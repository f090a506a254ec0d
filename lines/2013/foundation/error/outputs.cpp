/*
 * Holds four process-wide pointers to tables of functions, so that code using an output need not
 * link to it. Each access is atomic but nothing is owned: a table must outlive its registration,
 * and a caller should load the pointer once, test it and use that copy, since a second load may
 * differ.
 */
#include "foundation/error/outputs.h"

#include <atomic>

namespace gorvane {
namespace outputs {
namespace {

std::atomic<const ConsoleServerOutput *> the_console_server{nullptr};
std::atomic<const FileLogOutput *> the_file_log{nullptr};
std::atomic<const RepositoryOutput *> the_repository{nullptr};
std::atomic<const ErrorContextOutput *> the_error_context{nullptr};

} // namespace

void set_console_server(const ConsoleServerOutput *server) { the_console_server = server; }
void set_file_log(const FileLogOutput *file_log) { the_file_log = file_log; }
void set_repository(const RepositoryOutput *repository) { the_repository = repository; }
void set_error_context(const ErrorContextOutput *context) { the_error_context = context; }

const ConsoleServerOutput *console_server() { return the_console_server; }
const FileLogOutput *file_log() { return the_file_log; }
const RepositoryOutput *repository() { return the_repository; }
const ErrorContextOutput *error_context() { return the_error_context; }

} // namespace outputs
} // namespace gorvane
