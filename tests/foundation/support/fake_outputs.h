#pragma once

// Stand-ins for the file log and the console server: they record what logging and crash reports
// send them, so tests can read the messages as objects and the file lines as texts. While a fake
// console server is registered, crash reports return to their caller instead of ending the process.

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/json_writer.h"
#include "foundation/error/outputs.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/network/console_server.h"
#include "foundation/network/socket_address.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace gorvane {
namespace test {

struct Recorded
{
	std::mutex mutex;
	std::vector<std::string> file_lines;
	std::string file_line; // the line being written, in pieces
	std::vector<std::string> messages; // compact JSON of each console message
	std::vector<int> clients;
	int flushes = 0;
	int destroys = 0;
	std::atomic<int> in_flight{0};
	bool overlapped = false;
};

inline Recorded &recorded()
{
	static Recorded r;
	return r;
}

inline void fake_file_write(const char *text)
{
	std::lock_guard<std::mutex> hold(recorded().mutex);
	Recorded &r = recorded();
	r.file_line += text;
	if (!r.file_line.empty() && r.file_line.back() == '\n') {
		r.file_lines.push_back(r.file_line);
		r.file_line.clear();
	}
}
inline void fake_file_flush() { ++recorded().flushes; }
inline void fake_file_destroy()
{
	++recorded().destroys;
	outputs::set_file_log(nullptr);
	fputs("file log destroyed\n", stderr);
}

inline void fake_send(DynamicConfigValue &message, int client)
{
	Recorded &r = recorded();
	if (r.in_flight.fetch_add(1) != 0)
		r.overlapped = true;
	SystemAllocator a;
	std::string text;
	{
		StringStream s(a);
		JsonWriter::write(message, s, true);
		text.assign(s.c_str(), s.size());
	}
	{
		std::lock_guard<std::mutex> hold(r.mutex);
		r.messages.push_back(text);
		r.clients.push_back(client);
	}
	r.in_flight.fetch_sub(1);
}
inline const outputs::FileLog &fake_file_log()
{
	static const outputs::FileLog table = {fake_file_write, fake_file_flush, fake_file_destroy};
	return table;
}

// Records what logging sends; always has a client, so crash reports neither wait nor show a box.
class FakeConsoleServer final : public ConsoleServer
{
public:
	SocketAddress address() override { return SocketAddress(); }
	void send(DynamicConfigValue &message, int client) override { fake_send(message, client); }
	void send_with_binary_data(const char *, const void *, uint32_t, int) override {}
	void send_raw(const char *, uint32_t, const void *, uint32_t, bool, int) override {}
	void send_message(DynamicConfigValue &message, const void *, uint32_t, bool, int client) override
	{
		fake_send(message, client);
	}
	void send_and_pump(DynamicConfigValue &message, int client) override { fake_send(message, client); }
	void flush(float) override {}
	uint32_t client_count() override { return 1; }
	bool has_no_clients() override { return false; }
	void wait_for_connection(float) override {}
	WebServer *web_server() override { return nullptr; }
	void update_and_dispatch() override {}
	int wait(float) override { return 0; }
	bool update_and_dispatch_until_reboot() override { return true; }
	void hook_receiver(const char *, void *, ReceiverCallback) override {}
	void unhook_receiver(const char *) override {}
	void hook_http(void *, const char *, HttpCallback) override {}
	void unhook_http(void *) override {}
	void hook_websocket(void *, IdString64, WebSocketCallback) override {}
	void unhook_websocket(void *) override {}
	void inject_message(uint32_t, DynamicConfigValue &) override {}
	uint32_t current_client() override { return 0xFFFFFFFFu; }
};

inline FakeConsoleServer &fake_console_server()
{
	static FakeConsoleServer server;
	return server;
}

// Registers both fakes for a test and clears what they recorded.
struct FakeOutputs
{
	FakeOutputs()
	{
		Recorded &r = recorded();
		r.file_lines.clear();
		r.file_line.clear();
		r.messages.clear();
		r.clients.clear();
		r.flushes = 0;
		r.destroys = 0;
		r.overlapped = false;
		outputs::set_file_log(&fake_file_log());
		ConsoleServer::replace_instance(&fake_console_server());
	}
	~FakeOutputs()
	{
		outputs::set_file_log(nullptr);
		ConsoleServer::replace_instance(nullptr);
	}
};

} // namespace test
} // namespace gorvane
