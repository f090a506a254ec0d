/*
 * Keeps the process-wide client pointer and its active flag in two atomics; set() stores the
 * pointer first, so a reader that sees the flag it raised also finds that client through global().
 */
#include "foundation/network/file_client.h"

#include <atomic>

#include "foundation/error/assert.h"

namespace gorvane {
namespace file_client {

namespace {
std::atomic<bool> _file_client_active{false};
std::atomic<FileClient *> _global_file_client{nullptr};
} // namespace

bool active() { return _file_client_active.load(); }

FileClient *global() { return _global_file_client.load(); }

void set(FileClient *client, bool is_active)
{
	_global_file_client.store(client);
	_file_client_active.store(is_active);
}

void not_implemented(const char *function) { GV_FAIL(function, "not implemented"); }

} // namespace file_client
} // namespace gorvane
