// A crowd of peers on the 2018 console server, as console_host runs it (an owner thread that waits
// up to 50 ms, then updates and dispatches, and logs a line a second). Run it on two cores, as a
// loaded machine has them:
//
//   taskset -c 0,1 build/default/bench/network/console_crowd_bench_2018   (report on standard error)
//
// BM_idle_connections/<connections>: that many WebSocket tools connect to "/" and then send nothing.
// Counters: held_kib_per_connection, what the server's allocators hold for each (goal: at most 16);
// rss_kib_per_connection, the growth of the process's resident size for each (the peers' side of
// the sockets is the kernel's and not in it); connected.
//
// BM_malformed_crowd/<peers>: every peer sends one malformed message a second (the peers spread over
// the second) and reads what the console sends it. Once every peer's first warning has been logged,
// a newcomer connects and sends one malformed message. Counters: worst_update_ms over the whole
// attack (goal: 250), with worst_update_cpu_ms, the most processor time an update took, and
// updates_a_second; newcomer_warning_ms from its connect to its warning reaching it (goal: 2000;
// -1 when it never came), warm_up_s (until every peer had been named), warnings_seen (lines that
// reached the first peer), dropped (peers the console let go).
//
// BM_tool_beside_silent_crowd/<crowd>/<reconnect>: a host of `crowd` places filled by that many
// WebSocket connections that were upgraded and then say nothing (with reconnect:1 each one closed
// is opened again at once); beside them a tool connects and upgrades every 0.1 s for 3 s, waiting 2
// s at most for the answer. Counters: tool_tries, tool_answered (goal: every one), tool_median_ms
// and tool_worst_ms (goal: below 2000), crowd_closed (the crowd's connections closed to make room).
//
// BM_working_peers_beside_a_talking_crowd/<addresses>: a host of 64 places, three of them a host's
// working peers on 127.0.0.1 (a tool sending an echo a second, a log viewer that only reads and
// answers pings, an uploader sending a 1 MiB message at 4 KiB a second) and 61 peers over
// `addresses` loopback addresses, each sending a ping frame every 0.9 s; ten newcomers a second
// connect and ping with their upgrade, for 20 s, and those let in ping as the crowd does. Whoever
// is closed reconnects, but a newcomer. Counters:
// tool_closed, viewer_closed, uploader_closed (goal: 0), crowd_closed, newcomers, newcomers_refused
// (answered 503) and newcomers_let_in, tool_echoes and viewer_lines (what reached them).

#include "foundation/error/logging.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/network/console_server.h"
#include "foundation/network/network.h"
#include "foundation/network/socket_address.h"
#include "foundation/network/websocket.h"

#include <benchmark/benchmark.h>

#include "../support/fresh_memory.h"
#include "../support/loopback_peer.h"
#include "../support/thread_time.h"

#include <fcntl.h>
#include <sys/epoll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace gorvane;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

// A masked client frame.
std::string client_frame(uint32_t opcode, const std::string &payload)
{
	static const uint8_t key[4] = {1, 2, 3, 4};
	const websocket::HeaderBytes h = websocket::write_masked_header(opcode, uint32_t(payload.size()), key);
	std::string body(payload);
	websocket::mask(&body[0], payload.data(), payload.size(), key);
	return std::string(reinterpret_cast<const char *>(h.data), h.size) + body;
}

