// The 2020 console server under hostile peers, on the loopback:
//  - round_trip/alone: a well-behaved tool sends a command and waits for the host's answer;
//  - round_trip/hostile: the same while 30 peers never read, 4 read 4 KB now and then and one
//    floods frames that do not parse (a thread keeps them connected). Goal: within 5x of alone.
//  - max_frames: 32 clients each send one frame of the largest size ("[0,0,...]", which parses
//    into many times its size); the counter rss_peak_mib is the process's resident high water
//    while the server takes them (goal: under 256 MiB).

#include <benchmark/benchmark.h>

#include "../support/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_frame.h"
#include "foundation/network/console_server.h"

using namespace gorvane;

namespace {

struct Globals
{
	Globals() { memory_globals::init(); }
	~Globals() { memory_globals::shutdown(); }
};

using loopback_peer::closed;
using loopback_peer::connect_to;
using loopback_peer::connect_within;
using loopback_peer::CONNECTS_PER_TICK;
using loopback_peer::send_all;
using loopback_peer::text_frame;

// The host answers every "ping" with a "pong" to its clients, as a host answers a command.
void answer(void *user, DynamicConfigValue &)
{
	ConsoleServer &server = *static_cast<ConsoleServer *>(user);
	DynamicConfigValue pong(memory_globals::default_allocator());
	pong["type"].set_string("pong");
	pong["text"].set_string(std::string(1000, 'p').c_str());
	server.send_with_binary_data(pong, nullptr, 0, 0, nullptr);
}

// Hostile peers kept connected by a thread of their own: each that the server drops comes again.
class Hostile
{
public:
	explicit Hostile(uint32_t port) : _port(port), _thread([this] { run(); }) {}
	~Hostile()
	{
		stop();
		_thread.join();
		for (Peer &p : _peers)
			if (p.fd >= 0)
				::close(p.fd);
	}

	// Ends the peers' thread; the server must go on updating until done() (a peer may be connecting).
	void stop() { _stop = true; }
	bool done() const { return _done; }

private:
	enum Kind
	{
		NEVER_READS,
		READS_SLOWLY,
		FLOODS,
	};
	struct Peer
	{
		Kind kind;
		int fd = -1;
	};

	void connect_peer(Peer &p)
	{
		if (p.fd >= 0)
			::close(p.fd);
		// A small receive buffer (set before the connect, so the window is small too) fills soon.
		p.fd = connect_within(_port, 4096, 20);
		if (p.fd < 0)
			return;
		// One message first: a peer that has spoken is no silent peer.
		if (p.kind != FLOODS)
			send_all(p.fd, text_frame("{type = \"hello\"}"));
	}

