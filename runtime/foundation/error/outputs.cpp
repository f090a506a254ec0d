#include "foundation/error/outputs.h"

#include <atomic>

namespace gorvane {
namespace outputs {

namespace {
std::atomic<const FileLog *> _file_log{nullptr};
std::atomic<const ConsoleServer *> _console_server{nullptr};
} // namespace

void set_file_log(const FileLog *file_log) { _file_log.store(file_log); }
const FileLog *file_log() { return _file_log.load(); }
void set_console_server(const ConsoleServer *server) { _console_server.store(server); }
const ConsoleServer *console_server() { return _console_server.load(); }

} // namespace outputs
} // namespace gorvane