const char UPGRADE[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
					   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// A tool on "/": connected and upgraded (the 101 read), or -1.
int connect_tool(uint32_t port)
{
	const int fd = loopback_peer::connect_to(port);
	if (fd < 0 || !loopback_peer::send_all(fd, UPGRADE)) {
		if (fd >= 0)
			close(fd);
		return -1;
	}
	std::string got;
	char buffer[512];
	while (got.find("\r\n\r\n") == std::string::npos) {
		const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
		if (n <= 0) {
			close(fd);
			return -1;
		}
		got.append(buffer, size_t(n));
	}
	return fd;
}

// A host as console_host: the worst update it took, and one in progress counted too.
struct Host
{
	explicit Host(uint32_t max_connections)
	{
		server = ConsoleServer::init(PortRange{0, 0, 0}, IpAddress(127, 0, 0, 1), max_connections);
		owner = std::thread([this] {
			auto next_tick = Clock::now();
			unsigned tick = 0;
			while (!stop) {
				if (Clock::now() >= next_tick) {
					char line[64];
					std::snprintf(line, sizeof line, "tick %u", tick++);
					logging::info("console_crowd_bench", line);
					next_tick += std::chrono::seconds(1);
				}
				server->wait(0.05f);
				const auto start = Clock::now();
				const double cpu_start = thread_seconds();
				update_start = start.time_since_epoch().count();
				server->update_and_dispatch();
				update_start = 0;
				worst_update = std::max(worst_update.load(), seconds_since(start));
				worst_update_cpu = std::max(worst_update_cpu.load(), thread_seconds() - cpu_start);
				++updates;
			}
		});
	}
	~Host()
	{
		finish();
		ConsoleServer::shutdown();
	}
	// The worst update so far, one still running included.
	double worst() const
	{
		const int64_t start = update_start;
		const double running = start
			? std::chrono::duration<double>(Clock::now().time_since_epoch() - Clock::duration(start)).count()
			: 0;
		return std::max(worst_update.load(), running);
	}
	void finish()
	{
		stop = true;
		if (owner.joinable())
			owner.join();
	}

	ConsoleServer *server;
	std::atomic<bool> stop{false};
	std::atomic<double> worst_update{0};
	// On a loaded machine the wall time holds the waits for a core too.
	std::atomic<double> worst_update_cpu{0};
	std::atomic<uint64_t> updates{0};
	std::atomic<int64_t> update_start{0};
	std::thread owner;
};

// The server's allocators together: its blocks come from the page allocator, the rest from the
// default allocator.
uint64_t held_bytes()
{
	return memory_globals::page_allocator().total_allocated() +
		memory_globals::default_allocator().total_allocated();
}

void BM_idle_connections(benchmark::State &state)
{
	const int connections = int(state.range(0));
	network::init();
	double held = 0, rss = 0;
	int connected = 0;
	for (auto _ : state) {
		Host host(uint32_t(connections) + 16);
		const uint32_t port = host.server->address().port;
		// One connection first: the server's own first allocations are not the crowd's.
		const int first = connect_tool(port);
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		const uint64_t held_before = held_bytes();
		const long long rss_before = bench_memory::status_bytes("VmRSS");
		std::vector<int> fds;
		for (int i = 0; i < connections; ++i) {
			const int fd = connect_tool(port);
			if (fd < 0)
				break;
			fds.push_back(fd);
		}
		// A few updates with every tool idle: buffers taken for the handshakes go back.
		std::this_thread::sleep_for(std::chrono::milliseconds(500));
		connected = int(fds.size());
		held = double(held_bytes() - held_before) / std::max(connected, 1);
		rss = double(bench_memory::status_bytes("VmRSS") - rss_before) / std::max(connected, 1);
		host.finish();
		for (int fd : fds)
			close(fd);
		close(first);
	}
	network::shutdown();
	state.counters["held_kib_per_connection"] = held / 1024;
	state.counters["rss_kib_per_connection"] = rss / 1024;
	state.counters["connected"] = connected;
}
// A tool's connect and upgrade, answered within 2 s: the seconds it took, or -1.
double tool_upgrade_seconds(uint32_t port)
{
	const auto start = Clock::now();
	const int fd = loopback_peer::connect_within(port, 0, 2000);
	if (fd < 0)
		return -1;
	timeval two = {2, 0};
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &two, sizeof two);
	std::string got;
	char buffer[512];
	bool answered = loopback_peer::send_all(fd, UPGRADE);
	while (answered && got.find("\r\n\r\n") == std::string::npos && seconds_since(start) < 2.0) {
		const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
		answered = n > 0;
		if (answered)
			got.append(buffer, size_t(n));
	}
	close(fd);
	const double took = seconds_since(start);
	return answered && got.compare(0, 12, "HTTP/1.1 101") == 0 && took < 2.0 ? took : -1;
}

