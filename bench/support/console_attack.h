#pragma once

// Attacks on a console server shared by the console benchmarks of every line, in plain sockets and
// text (no revision):
//  - messages whose values are all of one kind, as many as fit a frame: what a peer sends to make
//    the parser hold many times the text's size;
//  - peers that send small frames as fast as the server takes them, or at a steady rate, beside a
//    working tool;
//  - peers that connect, send one message and close, again and again (each a newcomer);
//  - that tool, sending a costly list every half second and timing each answer.

#include "loopback_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace console_attack {

// The shortest text of one kind of value that both lines' parsers accept. "member" fills an object
// with keys of its own ("k0", "k1", ...), the others fill an array.
struct ValueKind
{
	const char *name;
	const char *element;
};

constexpr ValueKind VALUE_KINDS[] = {
	{"number", "0"},
	{"null", "null"},
	{"true", "true"},
	{"false", "false"},
	{"string", "\"\""},
	{"array", "[]"},
	{"object", "{}"},
	{"nested", "[[{\"a\":[0]}]]"},
	{"member", nullptr},
};
constexpr int VALUE_KIND_COUNT = int(sizeof VALUE_KINDS / sizeof VALUE_KINDS[0]);

// {"type":"big","v":[e,e,...]} (or {"type":"big","v":{"k0":0,...}}) with at most `count` elements
// and at most `bytes` of text; `elements` gets how many it holds.
inline std::string message_of(
	const ValueKind &kind, uint64_t count, uint64_t bytes, uint64_t *elements = nullptr)
{
	const bool members = kind.element == nullptr;
	std::string text = std::string("{\"type\":\"big\",\"v\":") + (members ? "{" : "[");
	const std::string closing = members ? "}}" : "]}";
	std::string element;
	uint64_t i = 0;
	for (; i < count; ++i) {
		element = i ? "," : "";
		if (members)
			element += "\"k" + std::to_string(i) + "\":0";
		else
			element += kind.element;
		if (text.size() + element.size() + closing.size() > bytes)
			break;
		text += element;
	}
	if (elements)
		*elements = i;
	return text + closing;
}

// One attacking peer: its socket (-1 while it has none) and how far what it sends is under way.
struct AttackPeer
{
	int fd = -1;
	size_t at = 0;

	// Connects again once the server dropped it, at most CONNECTS_PER_TICK a tick (`connects`
	// counts the tick's); true while it is connected.
	bool keep_connected(uint32_t port, int &connects)
	{
		if (fd >= 0 && loopback_peer::dropped(fd)) {
			::close(fd);
			fd = -1;
		}
		if (fd < 0 && connects++ < loopback_peer::CONNECTS_PER_TICK) {
			fd = loopback_peer::connect_within(port, 0, 20);
			at = 0;
		}
		return fd >= 0;
	}
	void close()
	{
		if (fd >= 0)
			::close(fd);
		fd = -1;
	}
};

// Peers that send one small frame after another as fast as the server takes them, from one thread;
// they read and drop what the server sends, and a peer the server drops connects again.
class SmallFrameFlood
{
public:
	SmallFrameFlood(uint32_t port, int peers, const std::string &frame) : _port(port)
	{
		while (_block.size() < 65536)
			_block += frame;
		_peers.resize(size_t(peers));
		_thread = std::thread([this] { run(); });
	}
	~SmallFrameFlood()
	{
		stop();
		_thread.join();
		for (AttackPeer &p : _peers)
			p.close();
	}
	SmallFrameFlood(const SmallFrameFlood &) = delete;
	SmallFrameFlood &operator=(const SmallFrameFlood &) = delete;

	// Ends the thread; a server goes on updating until done() (a peer may be connecting).
	void stop() { _stop = true; }
	bool done() const { return _done; }
	uint64_t bytes_sent() const { return _sent; }

private:
	void run()
	{
		std::vector<pollfd> polls;
		while (!_stop) {
			int connects = 0;
			polls.clear();
			// A peer's `at`: where in the block its next send starts, so frames stay whole.
			for (AttackPeer &p : _peers) {
				if (p.keep_connected(_port, connects))
					polls.push_back({p.fd, POLLOUT | POLLIN, 0});
			}
			if (polls.empty() || ::poll(polls.data(), polls.size(), 1) <= 0)
				continue;
			for (const pollfd &q : polls) {
				AttackPeer *p = nullptr;
				for (AttackPeer &candidate : _peers)
					if (candidate.fd == q.fd)
						p = &candidate;
				if (!p)
					continue;
				if (q.revents & POLLIN) {
					char drain[65536];
					while (::recv(p->fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
					}
				}
				if (q.revents & POLLOUT) {
					const ssize_t n = ::send(
						p->fd, _block.data() + p->at, _block.size() - p->at, MSG_NOSIGNAL | MSG_DONTWAIT);
					if (n > 0) {
						_sent += uint64_t(n);
						p->at = (p->at + size_t(n)) % _block.size();
					}
				}
			}
		}
		_done = true;
	}

	uint32_t _port;
	std::string _block;
	std::vector<AttackPeer> _peers;
	std::atomic<bool> _stop{false};
	std::atomic<bool> _done{false};
	std::atomic<uint64_t> _sent{0};
	std::thread _thread;
};

// Peers that each send one small frame `per_second` times a second, from one thread; they read and
// drop what the server sends, and a peer the server drops connects again. A frame that finds its
// peer's socket full waits for the next tick (the peer sends no faster than the server reads).
class PacedPeers
{
public:
	PacedPeers(uint32_t port, int peers, const std::string &frame, int per_second)
		: _port(port), _frame(frame), _period(std::chrono::nanoseconds(1000000000 / per_second))
	{
		_peers.resize(size_t(peers));
		_thread = std::thread([this] { run(); });
	}
	~PacedPeers()
	{
		stop();
		_thread.join();
		for (AttackPeer &p : _peers)
			p.close();
	}
	PacedPeers(const PacedPeers &) = delete;
	PacedPeers &operator=(const PacedPeers &) = delete;

