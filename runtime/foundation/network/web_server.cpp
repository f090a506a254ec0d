#include "foundation/network/web_server.h"

#include "foundation/collection/string.h"
#include "foundation/collection/string_stream.h"
#include "foundation/error/assert.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/page_allocator.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/network/address_text.h"
#include "foundation/network/block_chain.h"
#include "foundation/network/broadcast_queue.h"
#include "foundation/network/connection_admission.h"
#include "foundation/network/network.h"
#include "foundation/network/shared_frame.h"
#include "foundation/network/utf8_text.h"
#include "foundation/network/websocket.h"
#include "foundation/thread/critical_section.h"
#include "foundation/utility/base64.h"
#include "foundation/utility/sha1.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace gorvane {

const IdString64 all_requests_id = IdString64(uint64_t(0x130f0b57b180ac33ull));

namespace {

enum ClientState : uint32_t
{
	READING_REQUEST = 0,
	RESPONSE_PENDING = 1,
	WEBSOCKET_OPEN = 2,
	WEBSOCKET_CLOSING = 3,
	FLUSH_AND_CLOSE = 4,
	DROPPED = 5,
};

const uint32_t REQUEST_WINDOW = 1023;
// A fast sender must not keep one pass reading forever while the other clients wait.
const uint32_t MAX_READ_PER_PASS = 512 * 1024;
// Room beyond the largest message for the frame headers and the next frame's start.
const uint32_t INPUT_SLACK = 64 * 1024;
// Connections the kernel holds before they are accepted: a crowd that reconnects fast does not fill
// the queue ahead of a tool before the next update takes them.
const int32_t BACKLOG = 128;
const uint64_t POOL_TRIM_AT_ONCE = 10485760;
const uint64_t POOL_TRIM_GRADUALLY = 1048576;
// Blocks given back per update: one munmap each, so a pool emptied at once would stall the loop.
const uint32_t POOL_TRIM_BATCH = 64;
// Control frames carry at most this many payload bytes (RFC 6455, 5.5).
const uint32_t MAX_CONTROL_PAYLOAD = 125;
const uint16_t CLOSE_PROTOCOL_ERROR = 1002;

const char BAD_REQUEST[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
const char REQUEST_TIMEOUT[] = "HTTP/1.1 408 Request Timeout\r\n\r\n";
const char FORBIDDEN[] = "HTTP/1.1 403 Forbidden\r\n\r\n";
const char NOT_IMPLEMENTED[] = "HTTP/1.1 501 Not Implemented\r\n\r\n";
const char WEBSOCKET_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

double now_seconds()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Places of a client's ring of frames kept once its frames are sent.
const uint32_t RING_KEPT = 16;
// A small frame (an answer, a log line) is made in an allocation of this size, and a few of them are
// kept once sent for the next frames: a tool's answers, made and sent one after another, would
// otherwise each take a slab of the allocator that goes back once the answer is sent (a mapping
// made and unmapped for each message).
const uint32_t SPARE_ALLOCATION = 512;
const uint32_t SPARE_CAPACITY = SPARE_ALLOCATION - sizeof(SharedFrame);
const uint32_t SPARES_KEPT = 16;
// Connections a receive() accepts, each past the ceiling taking the place of one held.
const uint32_t ACCEPTED_A_CALL = WebServer::CLIENTS_IN_TURN;
// Seconds an open client may be silent before a house at least three quarters full pings it (one
// never heard from is pinged at once, and again after as long): a tool that only reads is heard
// from by its pong.
const double PING_AFTER = 1.0;

struct QueuedEvent
{
	uint32_t client_id;
	IdString64 path;
	WebSocketEventType event;
	PacketHeader *packet;
};

// Searches a header line by its name, ignoring case; returns its value (after ": ") or null.
const char *header_value(const char *window, const char *name)
{
	const uint32_t n = strlen32(name);
	for (const char *line = std::strstr(window, "\r\n"); line; line = std::strstr(line + 2, "\r\n")) {
		const char *p = line + 2;
		if (p[0] == '\r' && p[1] == '\n')
			return nullptr;
		if (strncasecmp(p, name, n) == 0 && p[n] == ':') {
			p += n + 1;
			while (*p == ' ' || *p == '\t')
				++p;
			return p;
		}
	}
	return nullptr;
}

bool is_loopback_host(const char *host)
{
	if (string::equals_nocase(host, "localhost") || std::strcmp(host, "[::1]") == 0)
		return true;
	// The whole host must be the address: 127.0.0.1.example.com is a name, not a loopback address.
	return network::is_dotted_address(host) && is_ipv4_string(host) && ipv4_from_string(host).part(0) == 127;
}

// The host of an Origin value "scheme://host[:port][/...]", into out (empty when it has none).
void origin_host(const char *origin, char *out, uint32_t size)
{
	out[0] = 0;
	const char *p = std::strstr(origin, "://");
	if (!p)
		return;
	p += 3;
	uint32_t n = 0;
	const bool bracketed = *p == '[';
	while (*p && *p != '\r' && *p != '/' && n + 1 < size) {
		if (*p == ':' && !bracketed)
			break;
		if (*p == ']' && bracketed) {
			out[n++] = *p;
			break;
		}
		out[n++] = *p++;
	}
	out[n] = 0;
}

} // namespace

struct WebServer::Client
{
	uint32_t id;
	uint32_t state;
	SOCKET socket;
	// Bytes received and not consumed; no block while none wait.
	BlockChain input;
	PacketHeader *request;
	IdString64 path;
	PacketHeader *fragment;
	uint32_t fragment_opcode;
	// When the connection was accepted (monotonic seconds): its request header must come in time.
	double accepted_at;
	// The last receive left frames of the client unhandled (its message budget ran out).
	bool backlog;
	// The peer ended its sending half: nothing more is read, and once what it sent before is
	// handled the connection closes.
	bool ended;
	// The number of the wait that found nothing to read from it (see WebServerImpl::_waits).
	uint64_t quiet_in;
	// The client's own output (an HTTP answer, the handshake, frames sent to it by id): a ring of
	// `frames_capacity` places from `frames_first`. The ring's places are held too: one for each
	// frame waiting, however small the frame.
	OutputRef *frames;
	uint32_t frames_capacity;
	uint32_t frames_first;
	uint32_t frames_count;
	// Their bytes not yet sent.
	uint64_t frames_waiting;
	// Its place in the broadcast queue.
	BroadcastPlace stream;
	// When the client last took output (monotonic seconds); it waits for output from then or from
	// when its oldest output waiting was queued, whichever came later.
	double took_at;
	// Its peer's address and when it was last heard from, for the choice of who makes room.
	Presence presence;
	// When it was last pinged for being silent in a house nearly full.
	double pinged_at;
};

namespace {

class WebServerImpl final : public WebServer
{
public:
	WebServerImpl(PortRange r, IpAddress bind_address, const WebServerLimits &limits);
	~WebServerImpl() override;