	void run()
	{
		for (int i = 0; i < 30; ++i)
			_peers.push_back({NEVER_READS});
		for (int i = 0; i < 4; ++i)
			_peers.push_back({READS_SLOWLY});
		_peers.push_back({FLOODS});
		const std::string bad = text_frame("{ this does not parse");
		uint32_t tick = 0;
		while (!_stop) {
			int connects = 0;
			for (Peer &p : _peers) {
				if (p.fd < 0 || closed(p.fd, p.kind == READS_SLOWLY && tick % 20 == 0)) {
					if (connects++ < CONNECTS_PER_TICK)
						connect_peer(p);
					continue;
				}
				if (p.kind == FLOODS)
					::send(p.fd, bad.data(), bad.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
			}
			++tick;
			usleep(5000);
		}
		_done = true;
	}

	uint32_t _port;
	std::vector<Peer> _peers;
	std::atomic<bool> _stop{false};
	std::atomic<bool> _done{false};
	std::thread _thread;
};

void round_trip(benchmark::State &state)
{
	Globals globals;
	const bool hostile = state.range(0) != 0;
	ConsoleServerSettings settings;
	ConsoleServer server(memory_globals::default_allocator(), settings);
	server.add_receiver("ping", answer, &server);
	// The tool comes first and speaks: the peers then take the rest of the table (those beyond it
	// are refused and come again).
	const int tool = connect_to(server.port());
	const std::string ping = text_frame("{type = \"ping\"}");
	send_all(tool, text_frame("{type = \"hello\"}"));
	while (server._clients.size() == 0 || !server._clients[0]->framed)
		server.update();
	std::unique_ptr<Hostile> peers;
	if (hostile)
		peers = std::make_unique<Hostile>(server.port());
	std::string input;
	// Settle: the peers connect; the tool reads what comes, as a tool does.
	for (int i = 0; i < 200; ++i) {
		server.update();
		char drain[65536];
		while (::recv(tool, drain, sizeof(drain), MSG_DONTWAIT) > 0) {
		}
		usleep(1000);
	}
	// A host holds values of its own: the allocator keeps the slabs a message's values take. In an
	// otherwise empty process it would give a chunk back and take (and fill) it again every round
	// trip, which is most of the time alone and hides what the peers cost.
	DynamicConfigValue held_answer(memory_globals::default_allocator());
	held_answer["type"].set_string("pong");
	held_answer["text"].set_string(std::string(1000, 'p').c_str());
	DynamicConfigValue held_command(memory_globals::default_allocator());
	held_command["type"].set_string("ping");
	uint64_t trips = 0, clients = 0;
	for (auto _ : state) {
		send_all(tool, ping);
		bool answered = false;
		const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (!answered) {
			if (std::chrono::steady_clock::now() > give_up) {
				state.SkipWithError("the tool got no answer within 10 seconds");
				break;
			}
			server.update();
			char buffer[65536];
			const ssize_t n = ::recv(tool, buffer, sizeof(buffer), MSG_DONTWAIT);
			if (n > 0)
				input.append(buffer, size_t(n));
			console_frame::View v;
			while (console_frame::decode(input.data(), input.size(), console_frame::MAX_FRAME, v) ==
				console_frame::FRAME) {
				answered =
					answered || std::strstr(std::string(v.text, v.text_size).c_str(), "pong") != nullptr;
				input.erase(0, size_t(v.frame_size));
			}
		}
		++trips;
		clients += server._clients.size();
	}
	// Clients connected on average over the round trips (the tool among them).
	state.counters["clients"] = trips ? double(clients) / double(trips) : 0.0;
	if (peers) {
		peers->stop();
		while (!peers->done())
			server.update();
	}
	peers.reset();
	::close(tool);
}

uint64_t status_kib(const char *field)
{
	std::FILE *f = std::fopen("/proc/self/status", "r");
	if (!f)
		return 0;
	char line[256];
	uint64_t value = 0;
	const size_t n = std::strlen(field);
	while (std::fgets(line, sizeof(line), f))
		if (std::strncmp(line, field, n) == 0)
			value = std::strtoull(line + n, nullptr, 10);
	std::fclose(f);
	return value;
}

// Starts the resident high water again from what is resident now.
void reset_high_water()
{
	if (std::FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
		std::fputs("5", f);
		std::fclose(f);
	}
}

void max_frames(benchmark::State &state)
{
	Globals globals;
	std::string text = "{type = \"zeros\" z = [";
	while (text.size() + 8 < console_frame::MAX_FRAME)
		text += "0,";
	text += "]}";
	const std::string frame = text_frame(text);
	uint64_t peak_kib = 0, base_kib = 0;
	for (auto _ : state) {
		ConsoleServerSettings settings;
		ConsoleServer server(memory_globals::default_allocator(), settings);
		std::vector<int> clients;
		// One at a time: the listening queue is shorter than 32.
		for (uint32_t i = 0; i < 32; ++i) {
			clients.push_back(connect_to(server.port()));
			while (server._clients.size() < i + 1)
				server.update();
		}
		base_kib = status_kib("VmRSS:");
		reset_high_water();
		std::atomic<int> sent{0};
		std::vector<std::thread> senders;
		for (int fd : clients)
			senders.emplace_back([fd, &frame, &sent] {
				send_all(fd, frame);
				++sent;
			});
		// Until every frame is sent and taken (each is refused, or its client dropped).
		while (sent < 32 || !server.has_no_connections()) {
			server.update();
			bool all_taken = sent == 32;
			for (ConsoleServer::Client *c : server._clients)
				all_taken = all_taken && c->input.size() == c->input_at;
			if (all_taken)
				break;
		}
		for (std::thread &t : senders)
			t.join();
		peak_kib = std::max(peak_kib, status_kib("VmHWM:"));
		for (int fd : clients)
			::close(fd);
	}
	state.counters["rss_peak_mib"] = double(peak_kib) / 1024.0;
	state.counters["rss_before_mib"] = double(base_kib) / 1024.0;
}

} // namespace

BENCHMARK(round_trip)->ArgName("hostile")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(max_frames)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
