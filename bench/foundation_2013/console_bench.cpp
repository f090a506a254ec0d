// The 2013 console server's log-message path (JSON text, frame, ring, flush) to one loopback tool
// that reads everything, against a plain send loop of the same frame bytes over the same kind of
// connection; and a line of a megabyte sent twice to 16 tools that read (as a host that logs what it
// receives and echoes it): the time until every tool has both, the most the server held meanwhile
// (held_MiB: each line is kept once for all of them) and how many tools stayed.

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/json_writer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_frame.h"
#include "foundation/network/console_server.h"
#include "foundation/network/network.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace gorvane;

namespace {

struct Globals
{
	Globals()
	{
		memory_globals::init();
		network::init();
	}
	~Globals()
	{
		network::shutdown();
		memory_globals::shutdown();
	}
};

// A tool that connects to the port and reads until the connection ends.
struct Drain
{
	explicit Drain(uint16_t port)
	{
		fd = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a;
		std::memset(&a, 0, sizeof a);
		a.sin_family = AF_INET;
		a.sin_port = htons(port);
		a.sin_addr.s_addr = htonl(0x7F000001);
		connected = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
		reader = std::thread([this] {
			char buffer[65536];
			while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
			}
		});
	}
	~Drain()
	{
		::shutdown(fd, SHUT_RDWR);
		reader.join();
		::close(fd);
	}
	int fd;
	bool connected;
	std::thread reader;
};

constexpr int MESSAGES = 1000;

DynamicConfigValue log_message(Allocator &a)
{
	DynamicConfigValue m(a);
	m["level"].set_string("info");
	m["message"].set_string("Loading package 'resource/levels/first' took 12.5 ms");
	m["system"].set_string("ResourceManager");
	m["type"].set_string("message");
	return m;
}

void console_log_messages(benchmark::State &state)
{
	static Globals globals;
	ConsoleServer *server = make_console_server(*memory_globals::default_allocator(), 0);
	{
		Drain drain(server->listen_address()._port);
		while (server->client_count() == 0)
			server->update();
		TempAllocator ta;
		const DynamicConfigValue m = log_message(ta);
		for (auto _ : state) {
			for (int i = 0; i < MESSAGES; ++i) {
				server->send(m);
				if (i % 100 == 99)
					server->update();
			}
			server->update();
		}
		state.SetItemsProcessed(state.iterations() * MESSAGES);
	}
	destroy_console_server(*memory_globals::default_allocator(), server);
}

void large_log_line_to_listening_tools(benchmark::State &state)
{
	static Globals globals;
	constexpr int TOOLS = 16;
	ConsoleServer *server = make_console_server(*memory_globals::default_allocator(), 0);
	{
		std::vector<std::unique_ptr<Drain>> tools;
		for (int i = 0; i < TOOLS; ++i) {
			tools.emplace_back(new Drain(server->listen_address()._port));
			while (server->client_count() != uint32_t(i + 1))
				server->update();
		}
		TempAllocator ta;
		DynamicConfigValue m = log_message(ta);
		m["message"].set_string(std::string(ConsoleServer::MAX_FRAME_LENGTH - 256, 'x').c_str());
		const uint32_t before = server->total_allocated();
		uint32_t held = 0;
		for (auto _ : state) {
			server->send(m);
			server->send(m);
			held = std::max(held, server->total_allocated() - before);
			while (server->largest_pending_output() != 0)
				server->update();
		}
		state.counters["held_MiB"] = double(held) / double(1 << 20);
		state.counters["tools"] = server->client_count();
		state.SetBytesProcessed(
			int64_t(state.iterations()) * 2 * TOOLS * int64_t(ConsoleServer::MAX_FRAME_LENGTH));
	}
	destroy_console_server(*memory_globals::default_allocator(), server);
}

void raw_send_of_the_same_frames(benchmark::State &state)
{
	static Globals globals;
	Socket listener(SocketType::TCP);
	listener.bind(SocketAddress(IPAddress(127, 0, 0, 1), 0));
	listener.listen(1);
	Drain drain(listener.local_address()._port);
	Socket peer;
	SocketAddress from;
	listener.accept(peer, from);
	// The bytes of one framed log message as the server sends it.
	TempAllocator ta;
	StringStream text(ta);
	JsonWriter::write(log_message(ta), text, true);
	Vector<char> frame(ta);
	console_frame::build(frame, text.begin(), text.size(), nullptr, 0);
	for (auto _ : state) {
		for (int i = 0; i < MESSAGES; ++i) {
			uint32_t done = 0;
			while (done < frame.size())
				done += uint32_t(peer.send(frame.begin() + done, frame.size() - done));
		}
	}
	state.counters["frame_bytes"] = frame.size();
	state.SetItemsProcessed(state.iterations() * MESSAGES);
}

} // namespace

BENCHMARK(console_log_messages);
BENCHMARK(large_log_line_to_listening_tools)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(raw_send_of_the_same_frames);
BENCHMARK_MAIN();
