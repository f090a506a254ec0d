#include "foundation/memory/memory.h"
#include "foundation/network/console_server.h"

#include <atomic>

namespace gorvane {

namespace {
std::atomic<ConsoleServer *> _instance{nullptr};
} // namespace

void ConsoleServer::shutdown()
{
	// Cleared first, so that nothing logged while the server goes reaches it.
	ConsoleServer *server = _instance.exchange(nullptr);
	if (server)
		delete_object(memory_globals::default_allocator(), server);
}

bool ConsoleServer::instance_exists() { return _instance.load() != nullptr; }
ConsoleServer *ConsoleServer::instance() { return _instance.load(); }
ConsoleServer *ConsoleServer::replace_instance(ConsoleServer *server) { return _instance.exchange(server); }

} // namespace gorvane
