// The 2013 console server under hostile peers, on loopback:
// - a well-behaved tool's round trip (a "ping" answered by a "pong" with 1000 bytes of text from its
//   receiver, the payload of the 2020 benchmark's round trip), alone and while 30 peers never read, 4
//   read slowly and one floods frames that do not parse (one harness thread, every dropped peer
//   comes back at its next tick, as in the 2020 benchmark). The goal: within 5x.
//   Beside 16 peers flooding small frames that parse (argument 8) the goal is the same. Beside 16
//   peers sending lists of ids just under what the server admits, back to back, into a host at
//   60 updates a second (round_trip_beside_costly_peers), the goal is a median round trip
//   (median_ms) of at most 250 ms.
// - costly_tool_beside_cheap_peers/peers:P/rate:R/hz:H: a tool sends lists of ids just under what
//   the server admits (40,900), the next 0.5 s after the last (or once it is answered, when later),
//   for 20 s, beside P peers sending 64-byte messages back to back (rate 0) or R a second each.
//   Counters: lists sent, answered, the median and worst round trip of those answered (median_ms,
//   goal 1 s beside 1 and 30 peers), cheap_per_s the peers' messages handled a second; the host's
//   updates a second, its longest update and the most processor time one took (worst_update_ms,
//   worst_update_cpu_ms: the tool's list waits a number of updates, each as long as they take).
// - costly_tool_beside_hostile_peers/peers:P/kind:K/hz:H: the same tool beside P peers that each
//   connect, send a list as costly as the tool's and close, again and again (kind 0), that flood 4 KB
//   messages of 2,057 nested arrays, refused as too deep (kind 1), or P of the first beside P that
//   send messages of one small object, {"a":0}, back to back (kind 2). Their lists are of a
//   type of their own, so only the tool's own list answers it. Goal: a median of 1 s.
//   The second argument is the host's cadence: 0 calls update() in a tight loop, 60 updates 60
//   times a second as a game does (update, then sleep to the next tick); the update order is the
//   server's own either way.
// - peak_memory_of_32_largest_frames/<kind>: 32 tools each send one frame of the largest length
//   whose values are all of one kind (numbers, null, true, false, strings, arrays, objects, nested
//   values, object members), text that parses into many times its size; parsed_of_32 says how
//   many the server parsed. peak_growth_MiB is the growth of the process's resident high water
//   over its size before the attack (goal: under 256 MiB), measured the same way as the 2020
//   benchmark's.
// - heaviest_messages/<shape>/<size>: 8 peers each send 3 messages of one shape back to back: the
//   costly ones (objects nested 250 deep, empty objects, empty arrays, a string of control bytes,
//   single-digit numbers) and what tools send (shapes 5 on: objects of one id, records of three
//   members, counting numbers, a script). Size 0 is the heaviest message of the shape the server
//   admits (found first by trying; message_KiB says how large), size 1 the largest frame, which the
//   server may refuse. worst_update_ms is the longest update (goal: 250 ms), worst_update_cpu_ms the
//   most processor time one update took, peak_growth_MiB the host's growth (goal: 256 MiB).

#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_server.h"
#include "foundation/network/network.h"

#include <benchmark/benchmark.h>

#include "../support/console_attack.h"
#include "../support/fresh_memory.h"
#include "../support/loopback_peer.h"
#include "../support/thread_time.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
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
	static constexpr int64_t NEVER_READ = 1, READ_SLOWLY = 2, FLOOD = 4, ALL = 7, SMALL_FRAME_FLOOD = 8,
							 COSTLY_LISTS = 16;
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

// Waits to the next tick of a host updating `hz` times a second (none for 0).
struct Cadence
{
	explicit Cadence(int64_t hz)
		: _period(hz ? std::chrono::nanoseconds(1000000000 / hz) : std::chrono::nanoseconds(0))
	{
		_next = std::chrono::steady_clock::now() + _period;
	}
	void wait()
	{
		if (_period.count() == 0)
			return;
		std::this_thread::sleep_until(_next);
		_next += _period;
		// A long update does not make the host run to catch up.
		const auto now = std::chrono::steady_clock::now();
		if (_next < now)
			_next = now + _period;
	}
	std::chrono::nanoseconds _period;
	std::chrono::steady_clock::time_point _next;
};

