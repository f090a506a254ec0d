#pragma once

// ConsoleServer: connects the program to external tools over raw TCP, carrying framed compact JSON
// messages with optional binary payloads both ways (console_frame.h).
//
// Two modes:
// - server: listens on a port of a local address (loopback unless the owner names another) and takes
//   any number of tools, up to MAX_CLIENTS at once; when the table is full, a new tool takes the
//   place of the peer that has been connected longest without completing a frame (or is closed when
//   every peer has spoken); each update accepts what connections are pending, up to
//   ACCEPTS_PER_UPDATE, so a churn of connects keeps no tool waiting in the system's queue, and asks
//   each socket of a full table what it holds once an update, however many connects come;
// - relay client: connects out to a console relay and keeps that one connection. A connect stays
//   under way across updates for up to RELAY_ATTEMPT_SECONDS; a failed one is tried again after a
//   back-off from RELAY_RETRY_MIN to RELAY_RETRY_MAX seconds.
//
// Outgoing: send() frames a message once and queues it to every client: into its 128 KiB ring, and
// once the ring is full into a queue behind it. Queued bytes are kept once, in shared output blocks
// that the queues of all clients behind on them point into, so a peer that does not read costs no
// copy per message. Nothing here ever blocks on a peer: update() sends what a socket takes now. The
// system holds at most SOCKET_UNSENT_LIMIT unsent bytes of a client, so what a peer does not read
// waits in its queue here and counts towards its cap. What a client fails to take is counted over
// time: it is dropped once more than MAX_QUEUED_OUTPUT of its output has waited OUTPUT_LAG seconds
// of the server's sending (updates a paused host did not run do not count), once its queue would
// pass MAX_BACKLOG, or once its queue made no progress for the output time-out. So a tool that reads
// takes a large log line or echo, however many follow it, and one frame always fits an empty queue.
// A client the server drops is reset, not closed, so its unsent output goes at once. Text that
// leaves is UTF-8 without control characters (console_text.h).
// Incoming: update() reads at most RECEIVE_BUDGET bytes per client (of a tool that has spoken, the
// rest of its frame under way when that is more), none from a client that holds a
// complete frame in that much unread input already, and keeps at most one maximum frame of unread
// input per client (TCP holds the rest back; buffers shrink again after a peak). It
// then takes complete frames one at a time, parses each outside the server lock, repairs its text
// and dispatches it by its "type" member before it takes the next: at most MAX_MESSAGES_PER_UPDATE
// messages, none after the first once they have taken UPDATE_SECONDS (counted from the end of the
// reading: a crowd of peers may make the reading alone pass it, and the messages still get their
// time); the rest wait for later updates. Whose frame is next is the order every console server shares
// (peer_order/message_order.h), in parts of an update: a message is charged what its parse and
// repair took as a share of MESSAGE_ALLOWANCE (what one update can afford), and at least one
// MAX_MESSAGES_PER_UPDATE-th of an update, however small; the turns alternate between the frame
// expected to end first (its bytes stand for its cost until its parse tells it) and the one that
// starts first (a peer that waited with nothing to send starts level with the others, not ahead).
// So a tool's small message waits for one costly message at most, and a tool's costly message
// that asks no more than its share for about one of each cheap peer's, not for all of theirs. What a receiver answers is sent once it returns, before the next message is
// taken. Frames a peer sent before it closed are still delivered. A malformed or oversized frame
// drops the peer, and so do MAX_BAD_MESSAGES messages in a row that do not parse.
// What a message costs is counted as it is taken: its parse and its repair take their memory from an
// arena that refuses to pass MESSAGE_ALLOWANCE, what the host can spend on one message within an
// update's time goal, whatever the message's size or shape. A message past it does not parse: it is
// dropped with the parse warning, and its memory goes back at once. Messages are parsed one at a
// time, each with the whole allowance, so no message is refused for what other peers sent: one that
// finds the update's time spent waits for a later update. The message's
// values are given back in one piece once its receiver returns; a receiver keeps what it needs by
// copying it into its own allocator.
// The parser's warning for a message that does not parse names its peer and quotes the peer's bytes
// escaped (console_text::escape_for_log). A peer has at most PARSE_WARNINGS_PER_SECOND of them
// logged a second, then one line says how many more of its messages did not parse; all peers
// together at most ALL_PARSE_WARNINGS_PER_SECOND lines, those counts included (and one line a second
// counts the rest), half of which only a peer's first warning of the second may take. First
// warnings are logged in the order they came (peer_order/first_warnings.h): one that finds no room
// waits with its peer (one a peer) until the next seconds have room, ahead of those that came after
// it. So a new tool's warning is heard however many peers flood or connect again and again; one
// that leaves before its turn is counted.
//
// Locks: every operation on the clients holds the server lock (re-entrant). The log lock comes
// before the server lock, so nothing here logs while holding it: warnings are kept and logged by
// update() after it lets go. The receiver table is not guarded: register, unregister and update on
// one thread, which is where receivers run.

