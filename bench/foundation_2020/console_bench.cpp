// The 2020 console server under hostile peers, on the loopback:
//  - round_trip/hostile:0: a well-behaved tool sends a command (the frame of `{type = "ping"}`) and
//    waits for the host's answer (`{"type":"pong","text":"ppp..."}`, 1000 p's, sent to every client);
//  - round_trip/hostile:1: the same while 30 peers never read, 4 read 4 KB now and then and one
//    floods frames that do not parse (a thread keeps them connected). Goal: within 5x of alone.
//  - round_trip/hostile:2: the same beside 16 peers flooding small frames that parse. Goal: within
//    5x of alone.
//  - round_trip_beside_costly_peers: the same beside 16 peers each sending lists of ids
//    `{"id":k}` just under what the server admits (32,000), back to back, into a host at 60 updates
//    a second; the tool pings every 0.1 s (or once answered, when later). Goal: a median round trip
//    (median_ms) of at most 250 ms.
//  - costly_tool_beside_cheap_peers/peers:P/rate:R/hz:H: a tool sends lists of 30,000 ids, the
//    next 0.5 s after the last (or once it is answered, when later), for 20 s, beside P peers
//    sending 64-byte messages back to back (rate 0) or R a second each. Counters: lists sent,
//    answered, the median and worst round trip of those answered (median_ms, goal 250 ms beside 1
//    and 30 peers), cheap_per_s the peers' messages handled a second.
//  - costly_tool_beside_hostile_peers/peers:P/kind:K/hz:H: the same tool beside P peers that each
//    connect, send a list as costly as the tool's and close, again and again (kind 0), that flood
//    4 KB messages of 2,057 nested arrays, refused as too deep (kind 1), or P of the first beside P
//    that send messages of one small object, {"a":0}, back to back (kind 2). Their lists are
//    of a type of their own, so only the tool's own list answers it. Goal: a median of 250 ms.
//  - hz:0 updates the server in a tight loop; hz:60 at a host's cadence of 60 updates a second
//    (the update, then a sleep to the next tick), where a lone round trip waits for the next tick.
//  - heaviest/<shape>: the largest message of the shape the server admits (found by trying, as
//    for max_frames), sent by 32 clients at once: worst_update_ms is the longest update() while
//    they are handled (goal: 250 ms), peak_growth_mib the growth of the resident high water
//    (goal: 256 MiB); worst_update_one_peer_ms the longest update while one peer sends it alone;
//    worst_update_cpu_ms the most CPU time of one update (the same on a loaded machine).
//  - max_frames/<kind>: 32 clients each send one message of values of that kind (numbers, null,
//    true, false, strings, arrays, objects, nested values, object members), the largest such
//    message the server parses (found first by trying: the largest frame, then less until one
//    is parsed); parsed_of_32 says how many were, worst_update_ms the longest update. peak_growth_mib is the growth of the process's
//    resident high water over its size before the attack (goal: under 256 MiB), measured the
//    same way as the 2013 benchmark's.
//  - ordinary/<shape>: what tools send, at the largest size of the shape the server admits (found
//    by trying, as above): arrays of one-member objects `{"id":k}`, of records
//    `{"id":k,"sel":true,"name":"n_k"}` and of numbers counting up, objects nested in one another,
//    a plain text and a script with escapes; the counters as for heaviest.
//  - logging_host/<message>: a host that logs every message it receives (its compact JSON, through
//    the log, which sends each line to the console's clients), with 16 tools listening that read
//    all they get, takes one message from a 17th: a 5 MiB script, the largest binary message
//    (bytes counting up) and the largest array of records admitted, then a small one. tools_kept
//    counts the listening tools still connected at the end (goal: 16), tools_got_line those both
//    log lines reached (the first whole, or cut with a marker); handled the messages the host
//    took; worst_update_ms and peak_growth_mib as above. The log goes to /dev/null. Of the worst
//    update, worst_update_writing_ms is the host's handler writing the message's JSON and
//    worst_update_logging_ms its log call (which sends the line to the tools too); the rest is
//    the server's reading, parsing and sending.

#include <benchmark/benchmark.h>

#include "../support/console_attack.h"
#include "../support/fresh_memory.h"
#include "../support/loopback_peer.h"
#include "../support/thread_time.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/config/json_writer.h"
#include "foundation/config/simplified_json_parser.h"
#include "foundation/error/logging.h"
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

