// The 2013 console server under hostile peers, on loopback:
// - a well-behaved tool's round trip (a "ping" answered by a "pong" from its receiver) with the host
//   logging one line per round trip, alone and while 30 peers never read, 4 read slowly and one
//   floods frames that do not parse (one harness thread, every dropped peer comes back at its next
//   tick, as in the 2020 benchmark). The goal: within 5x.
//   Beside 16 peers flooding small frames that parse (argument 8) the goal is the same.
// - peak_memory_of_32_largest_frames/<kind>: 32 tools each send one frame of the largest length
//   whose values are all of one kind (numbers, null, true, false, strings, arrays, objects, nested
//   values, object members), text that parses into many times its size; parsed_of_32 says how
//   many the server parsed. peak_growth_MiB is the growth of the process's resident high water
//   over its size before the attack (goal: under 256 MiB), measured the same way as the 2020
//   benchmark's.

#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_server.h"
#include "foundation/network/network.h"

#include <benchmark/benchmark.h>

#include "../support/console_attack.h"
#include "../support/fresh_memory.h"
#include "../support/loopback_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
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

using loopback_peer::closed;
using loopback_peer::connect_to;
using loopback_peer::connect_within;
using loopback_peer::CONNECTS_PER_TICK;
using loopback_peer::send_all;
using loopback_peer::text_frame;

// The hostile peers, kept connected by one thread of their own that wakes every 5 ms (as the 2020
// benchmark's): each peer the server drops comes again at the next tick.
struct Hostile
{
	static constexpr int64_t NEVER_READ = 1, READ_SLOWLY = 2, FLOOD = 4, ALL = 7, SMALL_FRAME_FLOOD = 8;
	enum Kind
	{
		NEVER_READS,
		READS_SLOWLY,
		FLOODS,
	};
	struct Peer
	{
		Kind kind;
		int fd;
	};

	Hostile(uint16_t port, int64_t kinds) : _port(port)
	{
		for (int i = 0; i < 30 && (kinds & NEVER_READ); ++i)
			_peers.push_back({NEVER_READS, -1});
		for (int i = 0; i < 4 && (kinds & READ_SLOWLY); ++i)
			_peers.push_back({READS_SLOWLY, -1});
		if (kinds & FLOOD)
			_peers.push_back({FLOODS, -1});
		_thread = std::thread([this] { run(); });
	}
	~Hostile()
	{
		_stop = true;
		_thread.join();
		for (Peer &p : _peers)
			::close(p.fd);
	}

	void connect_peer(Peer &p)
	{
		if (p.fd >= 0)
			::close(p.fd);
		// A connect the listen queue dropped is given up at once, as in the 2020 benchmark: the peers'
		// thread must not stop for its one-second retry.
		p.fd = connect_within(_port, 4096, 20);
		// One message first: a peer that has spoken is no silent peer.
		if (p.fd >= 0 && p.kind != FLOODS)
			send_all(p.fd, text_frame("{\"type\":\"hello\"}"));
	}