	void update() override;
	void receive() override;
	void send() override;
	void accept_connections() override;
	int32_t wait(float timeout) override;
	SocketAddress address() override;
	uint32_t pending_output(uint32_t client) override;
	int32_t requests(PendingRequest *out, int32_t max) override;
	void respond(uint32_t client, const char *text) override;
	void respond_html(uint32_t client, const char *body) override;
	int32_t websocket_events(
		uint32_t client, uint32_t type, IdString64 path, WebSocketEvent *out, int32_t max) override;
	void websocket_send_text(uint32_t client, const char *text) override;
	void websocket_send_binary(uint32_t client, const void *data, uint32_t size) override;
	void websocket_close(uint32_t client) override;
	bool detach(uint32_t client, DetachedClient &out) override;
	void websocket_send_text(uint32_t client, const char *text, uint32_t length) override;
	void websocket_send(
		const uint32_t *clients, uint32_t count, bool binary, const void *data, uint32_t size) override;
	void websocket_listen(uint32_t client) override;
	void websocket_broadcast(bool binary, const void *data, uint32_t size) override;
	void send_in_turn() override;
	void send_to(uint32_t client) override;

private:
	// Accepts up to ACCEPTED_A_CALL connections; past the ceiling each takes the place of one held.
	void accept_making_room();
	// Accepts one connection when the house is below its ceiling (no choice of who makes room).
	void accept_within_ceiling();
	// Accepts a connection from the listening socket; false when none is there (or accept failed:
	// accepting then backs off).
	bool take_connection(Socket &s, SocketAddress &from, double now);
	void admit(Socket &s, const SocketAddress &from, double now);
	// Drops the connection that leaves to make room (connection_admission.h); false when none may.
	bool make_room();
	// In a house at least half full, pings the open clients never heard from nor asked; at least
	// three quarters full, those never heard from or silent for PING_AFTER too.
	void ping_the_silent(double now);
	// Reads the clients of ids from `first_id` on (those a wait of number `waited` found with input,
	// or all when 0) and handles what they sent.
	void read_and_handle(uint64_t waited, uint32_t first_id);
	// After the poll of a wait: the clients watched for input that had none are noted quiet.
	void note_quiet(const pollfd *fds, const uint32_t *ids, uint32_t count);
	void read_client(Client &c);
	// Reads and answers the request of a connection not yet answered, and sends the answer.
	void answer_newcomer(Client &c);
	// Whether the connection is still waiting for its request's answer.
	bool is_newcomer(uint32_t id);
	// Input handled leaves the client's count and the total; an emptied chain gives its block back.
	void consume_input(Client &c, uint32_t n);
	void release_input(Client &c);
	void give_back_idle_input(Client &c);
	// Every state change goes here: a client leaving the open state takes no later broadcast frame.
	void set_state(Client &c, uint32_t state);
	// Whether the client may be read from now: not while it holds a backlog of frames.
	bool wants_input(const Client &c) const;
	void drop(Client &c);
	// Over the total input budget: drops the client holding the most input; false when none holds any.
	bool drop_largest_input();
	// Closes the connection with a close frame of the status and an ERROR event.
	void fail_protocol(Client &c, uint16_t status);
	void handle_frames(Client &c);
	// The client's input begins with a whole frame.
	bool has_whole_frame(const Client &c) const;
	// After a receive or send that moved no bytes: 0 closes, an error other than would-block drops.
	void closed_or_failed(Client &c, int32_t result);
	// The peer's end of its sending, read from the socket.
	void input_ended(Client &c);
	// Closes the connection of an ended peer once its input holds no whole message more.
	void close_ended(Client &c);
	void handle_request(Client &c);
	void upgrade(Client &c, const char *path, const char *window);
	bool origin_allowed(Client &c, const char *window);
	bool handle_frame(Client &c);
	void queue_event(
		uint32_t client_id, IdString64 path, WebSocketEventType type, const char *data, uint32_t size);
	void send_frame(uint32_t client, uint32_t opcode, const void *data, uint32_t size);
	void send_frame_to(
		const uint32_t *clients, uint32_t count, uint32_t opcode, const void *data, uint32_t size);
	// The frame for the clients that take it, made once when the first takes it.
	SharedFrame *make_frame(uint32_t opcode, const void *data, uint32_t size);
	// The frame of a header (of head_size bytes) and data, for the clients that take it.
	SharedFrame *make_bytes(const void *head, uint32_t head_size, const void *data, uint32_t size);
	void let_go(SharedFrame *f);
	// An allocation of SPARE_ALLOCATION bytes for a small frame: a kept one, else a new one.
	SharedFrame *spare_frame();
	void queue_frame(Client &c, SharedFrame *&frame, uint32_t opcode, const void *data, uint32_t size);
	// Queues bytes made (or to be made, when frame is null) for the client alone.
	void queue_bytes(Client &c, SharedFrame *&frame, uint32_t size, const void *head, uint32_t head_size,
		const void *data, uint32_t data_size);
	void release_frames(Client &c);
	// Gives the client's ring of frame places back.
	void free_ring(Client &c);
	// What waits for the client and what it alone holds for it: its frames' bytes, its ring and
	// the broadcast bytes it has not taken.
	uint64_t held_for(const Client &c) const;
	bool has_output(const Client &c) const;
	// When the client began to wait for the output it has not taken.
	double waiting_since(const Client &c) const;
	// What the client sends next: its own frame or the broadcast frame, whichever was queued first;
	// null when nothing waits.
	OutputRef *next_output(Client &c);
	// The client has sent all of the frame.
	void finish_output(Client &c, OutputRef &r);
	// Up to max pieces of the client's output in the order they go out; how many.
	uint32_t gather(Client &c, Buffer *pieces, uint32_t max);
	// Broadcast frames every client has taken are given back.
	void trim_stream();
	// Over the total output budget: gives back what no client waits for, then drops the clients
	// holding the most until it is within.
	void bound_total_output();
	// Drops the client holding the most; false when none has output waiting.
	bool drop_largest_output();
	void flush(Client &c);
	void remove_finished();
	void release_client(Client &c);
	Client *find(uint32_t id);
	void extract_all(BlockChain &chain, Array<char> &out);