// {"type":"big","v":[{"id":0},...]}: a list of `count` ids, the costliest shape tools send.
std::string id_list(uint32_t count, const std::string &type = "big")
{
	std::string text = "{\"type\":\"" + type + "\",\"v\":[";
	for (uint32_t i = 0; i < count; ++i)
		text += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + "}";
	return text + "]}";
}

constexpr int64_t COSTLY_PEERS = 3;
// Objects in the costly peers' lists: just under what the server admits.
constexpr uint32_t COSTLY_IDS = 32000;
// Objects in the costly tool's list.
constexpr uint32_t LIST_IDS = 30000;

void round_trip_with(benchmark::State &state, int64_t hostile, int64_t hz)
{
	Globals globals;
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
	std::unique_ptr<console_attack::SmallFrameFlood> flood;
	if (hostile == 1)
		peers = std::make_unique<Hostile>(server.port());
	if (hostile == 2)
		flood = std::make_unique<console_attack::SmallFrameFlood>(
			server.port(), 16, text_frame("{type = \"flood\"}"));
	if (hostile == COSTLY_PEERS)
		flood = std::make_unique<console_attack::SmallFrameFlood>(
			server.port(), 16, text_frame(id_list(COSTLY_IDS)));
	std::string input;
	// Settle: the peers connect; the tool reads what comes, as a tool does. An update a flood makes
	// long ends the settling early.
	const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
	for (int i = 0; i < 200 && std::chrono::steady_clock::now() < settled; ++i) {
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
	// Made as the server makes a message, so that it holds the same kinds of blocks.
	DynamicConfigValue held_command(memory_globals::default_allocator());
	const char command_text[] = "{type = \"ping\"}";
	parse_simplified_json({command_text, uint32_t(sizeof(command_text) - 1)}, held_command);
	uint64_t trips = 0, clients = 0, updates = 0;
	// A host's frame: one update a tick (none when the tick is 0).
	const auto tick = hz > 0 ? std::chrono::nanoseconds(1000000000 / hz) : std::chrono::nanoseconds(0);
	auto next_tick = std::chrono::steady_clock::now();
	std::vector<double> times;
	for (auto _ : state) {
		const auto sent = std::chrono::steady_clock::now();
		send_all(tool, ping);
		bool answered = false;
		const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (!answered) {
			if (std::chrono::steady_clock::now() > give_up) {
				state.SkipWithError("the tool got no answer within 10 seconds");
				break;
			}
			if (tick.count()) {
				std::this_thread::sleep_until(next_tick);
				next_tick = std::max(next_tick + tick, std::chrono::steady_clock::now());
			}
			server.update();
			++updates;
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
		times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
		// Beside costly peers the tool pings every 0.1 s, the host updating meanwhile.
		while (hostile == COSTLY_PEERS &&
			std::chrono::steady_clock::now() - sent < std::chrono::milliseconds(100)) {
			std::this_thread::sleep_until(next_tick);
			next_tick = std::max(next_tick + tick, std::chrono::steady_clock::now());
			server.update();
			char drain[65536];
			while (::recv(tool, drain, sizeof(drain), MSG_DONTWAIT) > 0) {
			}
			input.clear();
		}
		++trips;
		clients += server._clients.size();
	}
	std::sort(times.begin(), times.end());
	state.counters["median_ms"] = times.empty() ? 0.0 : times[times.size() / 2] * 1000.0;
	state.counters["worst_ms"] = times.empty() ? 0.0 : times.back() * 1000.0;
	// Clients connected on average over the round trips (the tool among them).
	state.counters["clients"] = trips ? double(clients) / double(trips) : 0.0;
	// Updates a round trip took, on average.
	state.counters["updates"] = trips ? double(updates) / double(trips) : 0.0;
	if (peers) {
		peers->stop();
		while (!peers->done())
			server.update();
	}
	peers.reset();
	if (flood) {
		state.counters["flood_mib_per_s"] =
			benchmark::Counter(double(flood->bytes_sent()) / double(1 << 20), benchmark::Counter::kIsRate);
		flood->stop();
		while (!flood->done())
			server.update();
	}
	flood.reset();
	::close(tool);
}

void round_trip(benchmark::State &state) { round_trip_with(state, state.range(0), state.range(1)); }

void round_trip_beside_costly_peers(benchmark::State &state) { round_trip_with(state, COSTLY_PEERS, 60); }

// A costly tool beside cheap peers: the tool sends a list of 30,000 ids, the next 0.5 s after it
// (or once answered, when later), for 20 s, beside `peers` peers sending 64-byte messages back to
// back (rate 0) or `rate` a second each, into a host updating `hz` times a second (0: a tight loop).
struct ListAnswers
{
	ConsoleServer *server;
	uint64_t cheap = 0;
};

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

// The costly tool beside the peers `start` sets going (it gets the server's port), into a host
// updating `hz` times a second; extra counters as `count` puts them, given the seconds measured.
template <class Start, class Count>
void costly_tool_beside(benchmark::State &state, int64_t hz, ListAnswers &answers, Start start, Count count)
{
	ConsoleServer &server = *answers.server;
	server.add_receiver(
		"big",
		[](void *user, DynamicConfigValue &) {
			DynamicConfigValue answer(memory_globals::default_allocator());
			answer["type"].set_string("list taken");
			static_cast<ListAnswers *>(user)->server->send_with_binary_data(answer, nullptr, 0, 0, nullptr);
		},
		&answers);
	server.add_receiver(
		"cheap", [](void *user, DynamicConfigValue &) { ++static_cast<ListAnswers *>(user)->cheap; },
		&answers);
	const int tool = connect_to(server.port());
	send_all(tool, text_frame("{type = \"hello\"}"));
	while (server._clients.size() == 0 || !server._clients[0]->framed)
		server.update();
	const std::string list = text_frame(id_list(LIST_IDS));
	const Others others = start(server.port(), list);
	console_attack::ListingTool lister(tool, list);
	const auto tick = hz > 0 ? std::chrono::nanoseconds(1000000000 / hz) : std::chrono::nanoseconds(0);
	auto next_tick = std::chrono::steady_clock::now();
	const auto update = [&] {
		if (tick.count()) {
			std::this_thread::sleep_until(next_tick);
			next_tick = std::max(next_tick + tick, std::chrono::steady_clock::now());
		}
		server.update();
	};
	// Settle: the peers connect and start.
	for (const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(1);
		 std::chrono::steady_clock::now() < settled;) {
		update();
		lister.drain();
	}
	const auto began = std::chrono::steady_clock::now();
	count(0.0);
	for (auto _ : state)
		lister.run(update, std::chrono::seconds(20));
	count(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
	const std::vector<double> &trips = lister.trips();
	state.counters["lists"] = lister.lists();
	state.counters["answered"] = double(trips.size());
	state.counters["median_ms"] = trips.empty() ? 0.0 : trips[trips.size() / 2] * 1000.0;
	state.counters["worst_ms"] = trips.empty() ? 0.0 : trips.back() * 1000.0;
	others.stop();
	while (!others.done())
		server.update();
	::close(tool);
}

void costly_tool_beside_cheap_peers(benchmark::State &state)
{
	Globals globals;
	const int peers = int(state.range(0));
	const int rate = int(state.range(1));
	ConsoleServerSettings settings;
	ConsoleServer server(memory_globals::default_allocator(), settings);
	ListAnswers answers{&server};
	// 64 bytes with the frame's header.
	const std::string cheap = text_frame("{type = \"cheap\" pad = \"" + std::string(31, 'x') + "\"}");
	std::unique_ptr<console_attack::SmallFrameFlood> flood;
	std::unique_ptr<console_attack::PacedPeers> paced;
	uint64_t cheap_before = 0;
	costly_tool_beside(
		state, state.range(2), answers,
		[&](uint32_t port, const std::string &) {
			if (rate == 0) {
				flood = std::make_unique<console_attack::SmallFrameFlood>(port, peers, cheap);
				return others_of(*flood);
			}
			paced = std::make_unique<console_attack::PacedPeers>(port, peers, cheap, rate);
			return others_of(*paced);
		},
		[&](double seconds) {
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
	Globals globals;
	const int peers = int(state.range(0));
	const auto kind = console_attack::Hostile(state.range(1));
	ConsoleServerSettings settings;
	ConsoleServer server(memory_globals::default_allocator(), settings);
	ListAnswers answers{&server};
	std::unique_ptr<console_attack::HostilePeers> hostile;
	uint64_t sent_before = 0;
	costly_tool_beside(
		state, state.range(2), answers,
		[&](uint32_t port, const std::string &) {
			// The others' lists cost what the tool's does, and answer nothing.
			const std::string twin = text_frame(id_list(LIST_IDS, "twin"));
			hostile = std::make_unique<console_attack::HostilePeers>(port, peers, kind, twin);
			return others_of(*hostile);
		},
		[&](double seconds) {
			if (seconds == 0.0)
				sent_before = hostile->messages_sent();
			else
				state.counters["hostile_sent_per_s"] =
					double(hostile->messages_sent() - sent_before) / seconds;
		});
}

struct Counts
{
	std::atomic<uint32_t> big{0};
	std::atomic<uint32_t> marks{0};
};

void count_big(void *user, DynamicConfigValue &) { ++static_cast<Counts *>(user)->big; }
void count_mark(void *user, DynamicConfigValue &) { ++static_cast<Counts *>(user)->marks; }

// The most CPU time one update took on this thread since a row set it to 0: what an update costs
// apart from waiting for a core on a loaded machine (page faults included).
double g_worst_update_cpu = 0;

// One update, its wall time into *worst (when given) and its CPU time into g_worst_update_cpu.
// The logging host's handler in the update being timed: writing the message's JSON, and logging
// it (the log sends the line to the console's clients too); and their share of the worst update.
double g_handler_writing = 0;
double g_handler_logging = 0;
double g_worst_update_writing = 0;
double g_worst_update_logging = 0;

void timed_update(ConsoleServer &server, double *worst)
{
	const double cpu = thread_seconds();
	g_handler_writing = g_handler_logging = 0;
	const auto begin = std::chrono::steady_clock::now();
	server.update();
	const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
	g_worst_update_cpu = std::max(g_worst_update_cpu, thread_seconds() - cpu);
	if (worst && took > *worst) {
		*worst = took;
		g_worst_update_writing = g_handler_writing;
		g_worst_update_logging = g_handler_logging;
	}
}

// Sends each client's frame with a mark behind it and updates the server until every mark came or
// its client was closed (or 60 seconds passed): a client's messages are handled in order, so by then each frame was parsed or
// refused. The clients are connected already.
void attack(ConsoleServer &server, Counts &counts, const std::vector<int> &clients, const std::string &frame,
	double *worst_update = nullptr)
{
	const std::string mark = text_frame("{type = \"mark\"}");
	const uint32_t marks = counts.marks + uint32_t(clients.size());
	std::vector<std::thread> senders;
	for (int fd : clients)
		senders.emplace_back([fd, &frame, &mark] { send_all(fd, frame) && send_all(fd, mark); });
	// A client the server closed sends no mark.
	const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	while (counts.marks + uint32_t(clients.size() - server._clients.size()) < marks &&
		std::chrono::steady_clock::now() < give_up)
		timed_update(server, worst_update);
	for (int fd : clients)
		::shutdown(fd, SHUT_RDWR);
	for (std::thread &t : senders)
		t.join();
	for (int fd : clients)
		::close(fd);
}

std::vector<int> connect_clients(ConsoleServer &server, uint32_t n)
{
	std::vector<int> clients;
	// One at a time: the listening queue may be shorter than 32.
	for (uint32_t i = 0; i < n; ++i) {
		clients.push_back(connect_to(server.port()));
		const uint32_t before = uint32_t(server._clients.size());
		while (server._clients.size() <= before)
			server.update();
	}
	return clients;
}

// `peers` clients each send `frame` to a server of their own, which then runs until they have gone:
// how many of the frames were parsed; the longest update goes to *worst_update, the growth of the
// resident peak over the attack to *growth when it is larger.
uint32_t attack_new_server(
	const std::string &frame, int peers, double *worst_update = nullptr, long long *growth = nullptr)
{
	ConsoleServerSettings settings;
	ConsoleServer server(memory_globals::default_allocator(), settings);
	Counts counts;
	server.add_receiver("big", count_big, &counts);
	server.add_receiver("mark", count_mark, &counts);
	const std::vector<int> clients = connect_clients(server, peers);
	const bench_memory::FreshMemory fresh;
	attack(server, counts, clients, frame, worst_update);
	if (growth)
		*growth = std::max(*growth, fresh.bytes());
	const uint32_t parsed = counts.big;
	while (!server.has_no_connections())
		server.update();
	return parsed;
}

// Whether one client's message of `count` elements is parsed, on a server of its own.
bool parses(const console_attack::ValueKind &kind, uint64_t count)
{
	return attack_new_server(
			   text_frame(console_attack::message_of(kind, count, console_frame::MAX_FRAME - 8)), 1) == 1;
}

// The most elements of the kind in a message the server parses: the frame's largest, else halved
// until one parses, then narrowed to within 1/32.
uint64_t largest_parsed(const console_attack::ValueKind &kind)
{
	uint64_t most = 0;
	console_attack::message_of(kind, UINT64_MAX, console_frame::MAX_FRAME - 8, &most);
	if (parses(kind, most))
		return most;
	uint64_t low = most / 2;
	while (low > 0 && !parses(kind, low))
		low /= 2;
	uint64_t high = low * 2;
	while (low > 0 && high - low > low / 32) {
		const uint64_t middle = low + (high - low) / 2;
		(parses(kind, middle) ? low : high) = middle;
	}
	return low;
}

void max_frames(benchmark::State &state)
{
	Globals globals;
	const console_attack::ValueKind &kind = console_attack::VALUE_KINDS[state.range(0)];
	state.SetLabel(kind.name);
	uint64_t elements = 0;
	const std::string frame = text_frame(
		console_attack::message_of(kind, largest_parsed(kind), console_frame::MAX_FRAME - 8, &elements));
	long long growth = 0;
	double worst = 0;
	uint32_t parsed = 0;
	g_worst_update_cpu = 0;
	for (auto _ : state)
		parsed = attack_new_server(frame, 32, &worst, &growth);
	state.counters["worst_update_ms"] = worst * 1000.0;
	state.counters["worst_update_cpu_ms"] = g_worst_update_cpu * 1000.0;
	state.counters["peak_growth_mib"] = double(growth) / double(1 << 20);
	state.counters["parsed_of_32"] = parsed;
	state.counters["elements"] = double(elements);
	state.counters["frame_kib"] = double(frame.size()) / 1024.0;
}

// Messages that take the most per byte of each shape: the values nested to amplify, the empty
// containers, texts the repair makes four times longer, numbers.
std::string nested_deep(int depth)
{
	std::string t;
	for (int i = 0; i < depth; ++i)
		t += "{\"a\":";
	t += "0";
	return t + std::string(size_t(depth), '}');
}
const std::string DEEP_OBJECTS = nested_deep(250);
const std::string CONTROL_TEXT = "\"" + std::string(64, '\x01') + "\"";
const console_attack::ValueKind HEAVY_SHAPES[] = {
	{"nested_objects", "[[{\"a\":[0]}]]"},
	{"objects_250_deep", DEEP_OBJECTS.c_str()},
	{"empty_objects", "{}"},
	{"empty_arrays", "[]"},
	{"control_byte_texts", CONTROL_TEXT.c_str()},
	{"numbers", "0"},
};
constexpr int HEAVY_SHAPE_COUNT = int(sizeof HEAVY_SHAPES / sizeof HEAVY_SHAPES[0]);

// The frame sent by one peer alone (what one message costs an update), then by 32 at once, each
// time to a server of its own; the row's counters.
void attack_alone_and_by_32(benchmark::State &state, const std::string &frame, uint64_t elements)
{
	long long growth = 0;
	double worst = 0, worst_alone = 0;
	uint32_t parsed = 0;
	g_worst_update_cpu = 0;
	for (auto _ : state) {
		attack_new_server(frame, 1, &worst_alone);
		parsed = attack_new_server(frame, 32, &worst, &growth);
	}
	state.counters["worst_update_ms"] = worst * 1000.0;
	state.counters["worst_update_cpu_ms"] = g_worst_update_cpu * 1000.0;
	state.counters["worst_update_one_peer_ms"] = worst_alone * 1000.0;
	state.counters["peak_growth_mib"] = double(growth) / double(1 << 20);
	state.counters["parsed_of_32"] = parsed;
	state.counters["elements"] = double(elements);
	state.counters["frame_kib"] = double(frame.size()) / 1024.0;
}

void heaviest(benchmark::State &state)
{
	Globals globals;
	const console_attack::ValueKind &kind = HEAVY_SHAPES[state.range(0)];
	state.SetLabel(kind.name);
	uint64_t elements = 0;
	const std::string frame = text_frame(
		console_attack::message_of(kind, largest_parsed(kind), console_frame::MAX_FRAME - 8, &elements));
	attack_alone_and_by_32(state, frame, elements);
}

// A message of some shape with at most `count` of its units and at most `bytes` of text;
// `units` gets how many it holds.
typedef std::function<std::string(uint64_t count, uint64_t bytes, uint64_t *units)> Build;

// {"type":"big","v":[e(0),e(1),...]}
Build array_of(std::string (*element)(uint64_t))
{
	return [element](uint64_t count, uint64_t bytes, uint64_t *units) {
		std::string text = "{\"type\":\"big\",\"v\":[";
		uint64_t i = 0;
		for (; i < count; ++i) {
			const std::string e = (i ? "," : "") + element(i);
			if (text.size() + e.size() + 2 > bytes)
				break;
			text += e;
		}
		if (units)
			*units = i;
		return text + "]}";
	};
}

std::string one_member(uint64_t k) { return "{\"id\":" + std::to_string(k) + "}"; }
std::string record(uint64_t k)
{
	return "{\"id\":" + std::to_string(k) + ",\"sel\":true,\"name\":\"n_" + std::to_string(k) + "\"}";
}
std::string counting(uint64_t k) { return std::to_string(k); }

// {"type":"big","v":{"a":{"a":...0...}}}, `count` objects deep.
std::string nested_objects(uint64_t count, uint64_t bytes, uint64_t *units)
{
	const uint64_t most = bytes > 40 ? (bytes - 40) / 6 : 0;
	const uint64_t depth = std::min(count, most);
	if (units)
		*units = depth;
	std::string t = "{\"type\":\"big\",\"v\":";
	for (uint64_t i = 0; i < depth; ++i)
		t += "{\"a\":";
	return t + "0" + std::string(size_t(depth), '}') + "}";
}

// {"type":"big","v":"..."}: `count` bytes of `unit` repeated (whole units).
std::string text_of(const std::string &unit, uint64_t count, uint64_t bytes, uint64_t *units)
{
	std::string t = "{\"type\":\"big\",\"v\":\"";
	uint64_t n = 0;
	while (n + unit.size() <= count && t.size() + unit.size() + 2 <= bytes) {
		t += unit;
		n += unit.size();
	}
	if (units)
		*units = n;
	return t + "\"}";
}
const std::string SCRIPT_LINE = "local unit = find(\\\"unit_12\\\") if unit then unit.speed = 0.5 end\\n";

struct Shape
{
	const char *name;
	Build build;
};
const Shape ORDINARY_SHAPES[] = {
	{"one_member_objects", array_of(one_member)},
	{"records", array_of(record)},
	{"numbers", array_of(counting)},
	{"nested_objects", nested_objects},
	{"text",
		[](uint64_t count, uint64_t bytes, uint64_t *units) { return text_of("a", count, bytes, units); }},
	{"script",
		[](uint64_t count, uint64_t bytes, uint64_t *units) {
			return text_of(SCRIPT_LINE, count, bytes, units);
		}},
};
constexpr int ORDINARY_SHAPE_COUNT = int(sizeof ORDINARY_SHAPES / sizeof ORDINARY_SHAPES[0]);

// The most units of the shape in a message the server admits: the largest frame's, else halved
// until one parses, then narrowed to within 1/32.
uint64_t largest_admitted(const Shape &shape)
{
	const auto admitted = [&shape](uint64_t count) {
		return attack_new_server(text_frame(shape.build(count, console_frame::MAX_FRAME - 8, nullptr)), 1) ==
			1;
	};
	uint64_t most = 0;
	shape.build(UINT64_MAX, console_frame::MAX_FRAME - 8, &most);
	if (admitted(most))
		return most;
	uint64_t low = most / 2;
	while (low > 0 && !admitted(low))
		low /= 2;
	uint64_t high = low * 2;
	while (low > 0 && high - low > low / 32) {
		const uint64_t middle = low + (high - low) / 2;
		(admitted(middle) ? low : high) = middle;
	}
	return low;
}

void ordinary(benchmark::State &state)
{
	Globals globals;
	const Shape &shape = ORDINARY_SHAPES[state.range(0)];
	state.SetLabel(shape.name);
	uint64_t units = 0;
	const std::string frame =
		text_frame(shape.build(largest_admitted(shape), console_frame::MAX_FRAME - 8, &units));
	attack_alone_and_by_32(state, frame, units);
}

// The host logs each message it receives, as a game logs the commands it runs.
void log_received(void *user, DynamicConfigValue &message)
{
	const auto begin = std::chrono::steady_clock::now();
	Array<char> text(memory_globals::default_allocator());
	JsonWriter::write(message, text, true);
	text.push_back(0);
	const auto written = std::chrono::steady_clock::now();
	logging::log(LOG_INFO, "Host", text.begin());
	g_handler_writing += std::chrono::duration<double>(written - begin).count();
	g_handler_logging += std::chrono::duration<double>(std::chrono::steady_clock::now() - written).count();
	++*static_cast<std::atomic<uint32_t> *>(user);
}

// A frame with binary data: the text `{"type":"big"}`, then `size` bytes counting up.
std::string binary_frame(uint32_t size)
{
	std::string text = "{\"type\":\"big\"}";
	while ((text.size() + 12) % 4)
		text += '\0';
	std::string data(size, '\0');
	for (uint32_t i = 0; i < size; ++i)
		data[i] = char(i);
	using loopback_peer::be32;
	return be32(1) + be32(uint32_t(4 + text.size() + size)) + be32(uint32_t(4 + text.size())) + text + data;
}

// A listening tool: reads everything that comes, tells when the log lines of the large message and
// of the mark behind it came, and when the server closed the connection.
class Listener
{
public:
	// A frame this long is the large message's line, whole or cut.
	static constexpr uint32_t LARGE_LINE = 64u << 10;
	explicit Listener(uint32_t port) : _fd(connect_to(port)), _thread([this] { run(); }) {}
	~Listener()
	{
		_stop = true;
		_thread.join();
		::close(_fd);
	}
	bool got_line() const { return _got_line; }
	bool closed() const { return _closed; }

private:
	void run()
	{
		std::string input;
		std::vector<char> buffer(1 << 20);
		while (!_stop && !_closed) {
			pollfd p = {_fd, POLLIN, 0};
			if (::poll(&p, 1, 5) <= 0)
				continue;
			const ssize_t n = ::recv(_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
			if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
				_closed = true;
				break;
			}
			if (n < 0)
				continue;
			input.append(buffer.data(), size_t(n));
			size_t at = 0;
			console_frame::View v;
			while (console_frame::decode(input.data() + at, input.size() - at, UINT32_MAX, v) ==
				console_frame::FRAME) {
				if (v.text_size >= LARGE_LINE)
					_got_large = true;
				else if (_got_large && memmem(v.text, v.text_size, "mark", 4))
					_got_line = true;
				at += size_t(v.frame_size);
			}
			input.erase(0, at);
		}
	}

	int _fd;
	std::atomic<bool> _stop{false};
	std::atomic<bool> _got_large{false};
	std::atomic<bool> _got_line{false};
	std::atomic<bool> _closed{false};
	std::thread _thread;
};

struct LoggedMessage
{
	const char *name;
	std::function<std::string()> frame;
};
const LoggedMessage LOGGED_MESSAGES[] = {
	{"script_5mib",
		[] { return text_frame(text_of(SCRIPT_LINE, 5u << 20, console_frame::MAX_FRAME - 8, nullptr)); }},
	{"binary_16mib", [] { return binary_frame(console_frame::MAX_FRAME - 4 - 16); }},
	{"largest_records",
		[] {
			const Shape &records = ORDINARY_SHAPES[1];
			return text_frame(
				records.build(largest_admitted(records), console_frame::MAX_FRAME - 8, nullptr));
		}},
};
constexpr int LOGGED_MESSAGE_COUNT = int(sizeof LOGGED_MESSAGES / sizeof LOGGED_MESSAGES[0]);

void logging_host(benchmark::State &state)
{
	Globals globals;
	const LoggedMessage &logged = LOGGED_MESSAGES[state.range(0)];
	state.SetLabel(logged.name);
	const std::string frame = logged.frame();
	double worst = 0;
	long long growth = 0;
	uint32_t kept = 0, got_line = 0, handled = 0;
	g_worst_update_cpu = 0;
	g_worst_update_writing = g_worst_update_logging = 0;
	for (auto _ : state) {
		ConsoleServerSettings settings;
		ConsoleServer server(memory_globals::default_allocator(), settings);
		std::atomic<uint32_t> received{0};
		server.add_receiver(nullptr, log_received, &received);
		std::vector<std::unique_ptr<Listener>> tools;
		for (int i = 0; i < 16; ++i) {
			tools.push_back(std::make_unique<Listener>(server.port()));
			while (server._clients.size() < tools.size())
				server.update();
		}
		const int sender = connect_to(server.port());
		while (server._clients.size() < tools.size() + 1)
			server.update();
		server.install();
		// The log lines go nowhere: the line written costs what writing it costs, not a terminal's.
		std::fflush(stdout);
		const int saved = ::dup(1);
		const int null = ::open("/dev/null", O_WRONLY);
		::dup2(null, 1);
		::close(null);
		const bench_memory::FreshMemory fresh;
		// The mark is logged after the message: a tool that gets its line took the large one.
		std::thread send([sender, &frame] {
			send_all(sender, frame) && send_all(sender, text_frame("{type = \"mark\"}"));
		});
		const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
		const auto all_heard = [&tools] {
			for (const auto &t : tools)
				if (!t->got_line() && !t->closed())
					return false;
			return true;
		};
		while ((received < 2 || !all_heard()) && std::chrono::steady_clock::now() < give_up)
			timed_update(server, &worst);
		// A while more: a tool the server means to drop for what it holds is dropped by then.
		const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(3);
		while (std::chrono::steady_clock::now() < settle) {
			timed_update(server, &worst);
			usleep(1000);
		}
		growth = std::max(growth, fresh.bytes());
		std::fflush(stdout);
		::dup2(saved, 1);
		::close(saved);
		server.uninstall();
		send.join();
		kept = got_line = 0;
		for (const auto &t : tools) {
			kept += t->closed() ? 0 : 1;
			got_line += t->got_line() ? 1 : 0;
		}
		handled = received;
		::shutdown(sender, SHUT_RDWR);
		::close(sender);
		tools.clear();
		while (!server.has_no_connections())
			server.update();
	}
	state.counters["worst_update_ms"] = worst * 1000.0;
	state.counters["worst_update_cpu_ms"] = g_worst_update_cpu * 1000.0;
	state.counters["peak_growth_mib"] = double(growth) / double(1 << 20);
	state.counters["worst_update_writing_ms"] = g_worst_update_writing * 1000.0;
	state.counters["worst_update_logging_ms"] = g_worst_update_logging * 1000.0;
	state.counters["tools_kept"] = kept;
	state.counters["tools_got_line"] = got_line;
	state.counters["handled"] = handled;
	state.counters["frame_kib"] = double(frame.size()) / 1024.0;
}

} // namespace

BENCHMARK(round_trip)
	->ArgNames({"hostile", "hz"})
	->ArgsProduct({{0, 1, 2}, {0, 60}})
	->Unit(benchmark::kMicrosecond)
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
BENCHMARK(heaviest)
	->ArgName("shape")
	->DenseRange(0, HEAVY_SHAPE_COUNT - 1)
	->Unit(benchmark::kMillisecond)
	->Iterations(1);
BENCHMARK(ordinary)
	->ArgName("shape")
	->DenseRange(0, ORDINARY_SHAPE_COUNT - 1)
	->Unit(benchmark::kMillisecond)
	->Iterations(1);
BENCHMARK(logging_host)
	->ArgName("message")
	->DenseRange(0, LOGGED_MESSAGE_COUNT - 1)
	->Unit(benchmark::kMillisecond)
	->Iterations(1);
BENCHMARK(max_frames)
	->ArgName("kind")
	->DenseRange(0, console_attack::VALUE_KIND_COUNT - 1)
	->Unit(benchmark::kMillisecond)
	->Iterations(1);

BENCHMARK_MAIN();