void BM_tool_beside_silent_crowd(benchmark::State &state)
{
	const int size = int(state.range(0));
	const bool reconnect = state.range(1) != 0;
	network::init();
	std::vector<double> answers;
	int tries = 0, closed = 0;
	for (auto _ : state) {
		Host host{uint32_t(size)};
		const uint32_t port = host.server->address().port;
		std::vector<int> crowd;
		for (int i = 0; i < size; ++i)
			crowd.push_back(connect_tool(port));
		std::atomic<bool> stop{false};
		// The crowd reads what comes (pings, log lines) and answers nothing.
		std::thread keeper([&] {
			while (!stop) {
				for (int &fd : crowd) {
					if (fd >= 0 && !loopback_peer::closed(fd, true))
						continue;
					if (fd >= 0) {
						close(fd);
						++closed;
					}
					fd = reconnect ? connect_tool(port) : -1;
				}
				std::this_thread::sleep_for(std::chrono::milliseconds(5));
			}
		});
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		auto next = Clock::now();
		for (int i = 0; i < 30; ++i) {
			++tries;
			const double took = tool_upgrade_seconds(port);
			if (took >= 0)
				answers.push_back(took);
			next += std::chrono::milliseconds(100);
			std::this_thread::sleep_until(next);
		}
		stop = true;
		keeper.join();
		host.finish();
		for (int fd : crowd) {
			if (fd >= 0)
				close(fd);
		}
	}
	network::shutdown();
	std::sort(answers.begin(), answers.end());
	state.counters["tool_tries"] = tries;
	state.counters["tool_answered"] = double(answers.size());
	state.counters["tool_median_ms"] = answers.empty() ? -1 : answers[answers.size() / 2] * 1000;
	state.counters["tool_worst_ms"] = answers.empty() ? -1 : answers.back() * 1000;
	state.counters["crowd_closed"] = closed;
}
BENCHMARK(BM_tool_beside_silent_crowd)
	->ArgNames({"crowd", "reconnect"})
	->Args({64, 0})
	->Args({256, 0})
	->Args({256, 1})
	->Iterations(1)
	->UseRealTime()
	->Unit(benchmark::kMillisecond);

BENCHMARK(BM_idle_connections)
	->ArgName("connections")
	->Arg(1000)
	->Arg(3000)
	->Iterations(1)
	->UseRealTime()
	->Unit(benchmark::kMillisecond);

// A connection from the loopback address 127.0.x.y, non-blocking once made; -1 when not made.
int connect_from(uint32_t port, uint8_t x, uint8_t y)
{
	const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in from = {};
	from.sin_family = AF_INET;
	from.sin_addr.s_addr = htonl((127u << 24) | (uint32_t(x) << 8) | y);
	sockaddr_in to = {};
	to.sin_family = AF_INET;
	to.sin_port = htons(uint16_t(port));
	to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
		::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 ||
		fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK) != 0) {
		if (fd >= 0)
			close(fd);
		return -1;
	}
	return fd;
}

// A peer of the working-peers case: what it is, its connection, when it next sends.
struct Peer
{
	enum Kind
	{
		TOOL,
		VIEWER,
		UPLOADER,
		CROWD,
		NEWCOMER,
	};
	Peer(Kind k, uint8_t address_x, uint8_t address_y) : kind(k), x(address_x), y(address_y) {}
	Kind kind;
	uint8_t x, y;
	int fd = -1;
	Clock::time_point next;
	std::string in;
	bool upgraded = false;
	// A newcomer's answer was looked at.
	bool judged = false;
	int closed = 0;
	int frames = 0;
	size_t uploaded = 0;
};

// Takes the server's whole frames off `p.in` (after its upgrade's answer); pings are answered.
void read_frames(Peer &p)
{
	if (!p.upgraded) {
		const size_t end = p.in.find("\r\n\r\n");
		if (end == std::string::npos)
			return;
		p.upgraded = true;
		p.in.erase(0, end + 4);
	}
	for (;;) {
		if (p.in.size() < 2)
			return;
		const uint8_t op = uint8_t(p.in[0]) & 0x0F;
		uint64_t size = uint8_t(p.in[1]) & 0x7F;
		size_t head = 2;
		if (size >= 126) {
			const size_t bytes = size == 126 ? 2 : 8;
			if (p.in.size() < 2 + bytes)
				return;
			size = 0;
			for (size_t i = 0; i < bytes; ++i)
				size = size << 8 | uint8_t(p.in[2 + i]);
			head += bytes;
		}
		if (p.in.size() < head + size)
			return;
		if (op == websocket::PING)
			loopback_peer::send_all(p.fd, client_frame(websocket::PONG, p.in.substr(head, size)));
		else if (op == websocket::TEXT)
			++p.frames;
		p.in.erase(0, head + size);
	}
}