	TraceAllocator _allocator;
	Socket _socket;
	uint32_t _last_client_id;
	Array<Client> _clients;
	BlockAllocator _ba;
	BlockChain _packets;
	Array<QueuedEvent> _events;
	// Allocations of small frames sent, kept for the next (at most SPARES_KEPT).
	Array<SharedFrame *> _spare_frames;
	CriticalSection _lock;
	uint32_t _max_message_size;
	WebServerLimits _limits;
	// What one client may leave unsent.
	uint64_t _max_output;
	// Input bytes all clients hold: counted at the start of each receive, then kept up to date by
	// reads and drops (handling consumes without counting, so it may be more than the sum after).
	uint64_t _input_total = 0;
	// What the frames waiting to be sent hold, each counted once, and every client's ring of frame
	// places: one bound however many clients a frame waits for.
	uint64_t _output_total = 0;
	// No accept before this time (monotonic seconds) after accept failed.
	double _accept_after = 0;
	// Connections not yet answered, which accept_connections() reads in turn.
	Newcomers _newcomers;
	// The next client send_in_turn() looks at (an index into _clients).
	uint32_t _turn = 0;
	// Frames for every listening client, each queued once.
	BroadcastQueue _stream;
	// Waits that watched the clients so far, and their number at the last receive.
	uint64_t _waits = 0;
	uint64_t _waits_read = 0;
};

WebServerImpl::WebServerImpl(PortRange r, IpAddress bind_address, const WebServerLimits &limits)
	: _allocator("web_server", memory_globals::default_allocator(), 1), _socket(SocketType::TCP),
	  _last_client_id(0), _clients(_allocator), _events(_allocator), _spare_frames(_allocator),
	  _max_message_size(limits.max_message_size), _limits(limits),
	  _max_output(
		  limits.max_output ? limits.max_output : 2 * uint64_t(limits.max_message_size) + INPUT_SLACK),
	  _newcomers(_allocator)
{
	_socket.set_mode_blocking(false);
	_socket.set_reuse_address(r.min == r.max);
	_socket.bind_in_range(r, bind_address);
	_socket.listen(BACKLOG);
	_ba.allocator = &memory_globals::page_allocator();
	_ba.block_size = uint32_t(std::max<uint64_t>(65536, memory_globals::page_allocator().page_size()));
}

WebServerImpl::~WebServerImpl()
{
	for (Client &c : _clients) {
		Socket s(c.socket);
		s.close();
		release_client(c);
	}
	_clients.resize(0);
	trim_stream();
	broadcast_queue::release(_stream, _allocator);
	_packets.release(_ba);
	_ba.shutdown();
	_events.set_capacity(0);
	for (SharedFrame *f : _spare_frames)
		_allocator.deallocate(f);
	_spare_frames.set_capacity(0);
	_clients.set_capacity(0);
	_newcomers.ids.set_capacity(0);
}

void WebServerImpl::release_client(Client &c)
{
	release_input(c);
	release_frames(c);
	if (c.request)
		c.request->in_use = 0;
	if (c.fragment)
		c.fragment->in_use = 0;
	c.request = nullptr;
	c.fragment = nullptr;
}

WebServer::Client *WebServerImpl::find(uint32_t id)
{
	// Clients stay in the order of their ids (each new one has the next id, and removals keep the
	// order): a frame for many clients finds each of them at once.
	uint32_t low = 0, high = _clients.size();
	while (low < high) {
		const uint32_t mid = low + (high - low) / 2;
		if (_clients[mid].id < id)
			low = mid + 1;
		else
			high = mid;
	}
	return low < _clients.size() && _clients[low].id == id ? &_clients[low] : nullptr;
}

void WebServerImpl::update()
{
	CriticalSectionHolder hold(_lock);
	receive();
	send();
	// Keep some blocks for the next burst, but not too many for long.
	_ba.trim(POOL_TRIM_AT_ONCE, POOL_TRIM_GRADUALLY, POOL_TRIM_BATCH);
}

bool WebServerImpl::take_connection(Socket &s, SocketAddress &from, double now)
{
	if (now < _accept_after)
		return false;
	_socket.accept(s, from);
	if (s.is_valid())
		return true;
	// Out of descriptors (or memory) the connection stays queued and the listening socket
	// readable: accepting again at once would only spin.
	const int32_t e = Socket::last_error();
	if (e == socket_error::WOULDBLOCK || e == socket_error::CONNABORTED)
		return false;
	_accept_after = now + _limits.accept_backoff;
	// Out of descriptors the house is full whatever its ceiling, and makes room as a full one does
	// when a connection waits (the kernel says it has no descriptor before it looks for one). The
	// leaver's descriptor is free once send() closes it, which ends the back-off.
	if (e == socket_error::MFILE && Socket::select(1, &_socket, 0, nullptr, 0.0f) > 0)
		make_room();
	return false;
}

void WebServerImpl::admit(Socket &s, const SocketAddress &from, double now)
{
	s.set_mode_blocking(false);
	Client c;
	std::memset(static_cast<void *>(&c), 0, sizeof(c));
	c.id = ++_last_client_id;
	c.state = READING_REQUEST;
	c.socket = s.release();
	c.accepted_at = now;
	c.took_at = now;
	c.presence = connection_admission::arrived(from.ip.value, now);
	_clients.push_back(c);
	connection_admission::add(_newcomers, c.id);
}

void WebServerImpl::accept_making_room()
{
	const double now = now_seconds();
	// Connections dropped here still count until send() removes them.
	uint32_t made_room = 0;
	for (uint32_t accepted = 0; accepted < ACCEPTED_A_CALL; ++accepted) {
		Socket s;
		SocketAddress from;
		if (!take_connection(s, from, now))
			return;
		if (_clients.size() - made_room >= _limits.max_connections) {
			if (!make_room()) {
				s.close();
				continue;
			}
			++made_room;
		}
		admit(s, from, now);
	}
}

void WebServerImpl::accept_within_ceiling()
{
	if (_clients.size() >= _limits.max_connections)
		return;
	const double now = now_seconds();
	Socket s;
	SocketAddress from;
	if (take_connection(s, from, now))
		admit(s, from, now);
}

bool WebServerImpl::make_room()
{
	TempAllocator<4096> ta;
	const uint32_t leaver = connection_admission::choose_leaver(
		ta, _clients.size(), connection_admission::crowd_size(_limits.max_connections),
		[this](uint32_t i) -> const Presence & { return _clients[i].presence; },
		[this](uint32_t i) { return _clients[i].state != DROPPED; });
	if (leaver == _clients.size())
		return false;
	drop(_clients[leaver]);
	return true;
}

void WebServerImpl::ping_the_silent(double now)
{
	if (2 * uint64_t(_clients.size()) < uint64_t(_limits.max_connections))
		return;
	const bool nearly_full = 4 * uint64_t(_clients.size()) >= 3 * uint64_t(_limits.max_connections);
	// One frame for all of them.
	SharedFrame *ping = nullptr;
	for (Client &c : _clients) {
		// One never heard from is asked at once from half full on: a tool that only reads has said
		// nothing yet, and a crowd may fill the last quarter in an update, before it could answer.
		const bool never_asked = !c.presence.heard && c.pinged_at == 0;
		const bool quiet = !c.presence.heard || now - c.presence.heard_at >= PING_AFTER;
		if (c.state != WEBSOCKET_OPEN ||
			(!never_asked && (!nearly_full || !quiet || now - c.pinged_at < PING_AFTER)))
			continue;
		c.pinged_at = now;
		queue_frame(c, ping, websocket::PING, nullptr, 0);
	}
}

void WebServerImpl::set_state(Client &c, uint32_t state)
{
	if (state != WEBSOCKET_OPEN)
		broadcast_queue::stop_listening(_stream, c.stream);
	c.state = state;
}

void WebServerImpl::consume_input(Client &c, uint32_t n)
{
	c.input.consume(_ba, n);
	_input_total -= n;
}

void WebServerImpl::release_input(Client &c)
{
	_input_total -= c.input.size;
	c.input.release(_ba);
}

void WebServerImpl::give_back_idle_input(Client &c)
{
	// An idle connection holds no block: the pool lends one for each read.
	if (c.input.size == 0 && c.input.first)
		c.input.release(_ba);
}

void WebServerImpl::drop(Client &c)
{
	if (c.state == WEBSOCKET_OPEN)
		queue_event(c.id, c.path, WebSocketEventType::ERROR, nullptr, 0);
	set_state(c, DROPPED);
	// Nothing of a dropped client is looked at again: its input goes back to the pool at once, and
	// the frames it held to the clients still taking them.
	release_input(c);
	release_frames(c);
}

bool WebServerImpl::drop_largest_input()
{
	Client *largest = nullptr;
	for (Client &c : _clients) {
		if (c.input.size && (!largest || c.input.size > largest->input.size))
			largest = &c;
	}
	if (!largest)
		return false;
	drop(*largest);
	return true;
}

void WebServerImpl::fail_protocol(Client &c, uint16_t status)
{
	const uint8_t payload[2] = {uint8_t(status >> 8), uint8_t(status & 0xFF)};
	send_frame(c.id, websocket::CLOSE, payload, sizeof(payload));
	queue_event(c.id, c.path, WebSocketEventType::ERROR, nullptr, 0);
	set_state(c, FLUSH_AND_CLOSE);
	release_input(c);
}

bool WebServerImpl::wants_input(const Client &c) const
{
	if (c.state == FLUSH_AND_CLOSE || c.state == DROPPED || c.ended)
		return false;
	return !c.backlog || c.input.size < MAX_READ_PER_PASS;
}

void WebServerImpl::read_client(Client &c)
{
	Socket s(c.socket);
	uint32_t read = 0;
	for (;;) {
		// Received bytes land straight in the free room of the input's last block.
		BlockChain &in = c.input;
		if (!in.last || in.last->end == in.last->capacity)
			in.append_block(_ba, 1);
		Block *b = in.last;
		const uint32_t room = std::min(b->capacity - b->end, MAX_READ_PER_PASS - read);
		const int32_t n = s.recv(reinterpret_cast<char *>(b) + b->end, room);
		if (n > 0) {
			// What a closing client still sends is never looked at.
			if (c.state != WEBSOCKET_CLOSING) {
				b->end += uint32_t(n);
				in.size += uint32_t(n);
				_input_total += uint32_t(n);
			}
			read += uint32_t(n);
			connection_admission::bytes_came(c.presence, uint32_t(n), now_seconds());
			if (in.size > uint64_t(_max_message_size) + INPUT_SLACK) {
				drop(c);
				break;
			}
			// Many clients each within their own bound can still hold too much together.
			while (_input_total > _limits.max_total_input && drop_largest_input()) {
			}
			if (c.state == DROPPED)
				break;
			// A short read drained the socket: the next call would only say so.
			if (read >= MAX_READ_PER_PASS || uint32_t(n) < room)
				break;
			continue;
		}
		if (n == 0)
			input_ended(c);
		else
			closed_or_failed(c, n);
		break;
	}
	give_back_idle_input(c);
	s.release();
}

void WebServerImpl::closed_or_failed(Client &c, int32_t result)
{
	if (result == 0) {
		// The peer ended the connection without a close frame: for the owner it closed all the same.
		if (c.state == WEBSOCKET_OPEN)
			queue_event(c.id, c.path, WebSocketEventType::CLOSE, nullptr, 0);
		set_state(c, FLUSH_AND_CLOSE);
	} else if (!Socket::would_block())
		drop(c);
}

void WebServerImpl::input_ended(Client &c)
{
	// A request or frames that came with the end (or before it, left for a later update) are
	// still handled: a script that sends and then ends its sending loses nothing.
	if (c.state == READING_REQUEST || c.state == WEBSOCKET_OPEN)
		c.ended = true;
	else
		closed_or_failed(c, 0);
}

void WebServerImpl::close_ended(Client &c)
{
	if (!c.ended || c.backlog)
		return;
	c.ended = false;
	if (c.state == READING_REQUEST || c.state == RESPONSE_PENDING || c.state == WEBSOCKET_OPEN)
		closed_or_failed(c, 0);
}

void WebServerImpl::receive()
{
	CriticalSectionHolder hold(_lock);
	// After a wait, the clients it found with nothing to read are not asked again: an update of a
	// crowd costs what its active clients send, not a read of every socket.
	const uint64_t waited = _waits != _waits_read ? _waits : 0;
	_waits_read = _waits;
	read_and_handle(waited, 0);
	// Room is made once what the held sent is handled: a tool that spoke as soon as its upgrade was
	// answered is heard, not taken for silent. Those let in are read at once.
	const uint32_t first_new = _last_client_id + 1;
	accept_making_room();
	read_and_handle(0, first_new);
	// Answered connections leave the newcomers' list.
	connection_admission::sweep(_newcomers, [this](uint32_t id) { return is_newcomer(id); });
}

void WebServerImpl::read_and_handle(uint64_t waited, uint32_t first_id)
{
	for (Client &c : _clients) {
		if (c.id >= first_id && wants_input(c) && (waited == 0 || c.quiet_in != waited))
			read_client(c);
	}
	const double now = now_seconds();
	for (Client &c : _clients) {
		if (c.id < first_id)
			continue;
		if (c.state == READING_REQUEST && c.input.size)
			handle_request(c);
		if (c.state == READING_REQUEST && now - c.accepted_at > double(_limits.request_timeout)) {
			set_state(c, RESPONSE_PENDING);
			respond(c.id, REQUEST_TIMEOUT);
		}
		if (c.state == WEBSOCKET_OPEN && c.input.size)
			handle_frames(c);
		close_ended(c);
		give_back_idle_input(c);
	}
}

bool WebServerImpl::is_newcomer(uint32_t id)
{
	const Client *c = find(id);
	return c && c->state == READING_REQUEST;
}

void WebServerImpl::accept_connections()
{
	CriticalSectionHolder hold(_lock);
	accept_within_ceiling();
	// A few newcomers a call, in turn: a crowd of connections that never finish their requests
	// cannot make each call read them all.
	for (uint32_t looked = 0; looked < CLIENTS_IN_TURN; ++looked) {
		const uint32_t id =
			connection_admission::next_in_turn(_newcomers, [this](uint32_t i) { return is_newcomer(i); });
		if (!id)
			return;
		answer_newcomer(*find(id));
	}
}

void WebServerImpl::answer_newcomer(Client &c)
{
	read_client(c);
	if (c.state == READING_REQUEST && c.input.size)
		handle_request(c);
	give_back_idle_input(c);
	if (c.state != DROPPED && has_output(c))
		flush(c);
}

void WebServerImpl::handle_frames(Client &c)
{
	uint32_t handled = 0;
	c.backlog = false;
	while (c.state == WEBSOCKET_OPEN && handle_frame(c)) {
		if (++handled == _limits.max_messages_per_update) {
			c.backlog = c.input.size != 0;
			break;
		}
	}
	// A whole frame that waits for the owner to take an OPEN event came all the same.
	if (handled || has_whole_frame(c))
		connection_admission::frame_came(c.presence, now_seconds());
}

bool WebServerImpl::has_whole_frame(const Client &c) const
{
	char head[16];
	const uint32_t n = c.input.peek(head, sizeof(head));
	const uint32_t size = websocket::frame_size(Buffer(head, n));
	return size != 0 && size != websocket::TOO_LARGE_FRAME_SIZE && size <= c.input.size;
}

namespace {

// The first line's path of a GET (after "GET "): true, with its end, when a space ends it; false
// when a CR or LF comes first or no space has come yet.
bool request_path_end(const char *path_start, const char **end, bool *malformed)
{
	const char *p = path_start;
	while (*p && *p != ' ' && *p != '\r' && *p != '\n')
		++p;
	*end = p;
	*malformed = *p == '\r' || *p == '\n';
	return *p == ' ';
}

} // namespace

void WebServerImpl::handle_request(Client &c)
{
	char window[REQUEST_WINDOW + 1];
	const uint32_t n = c.input.peek(window, REQUEST_WINDOW);
	window[n] = 0;
	// A NUL in the header would cut every search short, and a CR or LF in the path would smuggle
	// header lines into it: either is refused as soon as it arrives. The searches stop at a NUL, so
	// a header's end found lies before any; what follows the header (frames sent with an upgrade)
	// may hold NULs.
	const char *path_end = nullptr;
	bool malformed = false;
	const bool get = string::begins_with(window, "GET ");
	if (get)
		request_path_end(window + 4, &path_end, &malformed);
	const int32_t end = string::find_substring(window, "\r\n\r\n");
	if ((end < 0 && std::memchr(window, 0, n)) || malformed) {
		set_state(c, RESPONSE_PENDING);
		respond(c.id, BAD_REQUEST);
		return;
	}
	if (end < 0) {
		// A header that cannot end within the window would otherwise wait (and grow) forever.
		if (n == REQUEST_WINDOW) {
			set_state(c, RESPONSE_PENDING);
			respond(c.id, BAD_REQUEST);
		}
		return;
	}
	consume_input(c, uint32_t(end) + 4);
	connection_admission::request_came(c.presence, now_seconds());
	// Only this request's own header counts: what a client sent after it is not looked at.
	window[end + 4] = 0;
	set_state(c, RESPONSE_PENDING);
	if (!get) {
		respond(c.id, NOT_IMPLEMENTED);
		return;
	}
	const char *path_start = window + 4;
	const char *space = path_end;
	if (*space != ' ') {
		respond(c.id, BAD_REQUEST);
		return;
	}
	TempAllocator<1024> ta;
	Array<char> path(ta);
	const uint32_t path_length = uint32_t(space - path_start);
	path.resize(path_length + 1);
	std::memcpy(path.begin(), path_start, path_length);
	path[path_length] = 0;
	if (std::strstr(window, "Upgrade: websocket")) {
		upgrade(c, path.begin(), window);
		return;
	}
	c.request = _packets.write_packet(_ba, path.begin(), path_length + 1);
}

bool WebServerImpl::origin_allowed(Client &c, const char *window)
{
	// Tools send no Origin; a browser always does, naming the site of the page.
	const char *origin = header_value(window, "Origin");
	if (!origin)
		return true;
	char host[256];
	origin_host(origin, host, sizeof(host));
	if (is_loopback_host(host))
		return true;
	Socket s(c.socket);
	const SocketAddress local = s.local_address();
	s.release();
	char local_text[16];
	ipv4_to_string(local.ip, local_text);
	if (std::strcmp(host, local_text) == 0)
		return true;
	char name[256];
	if (gethostname(name, sizeof(name)) == 0) {
		name[sizeof(name) - 1] = 0;
		if (string::equals_nocase(host, name))
			return true;
	}
	return false;
}

void WebServerImpl::upgrade(Client &c, const char *path, const char *window)
{
	const char *key = std::strstr(window, "Sec-WebSocket-Key: ");
	const char *version = std::strstr(window, "Sec-WebSocket-Version: ");
	if (!key || !version) {
		respond(c.id, BAD_REQUEST);
		return;
	}
	if (!origin_allowed(c, window)) {
		respond(c.id, FORBIDDEN);
		return;
	}
	key += std::strlen("Sec-WebSocket-Key: ");
	const char *key_end = std::strchr(key, '\r');
	const uint32_t key_length = key_end ? uint32_t(key_end - key) : strlen32(key);

	Sha1Context sha;
	sha1_init(sha);
	sha1_update(sha, key, key_length);
	sha1_update(sha, WEBSOCKET_GUID, 36);
	uint8_t digest[20];
	sha1_final(sha, digest);
	char accept[29];
	base_64_encode(digest, 20, accept, sizeof(accept));

	static const char head[] = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
							   "Upgrade\r\nSec-WebSocket-Accept: ";
	char answer[32];
	std::memcpy(answer, accept, 28);
	std::memcpy(answer + 28, "\r\n\r\n", 4);
	SharedFrame *frame = nullptr;
	queue_bytes(c, frame, uint32_t(sizeof(head) - 1) + 32, head, uint32_t(sizeof(head) - 1), answer, 32);
	if (c.state == DROPPED)
		return;
	set_state(c, WEBSOCKET_OPEN);
	c.path = IdString64(path);
	queue_event(c.id, c.path, WebSocketEventType::OPEN, nullptr, 0);
}

bool WebServerImpl::handle_frame(Client &c)
{
	// While the newest event is an OPEN, the owner may still detach that client with its bytes
	// undecoded; so no frames are decoded until it has taken the event.
	if (_events.size() && _events.back()->event == WebSocketEventType::OPEN)
		return false;
	uint8_t head[16];
	const uint32_t n = c.input.peek(head, sizeof(head));
	const Option<websocket::Header> oh = websocket::parse_header(Buffer(reinterpret_cast<char *>(head), n));
	if (oh.is_none())
		return false;
	const websocket::Header h = oh.value();
	const bool control = h.opcode >= 8;
	const uint64_t fragment_size = c.fragment && !control ? c.fragment->size : 0;
	if (h.too_large || fragment_size + h.size > _max_message_size) {
		drop(c);
		return false;
	}
	// Judged on the header alone, before any payload is waited for.
	const bool known =
		h.opcode <= websocket::BINARY || (h.opcode >= websocket::CLOSE && h.opcode <= websocket::PONG);
	const bool bad_control =
		control && (!h.fin || h.size > MAX_CONTROL_PAYLOAD || (h.opcode == websocket::CLOSE && h.size == 1));
	const bool bad_data =
		!control && (h.opcode == websocket::CONTINUATION ? c.fragment == nullptr : c.fragment != nullptr);
	if (!known || bad_control || bad_data) {
		fail_protocol(c, CLOSE_PROTOCOL_ERROR);
		return false;
	}
	if (uint64_t(c.input.size) < uint64_t(h.header_size) + h.size)
		return false;
	consume_input(c, h.header_size);

	if (!control) {
		// A data frame goes straight into its packet: the message so far, then this payload.
		const uint32_t size = uint32_t(fragment_size) + h.size;
		PacketHeader *packet = _packets.write_packet(_ba, nullptr, size);
		char *message = packet_data(packet);
		uint32_t opcode = h.opcode;
		if (c.fragment) {
			std::memcpy(message, packet_data(c.fragment), fragment_size);
			c.fragment->in_use = 0;
			c.fragment = nullptr;
			opcode = c.fragment_opcode;
		}
		c.input.peek(message + fragment_size, h.size);
		if (h.masked)
			websocket::mask(message + fragment_size, message + fragment_size, h.size, h.mask);
		consume_input(c, h.size);
		if (!h.fin) {
			c.fragment = packet;
			c.fragment_opcode = opcode;
			return true;
		}
		const WebSocketEventType type =
			opcode == websocket::TEXT ? WebSocketEventType::TEXT : WebSocketEventType::BINARY;
		_events.push_back(QueuedEvent{c.id, c.path, type, packet});
		return true;
	}

	// Control frames stand on their own, between the fragments of a message too.
	TempAllocator<1024> ta;
	Array<char> payload(ta);
	payload.resize(h.size);
	c.input.peek(payload.begin(), h.size);
	if (h.masked)
		websocket::mask(payload.begin(), payload.begin(), h.size, h.mask);
	switch (h.opcode) {
	case websocket::PONG: break;
	case websocket::CLOSE:
		send_frame(c.id, websocket::CLOSE, payload.begin(), h.size);
		set_state(c, FLUSH_AND_CLOSE);
		queue_event(c.id, c.path, WebSocketEventType::CLOSE, nullptr, 0);
		break;
	case websocket::PING: send_frame(c.id, websocket::PONG, payload.begin(), h.size); break;
	default: break;
	}
	consume_input(c, h.size);
	return true;
}

void WebServerImpl::queue_event(
	uint32_t client_id, IdString64 path, WebSocketEventType type, const char *data, uint32_t size)
{
	QueuedEvent e;
	e.client_id = client_id;
	e.path = path;
	e.event = type;
	e.packet = data ? _packets.write_packet(_ba, data, size) : nullptr;
	_events.push_back(e);
}

SharedFrame *WebServerImpl::make_frame(uint32_t opcode, const void *data, uint32_t size)
{
	const websocket::HeaderBytes h = websocket::write_header(opcode, size);
	return make_bytes(h.data, h.size, data, size);
}

SharedFrame *WebServerImpl::make_bytes(const void *head, uint32_t head_size, const void *data, uint32_t size)
{
	const uint64_t frame_size = uint64_t(head_size) + size;
	const bool small = frame_size <= INLINE_FRAME;
	SharedFrame *f = frame_size <= SPARE_CAPACITY
		? spare_frame()
		: static_cast<SharedFrame *>(_allocator.allocate(sizeof(SharedFrame) + (small ? frame_size : 0), 8));
	if (!f)
		return nullptr;
	std::memset(static_cast<void *>(f), 0, sizeof(SharedFrame));
	f->size = uint32_t(frame_size);
	f->held = frame_size <= SPARE_CAPACITY ? SPARE_ALLOCATION : sizeof(SharedFrame);
	if (small) {
		std::memcpy(f->bytes(), head, head_size);
		if (size)
			std::memcpy(f->bytes() + head_size, data, size);
		if (frame_size > SPARE_CAPACITY)
			f->held += frame_size;
	} else {
		f->blocks.write(_ba, head, head_size);
		f->blocks.write(_ba, data, size);
		for (const Block *b = f->blocks.first; b; b = b->next)
			f->held += b->capacity;
	}
	_output_total += f->held;
	return f;
}

void WebServerImpl::let_go(SharedFrame *f)
{
	if (--f->refs != 0)
		return;
	_output_total -= f->held;
	f->blocks.release(_ba);
	if (f->size <= SPARE_CAPACITY && _spare_frames.size() < SPARES_KEPT)
		_spare_frames.push_back(f);
	else
		_allocator.deallocate(f);
}

SharedFrame *WebServerImpl::spare_frame()
{
	if (_spare_frames.empty())
		return static_cast<SharedFrame *>(_allocator.allocate(SPARE_ALLOCATION, 8));
	SharedFrame *f = *_spare_frames.back();
	_spare_frames.pop_back();
	return f;
}

void WebServerImpl::release_frames(Client &c)
{
	for (uint32_t i = 0; i < c.frames_count; ++i)
		let_go(c.frames[(c.frames_first + i) % c.frames_capacity].frame);
	c.frames_first = c.frames_count = 0;
	c.frames_waiting = 0;
	free_ring(c);
	// Its broadcast frames stay with the listeners still taking them.
	broadcast_queue::leave(_stream, c.stream);
}

void WebServerImpl::free_ring(Client &c)
{
	_output_total -= uint64_t(c.frames_capacity) * sizeof(OutputRef);
	_allocator.deallocate(c.frames);
	c.frames = nullptr;
	c.frames_capacity = 0;
	c.frames_first = 0;
}

bool WebServerImpl::has_output(const Client &c) const
{
	return c.frames_count != 0 || broadcast_queue::has_waiting(_stream, c.stream);
}

uint64_t WebServerImpl::held_for(const Client &c) const
{
	return c.frames_waiting + uint64_t(c.frames_capacity) * sizeof(OutputRef) +
		broadcast_queue::waiting(_stream, c.stream);
}

double WebServerImpl::waiting_since(const Client &c) const
{
	double oldest = c.frames_count ? c.frames[c.frames_first].queued_at : c.took_at;
	if (broadcast_queue::has_waiting(_stream, c.stream))
		oldest = std::min(oldest, broadcast_queue::entry(_stream, c.stream.next).queued_at);
	return std::max(c.took_at, oldest);
}

OutputRef *WebServerImpl::next_output(Client &c)
{
	const bool stream = broadcast_queue::has_waiting(_stream, c.stream);
	if (c.frames_count && (!stream || c.frames[c.frames_first].after <= c.stream.next))
		return &c.frames[c.frames_first];
	if (!stream)
		return nullptr;
	return &broadcast_queue::current(_stream, c.stream);
}

void WebServerImpl::finish_output(Client &c, OutputRef &r)
{
	if (&r == &c.stream.at) {
		// The broadcast queue keeps the frame until every listener has it.
		broadcast_queue::finish(c.stream);
		return;
	}
	c.frames_waiting -= r.frame->size - r.at;
	let_go(r.frame);
	c.frames_first = (c.frames_first + 1) % c.frames_capacity;
	--c.frames_count;
}

void WebServerImpl::trim_stream()
{
	uint64_t oldest = _stream.next;
	for (const Client &c : _clients) {
		if (broadcast_queue::has_waiting(_stream, c.stream))
			oldest = std::min(oldest, c.stream.next);
	}
	while (_stream.head < oldest)
		let_go(broadcast_queue::take_oldest(_stream));
	broadcast_queue::shrink(_stream, _allocator, _output_total);
}

void WebServerImpl::bound_total_output()
{
	trim_stream();
	while (_output_total > _limits.max_total_output && drop_largest_output())
		trim_stream();
}

bool WebServerImpl::drop_largest_output()
{
	Client *largest = nullptr;
	for (Client &c : _clients) {
		if (c.state != DROPPED && has_output(c) && (!largest || held_for(c) > held_for(*largest)))
			largest = &c;
	}
	if (!largest)
		return false;
	drop(*largest);
	return true;
}

void WebServerImpl::queue_frame(
	Client &c, SharedFrame *&frame, uint32_t opcode, const void *data, uint32_t size)
{
	const websocket::HeaderBytes h = websocket::write_header(opcode, size);
	queue_bytes(c, frame, h.size + size, h.data, h.size, data, size);
}

void WebServerImpl::queue_bytes(Client &c, SharedFrame *&frame, uint32_t size, const void *head,
	uint32_t head_size, const void *data, uint32_t data_size)
{
	// A client that does not read must not grow the server without end: what it may leave waiting
	// is bounded, and so is what all clients leave (each frame counted once).
	if (held_for(c) + sizeof(OutputRef) + size > _max_output) {
		drop(c);
		return;
	}
	if (c.frames_count == c.frames_capacity) {
		const uint32_t capacity = c.frames_capacity ? 2 * c.frames_capacity : 16;
		OutputRef *grown = static_cast<OutputRef *>(_allocator.allocate(sizeof(OutputRef) * capacity, 8));
		if (!grown)
			return;
		for (uint32_t i = 0; i < c.frames_count; ++i)
			grown[i] = c.frames[(c.frames_first + i) % c.frames_capacity];
		free_ring(c);
		c.frames = grown;
		c.frames_capacity = capacity;
		_output_total += uint64_t(capacity) * sizeof(OutputRef);
	}
	if (!frame && !(frame = make_bytes(head, head_size, data, data_size)))
		return;
	c.frames[(c.frames_first + c.frames_count) % c.frames_capacity] =
		OutputRef{frame, 0, frame->blocks.first, 0, _stream.next, now_seconds()};
	++c.frames_count;
	++frame->refs;
	c.frames_waiting += frame->size;
}

void WebServerImpl::send_frame(uint32_t client, uint32_t opcode, const void *data, uint32_t size)
{
	CriticalSectionHolder hold(_lock);
	if (opcode == websocket::TEXT && !utf8_text::is_valid(static_cast<const char *>(data), size)) {
		// A peer closes on a text frame that is not UTF-8 (1007): what cannot be decoded is replaced.
		TempAllocator<1024> ta;
		StringStream repaired(ta);
		utf8_text::append_repaired(repaired, static_cast<const char *>(data), size);
		send_frame(client, opcode, repaired.c_str(), repaired.size());
		return;
	}
	if (client != ALL_CLIENTS) {
		send_frame_to(&client, 1, opcode, data, size);
		return;
	}
	SharedFrame *frame = nullptr;
	for (Client &c : _clients) {
		if (c.state == WEBSOCKET_OPEN)
			queue_frame(c, frame, opcode, data, size);
	}
	if (_output_total > _limits.max_total_output)
		bound_total_output();
}

void WebServerImpl::send_frame_to(
	const uint32_t *clients, uint32_t count, uint32_t opcode, const void *data, uint32_t size)
{
	CriticalSectionHolder hold(_lock);
	if (opcode == websocket::TEXT && !utf8_text::is_valid(static_cast<const char *>(data), size)) {
		TempAllocator<1024> ta;
		StringStream repaired(ta);
		utf8_text::append_repaired(repaired, static_cast<const char *>(data), size);
		send_frame_to(clients, count, opcode, repaired.c_str(), repaired.size());
		return;
	}
	SharedFrame *frame = nullptr;
	for (uint32_t i = 0; i < count; ++i) {
		Client *c = find(clients[i]);
		if (c && c->state == WEBSOCKET_OPEN)
			queue_frame(*c, frame, opcode, data, size);
	}
	if (_output_total > _limits.max_total_output)
		bound_total_output();
}

void WebServerImpl::websocket_listen(uint32_t client)
{
	CriticalSectionHolder hold(_lock);
	Client *c = find(client);
	if (c && c->state == WEBSOCKET_OPEN)
		broadcast_queue::listen(_stream, c->stream);
}

void WebServerImpl::websocket_broadcast(bool binary, const void *data, uint32_t size)
{
	CriticalSectionHolder hold(_lock);
	if (_stream.listeners == 0)
		return;
	const uint32_t opcode = binary ? websocket::BINARY : websocket::TEXT;
	if (opcode == websocket::TEXT && !utf8_text::is_valid(static_cast<const char *>(data), size)) {
		TempAllocator<1024> ta;
		StringStream repaired(ta);
		utf8_text::append_repaired(repaired, static_cast<const char *>(data), size);
		websocket_broadcast(binary, repaired.c_str(), repaired.size());
		return;
	}
	SharedFrame *f = make_frame(opcode, data, size);
	if (!f)
		return;
	f->refs = 1;
	if (!broadcast_queue::push(_stream, _allocator, f, now_seconds(), _output_total)) {
		let_go(f);
		return;
	}
	// Each listener's own bound is checked as it sends; the bound of all is kept at once.
	if (_output_total > _limits.max_total_output)
		bound_total_output();
}

uint32_t WebServerImpl::gather(Client &c, Buffer *pieces, uint32_t max)
{
	// The order of next_output(), looked ahead without moving.
	uint32_t n = 0, own = 0;
	uint64_t number = c.stream.next;
	const uint64_t limit = broadcast_queue::limit(_stream, c.stream);
	while (n < max) {
		OutputRef from_start;
		const OutputRef *r = nullptr;
		const OutputRef *mine =
			own < c.frames_count ? &c.frames[(c.frames_first + own) % c.frames_capacity] : nullptr;
		if (mine && (number >= limit || mine->after <= number)) {
			r = mine;
			++own;
		} else if (number < limit) {
			if (number == c.stream.next && c.stream.at.frame) {
				r = &c.stream.at;
			} else {
				from_start = shared_frame::start_of(broadcast_queue::entry(_stream, number).frame);
				r = &from_start;
			}
			++number;
		} else {
			break;
		}
		n += shared_frame::pieces_of(*r, pieces + n, max - n);
	}
	return n;
}

void WebServerImpl::flush(Client &c)
{
	Socket s(c.socket);
	while (c.state != DROPPED && has_output(c)) {
		// What waits goes out in one send, however many lines it is.
		Buffer pieces[Socket::MAX_SEND_PIECES];
		const uint32_t count = gather(c, pieces, Socket::MAX_SEND_PIECES);
		uint64_t total = 0;
		for (uint32_t i = 0; i < count; ++i)
			total += pieces[i].len;
		const int32_t n = s.send_pieces(pieces, count);
		if (n <= 0) {
			closed_or_failed(c, n);
			break;
		}
		c.took_at = now_seconds();
		for (uint32_t left = uint32_t(n); left > 0;) {
			OutputRef *r = next_output(c);
			const uint32_t k = std::min(left, r->frame->size - r->at);
			shared_frame::move_on(*r, k);
			if (r != &c.stream.at)
				c.frames_waiting -= k;
			left -= k;
			if (r->at == r->frame->size)
				finish_output(c, *r);
		}
		// The socket took less than all: it is full for now.
		if (uint64_t(n) < total)
			break;
	}
	// A ring grown for a backlog goes with it.
	if (c.frames_count == 0 && c.frames_capacity > RING_KEPT)
		free_ring(c);
	s.release();
}

void WebServerImpl::remove_finished()
{
	uint32_t kept = 0;
	for (uint32_t i = 0; i < _clients.size(); ++i) {
		Client &c = _clients[i];
		if (c.state == DROPPED || (c.state == FLUSH_AND_CLOSE && !has_output(c))) {
			release_client(c);
			Socket s(c.socket);
			s.close();
			// A descriptor is free again: accepting need not wait out its back-off.
			_accept_after = 0;
			continue;
		}
		if (kept != i)
			std::memcpy(static_cast<void *>(&_clients[kept]), static_cast<const void *>(&c), sizeof(Client));
		++kept;
	}
	_clients.resize(kept);
}

void WebServerImpl::send()
{
	CriticalSectionHolder hold(_lock);
	const double now = now_seconds();
	ping_the_silent(now);
	for (Client &c : _clients) {
		if (c.state != DROPPED && has_output(c))
			flush(c);
		// Broadcast frames come to a listener without a look at each: its bound is kept here.
		if (c.state != DROPPED && held_for(c) > _max_output)
			drop(c);
		// What a client fails to take over time drops it, not the size of what waits for it.
		if (_limits.output_timeout > 0 && c.state != DROPPED && has_output(c) &&
			now - waiting_since(c) > double(_limits.output_timeout))
			drop(c);
	}
	remove_finished();
	trim_stream();
}

void WebServerImpl::send_in_turn()
{
	CriticalSectionHolder hold(_lock);
	const uint32_t n = std::min(_clients.size(), CLIENTS_IN_TURN);
	for (uint32_t looked = 0; looked < n; ++looked) {
		if (_turn >= _clients.size())
			_turn = 0;
		Client &c = _clients[_turn++];
		if (c.state != DROPPED && has_output(c))
			flush(c);
	}
}

void WebServerImpl::send_to(uint32_t client)
{
	CriticalSectionHolder hold(_lock);
	Client *c = find(client);
	if (c && c->state != DROPPED && has_output(*c))
		flush(*c);
}

int32_t WebServerImpl::wait(float timeout)
{
	// Every client is watched: one entry each, for reading, writing or both.
	TempAllocator<4096> ta;
	Array<pollfd> fds(ta);
	Array<uint32_t> ids(ta);
	{
		CriticalSectionHolder hold(_lock);
		fds.reserve(_clients.size() + 1);
		ids.reserve(_clients.size());
		const double now = now_seconds();
		// While accepting backs off, a pending connection must not end the wait at once.
		if (now >= _accept_after)
			fds.push_back(pollfd{_socket._socket, POLLIN, 0});
		else
			timeout = std::min(timeout, float(_accept_after - now));
		for (Client &c : _clients) {
			// Frames already here, or a peer's end, wait for no socket: the next update has work at once.
			if ((c.backlog && c.state == WEBSOCKET_OPEN) || c.ended)
				timeout = 0;
			short events = 0;
			if (wants_input(c))
				events |= POLLIN;
			if (c.state != DROPPED && has_output(c))
				events |= POLLOUT;
			if (events) {
				fds.push_back(pollfd{c.socket, events, 0});
				ids.push_back(c.id);
			}
		}
	}
	const int result = ::poll(fds.begin(), nfds_t(fds.size()), Socket::timeout_milliseconds(timeout));
	if (result < 0 && errno == EINTR)
		return 0;
	GV_ASSERT_MESSAGE(result >= 0, "Webserver socket select failed");
	note_quiet(fds.begin() + (fds.size() - ids.size()), ids.begin(), ids.size());
	return result;
}

void WebServerImpl::note_quiet(const pollfd *fds, const uint32_t *ids, uint32_t count)
{
	CriticalSectionHolder hold(_lock);
	++_waits;
	// Both are in the order of the ids; clients may have come and gone since.
	uint32_t i = 0;
	for (Client &c : _clients) {
		while (i < count && ids[i] < c.id)
			++i;
		if (i == count)
			break;
		if (ids[i] != c.id)
			continue;
		const short seen = fds[i].revents;
		if ((fds[i].events & POLLIN) && !(seen & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
			c.quiet_in = _waits;
	}
}

SocketAddress WebServerImpl::address()
{
	CriticalSectionHolder hold(_lock);
	return _socket.local_address();
}

uint32_t WebServerImpl::pending_output(uint32_t client)
{
	CriticalSectionHolder hold(_lock);
	uint64_t total = 0;
	for (Client &c : _clients) {
		if (client == ALL_CLIENTS || c.id == client)
			total += c.frames_waiting + broadcast_queue::waiting(_stream, c.stream);
	}
	return uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu));
}

int32_t WebServerImpl::requests(PendingRequest *out, int32_t max)
{
	CriticalSectionHolder hold(_lock);
	int32_t n = 0;
	for (Client &c : _clients) {
		if (n >= max)
			break;
		if (c.state != RESPONSE_PENDING || !c.request)
			continue;
		out[n].client_id = c.id;
		out[n].path = packet_data(c.request);
		++n;
	}
	return n;
}

void WebServerImpl::respond(uint32_t client, const char *text)
{
	CriticalSectionHolder hold(_lock);
	Client *c = find(client);
	if (!c || c->state != RESPONSE_PENDING)
		return;
	if (c->request)
		c->request->in_use = 0;
	c->request = nullptr;
	SharedFrame *frame = nullptr;
	const uint32_t length = strlen32(text);
	queue_bytes(*c, frame, length, text, length, nullptr, 0);
	if (c->state != DROPPED)
		set_state(*c, FLUSH_AND_CLOSE);
}

void WebServerImpl::respond_html(uint32_t client, const char *body)
{
	CriticalSectionHolder hold(_lock);
	TempAllocator<1024> ta;
	StringStream s(ta);
	s << "HTTP/1.1 200 OK\r\nContent-type: text/html\r\n\r\n" << body;
	respond(client, s.c_str());
}

int32_t WebServerImpl::websocket_events(
	uint32_t client, uint32_t type, IdString64 path, WebSocketEvent *out, int32_t max)
{
	CriticalSectionHolder hold(_lock);
	if (_events.empty())
		return 0;
	int32_t taken = 0;
	uint32_t kept = 0;
	for (uint32_t i = 0; i < _events.size(); ++i) {
		QueuedEvent &e = _events[i];
		const bool match = (client == ALL_CLIENTS || e.client_id == client) &&
			(type == ALL_CLIENTS || uint32_t(e.event) == type) && (path == all_requests_id || e.path == path);
		if (match && taken < max) {
			WebSocketEvent &o = out[taken++];
			o.client_id = e.client_id;
			o.path = e.path;
			o.event = e.event;
			o.data = e.packet ? packet_data(e.packet) : nullptr;
			o.size = e.packet ? e.packet->size : 0;
			if (e.packet)
				e.packet->in_use = 0;
			continue;
		}
		_events[kept++] = e;
	}
	_events.resize(kept);
	return taken;
}

void WebServerImpl::websocket_send_text(uint32_t client, const char *text)
{
	send_frame(client, websocket::TEXT, text, strlen32(text));
}

void WebServerImpl::websocket_send_text(uint32_t client, const char *text, uint32_t length)
{
	send_frame(client, websocket::TEXT, text, length);
}

void WebServerImpl::websocket_send_binary(uint32_t client, const void *data, uint32_t size)
{
	send_frame(client, websocket::BINARY, data, size);
}

void WebServerImpl::websocket_send(
	const uint32_t *clients, uint32_t count, bool binary, const void *data, uint32_t size)
{
	send_frame_to(clients, count, binary ? websocket::BINARY : websocket::TEXT, data, size);
}

void WebServerImpl::websocket_close(uint32_t client)
{
	CriticalSectionHolder hold(_lock);
	send_frame(client, websocket::CLOSE, nullptr, 0);
	for (Client &c : _clients) {
		if ((client == ALL_CLIENTS || c.id == client) && c.state == WEBSOCKET_OPEN) {
			set_state(c, WEBSOCKET_CLOSING);
			queue_event(c.id, c.path, WebSocketEventType::CLOSE, nullptr, 0);
		}
	}
}

void WebServerImpl::extract_all(BlockChain &chain, Array<char> &out)
{
	out.resize(chain.size);
	chain.peek(out.begin(), chain.size);
	chain.release(_ba);
}

bool WebServerImpl::detach(uint32_t client, DetachedClient &out)
{
	CriticalSectionHolder hold(_lock);
	for (QueuedEvent *i = _events.begin(); i != _events.end(); ++i)
		GV_ASSERT_MESSAGE(i->event == WebSocketEventType::OPEN,
			"Calling detach is only allowed in response to an OPEN event");
	Client *c = find(client);
	if (!c)
		return false;
	out.socket = c->socket;
	_input_total -= c->input.size;
	extract_all(c->input, out.input);
	out.output.resize(0);
	// Its output in the order it would have gone out.
	while (OutputRef *r = next_output(*c)) {
		const uint32_t at = out.output.size();
		out.output.resize(at + r->frame->size - r->at);
		if (!r->block) {
			std::memcpy(out.output.begin() + at, r->frame->bytes() + r->at, r->frame->size - r->at);
		} else {
			uint32_t to = at;
			for (Block *b = r->block; b; b = b->next) {
				const uint32_t skip = b == r->block ? r->block_at : 0;
				const uint32_t n = b->end - b->start - skip;
				std::memcpy(out.output.begin() + to, reinterpret_cast<const char *>(b) + b->start + skip, n);
				to += n;
			}
		}
		finish_output(*c, *r);
	}
	release_client(*c);
	_clients.erase(c);
	return true;
}

} // namespace

WebServer *WebServer::create(Allocator &a, PortRange r, IpAddress bind_address, uint32_t max_message_size)
{
	WebServerLimits limits;
	limits.max_message_size = max_message_size;
	return create(a, r, bind_address, limits);
}

WebServer *WebServer::create(Allocator &a, PortRange r, IpAddress bind_address, const WebServerLimits &limits)
{
	void *p = a.allocate(sizeof(WebServerImpl), 8);
	if (!p)
		return nullptr;
	return new (p) WebServerImpl(r, bind_address, limits);
}

void WebServer::destroy(Allocator &a, WebServer *s)
{
	if (!s)
		return;
	s->~WebServer();
	a.deallocate(s);
}

} // namespace gorvane
