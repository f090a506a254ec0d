#include "foundation/error/outputs.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_server.h"

#include <atomic>

namespace gorvane {
namespace console_server {

namespace {

std::atomic<ConsoleServer *> the_instance{nullptr};

bool has_connections()
{
	ConsoleServer *s = the_instance.load();
	return s && s->client_count() != 0;
}

void wait_for_connection(float seconds)
{
	if (ConsoleServer *s = the_instance.load())
		s->wait_for_connection(seconds);
}

void update_network()
{
	if (ConsoleServer *s = the_instance.load())
		s->update_network();
}

// One log line as the "message" message.
void send_log(const char *level, const char *system, const char *message)
{
	ConsoleServer *s = the_instance.load();
	if (!s)
		return;
	TempAllocator ta;
	DynamicConfigValue m(ta);
	m["level"].set_string(level);
	m["message"].set_string(message);
	m["system"].set_string(system);
	m["type"].set_string("message");
	s->send(m);
}

const outputs::ConsoleServerOutput OUTPUT = {has_connections, wait_for_connection, update_network, send_log};

void install(ConsoleServer *server)
{
	the_instance.store(server);
	if (server)
		outputs::set_console_server(&OUTPUT);
}

} // namespace

void init(uint16_t port, IPAddress bind_address)
{
	install(make_console_server(*memory_globals::default_allocator(), port, bind_address));
}

void init_relay(const char *host, uint16_t port, float wait_seconds)
{
	install(make_console_relay_client(*memory_globals::default_allocator(), host, port, wait_seconds));
}

void shutdown()
{
	ConsoleServer *server = the_instance.exchange(nullptr);
	outputs::set_console_server(nullptr);
	destroy_console_server(*memory_globals::default_allocator(), server);
}

ConsoleServer *instance() { return the_instance.load(); }
bool exists() { return the_instance.load() != nullptr; }

} // namespace console_server
} // namespace gorvane