void BM_working_peers_beside_a_talking_crowd(benchmark::State &state)
{
	const int addresses = int(state.range(0));
	network::init();
	std::vector<Peer> peers;
	int newcomers = 0, refused = 0, let_in = 0;
	for (auto _ : state) {
		Host host{64};
		host.server->hook_receiver("echo", host.server,
			[](void *user_data, uint32_t client, DynamicConfigValue &message, const char *data,
				uint32_t length) {
				static_cast<ConsoleServer *>(user_data)->send_message(
					message, data, length, true, int(client));
			});
		const uint32_t port = host.server->address().port;
		peers.clear();
		for (Peer::Kind k : {Peer::TOOL, Peer::VIEWER, Peer::UPLOADER})
			peers.push_back(Peer(k, 0, 1));
		for (int i = 0; i < 61; ++i)
			peers.push_back(Peer(Peer::CROWD, 1, uint8_t(10 + i % addresses)));
		const std::string upload_head = [] {
			const uint8_t key[4] = {1, 2, 3, 4};
			const websocket::HeaderBytes h = websocket::write_masked_header(websocket::BINARY, 1u << 20, key);
			return std::string(reinterpret_cast<const char *>(h.data), h.size);
		}();
		const auto start = Clock::now();
		auto connect = [&](Peer &p) {
			p.fd = connect_from(port, p.x, p.y);
			p.in.clear();
			p.upgraded = false;
			p.uploaded = 0;
			const bool speaks = p.kind == Peer::CROWD || p.kind == Peer::NEWCOMER;
			if (p.fd >= 0)
				loopback_peer::send_all(p.fd, UPGRADE + (speaks ? client_frame(websocket::PING, "") : ""));
			// A tool and an uploader at work speak as soon as they are upgraded.
			p.next = Clock::now() +
				std::chrono::milliseconds(p.kind == Peer::CROWD || p.kind == Peer::NEWCOMER ? 900 : 0);
		};
		for (Peer &p : peers) {
			connect(p);
			std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		// The house settles for a second before the newcomers come.
		auto next_newcomer = Clock::now() + std::chrono::seconds(1);
		char buffer[65536];
		while (seconds_since(start) < 20) {
			const auto now = Clock::now();
			if (now >= next_newcomer) {
				peers.push_back(Peer(Peer::NEWCOMER, 2, uint8_t(newcomers++ % 250)));
				connect(peers.back());
				next_newcomer += std::chrono::milliseconds(100);
			}
			for (size_t i = 0; i < peers.size(); ++i) {
				Peer &p = peers[i];
				bool ended = p.fd < 0;
				while (!ended) {
					const ssize_t n = recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
					if (n <= 0) {
						ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
						break;
					}
					p.in.append(buffer, size_t(n));
				}
				if (p.kind == Peer::NEWCOMER && !p.judged && (ended || p.in.size() >= 12)) {
					p.judged = true;
					refused += p.in.compare(0, 12, "HTTP/1.1 503") == 0;
					let_in += p.in.compare(0, 12, "HTTP/1.1 101") == 0;
				}
				// A newcomer refused, or let in and later closed, does not come back.
				if (p.kind == Peer::NEWCOMER && ended) {
					if (p.fd >= 0)
						close(p.fd);
					peers[i] = peers.back();
					peers.pop_back();
					--i;
					continue;
				}
				if (ended) {
					if (p.fd >= 0)
						close(p.fd);
					++p.closed;
					connect(p);
					continue;
				}
				read_frames(p);
				if (!p.upgraded || now < p.next || p.kind == Peer::VIEWER)
					continue;
				// A newcomer let in joins the crowd.
				if (p.kind == Peer::CROWD || p.kind == Peer::NEWCOMER) {
					loopback_peer::send_all(p.fd, client_frame(websocket::PING, ""));
					p.next += std::chrono::milliseconds(900);
				} else if (p.kind == Peer::TOOL) {
					loopback_peer::send_all(
						p.fd, client_frame(websocket::TEXT, "{type = \"echo\" text = \"tool\"}"));
					p.next += std::chrono::seconds(1);
				} else if (p.uploaded < (1u << 20)) {
					// The payload's bytes as they come; the mask makes no difference here.
					std::string piece(4096, 'u');
					if (p.uploaded == 0)
						piece = upload_head + piece;
					loopback_peer::send_all(p.fd, piece);
					p.uploaded += 4096;
					p.next += std::chrono::seconds(1);
				}
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		host.finish();
		for (Peer &p : peers) {
			if (p.fd >= 0)
				close(p.fd);
		}
	}
	network::shutdown();
	int crowd_closed = 0;
	for (const Peer &p : peers)
		crowd_closed += p.kind == Peer::CROWD ? p.closed : 0;
	state.counters["tool_closed"] = peers[0].closed;
	state.counters["viewer_closed"] = peers[1].closed;
	state.counters["uploader_closed"] = peers[2].closed;
	state.counters["crowd_closed"] = crowd_closed;
	state.counters["newcomers"] = newcomers;
	state.counters["newcomers_refused"] = refused;
	state.counters["newcomers_let_in"] = let_in;
	state.counters["tool_echoes"] = peers[0].frames;
	state.counters["viewer_lines"] = peers[1].frames;
}
BENCHMARK(BM_working_peers_beside_a_talking_crowd)
	->ArgName("addresses")
	->Arg(61)
	->Arg(9)
	->Iterations(1)
	->UseRealTime()
	->Unit(benchmark::kMillisecond);

// The peers, from one thread: each sends a malformed message a second and reads what comes.
class Crowd
{
public:
	Crowd(const std::vector<int> &fds) : _fds(fds)
	{
		_epoll = epoll_create1(EPOLL_CLOEXEC);
		for (size_t i = 0; i < _fds.size(); ++i) {
			epoll_event e = {};
			e.events = EPOLLIN;
			e.data.u64 = i;
			epoll_ctl(_epoll, EPOLL_CTL_ADD, _fds[i], &e);
		}
		_thread = std::thread([this] { run(); });
	}
	~Crowd()
	{
		_stop = true;
		_thread.join();
		close(_epoll);
	}
	// The ids named in warnings that reached the first peer.
	size_t named() const { return _named.load(); }
	uint64_t warnings() const { return _warnings.load(); }
	int dropped() const { return _dropped.load(); }

private:
	void run()
	{
		const std::string bad = client_frame(websocket::TEXT, "{");
		const size_t peers = _fds.size();
		std::vector<Clock::time_point> next(peers);
		const auto start = Clock::now();
		for (size_t i = 0; i < peers; ++i)
			next[i] = start + std::chrono::microseconds(int64_t(1000000 * i / peers));
		std::vector<bool> gone(peers, false);
		std::vector<epoll_event> events(256);
		size_t turn = 0;
		char buffer[65536];
		while (!_stop) {
			const int n = epoll_wait(_epoll, events.data(), int(events.size()), 2);
			for (int k = 0; k < n; ++k) {
				const size_t i = events[size_t(k)].data.u64;
				for (;;) {
					const ssize_t got = recv(_fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
					if (got > 0) {
						if (i == 0)
							scan(buffer, size_t(got));
						continue;
					}
					if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
						epoll_ctl(_epoll, EPOLL_CTL_DEL, _fds[i], nullptr);
						if (!gone[i])
							++_dropped;
						gone[i] = true;
					}
					break;
				}
			}
			// Messages due, in the order of their times.
			const auto now = Clock::now();
			for (size_t checked = 0; checked < peers && next[turn] <= now; ++checked) {
				if (!gone[turn])
					send(_fds[turn], bad.data(), bad.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
				next[turn] += std::chrono::seconds(1);
				turn = (turn + 1) % peers;
			}
		}
	}

	// Counts the peers named in the warnings the first peer receives ("client N: ").
	void scan(const char *bytes, size_t n)
	{
		_text.append(bytes, n);
		static const char marker[] = "Error parsing console message: client ";
		size_t at = 0;
		for (;;) {
			const size_t found = _text.find(marker, at);
			if (found == std::string::npos)
				break;
			const size_t number = found + sizeof marker - 1;
			const size_t end = _text.find(':', number);
			if (end == std::string::npos) {
				at = found;
				break;
			}
			_ids.insert(std::strtoul(_text.c_str() + number, nullptr, 10));
			++_warnings;
			at = end;
		}
		_text.erase(0, std::min(at, _text.size() > 256 ? _text.size() - 256 : size_t(0)));
		_named = _ids.size();
	}

	std::vector<int> _fds;
	int _epoll;
	std::atomic<bool> _stop{false};
	std::thread _thread;
	std::string _text;
	std::set<unsigned long> _ids;
	std::atomic<size_t> _named{0};
	std::atomic<uint64_t> _warnings{0};
	std::atomic<int> _dropped{0};
};

// Waits until a warning naming a client above `above` reaches the tool; false after `seconds`.
bool newcomer_heard(int fd, unsigned long above, double seconds)
{
	const auto start = Clock::now();
	std::string text;
	char buffer[65536];
	static const char marker[] = "Error parsing console message: client ";
	while (seconds_since(start) < seconds) {
		pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, 50) <= 0)
			continue;
		const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
		if (n <= 0)
			return false;
		text.append(buffer, size_t(n));
		for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
			if (std::strtoul(text.c_str() + at + sizeof marker - 1, nullptr, 10) > above)
				return true;
		}
		if (text.size() > 4096)
			text.erase(0, text.size() - 256);
	}
	return false;
}

void BM_malformed_crowd(benchmark::State &state)
{
	const int peers = int(state.range(0));
	network::init();
	double worst = 0, worst_cpu = 0, newcomer = -1, warm_up = 0, updates_a_second = 0;
	uint64_t warnings = 0;
	int dropped = 0;
	for (auto _ : state) {
		Host host(uint32_t(peers) + 16);
		const uint32_t port = host.server->address().port;
		std::vector<int> fds;
		for (int i = 0; i < peers; ++i) {
			const int fd = connect_tool(port);
			if (fd < 0)
				break;
			fds.push_back(fd);
		}
		host.worst_update = 0;
		host.worst_update_cpu = 0;
		host.updates = 0;
		const auto attack = Clock::now();
		{
			Crowd crowd(fds);
			// Every peer's first warning is out: a newcomer's comes after no older peer's first.
			while (crowd.named() < fds.size() && seconds_since(attack) < 90)
				std::this_thread::sleep_for(std::chrono::milliseconds(100));
			warm_up = seconds_since(attack);
			const auto connecting = Clock::now();
			const int fd = connect_tool(port);
			if (fd >= 0 && loopback_peer::send_all(fd, client_frame(websocket::TEXT, "{")) &&
				newcomer_heard(fd, static_cast<unsigned long>(fds.size()), 20.0))
				newcomer = seconds_since(connecting) * 1000;
			if (fd >= 0)
				close(fd);
			// The crowd goes on a while after.
			std::this_thread::sleep_for(std::chrono::seconds(3));
			worst = host.worst();
			worst_cpu = host.worst_update_cpu;
			updates_a_second = double(host.updates) / seconds_since(attack);
			warnings = crowd.warnings();
			dropped = crowd.dropped();
		}
		// Closed peers are let go at once, even by a host still in a long update.
		for (int fd : fds)
			close(fd);
		host.finish();
	}
	network::shutdown();
	state.counters["worst_update_ms"] = worst * 1000;
	state.counters["worst_update_cpu_ms"] = worst_cpu * 1000;
	state.counters["updates_a_second"] = updates_a_second;
	state.counters["newcomer_warning_ms"] = newcomer;
	state.counters["warm_up_s"] = warm_up;
	state.counters["warnings_seen"] = double(warnings);
	state.counters["dropped"] = dropped;
}
BENCHMARK(BM_malformed_crowd)
	->ArgName("peers")
	->Arg(300)
	->Arg(1000)
	->Iterations(1)
	->UseRealTime()
	->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	// The console's own lines go nowhere; the report goes to standard error.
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