	// A slow reader takes 4 KiB every 100 ms; the flooder sends a frame that does not parse every tick.
	void run()
	{
		const std::string bad = text_frame("{nope");
		for (uint32_t tick = 0; !_stop; ++tick) {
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
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		_done = true;
	}

	uint16_t _port;
	std::vector<Peer> _peers;
	std::atomic<bool> _stop{false};
	std::atomic<bool> _done{false};
	std::thread _thread;
};

struct Pong
{
	ConsoleServer *server;
	DynamicConfigValue *answer;
};

void answer_ping(void *user, DynamicConfigValue &)
{
	Pong *pong = static_cast<Pong *>(user);
	pong->server->send(*pong->answer);
}

void round_trip(benchmark::State &state, int64_t hostile)
{
	static Globals globals;
	ConsoleServer *server = make_console_server(*memory_globals::default_allocator(), 0);
	const uint16_t port = server->listen_address()._port;
	TempAllocator ta;
	DynamicConfigValue answer(ta);
	answer["type"].set_string("pong");
	DynamicConfigValue line(ta);
	line["level"].set_string("info");
	line["message"].set_string(std::string(1000, 'l').c_str());
	line["system"].set_string("Bench");
	line["type"].set_string("message");
	Pong pong{server, &answer};
	server->register_receiver("ping", answer_ping, &pong);
	{
		const int tool = connect_to(port);
		while (server->client_count() == 0)
			server->update();
		Hostile *peers = hostile & Hostile::ALL ? new Hostile(port, hostile) : nullptr;
		console_attack::SmallFrameFlood *flood = hostile & Hostile::SMALL_FRAME_FLOOD
			? new console_attack::SmallFrameFlood(port, 16, text_frame("{\"type\":\"flood\"}"))
			: nullptr;
		if (peers || flood) {
			// The hostile peers are connected and their queues full before the clock starts; the tool
			// reads what comes, as a tool does.
			char drain[65536];
			for (int i = 0; i < 2000; ++i) {
				server->send(line);
				server->update();
				while (::recv(tool, drain, sizeof drain, MSG_DONTWAIT) > 0) {
				}
				std::this_thread::sleep_for(std::chrono::microseconds(500));
			}
		}
		const std::string ping = text_frame("{\"type\":\"ping\"}");
		std::string got;
		char buffer[65536];
		uint32_t clients = 0;
		uint64_t updates = 0;
		for (auto _ : state) {
			server->send(line);
			send_all(tool, ping);
			// Read until a pong arrives; log lines come before it.
			bool answered = false;
			while (!answered) {
				server->update();
				++updates;
				const ssize_t n = ::recv(tool, buffer, sizeof buffer, MSG_DONTWAIT);
				if (n > 0)
					got.append(buffer, size_t(n));
				const size_t at = got.find("\"pong\"");
				if (at != std::string::npos) {
					answered = true;
					got.erase(0, at + 6);
				} else if (got.size() > (1u << 20)) {
					got.erase(0, got.size() - 16);
				}
			}
			clients += server->client_count();
		}
		state.counters["clients"] = double(clients) / double(state.iterations());
		state.counters["updates"] = double(updates) / double(state.iterations());
		// A peer may be connecting: the server goes on accepting until the peers' thread is done.
		if (peers) {
			peers->_stop = true;
			while (!peers->_done)
				server->update();
		}
		delete peers;
		if (flood) {
			state.counters["flood_MiB_per_s"] = benchmark::Counter(
				double(flood->bytes_sent()) / double(1 << 20), benchmark::Counter::kIsRate);
			flood->stop();
			while (!flood->done())
				server->update();
		}
		delete flood;
		::close(tool);
	}
	destroy_console_server(*memory_globals::default_allocator(), server);
}

void round_trip_alone(benchmark::State &state) { round_trip(state, 0); }
// The argument picks the peers: 1 never read, 2 read slowly, 4 flood bad frames; 7 all of them; 8
// flood small frames that parse.
void round_trip_with_hostile_peers(benchmark::State &state) { round_trip(state, state.range(0)); }

struct Counts
{
	uint32_t big = 0;
	uint32_t marks = 0;
};

void count_big(void *user, DynamicConfigValue &) { ++static_cast<Counts *>(user)->big; }
void count_mark(void *user, DynamicConfigValue &) { ++static_cast<Counts *>(user)->marks; }

void peak_memory_of_32_largest_frames(benchmark::State &state)
{
	static Globals globals;
	constexpr int TOOLS = 32;
	const console_attack::ValueKind &kind = console_attack::VALUE_KINDS[state.range(0)];
	state.SetLabel(kind.name);
	uint64_t elements = 0;
	const std::string big = text_frame(
		console_attack::message_of(kind, UINT64_MAX, ConsoleServer::MAX_FRAME_LENGTH - 16, &elements));
	// A mark behind each frame: a tool's messages are handled in order, so once every mark came each
	// frame was parsed or refused.
	const std::string mark = text_frame("{\"type\":\"mark\"}");
	long long growth = 0;
	uint32_t parsed = 0;
	for (auto _ : state) {
		ConsoleServer *server = make_console_server(*memory_globals::default_allocator(), 0);
		const uint16_t port = server->listen_address()._port;
		Counts counts;
		server->register_receiver("big", count_big, &counts);
		server->register_receiver("mark", count_mark, &counts);
		std::vector<int> fds;
		for (int i = 0; i < TOOLS; ++i) {
			fds.push_back(connect_to(port));
			while (server->client_count() != uint32_t(i + 1))
				server->update();
		}
		const bench_memory::FreshMemory fresh;
		std::vector<std::thread> writers;
		for (int fd : fds)
			writers.emplace_back([fd, &big, &mark] { send_all(fd, big) && send_all(fd, mark); });
		const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		// A tool the server closed sends no mark.
		while (counts.marks + (TOOLS - server->client_count()) < uint32_t(TOOLS) &&
			std::chrono::steady_clock::now() < give_up)
			server->update();
		growth = std::max(growth, fresh.bytes());
		parsed = counts.big;
		for (int fd : fds)
			::shutdown(fd, SHUT_RDWR);
		for (std::thread &w : writers)
			w.join();
		for (int fd : fds)
			::close(fd);
		destroy_console_server(*memory_globals::default_allocator(), server);
	}
	state.counters["peak_growth_MiB"] = double(growth) / double(1 << 20);
	state.counters["parsed_of_32"] = parsed;
	state.counters["elements"] = double(elements);
	state.counters["frame_KiB"] = double(big.size()) / 1024.0;
	state.counters["goal_MiB"] = 256;
}

} // namespace

BENCHMARK(round_trip_alone)->Unit(benchmark::kMicrosecond);
BENCHMARK(round_trip_with_hostile_peers)
	->Unit(benchmark::kMicrosecond)
	->Arg(Hostile::ALL)
	->Arg(Hostile::NEVER_READ)
	->Arg(Hostile::READ_SLOWLY)
	->Arg(Hostile::FLOOD)
	->Arg(Hostile::SMALL_FRAME_FLOOD);
BENCHMARK(peak_memory_of_32_largest_frames)
	->ArgName("kind")
	->DenseRange(0, console_attack::VALUE_KIND_COUNT - 1)
	->Unit(benchmark::kMillisecond)
	->Iterations(2);
BENCHMARK_MAIN();
