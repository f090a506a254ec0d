#pragma once

// WebServer: a small HTTP/1.1 and WebSocket (RFC 6455) server on one listening TCP socket, driven by
// its owner. It has no thread: everything happens inside the owner's calls, typically update() once
// per frame, optionally after wait().
//
// HTTP: GET only, one request per connection. The owner lists pending requests and answers each with
// one complete response text; the connection closes once it is sent.
// WebSocket: a GET with "Upgrade: websocket" is upgraded by the server itself; frames become queued
// events (OPEN, TEXT, BINARY, CLOSE, ERROR) that the owner takes with filters. In response to an OPEN
// event the owner may take the connection over with detach().
//
// Remote input never ends, stalls or exhausts the host:
// - at most `max_connections` connections are held at once. One heard from in the last few seconds
//   (bytes of it after its request: a frame, a pong, a piece of an upload) is live and is never
//   closed to make room; past the ceiling a newcomer takes the place of one that is not: one never
//   heard from since its request first, then the one silent longest, chosen after what the
//   connections held sent is read; a pause of the owner counts as a second of silence at most
//   (connection_admission.h). When every connection held is live the house is full: the newcomer
//   is answered "503 Service Unavailable", saying so, and closed. A process out of descriptors
//   below the ceiling makes room the same way for a connection waiting (one it cannot make leaves
//   the connection waiting). A house at least half full pings its open clients never heard from or
//   silent for a second, once a second, so a tool that only reads is heard by its pong. A crowd
//   that says nothing and reconnects at once closes its own connections first and keeps no tool
//   out. A connection that has sent nothing holds no buffer: its input takes a block only while
//   bytes wait, and its output is held in allocations of its frames' own sizes.
// - a request header that does not end within its first 1023 bytes, a NUL in it or a CR or LF in
//   its path is answered "400 Bad Request" at once; one that is not complete within the request
//   time-out is answered "408 Request Timeout"; either way the connection then closes. An upgrade is
//   judged on the first request's own header lines only.
// - a message above the maximum message size, input buffered beyond that size, output a client does
//   not read beyond its limit (twice that size unless set) and a reserved opcode drop the client; so
//   does the client with the most buffered input when all clients together hold more than the total
//   input budget, the client with the most output waiting when all frames waiting pass the total
//   output budget, and (when set) a client that takes none of its waiting output for a time.
// - a frame sent to several clients is held once, however many of them it waits for. A broadcast
//   frame (websocket_broadcast) is queued once for all listening clients, each keeping its place in
//   the one queue: queuing it costs the same for one listener as for a thousand, and what a
//   listener leaves unread is checked against its limit at each send().
// - RFC 6455 protocol errors (a control frame fragmented or above 125 bytes, a close payload of one
//   byte, a continuation with no message started, a new message inside a fragmented one) are
//   answered with a close frame of status 1002 and end the client with an ERROR event.
// - a peer that ends its connection (a receive of 0 bytes) ends an open WebSocket with its CLOSE
//   event, as a close frame does. What it sent before its end is handled first: its request and
//   every whole frame, over as many receive() calls as the message budget needs, then the CLOSE.
// - each receive() handles at most `max_messages_per_update` frames of a client; a client with more
//   waiting is not read from until it is below one read pass of input, so a flooding client waits
//   on its own socket while the others are served.
// - a client the owner holds (websocket_hold: it has enough of the client's messages for now) has
//   none of its frames decoded and is read only while it buffers less than HELD_INPUT bytes, so it
//   waits on its own socket however fast it sends, and a crowd of held clients grows the total
//   input by HELD_INPUT each at most (what one buffered before its hold stays).
// - when accept fails for want of descriptors (or any reason but would-block) the server stops
//   accepting and watching the listening socket for a moment instead of spinning; a connection that
//   closes ends that pause at once.
// Every text frame sent is valid UTF-8: bytes of no valid sequence are replaced by U+FFFD.
// A browser page from another site (an Origin naming neither a loopback address nor this host)
// cannot open a WebSocket.
//
// update(), receive(), send(), wait() and a send to ALL_CLIENTS do work for every client.
// accept_connections(), send_in_turn(), send_to(), websocket_broadcast() and a send to one client do
// not: their work is bounded whatever the number of clients, so a program may call them as often as
// it logs.
//
// Every operation takes the server's recursive lock; wait() selects without it. Data pointers handed
// out stay valid until the next receive() (events) or until the request is answered (requests).