#include "foundation/collection/sort_map.h"
#include "foundation/collection/string_stream.h"
#include "foundation/collection/vector.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/counted_arena.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/network/raw_ring_buffer.h"
#include "foundation/network/socket.h"
#include "foundation/thread/critical_section.h"
#include "foundation/utility/id_string.h"
#include "peer_order/first_warnings.h"
#include "peer_order/message_order.h"

#include <cstdint>

namespace gorvane {

class ConsoleServer : public TraceAllocator
{
public:
	static constexpr uint32_t CLIENT_RING_SIZE = 0x20000;
	static constexpr uint32_t RECEIVE_CHUNK = 0x4000;
	// Connections accepted in one update at most (the listening queue is the system's longest).
	static constexpr uint32_t ACCEPTS_PER_UPDATE = 64;
	// Incoming frames longer than this drop the peer.
	static constexpr uint32_t MAX_FRAME_LENGTH = 0x100000;
	static constexpr uint32_t MAX_CLIENTS = 64;
	// Bytes read from one client in one update.
	static constexpr uint32_t RECEIVE_BUDGET = 0x10000;
	// Messages parsed and dispatched in one update, and the seconds after which it takes no more.
	static constexpr uint32_t MAX_MESSAGES_PER_UPDATE = 64;
	static constexpr double UPDATE_SECONDS = 0.02;
	// What one message's parse and repair may take, whatever its size: what a host parses and gives
	// back within the update's time goal of 0.25 s on the costliest shapes, and room for every message
	// a tool sends (arrays of a megabyte of numbers take some 17 MiB). It is also what the largest frame
	// could take when the allowance grew with the message's size, so no message that passed then is
	// refused now.
	static constexpr uint64_t MESSAGE_ALLOWANCE = 21u << 20;
	// Messages in a row that do not parse before their sender is dropped.
	static constexpr uint32_t MAX_BAD_MESSAGES = 8;
	// Parse warnings logged a second: of one peer, and of all peers together.
	static constexpr uint32_t PARSE_WARNINGS_PER_SECOND = 10;
	static constexpr uint32_t ALL_PARSE_WARNINGS_PER_SECOND = 64;
	// Output that may wait longer than OUTPUT_LAG seconds of sending before the client is dropped,
	// and the most output queued behind a full ring at all.
	static constexpr uint32_t MAX_QUEUED_OUTPUT = 0x100000;
	static constexpr double OUTPUT_LAG = 2.0;
	static constexpr uint32_t MAX_BACKLOG = 32u << 20;
	// Output a client's socket may hold unsent; the rest waits here. A peer that does not read then
	// fills its socket once and costs no send per message after that.
	static constexpr uint32_t SOCKET_UNSENT_LIMIT = 0x10000;
	// Seconds queued output may wait without a byte going out before the client is dropped.
	static constexpr float OUTPUT_TIMEOUT = 5.0f;
	// Seconds the relay-client constructor waits for the relay before going on in the background.
	static constexpr float RELAY_CONNECT_WAIT = 5.0f;
	static constexpr double RELAY_ATTEMPT_SECONDS = 5.0;
	static constexpr double RELAY_RETRY_MIN = 0.5;
	static constexpr double RELAY_RETRY_MAX = 8.0;
	// Dropped clients kept with their buffers for the next connections, as many as an update accepts:
	// peers that are dropped and come back at once would otherwise cost the ring, queue and input
	// memory each time, asked of the system and given back (a mapping and its unmapping, whose cost
	// grows with the host's threads). An update that accepts nothing gives one spare back, so what a
	// churn left goes within a second or two once it ends.
	static constexpr uint32_t MAX_SPARE_CLIENTS = ACCEPTS_PER_UPDATE;
	// Input a spare keeps: what a newcomer read in a pass or two.
	static constexpr uint32_t SPARE_INPUT = 2 * RECEIVE_BUDGET;
	// At most one warning about the peers per interval; the others are counted.
	static constexpr double WARNING_INTERVAL = 5.0;

	typedef void (*ReceiverCallback)(void *user_data, DynamicConfigValue &message);
	struct Receiver
	{
		ReceiverCallback callback;
		void *user_data;
	};

	// Queued output: blocks of OUTPUT_BLOCK_SIZE (or one larger frame), shared by the clients whose
	// queues point into them; at most MAX_FREE_BLOCKS emptied blocks are kept for the next ones.
	static constexpr uint32_t OUTPUT_BLOCK_SIZE = 0x10000;
	static constexpr uint32_t MAX_FREE_BLOCKS = 32;
	struct OutputBlock;
	// Bytes [begin, end) of a block.
	struct Span
	{
		OutputBlock *block;
		uint32_t begin;
		uint32_t end;
	};