	void stop() { _stop = true; }
	bool done() const { return _done; }
	uint64_t frames_sent() const { return _sent; }

private:
	void run()
	{
		auto next = std::chrono::steady_clock::now();
		while (!_stop) {
			int connects = 0;
			// A peer's `at`: the bytes of the frame under way already sent.
			for (AttackPeer &p : _peers) {
				if (!p.keep_connected(_port, connects))
					continue;
				char drain[65536];
				while (::recv(p.fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
				}
				const ssize_t n =
					::send(p.fd, _frame.data() + p.at, _frame.size() - p.at, MSG_NOSIGNAL | MSG_DONTWAIT);
				if (n > 0)
					p.at += size_t(n);
				if (p.at == _frame.size()) {
					p.at = 0;
					++_sent;
				}
			}
			next += _period;
			std::this_thread::sleep_until(next);
			// A tick missed is not made up: the rate is at most per_second.
			const auto now = std::chrono::steady_clock::now();
			if (next < now)
				next = now;
		}
		_done = true;
	}

	uint32_t _port;
	std::string _frame;
	std::chrono::nanoseconds _period;
	std::vector<AttackPeer> _peers;
	std::atomic<bool> _stop{false};
	std::atomic<bool> _done{false};
	std::atomic<uint64_t> _sent{0};
	std::thread _thread;
};

// Peers that each connect, send one message and close once it is sent, then connect again, from
// one thread: each connection is a newcomer to the server, with its message still to be read. A
// `greeting` (a WebSocket upgrade) goes first when given, the message once its answer (up to a
// blank line) came.
class ReconnectingPeers
{
public:
	ReconnectingPeers(uint32_t port, int peers, std::string greeting, std::string message)
		: _port(port), _greeting(std::move(greeting)), _message(std::move(message))
	{
		_peers.resize(size_t(peers));
		_thread = std::thread([this] { run(); });
	}
	~ReconnectingPeers()
	{
		stop();
		_thread.join();
		for (Peer &p : _peers)
			p.link.close();
	}
	ReconnectingPeers(const ReconnectingPeers &) = delete;
	ReconnectingPeers &operator=(const ReconnectingPeers &) = delete;

	void stop() { _stop = true; }
	bool done() const { return _done; }
	// Messages sent whole (each on a connection of its own).
	uint64_t messages_sent() const { return _sent; }

private:
	struct Peer
	{
		AttackPeer link;
		// The greeting's answer came (or none was asked).
		bool greeted = false;
		std::string got;
	};

	void run()
	{
		std::vector<pollfd> polls;
		while (!_stop) {
			int connects = 0;
			polls.clear();
			for (Peer &p : _peers) {
				const bool fresh = p.link.fd < 0;
				if (!p.link.keep_connected(_port, connects))
					continue;
				if (fresh) {
					p.greeted = _greeting.empty();
					p.got.clear();
					if (!p.greeted && !loopback_peer::send_all(p.link.fd, _greeting)) {
						p.link.close();
						continue;
					}
				}
				polls.push_back({p.link.fd, short(p.greeted ? POLLOUT | POLLIN : POLLIN), 0});
			}
			if (polls.empty() || ::poll(polls.data(), polls.size(), 1) <= 0)
				continue;
			for (const pollfd &q : polls) {
				for (Peer &p : _peers) {
					if (p.link.fd == q.fd && q.revents)
						step(p, q.revents);
				}
			}
		}
		_done = true;
	}

