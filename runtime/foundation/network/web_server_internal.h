#pragma once

// Internal to the web server's own files (web_server*.cpp); not part of the include contract.
//
// The server's state and the parts its files share. Each file holds one concept of the server:
//   web_server.cpp         the public calls: a receive and a send over every client, events,
//                          answers, detach; the client list and its states
//   web_server_accept.cpp  accepting connections and making room in a full house
//   web_server_request.cpp a connection's request: its answer, or the upgrade to a WebSocket
//   web_server_input.cpp   reading a connection, the frames it sent, and holding them
//   web_server_output.cpp  frames made once, and writing a connection's output
// A client's state only changes through set_state(); a client is dropped only through drop(),
// which gives its input and output back at once (send() removes it later).

#include "foundation/memory/trace_allocator.h"
#include "foundation/network/block_chain.h"
#include "foundation/network/broadcast_queue.h"
#include "foundation/network/connection_admission.h"
#include "foundation/network/shared_frame.h"
#include "foundation/network/web_server.h"
#include "foundation/thread/critical_section.h"

#include <poll.h>

#include <cstdint>
#include <ctime>

namespace gorvane {

namespace web_server_internal {

enum ClientState : uint32_t
{
	READING_REQUEST = 0,
	RESPONSE_PENDING = 1,
	WEBSOCKET_OPEN = 2,
	WEBSOCKET_CLOSING = 3,
	FLUSH_AND_CLOSE = 4,
	DROPPED = 5,
};

// Room beyond the largest message for the frame headers and the next frame's start.
const uint32_t INPUT_SLACK = 64 * 1024;

inline double now_seconds()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct QueuedEvent
{
	uint32_t client_id;
	IdString64 path;
	WebSocketEventType event;
	PacketHeader *packet;
};

} // namespace web_server_internal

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
	// The owner holds it (websocket_hold): its frames wait undecoded, its input at most HELD_INPUT.
	// Only while it is open.
	bool held;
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
	// When it was last heard from, for the choice of who makes room.
	Presence presence;
	// When it was last pinged for being silent in a house half full (hearing clock seconds).
	double pinged_at;
};

namespace web_server_internal {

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
	void websocket_close(uint32_t client, uint16_t status, const char *reason) override;
	void websocket_hold(uint32_t client) override;
	void websocket_release(uint32_t client) override;
	bool detach(uint32_t client, DetachedClient &out) override;
	void websocket_send_text(uint32_t client, const char *text, uint32_t length) override;
	void websocket_send(
		const uint32_t *clients, uint32_t count, bool binary, const void *data, uint32_t size) override;
	void websocket_listen(uint32_t client) override;
	void websocket_broadcast(bool binary, const void *data, uint32_t size) override;
	void send_in_turn() override;
	void send_to(uint32_t client) override;

private:
	// web_server.cpp: the client list and its states
	Client *find(uint32_t id);
	// Every state change goes here: a client leaving the open state takes no later broadcast frame.
	void set_state(Client &c, uint32_t state);
	// Ends the client at once (an ERROR event when it was open): its input and output go back now,
	// its socket when send() removes it.
	void drop(Client &c);
	void release_client(Client &c);
	// Closes and removes the dropped clients and those closing with nothing left to send.
	void remove_finished();
	// Reads the clients of ids from `first_id` on (those a wait of number `waited` found with input,
	// or all when 0) and handles what they sent.
	void read_and_handle(uint64_t waited, uint32_t first_id);
	// After the poll of a wait: the clients watched for input that had none are noted quiet.
	void note_quiet(const pollfd *fds, const uint32_t *ids, uint32_t count);
	void queue_event(
		uint32_t client_id, IdString64 path, WebSocketEventType type, const char *data, uint32_t size);
	void send_frame(uint32_t client, uint32_t opcode, const void *data, uint32_t size);
	void send_frame_to(
		const uint32_t *clients, uint32_t count, uint32_t opcode, const void *data, uint32_t size);
	void extract_all(BlockChain &chain, Array<char> &out);

	// web_server_accept.cpp: accepting connections and making room
	// Accepts up to ACCEPTED_A_CALL connections; past the ceiling each takes the place of one held
	// that is not live, or is refused with FULL_HOUSE when every one is.
	void accept_making_room();
	// Accepts one connection when the house is below its ceiling (no choice of who makes room).
	void accept_within_ceiling();
	// Accepts a connection from the listening socket; false when none is there (or accept failed:
	// accepting then backs off).
	bool take_connection(Socket &s, SocketAddress &from, double now);
	void admit(Socket &s, double now);
	// The hearing clock's time, as its last receive() read it.
	double hearing_time() const { return _hearing.at; }
	// Drops the connection that leaves to make room (connection_admission.h); false when none may.
	bool make_room(double now);
	// In a house at least half full, pings the open clients never heard from or silent for
	// connection_admission::PING_AFTER, once each PING_AFTER at most.
	void ping_the_silent(double now);
	// Reads and answers the request of a connection not yet answered, and sends the answer.
	void answer_newcomer(Client &c);
	// Whether the connection is still waiting for its request's answer.
	bool is_newcomer(uint32_t id);

	// web_server_request.cpp: a connection's request and its upgrade
	void handle_request(Client &c);
	// A connection whose request header is not complete within the request time-out is answered 408.
	void time_out_request(Client &c, double now);
	void upgrade(Client &c, const char *path, const char *window);
	bool origin_allowed(Client &c, const char *window);

	// web_server_input.cpp: reading a connection and the frames it sent
	void read_client(Client &c);
	// Whether the client may be read from now: not while it holds a backlog of frames, nor a held
	// client's amount.
	bool wants_input(const Client &c) const;
	// The bytes one pass may read of the client.
	uint32_t read_allowance(const Client &c) const;
	// The owner holds the client, and it is open.
	bool is_held(const Client &c) const;
	// Held with HELD_INPUT buffered, it is not read: what it sends meanwhile is not heard, so its
	// silence is the server's and a full house does not close it for it.
	bool is_unread_for_its_hold(const Client &c) const { return read_allowance(c) == 0; }
	// Input handled leaves the client's count and the total; an emptied chain gives its block back.
	void consume_input(Client &c, uint32_t n);
	void release_input(Client &c);
	void give_back_idle_input(Client &c);
	// Over the total input budget: drops the client holding the most input; false when none holds any.
	bool drop_largest_input();
	// After a receive or send that moved no bytes: 0 closes, an error other than would-block drops.
	void closed_or_failed(Client &c, int32_t result);
	// The peer's end of its sending, read from the socket.
	void input_ended(Client &c);
	// Closes the connection of an ended peer once its input holds no whole message more.
	void close_ended(Client &c);
	void handle_frames(Client &c);
	// The client's input begins with a whole frame.
	bool has_whole_frame(const Client &c) const;
	bool handle_frame(Client &c);
	// Closes the connection with a close frame of the status and an ERROR event.
	void fail_protocol(Client &c, uint16_t status);

	// web_server_output.cpp: frames made once, and writing a connection's output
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
	// Sends what waits for the client until its socket takes no more.
	void flush(Client &c);
	// Broadcast frames every client has taken are given back.
	void trim_stream();
	// Over the total output budget: gives back what no client waits for, then drops the clients
	// holding the most until it is within.
	void bound_total_output();
	// Drops the client holding the most; false when none has output waiting.
	bool drop_largest_output();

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
	// The time connections are heard in (connection_admission.h), read once a receive(): what the
	// owner's pause between two of them counts, not what calls in between (a log call's) see.
	HearingClock _hearing;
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

} // namespace web_server_internal

} // namespace gorvane