	struct Client
	{
		Client(Allocator &allocator, Socket &&socket, SocketAddress address, double now);
		// A spare client taken for a new connection: its buffers are kept, emptied.
		void reuse(Socket &&socket, SocketAddress address, double now);
		bool can_fit(uint32_t n) const { return output.can_fit(n); }
		// Copies into the ring when it fits; otherwise sets `overflowed` and drops the bytes.
		void write(const void *data, uint32_t n);
		// Bytes waiting behind the ring.
		uint32_t queued() const { return queued_bytes; }

		Socket socket;
		console::RawRingBuffer output;
		bool overflowed;
		// Output behind the full ring, in order; the first queue_first spans are gone already.
		Vector<Span> queue;
		uint32_t queue_first;
		uint32_t queued_bytes;
		// When the queue last moved (or began).
		double queue_progress;
		// Bytes ever queued; what that count was at the last mark (taken every OUTPUT_LAG seconds of
		// sending, at lag_mark_at) and at the mark before, whose bytes have waited that long.
		uint64_t queued_ever;
		uint64_t lag_mark;
		uint64_t lag_mark_before;
		double lag_mark_at;
		// Received bytes; the first input_used are cut already.
		Vector<char> input;
		uint32_t input_used;
		SocketAddress address;
		double connected_at;
		// A message of the peer parsed and went to its receiver: a peer whose frames were all refused
		// is as silent as one that sent none.
		bool spoke;
		// The peer closed its side; its complete frames are still handled.
		bool closed;
		uint32_t bad_messages;
		// What the last poll found, for this update's reads and writes.
		bool readable;
		bool writable;
		bool dead;
		// Why the client was dropped, for the warning; null for an ordinary disconnect.
		const char *drop_reason;
		// Parse warnings of this peer logged in the second that began at warning_window, and those
		// dropped since they were last counted in the log.
		double warning_window;
		uint32_t warnings_logged;
		uint32_t warnings_dropped;
		// The peer's first warning of its second, waiting for room in the limit of all peers: its
		// place in the order the first warnings came, its log system and its text.
		peer_order::HeldFirst first;
		const char *first_system;
		char first_text[256];
		// Its place in the order of the peers' messages.
		peer_order::Standing order;
		// What its socket held when a full table last weighed it, and in which round of accepts: a
		// burst of connects asks each socket once, not once a connect.
		Socket::Waiting judged;
		uint64_t judged_in;
	};

	// Server mode. A port in use is the fatal error of Socket::bind.
	ConsoleServer(Allocator &backing, uint16_t port, IPAddress bind_address = IPAddress(127, 0, 0, 1));
	// Relay-client mode. `relay_host` is dotted IPv4 text (copied). Waits up to `wait_seconds` for the
	// relay; after that it logs why and goes on trying from update().
	ConsoleServer(
		Allocator &backing, const char *relay_host, uint16_t port, float wait_seconds = RELAY_CONNECT_WAIT);
	~ConsoleServer() override;

	// Frames the message (and `size` bytes of payload, 0 for none) and queues it to every client.
	void send(const DynamicConfigValue &message, const void *data = nullptr, uint32_t size = 0);
	// The "binary_file_data" message with the bytes as payload.
	void send_binary_file(const char *file_name, const void *data, uint32_t size);
	// Queues raw bytes to one client.
	void send_to_client(Client &client, const void *data, uint32_t size);

	// The empty type registers the default receiver, which gets every message no other takes.
	void register_receiver(const char *type, ReceiverCallback callback, void *user_data);
	void unregister_receiver(const char *type);

	// Once a frame: connect, receive, cut and flush under the lock; then log, parse and dispatch.
	void update();
	// Connect, receive and flush only (the crash path keeps the network going with it).
	void update_network();
	// Server mode: updates until a client is connected or the time is over, then logs how long.
	void wait_for_connection(float seconds);

	// How long queued output may make no progress before its client is dropped.
	void set_output_timeout(float seconds) { _output_timeout = seconds; }

	bool is_relay_client() const { return _relay_host != nullptr; }
	uint32_t client_count();
	// A connected client, by its place in the order they joined.
	Client &client(uint32_t index);
	// The largest number of unsent bytes of a client (ring and queue).
	uint32_t largest_pending_output();
	SocketAddress listen_address() const { return _socket.local_address(); }

private:
	struct Cut;