// {"type":"big","v":[{"id":0},...]}: a list of ids, the costliest shape tools send, with `count` of them.
std::string id_list(uint32_t count, const std::string &type = "big")
{
	std::string text = "{\"type\":\"" + type + "\",\"v\":[";
	for (uint32_t i = 0; i < count; ++i)
		text += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + "}";
	return text + "]}";
}

// Objects in the costly peers' lists: just under what the server admits.
constexpr uint32_t COSTLY_IDS = 40900;
// Objects in the costly tool's list.
constexpr uint32_t LIST_IDS = COSTLY_IDS;

void round_trip(benchmark::State &state, int64_t hostile, int64_t hz)
{
	static Globals globals;
	ConsoleServer *server = make_console_server(*memory_globals::default_allocator(), 0);
	const uint16_t port = server->listen_address()._port;
	TempAllocator ta;
	DynamicConfigValue answer(ta);
	answer["type"].set_string("pong");
	answer["text"].set_string(std::string(1000, 'p').c_str());
	Pong pong{server, &answer};
	server->register_receiver("ping", answer_ping, &pong);
	{
		// The tool comes first and speaks: the peers then take the rest of the table.
		const int tool = connect_to(port);
		send_all(tool, text_frame("{type = \"hello\"}"));
		while (server->client_count() == 0)
			server->update();
		for (int i = 0; i < 100; ++i)
			server->update();
		Hostile *peers = hostile & Hostile::ALL ? new Hostile(port, hostile) : nullptr;
		console_attack::SmallFrameFlood *flood = hostile & Hostile::SMALL_FRAME_FLOOD
			? new console_attack::SmallFrameFlood(port, 16, text_frame("{\"type\":\"flood\"}"))
			: nullptr;
		if (hostile & Hostile::COSTLY_LISTS)
			flood = new console_attack::SmallFrameFlood(port, 16, text_frame(id_list(COSTLY_IDS)));
		// Settle: the peers connect; the tool reads what comes, as a tool does. An update a flood
		// makes long ends the settling early.
		const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
		for (int i = 0; i < 200 && std::chrono::steady_clock::now() < settled; ++i) {
			server->update();
			char drain[65536];
			while (::recv(tool, drain, sizeof drain, MSG_DONTWAIT) > 0) {
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		const std::string ping = text_frame("{type = \"ping\"}");
		std::string got;
		char buffer[65536];
		uint32_t clients = 0;
		uint64_t updates = 0;
		std::vector<double> trips;
		Cadence cadence(hz);
		for (auto _ : state) {
			const auto sent = std::chrono::steady_clock::now();
			send_all(tool, ping);
			bool answered = false;
			while (!answered) {
				cadence.wait();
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
			trips.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
			// Beside costly peers the tool pings every 0.1 s, the host updating meanwhile.
			while ((hostile & Hostile::COSTLY_LISTS) &&
				std::chrono::steady_clock::now() - sent < std::chrono::milliseconds(100)) {
				cadence.wait();
				server->update();
				while (::recv(tool, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
				}
			}
			clients += server->client_count();
		}
		std::sort(trips.begin(), trips.end());
		state.counters["median_ms"] = trips.empty() ? 0 : trips[trips.size() / 2] * 1000.0;
		state.counters["worst_ms"] = trips.empty() ? 0 : trips.back() * 1000.0;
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

void round_trip_alone(benchmark::State &state) { round_trip(state, 0, state.range(0)); }
// The first argument picks the peers: 1 never read, 2 read slowly, 4 flood bad frames; 7 all of
// them; 8 flood small frames that parse; 16 send costly lists back to back. The second is the host's cadence.
void round_trip_with_hostile_peers(benchmark::State &state)
{
	round_trip(state, state.range(0), state.range(1));
}

// A round trip every 0.1 s or after the last answer, whichever comes later, for a median of 20.
void round_trip_beside_costly_peers(benchmark::State &state) { round_trip(state, Hostile::COSTLY_LISTS, 60); }

// A costly tool beside cheap peers: the tool sends a list of COSTLY_IDS ids, the next 0.5 s after
// it (or once answered, when later), for 20 s, beside `peers` peers sending 64-byte messages back to
// back (rate 0) or `rate` a second each, into a host updating `hz` times a second (0: a tight loop).
struct ListAnswers
{
	ConsoleServer *server;
	DynamicConfigValue *answer;
	uint64_t cheap = 0;
};

void answer_list(void *user, DynamicConfigValue &)
{
	ListAnswers *a = static_cast<ListAnswers *>(user);
	a->server->send(*a->answer);
}

void count_cheap(void *user, DynamicConfigValue &) { ++static_cast<ListAnswers *>(user)->cheap; }

// Peers beside the costly tool, stopped with the host still updating.
struct Others
{
	std::function<void()> stop;
	std::function<bool()> done;
};

template <class Peers> Others others_of(Peers &peers)
{
	return {[&peers] { peers.stop(); }, [&peers] { return peers.done(); }};
}

// The costly tool beside the peers `start` sets going (it gets the server's port and the tool's
// list), into a host updating `hz` times a second; extra counters as `count` puts them, given the
// seconds measured (0 before).
template <class Start, class Count>
void costly_tool_beside(benchmark::State &state, int64_t hz, Start start, Count count)
{
	static Globals globals;
	ConsoleServer *server = make_console_server(*memory_globals::default_allocator(), 0);
	const uint16_t port = server->listen_address()._port;
	TempAllocator ta;
	DynamicConfigValue answer(ta);
	answer["type"].set_string("list taken");
	ListAnswers answers{server, &answer};
	server->register_receiver("big", answer_list, &answers);
	server->register_receiver("cheap", count_cheap, &answers);
	const int tool = connect_to(port);
	send_all(tool, text_frame("{type = \"hello\"}"));
	while (server->client_count() == 0)
		server->update();
	const std::string list = text_frame(id_list(LIST_IDS));
	const Others others = start(port, list);
	console_attack::ListingTool lister(tool, list);
	Cadence cadence(hz);
	// The updates of the measured run: how many, the longest and the most processor time one took.
	bool measuring = false;
	uint64_t updates = 0;
	double worst_update = 0, worst_processor = 0;
	const auto update = [&] {
		cadence.wait();
		const auto start = std::chrono::steady_clock::now();
		const double processor = thread_seconds();
		server->update();
		if (!measuring)
			return;
		++updates;
		worst_update = std::max(
			worst_update, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
		worst_processor = std::max(worst_processor, thread_seconds() - processor);
	};
	// Settle: the peers connect and start.
	for (const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(1);
		 std::chrono::steady_clock::now() < settled;) {
		update();
		lister.drain();
	}
	count(answers, 0.0);
	const auto began = std::chrono::steady_clock::now();
	measuring = true;
	for (auto _ : state)
		lister.run(update, std::chrono::seconds(20));
	measuring = false;
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
	count(answers, seconds);
	state.counters["updates_per_s"] = double(updates) / seconds;
	state.counters["worst_update_ms"] = worst_update * 1000.0;
	state.counters["worst_update_cpu_ms"] = worst_processor * 1000.0;
	const std::vector<double> &trips = lister.trips();
	state.counters["lists"] = lister.lists();
	state.counters["answered"] = double(trips.size());
	state.counters["median_ms"] = trips.empty() ? 0 : trips[trips.size() / 2] * 1000.0;
	state.counters["worst_ms"] = trips.empty() ? 0 : trips.back() * 1000.0;
	others.stop();
	while (!others.done())
		server->update();
	::close(tool);
	destroy_console_server(*memory_globals::default_allocator(), server);
}

void costly_tool_beside_cheap_peers(benchmark::State &state)
{
	const int peers = int(state.range(0));
	const int rate = int(state.range(1));
	// 64 bytes with the frame's header.
	const std::string cheap = text_frame("{\"type\":\"cheap\",\"pad\":\"" + std::string(31, 'x') + "\"}");
	std::unique_ptr<console_attack::SmallFrameFlood> flood;
	std::unique_ptr<console_attack::PacedPeers> paced;
	uint64_t cheap_before = 0;
	costly_tool_beside(
		state, state.range(2),
		[&](uint16_t port, const std::string &) {
			if (rate == 0) {
				flood.reset(new console_attack::SmallFrameFlood(port, peers, cheap));
				return others_of(*flood);
			}
			paced.reset(new console_attack::PacedPeers(port, peers, cheap, rate));
			return others_of(*paced);
		},
		[&](const ListAnswers &answers, double seconds) {
			if (seconds == 0.0)
				cheap_before = answers.cheap;
			else
				state.counters["cheap_per_s"] = double(answers.cheap - cheap_before) / seconds;
		});
}

// The costly tool beside hostile peers of one kind (console_attack::Hostile); hostile_sent_per_s
// counts their messages sent a second.
void costly_tool_beside_hostile_peers(benchmark::State &state)
{
	const int peers = int(state.range(0));
	const auto kind = console_attack::Hostile(state.range(1));
	std::unique_ptr<console_attack::HostilePeers> hostile;
	uint64_t sent_before = 0;
	costly_tool_beside(
		state, state.range(2),
		[&](uint16_t port, const std::string &) {
			// The others' lists cost what the tool's does, and answer nothing.
			const std::string twin = text_frame(id_list(LIST_IDS, "twin"));
			hostile = std::make_unique<console_attack::HostilePeers>(port, peers, kind, twin);
			return others_of(*hostile);
		},
		[&](const ListAnswers &, double seconds) {
			if (seconds == 0.0)
				sent_before = hostile->messages_sent();
			else
				state.counters["hostile_sent_per_s"] =
					double(hostile->messages_sent() - sent_before) / seconds;
		});
}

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

// The shapes a peer sends to make a message cost the most.
struct Shape
{
	const char *name;
	// The text of the shape's message with `count` elements, at most `bytes` long.
	std::string (*message)(uint64_t count, uint64_t bytes);
};

std::string array_of(const std::string &element, uint64_t count, uint64_t bytes)
{
	std::string text = "{\"type\":\"big\",\"v\":[";
	for (uint64_t i = 0; i < count && text.size() + element.size() + 3 <= bytes; ++i)
		text += (i ? "," : "") + element;
	return text + "]}";
}

std::string nested_250(uint64_t count, uint64_t bytes)
{
	std::string one;
	for (int i = 0; i < 250; ++i)
		one += "{\"a\":";
	return array_of(one + "0" + std::string(250, '}'), count, bytes);
}

// {"type":"big","v":[...]} of the elements element(i), as many as `count` and `bytes` allow.
template <class Element> std::string array_of_made(Element element, uint64_t count, uint64_t bytes)
{
	std::string text = "{\"type\":\"big\",\"v\":[";
	for (uint64_t i = 0; i < count; ++i) {
		const std::string e = (i ? "," : "") + element(i);
		if (text.size() + e.size() + 2 > bytes)
			break;
		text += e;
	}
	return text + "]}";
}

const Shape SHAPES[] = {
	{"nested_objects", nested_250},
	{"empty_objects", [](uint64_t count, uint64_t bytes) { return array_of("{}", count, bytes); }},
	{"empty_arrays", [](uint64_t count, uint64_t bytes) { return array_of("[]", count, bytes); }},
	{"control_string",
		[](uint64_t count, uint64_t bytes) {
			const uint64_t n = std::min<uint64_t>(count, bytes - 32);
			return "{\"type\":\"big\",\"s\":\"" + std::string(size_t(n), '\x01') + "\"}";
		}},
	{"numbers", [](uint64_t count, uint64_t bytes) { return array_of("0", count, bytes); }},
	// What tools send: lists of ids, a selection's records, counting numbers, a script.
	{"one_member_objects",
		[](uint64_t count, uint64_t bytes) {
			return array_of_made(
				[](uint64_t i) { return "{\"id\":" + std::to_string(i) + "}"; }, count, bytes);
		}},
	{"records",
		[](uint64_t count, uint64_t bytes) {
			return array_of_made(
				[](uint64_t i) {
					return "{\"id\":" + std::to_string(i) + ",\"sel\":true,\"name\":\"n_" +
						std::to_string(i) + "\"}";
				},
				count, bytes);
		}},
	{"counting_numbers",
		[](uint64_t count, uint64_t bytes) {
			return array_of_made([](uint64_t i) { return std::to_string(i); }, count, bytes);
		}},
	{"script",
		[](uint64_t count, uint64_t bytes) {
			std::string text = "{\"type\":\"big\",\"script\":\"";
			const std::string line = "print(\\\"frame \\\" .. n) n = n + 1\\n";
			for (uint64_t i = 0; i < count && text.size() + line.size() + 2 <= bytes; ++i)
				text += line;
			return text + "\"}";
		}},
};
constexpr int SHAPE_COUNT = int(sizeof SHAPES / sizeof SHAPES[0]);

struct Attack
{
	uint32_t big = 0;
	uint32_t marks = 0;
	double worst_update = 0;
};

// Each tool sends its frames and a mark; the server updates until every mark came or its tool was
// closed (or a minute passed). The worst update is timed, and the most processor time one took (what
// a loaded machine's other work does not add).
void attack(ConsoleServer &server, Counts &counts, const std::vector<int> &tools, const std::string &bytes,
	double &worst_update, double *worst_processor = nullptr)
{
	const std::string mark = text_frame("{\"type\":\"mark\"}");
	const uint32_t marks = counts.marks + uint32_t(tools.size());
	std::vector<std::thread> writers;
	for (int fd : tools)
		writers.emplace_back([fd, &bytes, &mark] { send_all(fd, bytes) && send_all(fd, mark); });
	const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (counts.marks + (uint32_t(tools.size()) - server.client_count()) < marks &&
		std::chrono::steady_clock::now() < give_up) {
		const auto start = std::chrono::steady_clock::now();
		const double processor = thread_seconds();
		server.update();
		worst_update = std::max(
			worst_update, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
		if (worst_processor)
			*worst_processor = std::max(*worst_processor, thread_seconds() - processor);
	}
	for (int fd : tools)
		::shutdown(fd, SHUT_RDWR);
	for (std::thread &w : writers)
		w.join();
	for (int fd : tools)
		::close(fd);
}

std::vector<int> connect_tools(ConsoleServer &server, int n)
{
	std::vector<int> tools;
	for (int i = 0; i < n; ++i) {
		tools.push_back(connect_to(server.listen_address()._port));
		while (server.client_count() != uint32_t(i + 1))
			server.update();
	}
	return tools;
}

// Whether the server admits one message of the shape with `count` elements.
bool admitted(const Shape &shape, uint64_t count)
{
	ConsoleServer *server = make_console_server(*memory_globals::default_allocator(), 0);
	Counts counts;
	server->register_receiver("big", count_big, &counts);
	server->register_receiver("mark", count_mark, &counts);
	double worst = 0;
	attack(*server, counts, connect_tools(*server, 1),
		text_frame(shape.message(count, ConsoleServer::MAX_FRAME_LENGTH - 16)), worst);
	destroy_console_server(*memory_globals::default_allocator(), server);
	return counts.big == 1;
}

// The most elements of the shape in a message the server admits: the frame's largest, else halved
// until one is admitted, then narrowed to within 1/32.
uint64_t heaviest_admitted(const Shape &shape)
{
	const uint64_t most = ConsoleServer::MAX_FRAME_LENGTH;
	if (admitted(shape, most))
		return most;
	uint64_t low = most / 2;
	while (low > 0 && !admitted(shape, low))
		low /= 2;
	uint64_t high = low * 2;
	while (low > 0 && high - low > std::max<uint64_t>(1, low / 32)) {
		const uint64_t middle = low + (high - low) / 2;
		(admitted(shape, middle) ? low : high) = middle;
	}
	return low;
}

void heaviest_messages(benchmark::State &state)
{
	static Globals globals;
	constexpr int TOOLS = 8, FRAMES = 3;
	const Shape &shape = SHAPES[state.range(0)];
	const bool largest = state.range(1) != 0;
	state.SetLabel(std::string(shape.name) + (largest ? " largest frame" : " heaviest admitted"));
	const std::string message =
		shape.message(largest ? ConsoleServer::MAX_FRAME_LENGTH : heaviest_admitted(shape),
			ConsoleServer::MAX_FRAME_LENGTH - 16);
	std::string bytes;
	for (int i = 0; i < FRAMES; ++i)
		bytes += text_frame(message);
	long long growth = 0;
	double worst = 0;
	double worst_processor = 0;
	uint32_t parsed = 0;
	for (auto _ : state) {
		ConsoleServer *server = make_console_server(*memory_globals::default_allocator(), 0);
		Counts counts;
		server->register_receiver("big", count_big, &counts);
		server->register_receiver("mark", count_mark, &counts);
		const std::vector<int> tools = connect_tools(*server, TOOLS);
		const bench_memory::FreshMemory fresh;
		attack(*server, counts, tools, bytes, worst, &worst_processor);
		growth = std::max(growth, fresh.bytes());
		parsed = counts.big;
		destroy_console_server(*memory_globals::default_allocator(), server);
	}
	state.counters["worst_update_ms"] = worst * 1000.0;
	state.counters["worst_update_cpu_ms"] = worst_processor * 1000.0;
	state.counters["peak_growth_MiB"] = double(growth) / double(1 << 20);
	state.counters["admitted_of_24"] = parsed;
	state.counters["message_KiB"] = double(message.size()) / 1024.0;
	state.counters["goal_ms"] = 250;
	state.counters["goal_MiB"] = 256;
}

} // namespace

BENCHMARK(round_trip_alone)
	->ArgName("hz")
	->Arg(0)
	->Arg(60)
	->Unit(benchmark::kMicrosecond)
	->UseRealTime()
	->MinTime(3.0);
BENCHMARK(round_trip_with_hostile_peers)
	->ArgNames({"peers", "hz"})
	->Args({Hostile::ALL, 0})
	->Args({Hostile::NEVER_READ, 0})
	->Args({Hostile::READ_SLOWLY, 0})
	->Args({Hostile::FLOOD, 0})
	->Args({Hostile::SMALL_FRAME_FLOOD, 0})
	->Args({Hostile::SMALL_FRAME_FLOOD, 60})
	->Unit(benchmark::kMicrosecond)
	->UseRealTime()
	->MinTime(3.0);
BENCHMARK(round_trip_beside_costly_peers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(costly_tool_beside_cheap_peers)
	->ArgNames({"peers", "rate", "hz"})
	->Args({1, 0, 0})
	->Args({1, 0, 60})
	->Args({30, 0, 0})
	->Args({30, 0, 60})
	->Args({30, 100, 0})
	->Args({30, 100, 60})
	->Unit(benchmark::kMillisecond)
	->UseRealTime()
	->Iterations(1);
BENCHMARK(costly_tool_beside_hostile_peers)
	->ArgNames({"peers", "kind", "hz"})
	->Args({4, console_attack::RECONNECTING, 60})
	->Args({30, console_attack::RECONNECTING, 60})
	->Args({30, console_attack::REFUSED_SHAPE, 60})
	->Args({30, console_attack::RECONNECTING_BESIDE_FLOODERS, 60})
	->Unit(benchmark::kMillisecond)
	->UseRealTime()
	->Iterations(1);
BENCHMARK(peak_memory_of_32_largest_frames)
	->ArgName("kind")
	->DenseRange(0, console_attack::VALUE_KIND_COUNT - 1)
	->Unit(benchmark::kMillisecond)
	->Iterations(2);
BENCHMARK(heaviest_messages)
	->ArgNames({"shape", "largest"})
	->ArgsProduct({benchmark::CreateDenseRange(0, SHAPE_COUNT - 1, 1), {0, 1}})
	->Unit(benchmark::kMillisecond)
	->Iterations(1);
BENCHMARK_MAIN();