	void step(Peer &p, short revents)
	{
		if (revents & POLLIN) {
			char drain[65536];
			for (ssize_t n; (n = ::recv(p.link.fd, drain, sizeof drain, MSG_DONTWAIT)) > 0;) {
				if (!p.greeted)
					p.got.append(drain, size_t(n));
			}
			if (!p.greeted && p.got.find("\r\n\r\n") != std::string::npos)
				p.greeted = true;
			return;
		}
		if (!(revents & POLLOUT) || !p.greeted)
			return;
		const ssize_t n = ::send(
			p.link.fd, _message.data() + p.link.at, _message.size() - p.link.at, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (n > 0)
			p.link.at += size_t(n);
		if (p.link.at == _message.size()) {
			++_sent;
			p.link.close();
		}
	}

	uint32_t _port;
	std::string _greeting;
	std::string _message;
	std::vector<Peer> _peers;
	std::atomic<bool> _stop{false};
	std::atomic<bool> _done{false};
	std::atomic<uint64_t> _sent{0};
	std::thread _thread;
};

// {"type":"deep","v":[[[...]]]}: `depth` arrays nested in one another, a shape every line refuses
// as too deep once it passes the parser's nesting; 2,057 of them make some 4 KB.
inline std::string nested_arrays(uint32_t depth)
{
	return "{\"type\":\"deep\",\"v\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Others beside a costly tool that the order must not let ahead.
enum Hostile : int64_t
{
	// Each connects, sends the tool's list, closes and connects again: a newcomer every time.
	RECONNECTING,
	// Each sends 4 KB messages of 2,057 nested arrays back to back, every one refused as too deep.
	REFUSED_SHAPE,
	// As many of each: peers that reconnect as RECONNECTING, and peers that send messages of one
	// small object, {"a":0}, back to back.
	RECONNECTING_BESIDE_FLOODERS,
};

// `peers` hostile peers of one kind, for a server that needs no upgrade; `list` is a list as costly
// as the tool's as a whole frame (of a type of its own, so its answer is not the tool's). A peer the
// server drops connects again.
class HostilePeers
{
public:
	HostilePeers(uint32_t port, int peers, Hostile kind, const std::string &list)
	{
		if (kind != REFUSED_SHAPE)
			_reconnecting = std::make_unique<ReconnectingPeers>(port, peers, "", list);
		if (kind == REFUSED_SHAPE)
			_flood = std::make_unique<SmallFrameFlood>(port, peers, _deep);
		if (kind == RECONNECTING_BESIDE_FLOODERS)
			_flood = std::make_unique<SmallFrameFlood>(port, peers, _small);
		_flood_frame = kind == REFUSED_SHAPE ? _deep.size() : _small.size();
	}

	void stop()
	{
		if (_reconnecting)
			_reconnecting->stop();
		if (_flood)
			_flood->stop();
	}
	bool done() const { return (!_reconnecting || _reconnecting->done()) && (!_flood || _flood->done()); }
	// Their messages sent whole.
	uint64_t messages_sent() const
	{
		return (_reconnecting ? _reconnecting->messages_sent() : 0) +
			(_flood ? _flood->bytes_sent() / _flood_frame : 0);
	}

private:
	const std::string _deep = loopback_peer::text_frame(nested_arrays(2057));
	const std::string _small = loopback_peer::text_frame("{\"a\":0}");
	size_t _flood_frame = 1;
	std::unique_ptr<ReconnectingPeers> _reconnecting;
	std::unique_ptr<SmallFrameFlood> _flood;
};

// A tool on a connected socket that sends a costly list (a whole frame) every half second, the
// next once the last is answered when that is later, and times each answer: a frame of the server
// that holds "list taken".
class ListingTool
{
public:
	ListingTool(int fd, std::string list) : _fd(fd), _list(std::move(list)) {}

	// Reads what the server sent; true when it held an answer.
	bool drain()
	{
		char buffer[65536];
		for (ssize_t n; (n = ::recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
			_got.append(buffer, size_t(n));
		const bool answered = _got.find("list taken") != std::string::npos;
		// An answer may arrive cut between two reads: its start stays.
		_got.erase(0, _got.size() > 16 ? _got.size() - 16 : 0);
		if (answered)
			_got.clear();
		return answered;
	}

	// Sends lists for `length`, the host updating through update() meanwhile.
	template <class Update> void run(Update update, std::chrono::steady_clock::duration length)
	{
		const auto end = std::chrono::steady_clock::now() + length;
		while (std::chrono::steady_clock::now() < end) {
			const auto sent = std::chrono::steady_clock::now();
			++_lists;
			size_t at = 0;
			bool answered = false;
			while (!answered && std::chrono::steady_clock::now() < end) {
				if (at < _list.size()) {
					const ssize_t n =
						::send(_fd, _list.data() + at, _list.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
					at += n > 0 ? size_t(n) : 0;
				}
				update();
				answered = drain();
			}
			if (answered)
				_trips.push_back(
					std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
			while (std::chrono::steady_clock::now() < std::min(end, sent + std::chrono::milliseconds(500))) {
				update();
				drain();
			}
		}
		std::sort(_trips.begin(), _trips.end());
	}

	uint32_t lists() const { return _lists; }
	// The round trips of the lists answered, in seconds, shortest first.
	const std::vector<double> &trips() const { return _trips; }

private:
	int _fd;
	std::string _list;
	std::string _got;
	uint32_t _lists = 0;
	std::vector<double> _trips;
};

} // namespace console_attack
