/*
 * Holds the process-wide client pointer; the release store and acquire load let other threads see
 * the client fully constructed.
 */
#include "foundation/network/file_client.h"

#include <atomic>

namespace gorvane {

namespace {
std::atomic<FileClient *> _instance{nullptr};
}

bool FileClient::is_active() { return instance() != nullptr; }
FileClient *FileClient::instance() { return _instance.load(std::memory_order_acquire); }
void FileClient::set_instance(FileClient *client) { _instance.store(client, std::memory_order_release); }

} // namespace gorvane