#include "foundation/collection/array.h"
#include "foundation/collection/id_string.h"
#include "foundation/network/socket.h"
#include "foundation/network/socket_address.h"

#include <cstdint>

namespace gorvane {

class Allocator;

enum class WebSocketEventType : uint32_t
{
	OPEN = 0,
	TEXT = 1,
	BINARY = 2,
	CLOSE = 3,
	ERROR = 4
};

// Every client where an operation takes a client id; every type in websocket_events.
constexpr uint32_t ALL_CLIENTS = 0xFFFFFFFF;

// Every path in websocket_events: the id of "-- all requests --".
extern const IdString64 all_requests_id;

struct PendingRequest
{
	uint32_t client_id;
	// The request path, zero-terminated, in server memory.
	const char *path;
};

struct WebSocketEvent
{
	uint32_t client_id;
	IdString64 path;
	WebSocketEventType event;
	// In server memory; null when the event has none.
	const char *data;
	uint32_t size;
};

// A connection taken over with detach(). Construct the arrays on your own allocator first.
struct DetachedClient
{
	explicit DetachedClient(Allocator &a) : socket(INVALID_SOCKET), input(a), output(a) {}
	SOCKET socket;
	// Bytes received and not consumed.
	Array<char> input;
	// Bytes not yet sent.
	Array<char> output;
};

// What the server lets its clients hold and take.
struct WebServerLimits
{
	// The largest message (all fragments) a client may send.
	uint32_t max_message_size = 64u * 1024 * 1024;
	// Input buffered by all clients together.
	uint64_t max_total_input = 256ull * 1024 * 1024;
	// Frames of one client handled by one receive().
	uint32_t max_messages_per_update = 256;
	// Seconds a connection may take to complete its request header.
	float request_timeout = 10.0f;
	// Seconds the server stops accepting after accept failed for another reason than would-block.
	float accept_backoff = 0.25f;
	// Output one client may leave unsent; 0: twice the largest message (and the input slack).
	uint64_t max_output = 0;
	// Output all clients together may leave unsent, each frame counted once.
	uint64_t max_total_output = ~uint64_t(0);
	// Seconds a client may take none of its waiting output before it is dropped; 0: never for time.
	float output_timeout = 0;
	// Connections held at once (each a descriptor); past it a newcomer takes the place of one held
	// that is not live, or is refused when all are.
	// Far above the handful of tools a program serves, far below the descriptors a process has.
	static constexpr uint32_t DEFAULT_MAX_CONNECTIONS = 256;
	uint32_t max_connections = DEFAULT_MAX_CONNECTIONS;
};

class WebServer
{
public:
	struct Client;

	// The largest message a client may send unless create() is told otherwise.
	static constexpr uint32_t DEFAULT_MAX_MESSAGE_SIZE = 64u * 1024 * 1024;
	// Clients send_in_turn() looks at, and connections not yet answered accept_connections() reads,
	// in one call.
	static constexpr uint32_t CLIENTS_IN_TURN = 16;
	// Input a held client may have buffered. A fixed amount, not one whole frame: a frame may be as
	// large as the largest message, and held clients each holding one could fill the total input
	// budget and have it drop a tool. One block of the input pool: a few of a flooder's frames, and
	// room to hear its end of input.
	static constexpr uint32_t HELD_INPUT = 64 * 1024;

	virtual ~WebServer() = default;

