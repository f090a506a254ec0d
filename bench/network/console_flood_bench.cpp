// A console round trip (an "echo" message out, its echo back) of a well-behaved client, alone and
// while another client floods the console with malformed frames as fast as its socket takes them.
// The owner pumps the console on its own thread as a program would (wait, then update and dispatch).
//
//   build/default/bench/network/console_flood_bench_2018   (the report is on standard error)
// Ratio: BM_console_round_trip/1 over BM_console_round_trip/0.
//
// BM_heaviest_message/<shape>/<size>/<peers>/<hz>: a host as console_host (hz:0, an owner thread
// that waits up to 50 ms, then updates and dispatches; hz:60, a game's loop, an update and a sleep to
// the next sixtieth of a second; "echo" messages go back to their sender) while 1, 4 or 8 peers send
// one message each, at once, of one shape. Built to cost: objects nested 250 deep, empty objects,
// empty arrays, a string of raw control bytes, numbers ("000...", one byte each). As tools write
// them: one-member objects, records {"id":k,"sel":true,"name":"n_k"}, numbers with commas, arrays
// nested 100 deep, a text, a script (a binary frame's data). Size 0 is the largest frame the server
// takes (4 MiB, the costly ones refused past their budget), 1 the heaviest message of the shape the
// budget admits (found by parsing beforehand as the server parses). Every message is an "echo", so
// the host also writes back what it admits. Counters: worst_update_ms (goal: 250), with
// worst_update_cpu_ms, the most processor time an update took (on a loaded machine the wall time
// holds the waits for a core too); peak_growth_mib, the growth of the process's resident high water
// over its size before the messages (goal: 256); admitted (messages that reached the receiver),
// dropped (peers the host dropped: an echo larger than a peer may leave unread), text_kib and units
// (values of the shape in the message).

#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/budget_allocator.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/rewind_arena.h"
#include "foundation/network/console_message.h"
#include "foundation/network/console_server.h"
#include "foundation/network/network.h"
#include "foundation/network/socket_address.h"
#include "foundation/network/websocket.h"

#include <benchmark/benchmark.h>

#include "../support/console_attack.h"
#include "../support/fresh_memory.h"
#include "../support/thread_time.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace gorvane;

