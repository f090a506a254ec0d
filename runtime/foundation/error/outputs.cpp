/*
 * Holds the registered file log table in one atomic pointer, so threads can read it while another
 * replaces it.
 */
#include "foundation/error/outputs.h"

#include <atomic>

namespace gorvane {
namespace outputs {

namespace {
std::atomic<const FileLog *> _file_log{nullptr};
} // namespace

void set_file_log(const FileLog *file_log) { _file_log.store(file_log); }
const FileLog *file_log() { return _file_log.load(); }

} // namespace outputs
} // namespace gorvane