	// receive(), then send(), then trims the pool of free blocks.
	virtual void update() = 0;
	// Accepts up to CLIENTS_IN_TURN connections (past the ceiling each takes a place held or is
	// refused), reads the clients, handles complete requests and frames. The first receive() after
	// a wait() does not read the clients that wait found with nothing to read.
	virtual void receive() = 0;
	// Sends pending output, then removes finished clients.
	virtual void send() = 0;
	// Accepts at most one connection, and only below the ceiling (making room is the update's work: it
	// looks at every connection), then reads and answers the requests of at most
	// CLIENTS_IN_TURN connections not yet answered (their upgrades), taken in turn, and sends those
	// answers. No frame of an open WebSocket is read, so this bounds nothing the owner's receive()
	// does not already bound (a log call may take connections this way while the owner handles what
	// it received).
	virtual void accept_connections() = 0;
	// Waits until a socket is ready or the time is over; the number of ready sockets.
	virtual int32_t wait(float timeout) = 0;
	// The local address of the listening socket (the port actually bound).
	virtual SocketAddress address() = 0;
	// Bytes waiting to be sent to the client (or to all).
	virtual uint32_t pending_output(uint32_t client) = 0;
	// The clients waiting for an answer, in client order; at most max; returns how many.
	virtual int32_t requests(PendingRequest *out, int32_t max) = 0;
	// Sends the whole response text to a client waiting for one, then closes the connection.
	virtual void respond(uint32_t client, const char *text) = 0;
	// respond() with "HTTP/1.1 200 OK\r\nContent-type: text/html\r\n\r\n" and the body.
	virtual void respond_html(uint32_t client, const char *body) = 0;
	// Takes the matching events (oldest first, at most max) off the queue; returns how many.
	virtual int32_t websocket_events(
		uint32_t client, uint32_t type, IdString64 path, WebSocketEvent *out, int32_t max) = 0;
	// A text frame of the text (without its zero) to the client or to all open clients.
	virtual void websocket_send_text(uint32_t client, const char *text) = 0;
	virtual void websocket_send_binary(uint32_t client, const void *data, uint32_t size) = 0;
	// Sends an empty close frame and stops processing the client's input; queues a CLOSE event.
	virtual void websocket_close(uint32_t client) = 0;
	// Sends a close frame of the status and reason (cut to what a close frame holds) to the open
	// client and ends it once that is sent: nothing more of its input is looked at, and what it
	// buffered goes back at once. Queues a CLOSE event.
	virtual void websocket_close(uint32_t client, uint16_t status, const char *reason) = 0;
	// Holds the open client: from now on none of its frames is decoded, and its socket is read only
	// while it has less than HELD_INPUT bytes of input buffered. Events already queued stay. Its ping,
	// pong or close frame waits behind its held frames, in order: its pings are not answered while it
	// is held. It still gets every frame sent to it and is dropped for its output as any client; the
	// owner may close it (websocket_close), a full house may close it while it is read (not once it
	// buffers HELD_INPUT: the server does not hear it then), and a reset drops it. Its end of
	// input closes it only once it holds no whole frame: with frames held, its CLOSE event comes after
	// them, once it is released. Nothing for a client that is not an open WebSocket.
	virtual void websocket_hold(uint32_t client) = 0;
	// Ends the hold: from the next receive() what it holds and what it sent since are decoded in
	// order, within the message budget, then its close frame or end of input. Nothing for a client
	// not held.
	virtual void websocket_release(uint32_t client) = 0;
	// Hands the connection over (socket, unread input, unsent output); only in response to OPEN.
	virtual bool detach(uint32_t client, DetachedClient &out) = 0;
	// A text frame of exactly `length` bytes of text.
	virtual void websocket_send_text(uint32_t client, const char *text, uint32_t length) = 0;
	// One frame (text or binary) to each of the listed clients that is open, held once for all.
	virtual void websocket_send(
		const uint32_t *clients, uint32_t count, bool binary, const void *data, uint32_t size) = 0;
	// The open client takes every websocket_broadcast frame from now on, until it leaves the open
	// state (the frames broadcast before that still go to it).
	virtual void websocket_listen(uint32_t client) = 0;
	// One frame (text or binary) to every listening client, queued once, after what each already has
	// waiting. Nothing is sent: send(), send_in_turn() and send_to() push it.
	virtual void websocket_broadcast(bool binary, const void *data, uint32_t size) = 0;
	// Sends the pending output of at most CLIENTS_IN_TURN clients, taking the clients in turn from
	// where the last call stopped; what this leaves waits for the next call or send(). A program of
	// a few clients sends to all of them this way.
	virtual void send_in_turn() = 0;
	// Sends the client's pending output (what its socket takes now).
	virtual void send_to(uint32_t client) = 0;

	// Listens on `bind_address` at a port of the range (fatal when none is free). The network must
	// be started (network::init).
	static WebServer *create(Allocator &a, PortRange r, IpAddress bind_address = IpAddress::any,
		uint32_t max_message_size = DEFAULT_MAX_MESSAGE_SIZE);
	static WebServer *create(
		Allocator &a, PortRange r, IpAddress bind_address, const WebServerLimits &limits);
	static void destroy(Allocator &a, WebServer *s);
};

} // namespace gorvane