namespace {

// A masked client frame.
std::string client_frame(uint32_t opcode, const std::string &payload)
{
	static const uint8_t key[4] = {1, 2, 3, 4};
	const websocket::HeaderBytes h = websocket::write_masked_header(opcode, uint32_t(payload.size()), key);
	std::string body(payload);
	websocket::mask(&body[0], payload.data(), payload.size(), key);
	return std::string(reinterpret_cast<const char *>(h.data), h.size) + body;
}

const std::string UPGRADE =
	"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
	"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// A blocking WebSocket connection to the console's path "/".
struct Client
{
	explicit Client(unsigned port)
	{
		fd = socket(AF_INET, SOCK_STREAM, 0);
		const int one = 1;
		setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_port = htons(uint16_t(port));
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
			std::abort();
		send_all(UPGRADE);
	}
	~Client() { close(fd); }
	bool send_all(const std::string &bytes)
	{
		for (size_t at = 0; at < bytes.size();) {
			const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
			if (n <= 0)
				return false;
			at += size_t(n);
		}
		return true;
	}
	// Reads until the received bytes hold the marker; everything before it is dropped.
	bool receive_until(const std::string &marker)
	{
		char buffer[65536];
		for (;;) {
			const size_t found = received.find(marker);
			if (found != std::string::npos) {
				received.erase(0, found + marker.size());
				return true;
			}
			if (received.size() > marker.size())
				received.erase(0, received.size() - marker.size());
			const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
			if (n <= 0)
				return false;
			received.append(buffer, size_t(n));
		}
	}
	int fd;
	std::string received;
};

void echo(void *user_data, uint32_t client, DynamicConfigValue &message, const char *data, uint32_t length)
{
	static_cast<ConsoleServer *>(user_data)->send_message(message, data, length, true, int(client));
}

void BM_console_round_trip(benchmark::State &state)
{
	const bool flood = state.range(0) != 0;
	network::init();
	ConsoleServer *server = ConsoleServer::init(PortRange{0, 0, 0}, IpAddress(127, 0, 0, 1));
	server->hook_receiver("echo", server, echo);
	std::atomic<bool> stop{false};
	std::thread owner([&] {
		while (!stop) {
			server->wait(0.01f);
			server->update_and_dispatch();
		}
	});
	{
		const unsigned port = server->address().port;
		Client fine(port);
		std::unique_ptr<Client> flooder;
		std::thread flooding;
		if (flood) {
			flooder.reset(new Client(port));
			flooding = std::thread([&] {
				std::string frames;
				for (int i = 0; i < 4096; ++i)
					frames += client_frame(websocket::TEXT, "{");
				while (!stop && flooder->send_all(frames)) {
				}
			});
		}
		uint64_t n = 0;
		if (!fine.receive_until("\r\n\r\n"))
			state.SkipWithError("no upgrade");
		for (auto _ : state) {
			const std::string marker = "rt" + std::to_string(++n) + "x";
			if (!fine.send_all(
					client_frame(websocket::TEXT, "{type = \"echo\" marker = \"" + marker + "\"}")) ||
				!fine.receive_until(marker)) {
				state.SkipWithError("lost the connection");
				break;
			}
		}
		stop = true;
		if (flooder)
			::shutdown(flooder->fd, SHUT_RDWR);
		if (flooding.joinable())
			flooding.join();
	}
	owner.join();
	server->unhook_receiver("echo");
	ConsoleServer::shutdown();
	network::shutdown();
}
BENCHMARK(BM_console_round_trip)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One busy tool alone: it sends small "echo" messages back to back, at most `window` unanswered
// (it sleeps until an answer comes when that many are out), and reads the echoes on a thread of its
// own, into a host as console_host (an owner that waits up to 50 ms, then updates and dispatches).
// Counters: messages_a_second, the echoes that came back a second (the server's throughput for one
// tool; goal: no slower than before the shared order).
void BM_busy_tool(benchmark::State &state)
{
	const int64_t window = state.range(0);
	const int64_t per_iteration = 20000;
	network::init();
	ConsoleServer *server = ConsoleServer::init(PortRange{0, 0, 0}, IpAddress(127, 0, 0, 1));
	server->hook_receiver("echo", server, echo);
	std::atomic<bool> stop{false};
	std::thread owner([&] {
		while (!stop) {
			server->wait(0.05f);
			server->update_and_dispatch();
		}
	});
	int64_t echoed_total = 0;
	double seconds = 0;
	{
		Client tool(server->address().port);
		if (!tool.receive_until("\r\n\r\n"))
			state.SkipWithError("no upgrade");
		const std::string message = client_frame(websocket::TEXT, "{type = \"echo\" n = 1}");
		std::mutex lock;
		std::condition_variable answered;
		int64_t echoed = 0;
		bool ended = false;
		// Counts the server's frames as they come; ends when the connection does.
		std::thread reader([&] {
			std::vector<char> pending;
			char buffer[65536];
			for (;;) {
				const ssize_t n = recv(tool.fd, buffer, sizeof buffer, 0);
				if (n <= 0)
					break;
				pending.insert(pending.end(), buffer, buffer + n);
				size_t at = 0;
				int64_t frames = 0;
				for (;;) {
					const uint32_t size =
						websocket::frame_size(Buffer(pending.data() + at, uint32_t(pending.size() - at)));
					if (size == 0 || size == websocket::TOO_LARGE_FRAME_SIZE || at + size > pending.size())
						break;
					at += size;
					++frames;
				}
				pending.erase(pending.begin(), pending.begin() + int64_t(at));
				std::lock_guard<std::mutex> hold(lock);
				echoed += frames;
				answered.notify_one();
			}
			std::lock_guard<std::mutex> hold(lock);
			ended = true;
			answered.notify_one();
		});
		int64_t sent = 0;
		for (auto _ : state) {
			const auto start = std::chrono::steady_clock::now();
			std::unique_lock<std::mutex> hold(lock);
			const int64_t goal = echoed + per_iteration;
			while (echoed < goal && !ended) {
				answered.wait(
					hold, [&] { return (sent - echoed < window && sent < goal) || echoed >= goal || ended; });
				std::string batch;
				while (sent - echoed < window && sent < goal)
					batch += message, ++sent;
				hold.unlock();
				if (!batch.empty() && !tool.send_all(batch))
					state.SkipWithError("lost the connection");
				hold.lock();
			}
			hold.unlock();
			seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
			echoed_total += per_iteration;
		}
		::shutdown(tool.fd, SHUT_RDWR);
		reader.join();
	}
	stop = true;
	owner.join();
	server->unhook_receiver("echo");
	ConsoleServer::shutdown();
	network::shutdown();
	state.counters["messages_a_second"] = seconds > 0 ? double(echoed_total) / seconds : 0;
}
BENCHMARK(BM_busy_tool)->ArgName("window")->Arg(64)->Arg(1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// The console's largest frame, less room for the frame's own header.
const size_t LARGEST_TEXT = (4u << 20) - 16;

std::string nested_objects(int depth)
{
	std::string one;
	for (int i = 1; i < depth; ++i)
		one += "{a=";
	one += "{}";
	for (int i = 1; i < depth; ++i)
		one += "}";
	return one;
}

// A shape: units of text between an opening and a closing (a unit may depend on its index); a
// binary shape sends its units as the data of a binary frame after the opening's SJSON.
struct Shape
{
	const char *name;
	std::string open, close;
	std::string (*unit)(size_t i);
	bool binary;
};

std::string nested_object(size_t)
{
	static const std::string one = nested_objects(250);
	return one;
}
std::string empty_object(size_t) { return "{}"; }
std::string empty_array(size_t) { return "[]"; }
std::string control_byte(size_t) { return "\x01"; }
std::string digit(size_t) { return "0"; }
std::string one_member_object(size_t i) { return (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + "}"; }
std::string record(size_t i)
{
	const std::string k = std::to_string(i);
	return (i ? ",{\"id\":" : "{\"id\":") + k + ",\"sel\":true,\"name\":\"n_" + k + "\"}";
}
std::string number(size_t i) { return i ? ",0" : "0"; }
std::string nested_array(size_t i) { return (i ? "," : "") + std::string(100, '[') + std::string(100, ']'); }
std::string letter(size_t) { return "s"; }

const Shape SHAPES[] = {
	{"nested_objects", "{type=\"echo\" v=[", "]}", nested_object, false},
	{"empty_objects", "{type=\"echo\" v=[", "]}", empty_object, false},
	{"empty_arrays", "{type=\"echo\" v=[", "]}", empty_array, false},
	{"control_bytes", "{type=\"echo\" v=\"", "\"}", control_byte, false},
	{"numbers", "{type=\"echo\" v=[", "]}", digit, false},
	{"one_member_objects", "{\"type\":\"echo\",\"v\":[", "]}", one_member_object, false},
	{"records", "{\"type\":\"echo\",\"v\":[", "]}", record, false},
	{"numbers_with_commas", "{\"type\":\"echo\",\"v\":[", "]}", number, false},
	{"nested_arrays", "{\"type\":\"echo\",\"v\":[", "]}", nested_array, false},
	{"text", "{\"type\":\"echo\",\"v\":\"", "\"}", letter, false},
	{"script", std::string("{\"type\":\"echo\"}\0", 16), "", letter, true},
};
// SHAPES[0, ORDINARY) are built to cost, the rest are what tools send.
const int64_t ORDINARY = 5;
const int64_t SHAPE_COUNT = int64_t(sizeof SHAPES / sizeof SHAPES[0]);

std::string message_of(const Shape &shape, size_t units)
{
	std::string text = shape.open;
	for (size_t i = 0; i < units; ++i)
		text += shape.unit(i);
	return text + shape.close;
}

// Bytes of the message of `units` units.
size_t size_of(const Shape &shape, size_t units)
{
	size_t bytes = shape.open.size() + shape.close.size();
	for (size_t i = 0; i < units; ++i)
		bytes += shape.unit(i).size();
	return bytes;
}

// The most units within `bytes` (bisection: the size grows with the units).
size_t units_within(const Shape &shape, size_t bytes)
{
	size_t low = 0, high = bytes + 1;
	while (high - low > 1) {
		const size_t mid = low + (high - low) / 2;
		if (size_of(shape, mid) <= bytes)
			low = mid;
		else
			high = mid;
	}
	return low;
}

// Whether the message alone in its update is admitted: parsed as the server parses it, into an
// arena of its own under the message's budget.
bool admitted(const Shape &shape, const std::string &text)
{
	RewindArena arena(memory_globals::default_allocator(), 1u << 20, 1);
	BudgetAllocator budget(arena);
	bool read = false;
	{
		DynamicConfigValue message(budget);
		console_message::PeerWarnings quiet(0);
		console_message::Reading reading;
		reading.limit = &quiet;
		reading.allocator = &budget;
		Buffer binary;
		read = shape.binary
			? console_message::read_binary(text.data(), uint32_t(text.size()), message, &binary, &reading)
			: console_message::read_text(text.data(), uint32_t(text.size()), message, &reading);
	}
	return read;
}

// The most units of the shape the budget admits (bisection: what a message of n units takes grows
// with n).
size_t heaviest_admitted(const Shape &shape)
{
	size_t low = 0, high = units_within(shape, LARGEST_TEXT) + 1;
	while (high - low > 1) {
		const size_t mid = low + (high - low) / 2;
		if (admitted(shape, message_of(shape, mid)))
			low = mid;
		else
			high = mid;
	}
	return low;
}

struct Host
{
	// hz 0: as console_host, waiting for the network up to 50 ms; else a game's loop of hz updates a
	// second.
	explicit Host(int64_t hz, uint32_t max_connections = ConsoleServer::DEFAULT_MAX_CONNECTIONS)
	{
		server = ConsoleServer::init(PortRange{0, 0, 0}, IpAddress(127, 0, 0, 1), max_connections);
		server->hook_receiver("echo", this, count_and_echo);
		owner = std::thread([this, hz] {
			auto tick = std::chrono::steady_clock::now();
			while (!stop) {
				if (hz) {
					tick += std::chrono::microseconds(1000000 / hz);
					std::this_thread::sleep_until(tick);
				} else {
					server->wait(0.05f);
				}
				const auto start = std::chrono::steady_clock::now();
				const double cpu_start = thread_seconds();
				server->update_and_dispatch();
				const double took =
					std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
				if (took > worst_update)
					worst_update = took;
				// On a loaded machine the wall time holds the waits for a core too.
				const double cpu = thread_seconds() - cpu_start;
				if (cpu > worst_update_cpu)
					worst_update_cpu = cpu;
			}
		});
	}
	~Host()
	{
		finish();
		server->unhook_receiver("echo");
		ConsoleServer::shutdown();
	}
	// Ends the owner's loop once its update is over: the answer a peer waits for goes out before
	// the update that sent it has freed what it handled.
	void finish()
	{
		stop = true;
		if (owner.joinable())
			owner.join();
	}
	static void count_and_echo(
		void *user_data, uint32_t client, DynamicConfigValue &message, const char *data, uint32_t length)
	{
		Host &host = *static_cast<Host *>(user_data);
		if (message.find("v") || length > 0)
			++host.admitted;
		host.server->send_message(message, data, length, true, int(client));
	}

	ConsoleServer *server;
	std::atomic<bool> stop{false};
	std::atomic<double> worst_update{0};
	std::atomic<double> worst_update_cpu{0};
	std::atomic<int> admitted{0};
	std::thread owner;
};

void BM_heaviest_message(benchmark::State &state)
{
	const Shape &shape = SHAPES[state.range(0)];
	const size_t units = state.range(1) ? heaviest_admitted(shape) : units_within(shape, LARGEST_TEXT);
	const std::string text = message_of(shape, units);
	const std::string frame = client_frame(shape.binary ? websocket::BINARY : websocket::TEXT, text);
	network::init();
	double worst = 0, worst_cpu = 0, growth = 0;
	int admitted = 0, dropped = 0;
	for (auto _ : state) {
		Host host(state.range(3));
		std::vector<std::unique_ptr<Client>> peers;
		for (int64_t i = 0; i < state.range(2); ++i) {
			peers.emplace_back(new Client(host.server->address().port));
			if (!peers.back()->receive_until("\r\n\r\n"))
				state.SkipWithError("no upgrade");
		}
		const bench_memory::FreshMemory fresh;
		host.worst_update = 0;
		host.worst_update_cpu = 0;
		std::vector<std::thread> sending;
		std::atomic<int> answered{0};
		for (auto &peer : peers) {
			Client *p = peer.get();
			sending.emplace_back([&, p] {
				// The marker's echo comes after the host handled the message before it.
				if (p->send_all(
						frame + client_frame(websocket::TEXT, "{type = \"echo\" marker = \"done\"}")) &&
					p->receive_until("done"))
					++answered;
			});
		}
		for (std::thread &t : sending)
			t.join();
		dropped = int(peers.size()) - answered;
		host.finish();
		worst = std::max(worst, host.worst_update.load());
		worst_cpu = std::max(worst_cpu, host.worst_update_cpu.load());
		growth = std::max(growth, double(fresh.bytes()));
		admitted = host.admitted;
	}
	network::shutdown();
	state.counters["worst_update_ms"] = worst * 1000;
	state.counters["worst_update_cpu_ms"] = worst_cpu * 1000;
	state.counters["peak_growth_mib"] = growth / double(1 << 20);
	state.counters["admitted"] = admitted;
	state.counters["dropped"] = dropped;
	state.counters["text_kib"] = double(text.size()) / 1024;
	state.counters["units"] = double(units);
	state.SetLabel(shape.name);
}
void heaviest_rows(benchmark::internal::Benchmark *b)
{
	b->ArgNames({"shape", "admitted", "peers", "hz"});
	for (int64_t shape = 0; shape < SHAPE_COUNT; ++shape) {
		for (int64_t largest = shape < ORDINARY ? 0 : 1; largest <= 1; ++largest) {
			// Eight tools at once: some of their messages wait an update or a few.
			for (int64_t peers : {int64_t(1), shape < ORDINARY ? int64_t(4) : int64_t(8)}) {
				for (int64_t hz : {0, 60})
					b->Args({shape, largest, peers, hz});
			}
		}
	}
}
BENCHMARK(BM_heaviest_message)
	->Apply(heaviest_rows)
	->Iterations(2)
	->UseRealTime()
	->Unit(benchmark::kMillisecond);

// A tool beside costly peers: 16 peers each send, one after the other, the heaviest list of one-member
// objects the budget admits (each fills an update), into a host of 60 updates a second, while a tool
// pings every 0.1 s. Counters: tool_median_ms and tool_max_ms, the ping's round trip (goal: a median
// of 250 ms); pings and pings_answered; costly_answered, the costly messages echoed; worst_update_ms.
void BM_tool_beside_costly_peers(benchmark::State &state)
{
	const Shape &shape = SHAPES[5];
	const std::string frame = client_frame(websocket::TEXT, message_of(shape, heaviest_admitted(shape)));
	const int costly_peers = int(state.range(0));
	const double seconds = 5.0;
	network::init();
	std::vector<double> trips;
	int pings = 0, costly_answered = 0;
	double worst = 0;
	for (auto _ : state) {
		Host host(60);
		const unsigned port = host.server->address().port;
		std::atomic<bool> stop{false};
		std::atomic<int> answered{0};
		std::vector<std::thread> costly;
		for (int k = 0; k < costly_peers; ++k) {
			costly.emplace_back([&, k] {
				Client peer(port);
				if (!peer.receive_until("\r\n\r\n"))
					return;
				for (int n = 0; !stop; ++n) {
					const std::string marker = "c" + std::to_string(k) + "n" + std::to_string(n) + "x";
					if (!peer.send_all(frame +
							client_frame(websocket::TEXT, "{type = \"echo\" marker = \"" + marker + "\"}")) ||
						!peer.receive_until(marker))
						return;
					++answered;
				}
			});
		}
		Client tool(port);
		if (!tool.receive_until("\r\n\r\n"))
			state.SkipWithError("no upgrade");
		// The costly peers are under way before the first ping.
		std::this_thread::sleep_for(std::chrono::milliseconds(500));
		host.worst_update = 0;
		const auto start = std::chrono::steady_clock::now();
		auto tick = start;
		while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
			const std::string marker = "ping" + std::to_string(pings++) + "x";
			const auto sent = std::chrono::steady_clock::now();
			if (!tool.send_all(
					client_frame(websocket::TEXT, "{type = \"echo\" marker = \"" + marker + "\"}")) ||
				!tool.receive_until(marker))
				break;
			trips.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
			tick += std::chrono::milliseconds(100);
			std::this_thread::sleep_until(tick);
		}
		stop = true;
		worst = std::max(worst, host.worst_update.load());
		// Each costly peer ends once its last message is answered.
		for (std::thread &t : costly)
			t.join();
		host.finish();
		costly_answered += answered;
	}
	network::shutdown();
	std::vector<double> sorted = trips;
	std::sort(sorted.begin(), sorted.end());
	state.counters["tool_median_ms"] = sorted.empty() ? 0 : sorted[sorted.size() / 2] * 1000;
	state.counters["tool_max_ms"] = sorted.empty() ? 0 : sorted.back() * 1000;
	state.counters["pings"] = pings;
	state.counters["pings_answered"] = double(trips.size());
	state.counters["costly_answered"] = costly_answered;
	state.counters["worst_update_ms"] = worst * 1000;
}
BENCHMARK(BM_tool_beside_costly_peers)
	->ArgName("peers")
	->Arg(1)
	->Arg(16)
	->Iterations(1)
	->UseRealTime()
	->Unit(benchmark::kMillisecond);

// Reads until the received bytes hold the marker or the deadline passes; false then.
bool receive_until_by(Client &c, const std::string &marker, std::chrono::steady_clock::time_point deadline)
{
	char buffer[65536];
	for (;;) {
		const size_t found = c.received.find(marker);
		if (found != std::string::npos) {
			c.received.erase(0, found + marker.size());
			return true;
		}
		if (c.received.size() > marker.size())
			c.received.erase(0, c.received.size() - marker.size());
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0)
			return false;
		pollfd p = {c.fd, POLLIN, 0};
		if (poll(&p, 1, int(std::min<int64_t>(left.count(), 100))) <= 0)
			continue;
		const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
		if (n <= 0)
			return false;
		c.received.append(buffer, size_t(n));
	}
}

// The costly tool's part: the list, the next 0.5 s after it (or once answered, when later), for 20
// s; each answer's round trip into `trips`.
void send_lists(Client &tool, const std::string &list, uint32_t &lists, std::vector<double> &trips)
{
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	while (std::chrono::steady_clock::now() < end) {
		const std::string marker = "list" + std::to_string(lists++) + "x";
		const auto sent = std::chrono::steady_clock::now();
		if (!tool.send_all(
				list + client_frame(websocket::TEXT, "{type = \"echo\" marker = \"" + marker + "\"}")))
			break;
		if (receive_until_by(tool, marker, end))
			trips.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
		std::this_thread::sleep_until(std::min(end, sent + std::chrono::milliseconds(500)));
	}
}

// Lists sent, answered, and the median and worst round trip of those answered.
void count_lists(benchmark::State &state, uint32_t lists, std::vector<double> &trips)
{
	std::sort(trips.begin(), trips.end());
	state.counters["lists"] = lists;
	state.counters["answered"] = double(trips.size());
	state.counters["median_ms"] = trips.empty() ? 0 : trips[trips.size() / 2] * 1000;
	state.counters["worst_ms"] = trips.empty() ? 0 : trips.back() * 1000;
}

// A costly tool beside cheap peers, as the 2013 and 2020 benchmarks have it: the tool sends the
// heaviest list of one-member objects the budget admits, the next 0.5 s after it (or once
// answered, when later), for 20 s, beside `peers` peers sending 64-byte messages back to back (rate
// 0) or `rate` a second each, into a host as console_host (hz 0) or at 60 updates a second.
// Counters: lists sent, answered, median_ms and worst_ms of those answered (goal: a median of 250
// ms), cheap_per_s the peers' messages handled a second, worst_update_ms.
void BM_costly_tool_beside_cheap_peers(benchmark::State &state)
{
	const int peers = int(state.range(0));
	const int rate = int(state.range(1));
	const Shape &shape = SHAPES[5];
	const std::string list = client_frame(websocket::TEXT, message_of(shape, heaviest_admitted(shape)));
	// 64 bytes with the frame's header and mask.
	const std::string cheap =
		client_frame(websocket::TEXT, "{type = \"cheap\" pad = \"" + std::string(33, 'x') + "\"}");
	network::init();
	static std::atomic<uint64_t> handled{0};
	uint32_t lists = 0;
	std::vector<double> trips;
	double worst = 0, cheap_per_s = 0;
	for (auto _ : state) {
		Host host(state.range(2));
		host.server->hook_receiver("cheap", nullptr,
			[](void *, uint32_t, DynamicConfigValue &, const char *, uint32_t) { ++handled; });
		const unsigned port = host.server->address().port;
		std::atomic<bool> stop{false};
		std::vector<std::unique_ptr<Client>> cheap_peers;
		for (int k = 0; k < peers; ++k) {
			cheap_peers.emplace_back(new Client(port));
			if (!cheap_peers.back()->receive_until("\r\n\r\n"))
				state.SkipWithError("no upgrade");
		}
		std::vector<std::thread> sending;
		if (rate == 0) {
			std::string block;
			while (block.size() < 65536)
				block += cheap;
			for (auto &peer : cheap_peers)
				sending.emplace_back([&stop, block, p = peer.get()] {
					while (!stop && p->send_all(block)) {
					}
				});
		} else {
			sending.emplace_back([&] {
				auto next = std::chrono::steady_clock::now();
				while (!stop) {
					for (auto &peer : cheap_peers)
						peer->send_all(cheap);
					next = std::max(
						next + std::chrono::nanoseconds(1000000000 / rate), std::chrono::steady_clock::now());
					std::this_thread::sleep_until(next);
				}
			});
		}
		Client tool(port);
		if (!tool.receive_until("\r\n\r\n"))
			state.SkipWithError("no upgrade");
		std::this_thread::sleep_for(std::chrono::seconds(1));
		host.worst_update = 0;
		const uint64_t handled_before = handled;
		const auto start = std::chrono::steady_clock::now();
		send_lists(tool, list, lists, trips);
		cheap_per_s = double(handled - handled_before) /
			std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		worst = std::max(worst, host.worst_update.load());
		stop = true;
		for (auto &peer : cheap_peers)
			::shutdown(peer->fd, SHUT_RDWR);
		for (std::thread &t : sending)
			t.join();
		host.finish();
		host.server->unhook_receiver("cheap");
	}
	network::shutdown();
	count_lists(state, lists, trips);
	state.counters["cheap_per_s"] = cheap_per_s;
	state.counters["worst_update_ms"] = worst * 1000;
}
BENCHMARK(BM_costly_tool_beside_cheap_peers)
	->ArgNames({"peers", "rate", "hz"})
	->Args({1, 0, 0})
	->Args({1, 0, 60})
	->Args({30, 0, 0})
	->Args({30, 0, 60})
	->Args({30, 100, 0})
	->Args({30, 100, 60})
	->Iterations(1)
	->UseRealTime()
	->Unit(benchmark::kMillisecond);

// The costly tool of BM_costly_tool_beside_cheap_peers beside `peers` hostile peers of one kind
// (console_attack.h; beside flooders: as many of each), into a host at `hz` updates a second (goal:
// a median of 250 ms); hostile_sent_per_s counts the hostile messages sent a second.
void BM_costly_tool_beside_hostile_peers(benchmark::State &state)
{
	const int peers = int(state.range(0));
	const auto kind = console_attack::Hostile(state.range(1));
	const Shape &shape = SHAPES[5];
	const std::string list = client_frame(websocket::TEXT, message_of(shape, heaviest_admitted(shape)));
	const std::string deep = client_frame(websocket::TEXT, console_attack::nested_arrays(2057));
	const std::string small = client_frame(websocket::TEXT, "{\"a\":0}");
	const bool reconnect =
		kind == console_attack::RECONNECTING || kind == console_attack::RECONNECTING_BESIDE_FLOODERS;
	const bool flood =
		kind == console_attack::REFUSED_SHAPE || kind == console_attack::RECONNECTING_BESIDE_FLOODERS;
	const std::string &flood_frame = kind == console_attack::REFUSED_SHAPE ? deep : small;
	network::init();
	uint32_t lists = 0;
	std::vector<double> trips;
	double worst = 0, hostile_per_s = 0;
	for (auto _ : state) {
		Host host(state.range(2));
		const unsigned port = host.server->address().port;
		std::atomic<bool> stop{false};
		std::atomic<uint64_t> flooded{0};
		std::unique_ptr<console_attack::ReconnectingPeers> reconnecting;
		std::vector<std::thread> sending;
		if (reconnect)
			reconnecting = std::make_unique<console_attack::ReconnectingPeers>(port, peers, UPGRADE, list);
		for (int k = 0; flood && k < peers; ++k) {
			std::string block;
			while (block.size() < 65536)
				block += flood_frame;
			// A peer the server drops connects again; a send waits at most 0.1 s, so the peer sees
			// `stop`.
			sending.emplace_back([&stop, &flooded, block, port] {
				while (!stop) {
					Client peer(port);
					const timeval wait = {0, 100000};
					setsockopt(peer.fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
					if (!peer.receive_until("\r\n\r\n"))
						continue;
					for (size_t at = 0; !stop;) {
						const ssize_t n = send(peer.fd, block.data() + at, block.size() - at, MSG_NOSIGNAL);
						if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
							continue;
						if (n <= 0)
							break;
						flooded += uint64_t(n);
						at = (at + size_t(n)) % block.size();
					}
				}
			});
		}
		Client tool(port);
		if (!tool.receive_until("\r\n\r\n"))
			state.SkipWithError("no upgrade");
		std::this_thread::sleep_for(std::chrono::seconds(1));
		host.worst_update = 0;
		const auto hostile_sent = [&] {
			return (reconnecting ? reconnecting->messages_sent() : 0) + flooded.load() / flood_frame.size();
		};
		const uint64_t sent_before = hostile_sent();
		const auto start = std::chrono::steady_clock::now();
		send_lists(tool, list, lists, trips);
		const uint64_t sent = hostile_sent() - sent_before;
		hostile_per_s =
			double(sent) / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		worst = std::max(worst, host.worst_update.load());
		stop = true;
		if (reconnecting)
			reconnecting->stop();
		for (std::thread &t : sending)
			t.join();
		while (reconnecting && !reconnecting->done())
			std::this_thread::yield();
		host.finish();
		reconnecting.reset();
	}
	network::shutdown();
	count_lists(state, lists, trips);
	state.counters["hostile_sent_per_s"] = hostile_per_s;
	state.counters["worst_update_ms"] = worst * 1000;
}
BENCHMARK(BM_costly_tool_beside_hostile_peers)
	->ArgNames({"peers", "kind", "hz"})
	->Args({4, console_attack::RECONNECTING, 60})
	->Args({30, console_attack::RECONNECTING, 60})
	->Args({30, console_attack::REFUSED_SHAPE, 60})
	->Args({30, console_attack::RECONNECTING_BESIDE_FLOODERS, 60})
	->Iterations(1)
	->UseRealTime()
	->Unit(benchmark::kMillisecond);

// A list of one-member objects of about `bytes`, of the type.
std::string list_of(const std::string &type, size_t bytes, const std::string &marker = "")
{
	std::string text = "{type = \"" + type + "\" marker = \"" + marker + "\" v = [";
	for (size_t i = 0; text.size() < bytes; ++i)
		text += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + "}";
	return text + "]}";
}

// At the bound of all peers' unread messages (64 MiB), with a ceiling of 1,100 connections: case 0,
// 800 peers each send a list of 128 KiB; case 1, 250 peers three each. Once all is sent a tool
// connects and sends its first message (case 0 such a list, case 1 a script of 3 MiB) and a
// command, into a host as console_host. Counters: first_answered and command_answered (of 1 each,
// within 30 s), answered_ms (when both had come; 0 when one did not).
void BM_tool_at_the_bound(benchmark::State &state)
{
	const bool scripts = state.range(0) != 0;
	const int peers = scripts ? 250 : 800;
	const int lists = scripts ? 3 : 1;
	const std::string list = client_frame(websocket::TEXT, list_of("go", 128u << 10));
	const std::string first = scripts
		? client_frame(websocket::TEXT,
			  "{type = \"echo\" marker = \"first1x\" v = \"" + std::string(3u << 20, 's') + "\"}")
		: client_frame(websocket::TEXT, list_of("echo", 128u << 10, "first1x"));
	const std::string command = client_frame(websocket::TEXT, "{type = \"echo\" marker = \"command1x\"}");
	network::init();
	double first_answered = 0, command_answered = 0, answered_ms = 0;
	for (auto _ : state) {
		Host host(0, 1100);
		const unsigned port = host.server->address().port;
		std::vector<std::unique_ptr<Client>> crowd;
		for (int k = 0; k < peers; ++k) {
			crowd.emplace_back(new Client(port));
			if (!crowd.back()->receive_until("\r\n\r\n"))
				state.SkipWithError("no upgrade");
		}
		// Each sender thread sends its share of the crowd's lists.
		std::vector<std::thread> sending;
		for (int t = 0; t < 8; ++t)
			sending.emplace_back([&, t] {
				for (int k = t; k < peers; k += 8) {
					for (int i = 0; i < lists; ++i)
						crowd[size_t(k)]->send_all(list);
				}
			});
		for (std::thread &t : sending)
			t.join();
		Client tool(port);
		if (!tool.receive_until("\r\n\r\n"))
			state.SkipWithError("no upgrade");
		const auto sent = std::chrono::steady_clock::now();
		tool.send_all(first + command);
		const auto deadline = sent + std::chrono::seconds(30);
		// Both markers looked for in all that comes, until both came or the deadline.
		bool first_came = false, command_came = false;
		std::string tail;
		char buffer[65536];
		while (!(first_came && command_came) && std::chrono::steady_clock::now() < deadline) {
			pollfd p = {tool.fd, POLLIN, 0};
			if (poll(&p, 1, 100) <= 0)
				continue;
			const ssize_t n = recv(tool.fd, buffer, sizeof buffer, 0);
			if (n <= 0)
				break;
			tail.append(buffer, size_t(n));
			first_came = first_came || tail.find("first1x") != std::string::npos;
			command_came = command_came || tail.find("command1x") != std::string::npos;
			if (first_came && command_came)
				answered_ms =
					std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count() * 1000;
			if (tail.size() > 16)
				tail.erase(0, tail.size() - 16);
		}
		first_answered += first_came ? 1 : 0;
		command_answered += command_came ? 1 : 0;
		for (auto &peer : crowd)
			::shutdown(peer->fd, SHUT_RDWR);
		host.finish();
	}
	network::shutdown();
	state.counters["first_answered"] = first_answered;
	state.counters["command_answered"] = command_answered;
	state.counters["answered_ms"] = answered_ms;
}
BENCHMARK(BM_tool_at_the_bound)
	->ArgName("scripts")
	->Arg(0)
	->Arg(1)
	->Iterations(1)
	->UseRealTime()
	->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	// The parse warnings printed by the console go nowhere; the report goes to standard error.
	if (!std::freopen("/dev/null", "w", stdout))
		return 1;
	memory_globals::init();
	benchmark::ConsoleReporter reporter;
	reporter.SetOutputStream(&std::cerr);
	reporter.SetErrorStream(&std::cerr);
	benchmark::RunSpecifiedBenchmarks(&reporter);
	memory_globals::shutdown();
	benchmark::Shutdown();
	return 0;
}