	void update_connections();
	void give_back_a_spare();
	void update_relay();
	void add_client(Socket &&socket, SocketAddress address);
	// `gone`: the chosen client's peer has closed already.
	Client *place_to_give(bool &gone);
	// The client's socket as this round of accepts first found it.
	Socket::Waiting judged_waiting(Client &client);
	// `shared` is where these bytes are kept in the blocks once a client has queued them; a null
	// block when none has yet.
	void queue_output(Client &client, const void *data, uint32_t size, Span &shared);
	Span keep_output(const void *data, uint32_t size);
	void release_output(OutputBlock *block);
	void clear_queue(Client &client);
	void poll_clients();
	void receive_input();
	uint32_t read_allowance(const Client &client) const;
	void receive_from(Client &client);
	bool cut_next(Cut &cut);
	void handle_message(const Cut &cut);
	// The message parsed, given its payload and repaired within its budget; null, with the reason in
	// `report`, when it did not parse or passed its budget.
	DynamicConfigValue *take_message(
		const Cut &cut, char *report, uint32_t report_size, bool &payload_misplaced);
	void parse_failed(Client *from, const char *report);
	// Logs the text (escaped) naming its peer, within the limits of parse warnings.
	void warn_about_peer(Client &from, const char *log_system, const char *text);
	void log_about_peer(Client &from, const char *log_system, const char *text);
	void parse_window(double now);
	void log_waiting_firsts();
	// Logs each peer's count of dropped parse warnings once its second is over, and the count of all
	// peers (with those of peers that left).
	void log_dropped_parse_warnings();
	void finish_input();
	void flush_output();
	void flush_client(Client &client, double now);
	void remove_dead_clients();
	void mark_dead(Client &client, const char *reason);
	void note_warning(const char *format, ...) __attribute__((format(printf, 2, 3)));
	void log_warnings();
	void dispatch_message(DynamicConfigValue &message);
	bool relay_address_valid() const;

	Socket _socket;
	CriticalSection _lock;
	char *_relay_host;
	uint16_t _port;
	// Relay mode: the connect under way (empty when none), when it began, when the next may begin
	// and the back-off after a failed one.
	Socket _connecting;
	double _connect_started;
	double _next_connect;
	double _retry_seconds;
	Vector<Client *> _clients;
	Vector<Client *> _dead_clients;
	Vector<Client *> _spare_clients;
	// The block queued output is appended to, and emptied blocks kept for later.
	OutputBlock *_output_tail;
	Vector<OutputBlock *> _free_blocks;
	SortMap<IdString64, Receiver> _receivers;
	float _output_timeout;
	// The scale the peers' messages are ordered on.
	peer_order::Scale _order;
	// Connections accepted: where each stands in the order peers connected in.
	uint64_t _connections = 0;
	// The frame being handled, copied out of its client's input, and the memory of its message.
	Vector<char> _frame;
	CountedArena _message_memory;
	// send()'s scratch, under the lock: the JSON text, its escaped form and the frame.
	StringStream _send_text;
	Vector<char> _send_safe;
	Vector<char> _send_frame;
	// Rounds of accepts, one an update.
	uint64_t _accept_rounds;

	// Parse warnings of all peers: how many were logged in the second that began at _parse_window,
	// and how many the limit of all peers dropped since the count was last logged.
	double _parse_window;
	uint32_t _parse_logged;
	uint32_t _parse_dropped;
	// When the count of all peers was last told; the first warnings waiting.
	double _parse_dropped_told;
	peer_order::FirstWarnings _firsts;
	// Seconds of sending: the time between updates, each step cut to MAX_SENDING_STEP, so that a host
	// that does not update for a while holds no peer to what it could not send meanwhile.
	double _sending_seconds;
	double _last_flush;

	// Warnings kept under the lock and logged after it; a rate limit holds back floods of them.
	static constexpr uint32_t MAX_KEPT_WARNINGS = 4;
	char _warnings[MAX_KEPT_WARNINGS][192];
	uint32_t _warning_count;
	uint32_t _suppressed_warnings;
	double _last_warning_time;
};

// A ConsoleServer in the allocator's memory (alignment 8); null when the allocator gives none.
// Destroy it with destroy_console_server and the same allocator.
ConsoleServer *make_console_server(
	Allocator &allocator, uint16_t port, IPAddress bind_address = IPAddress(127, 0, 0, 1));
ConsoleServer *make_console_relay_client(Allocator &allocator, const char *host, uint16_t port,
	float wait_seconds = ConsoleServer::RELAY_CONNECT_WAIT);
void destroy_console_server(Allocator &allocator, ConsoleServer *server);

// The process-wide instance. Logging and the crash path reach it through the outputs table while it
// exists. The network must be started (network::init) first.
namespace console_server {
void init(uint16_t port, IPAddress bind_address = IPAddress(127, 0, 0, 1));
void init_relay(const char *host, uint16_t port, float wait_seconds = ConsoleServer::RELAY_CONNECT_WAIT);
void shutdown();
ConsoleServer *instance();
bool exists();
} // namespace console_server

} // namespace gorvane
