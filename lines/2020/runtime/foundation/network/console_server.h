#pragma once

// ConsoleServer: framed JSON messages with remote console tools over TCP (see console_frame.h).
// Sends go through each client's output ring; received messages are parsed and handed to the
// receiver registered for their "type" (the receiver under id 0 takes the rest). Connections
// that begin with "GET " go to the web console server.
// Nothing in the library makes a server: embedders (and tests) make one, install() it, and
// uninstall() it before destroying it. While one is installed, log messages and crash reports
// reach its clients.
// A peer cannot take the host down or stall it:
//  - sends never block: each client's small frames go to its ring (whose storage grows as output
//    waits, up to `client_ring_size`); frames longer than RING_FRAME_MOST, and what follows the
//    ring's filling up, go to a spill queue, whose bytes are kept once for all clients behind on
//    them (the system holds at most CLIENT_UNSENT_LIMIT unsent bytes of a client, so what a peer
//    does not take waits here). A client is dropped for what it fails to take over time: when
//    more than `max_output` of its output has waited over `output_grace` seconds, or it took no
//    bytes for `send_timeout` seconds while output waits; and when all that waits for it would
//    pass `max_output_held` (one frame may always be queued when nothing else is). A tool that
//    reads is not dropped for one large frame. No send, log call or update waits on a peer.
//  - a log line sent to the clients carries at most LOG_LINE_SENT bytes of its message, the rest
//    cut with a marker that says how many bytes were not sent;
//  - a frame header that is out of bounds drops the client; a message that does not parse is
//    logged (its bytes escaped) and dropped, and a client sending `max_bad_messages` of them in a
//    row is dropped;
//  - a peer that closes its side is removed once the complete frames it sent before are handled;
//  - one poll per step finds the clients to read and to write: a peer that sends nothing or takes
//    nothing costs no system call but its share of the poll; a client the server drops is reset;
//  - each update reads a bounded number of bytes per client, and `update_input_budget` of bytes
//    and buffer growth from all (clients take turns; past it, one holding nothing is read
//    READ_PAST_BUDGET bytes, so a tool is heard), none from a client that holds that
//    much with a whole frame at its front (TCP holds the rest back), and accepts the pending
//    connections, a bounded number of them; input waiting for a frame is bounded by the largest frame;
//    when all clients together hold `max_total_input`, the one holding most of a frame under way
//    is read on (so its frame can complete) and the others are read up to INPUT_KEPT each (a tool
//    that holds little is always heard); a frame under way must be whole within `frame_timeout`
//    seconds plus its size at `frame_min_rate` bytes a second (time it was held back, and the
//    part of a pause between two updates past 0.1 s, do not count), or its client is dropped;
//    input buffers shrink again after a peak;
//  - an update handles at most `max_messages_per_update` messages and, after the first,
//    `update_seconds` seconds of them; the rest waits. Whose message is next is the order every
//    console server shares (peer_order/message_order.h), in parts of an update: a message is
//    charged what its parse took as a share of `parse_budget`, and at least one
//    `max_messages_per_update`-th of an update however small; the turns alternate between the
//    frame expected to end first (its bytes stand for its cost until its parse tells it) and the one
//    that starts first (a client that waited with nothing to send starts level with the others, not
//    ahead). So a tool's small message waits for one costly message at most, and a tool's costly
//    message that asks no more than its share for about one of each cheap peer's, not for all of
//    theirs;
//  - messages are parsed one at a time into the parse arena, each dispatched and let go (all its
//    values at once) before the next is parsed; what a parse takes, its scratch and the repair
//    of its texts included, is counted as it is taken against `parse_budget`, an absolute amount
//    (not a multiple of the text's size): one message passing it is refused as one that does not
//    parse. The messages of one update share the same amount: one that finds the update's rest
//    spent stops, and waits for the next update, which parses it first (its peer keeps its turn);
//    so no message is refused, and none waits more than an update, for what other peers sent;
//  - a client that never sends stays (tools may only listen), but when the table is full a new
//    connection takes the place of the one connected longest without a message that parsed (a
//    relay connection is exempt); a connection that finds no place is closed, with a warning;
//  - received texts are made valid UTF-8 (U+FFFD) with control bytes other than tab, line feed and
//    carriage return written as \xNN (C1 controls as \u00NN): a receiver that logs a peer's text
//    writes nothing a terminal obeys; the JSON sent to clients is valid UTF-8 and escapes controls;
//  - the server's warnings about a peer name it (address and port) and are limited to
//    WARNINGS_PER_PEER a second for each peer, then one line of how many were dropped: a peer's
//    own warnings are not lost among another's. All lines about peers together, those counts
//    included, are at most PEER_WARNINGS_PER_SECOND a second (one line a second counts the rest),
//    half of which only a peer's first warning of its second may take. First warnings are logged
//    in the order they came (peer_order/first_warnings.h): one that finds no room waits with its
//    peer (one a peer) until the next seconds have room, ahead of those that came after it, so a
//    churn of connections cannot crowd out a newcomer's (one that leaves before its turn is
//    counted). Peers none of whose messages parsed yet also share one limit of WARNINGS_PER_PEER
//    (their first warnings wait for it in the same order); warnings about connections that get no
//    place, 10 a second.
// In relay mode one non-blocking connect is kept under way across updates until it completes or
// `relay_connect_timeout` passes; failed attempts, and connections that end within
// RELAY_STEADY_SECONDS of opening, are followed by a wait from 0.5 seconds, doubling up to
// `relay_retry_max`.
// The server listens on the loopback address unless told otherwise.

#include <cstdint>

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/network/console_frame.h"
#include "foundation/network/message_arena.h"
#include "foundation/network/raw_ring_buffer.h"
#include "foundation/network/socket.h"
#include "foundation/network/warning_limit.h"
#include "foundation/thread/critical_section.h"
#include "peer_order/first_warnings.h"
#include "peer_order/message_order.h"

namespace gorvane {

class Allocator;

class WebConsoleServer
{
public:
	virtual ~WebConsoleServer() {}
	virtual void send(
		const DynamicConfigValue &message, const void *data, uint32_t size, bool mode_one, uint32_t all) = 0;
	virtual void flush() = 0;
	virtual uint32_t connection_count() = 0;
	virtual bool has_no_connections() = 0;
	virtual void take_connection(int socket, const char *received, uint32_t size) = 0;
	virtual void update() = 0;
	virtual void connections_taken() = 0;
};

struct ConsoleServerSettings
{
	SocketAddress listen = {socket_address::LOOPBACK, 0};
	bool relay_mode = false;
	SocketAddress relay = {socket_address::LOOPBACK, 0};
	uint32_t client_ring_size = 1u << 20;
	uint32_t max_clients = 32;
	uint32_t max_frame = 16u << 20;
	// Bytes read from one client in one update.
	uint32_t read_budget = 1u << 18;
	// Input one update reads from all clients together, the storage their buffers grow by counted
	// with it (fresh pages are slow: 32 peers growing theirs at once took a loaded 2-core machine
	// past a quarter of a second); clients take turns, and time a client waits for its turn does
	// not count against its frame.
	uint32_t update_input_budget = 4u << 20;
	// Messages in a row of a client that may fail to parse before it is dropped.
	uint32_t max_bad_messages = 8;
	// A client with output waiting that takes none of it for this long is dropped.
	double send_timeout = 2.0;
	// Output of a client that waited more than output_grace seconds, at most.
	uint32_t max_output = 4u << 20;
	double output_grace = 1.0;
	// Output waiting for one client, at most (a single frame may always be queued). Clients get
	// the same frames, kept once: this is also about what all waiting output holds.
	uint32_t max_output_held = 64u << 20;
	// Input held over all clients before only the one holding most of a frame is read on in full.
	uint32_t max_total_input = 32u << 20;
	// A frame under way must be whole within this many seconds, plus its size at the rate.
	double frame_timeout = 5.0;
	double frame_min_rate = 1u << 20;
	// Messages one update handles at most, and seconds after which it takes no more.
	uint32_t max_messages_per_update = 64;
	double update_seconds = 0.02;
	// Bytes one message's parse may take, and all messages of one update together: the largest
	// frame's text (a text is held once) and 1 MiB more. A host fills that well within a quarter of
	// a second on two cores in the costliest shape (small objects: some 1.5 ns a byte in blocks used
	// before, the page faults more in fresh ones).
	uint32_t parse_budget = 17u << 20;
	double relay_connect_timeout = 5.0;
	double relay_retry_max = 8.0;
};

class ConsoleServer
{
public:
	// Unsent bytes the system may hold for one client socket.
	static constexpr uint32_t CLIENT_UNSENT_LIMIT = 64u << 10;
	// Connections accepted in one update at most.
	static constexpr uint32_t ACCEPTS_PER_UPDATE = 64;
	// Input a client may hold and still be read while all hold the total.
	static constexpr uint32_t INPUT_KEPT = 64u << 10;
	// Bytes a client holding no input is read once an update's input budget is spent.
	static constexpr uint32_t READ_PAST_BUDGET = 2048;
	// Frames longer than this are kept once for all clients, not copied to each one's ring.
	static constexpr uint32_t RING_FRAME_MOST = 4096;
	// The most of a log line's message sent to the clients.
	static constexpr uint32_t LOG_LINE_SENT = 1u << 20;
	static constexpr uint32_t WARNINGS_PER_PEER = 10;
	// Lines about peers a second, of all peers together (their counts of dropped warnings included).
	static constexpr uint32_t PEER_WARNINGS_PER_SECOND = 64;
	// A relay connection that lasted this long was a working one: the back-off starts again.
	static constexpr double RELAY_STEADY_SECONDS = 5.0;
	// The parse arena keeps its blocks between messages (their pages are not taken again for every
	// message), and all but PARSE_KEPT bytes of them once no message came for PARSE_IDLE_SECONDS.
	static constexpr uint64_t PARSE_KEPT = 4u << 20;
	static constexpr double PARSE_IDLE_SECONDS = 1.0;
	// The message lives in the parse arena until the receiver returns: a receiver copies what it
	// keeps (a copy with its own allocator), and take() of its values keeps nothing.
	typedef void (*ReceiverCallback)(void *user, DynamicConfigValue &message);
	struct Receiver
	{
		ReceiverCallback callback;
		void *user;
	};
	// Output beyond the rings is kept once, in blocks of OUTPUT_BLOCK_SIZE (or one larger frame)
	// that the queues of every client behind on it point into; at most MAX_FREE_BLOCKS emptied
	// blocks are kept for the next.
	static constexpr uint32_t OUTPUT_BLOCK_SIZE = 64u << 10;
	static constexpr uint32_t MAX_FREE_BLOCKS = 32;
	struct OutputBlock;
	// Bytes [begin, end) of a block, queued for a client at `queued_at` (seconds).
	struct Span
	{
		OutputBlock *block;
		uint32_t begin;
		uint32_t end;
		double queued_at;
	};
	struct Client
	{
		Client(Allocator &a, Socket &&s, uint32_t ring)
			: socket(static_cast<Socket &&>(s)), output(a, ring), input(a), spill(a)
		{}
		Socket socket;
		RawRingBuffer output;
		bool failed = false;
		Array<char> input;
		uint32_t bad_messages = 0;
		// Bytes at the front of `input` already cut into frames.
		uint32_t input_at = 0;
		// Output that did not fit the ring, sent after it, in order; the spans before spill_first
		// are sent.
		Array<Span> spill;
		uint32_t spill_first = 0;
		uint64_t spill_bytes = 0;
		double connected_at = 0;
		// When the frame under way began (moved on while the client was held back).
		double frame_started_at = 0;
		// When output last moved (or began to wait).
		double last_output_at = 0;
		// A frame was completed.
		bool framed = false;
		// A message of it parsed: the client is no silent peer.
		bool heard = false;
		// The peer closed its side: nothing more is read.
		bool peer_closed = false;
		// The system was seen holding bytes of it (or its end) since it was last read: it is not asked
		// again each time a full table looks for a place.
		bool seen_sending = false;
		// What the last poll said (a new client is tried once); a short send clears `writable`
		// until the next poll.
		bool readable = true;
		bool writable = true;
		// Dropped by the server: closed with a reset, so the system keeps none of its output.
		bool reset = false;
		// "address:port", as warnings name it.
		char peer[32] = {};
		WarningLimit warnings;
		// Its place in the order of the clients' messages.
		peer_order::Standing order;
		// The client's first warning of its window, waiting for room in the limit of all peers: its
		// place in the order first warnings came, and the line as it is to be written.
		peer_order::HeldFirst first;
		uint32_t first_level = 0;
		bool first_to_clients = false;
		char first_line[1024] = {};
	};

	ConsoleServer(Allocator &allocator, const ConsoleServerSettings &settings);
	~ConsoleServer();
	ConsoleServer(const ConsoleServer &) = delete;
	ConsoleServer &operator=(const ConsoleServer &) = delete;

	// True when listening (or, in relay mode, always).
	bool is_ready() const;
	uint32_t port() const { return _listen_socket.local_port(); }

	static bool instance_exists();
	static ConsoleServer *instance();
	void install();
	void uninstall();

	void add_receiver(const char *type, ReceiverCallback callback, void *user);
	void set_web_console(WebConsoleServer *web) { _web_console = web; }

	void update();
	void update_output(float seconds);
	void wait_for_connection(float seconds);
	void send_with_binary_data(const DynamicConfigValue &message, const void *data, uint32_t size,
		int32_t mode, Allocator *allocator);
	void update_connections();
	uint32_t connection_count();
	bool has_no_connections();
	void dispatch(DynamicConfigValue &message);

	Allocator *_allocator;
	ConsoleServerSettings _settings;
	Socket _listen_socket;
	CriticalSection _lock;
	// Relay mode: the connect under way, when it began, when the next may begin, the next back-off.
	Socket _relay_pending;
	double _relay_started = 0;
	double _relay_next_try = 0;
	double _relay_backoff = 0.5;
	// The relay connection is open (a client), and since when.
	bool _relay_open = false;
	double _relay_opened_at = 0;
	// When the clients were last read.
	double _last_read_at = 0;
	Vector<Client *> _clients;
	Vector<Client *> _clients_to_remove;
	struct ReceiverEntry
	{
		uint64_t id;
		Receiver receiver;
	};
	Array<ReceiverEntry> _receivers;
	bool _is_sorted = true;
	WebConsoleServer *_web_console = nullptr;
	double _last_flood_warning = -10.0;
	// Warnings about connections that got no place; later warnings of peers not heard from yet; the
	// later warnings of all peers' windows; all lines about peers.
	WarningLimit _warnings;
	WarningLimit _unheard_warnings;
	WarningLimit _later_warnings;
	WarningLimit _peer_warnings;
	// First warnings that wait with their clients.
	peer_order::FirstWarnings _firsts;
	// The scale the clients' messages are ordered on (its budget follows the settings); the client
	// read first.
	peer_order::Scale _order{peer_order::UpdateBudget{0, 0}};
	// Connections accepted: where each stands in the order peers connected in.
	uint64_t _connections = 0;
	uint32_t _read_cursor = 0;
	// The block spilled output is appended to, and emptied blocks kept for later.
	OutputBlock *_output_tail = nullptr;
	Array<OutputBlock *> _free_blocks;
	// Where a message is parsed and held until dispatched (used by update() alone), and when it
	// last held one.
	MessageArena _parse_arena;
	double _parsed_at = 0;

private:
	void add_client(Socket &&s, const SocketAddress &from);
	bool make_room();
	// `gone`: the chosen client's peer has closed already.
	Client *place_to_give(bool &gone);
	void connect_relay();
	void back_off_relay(double now);
	void add_relay_client(Socket &&s, double now);
	void poll_clients();
	// One update's read of its clients: when it began, the gap since the last, the client read on
	// when all together hold their total (`full`), and what the update took of its input budget.
	struct ReadPass
	{
		double now = 0;
		double since_last = 0;
		bool full = false;
		Client *hog = nullptr;
		uint64_t taken = 0;
		// The first client the spent budget held back is read first in the next update.
		bool cursor_set = false;
	};
	// What one client may be read this update.
	struct ReadShare
	{
		uint32_t limit;
		bool held_back;
	};
	void read_clients();
	ReadPass start_read_pass();
	void read_client(ReadPass &pass, uint32_t i);
	ReadShare read_share(ReadPass &pass, uint32_t i, const Client &c, uint32_t held);
	bool frame_in_time(Client &c, const ReadPass &pass, const ReadShare &share, console_frame::Status status,
		const char *front, uint32_t held);
	uint32_t receive(Client &c, ReadPass &pass, uint32_t limit);
	void hand_over_http_clients();
	enum Taken
	{
		TAKEN,
		NONE_LEFT,
		// The update's parse budget (`parsed` so far) was spent before the message was whole: it
		// waits, and the next update's first choice is made anew in the same turn.
		WAITS,
	};
	Taken take_message(DynamicConfigValue &message, uint64_t &parsed);
	// The client whose message is next, its frame and where the message starts on the scale of the
	// order; null when no client has a whole frame.
	Client *next_sender(console_frame::View &frame, uint64_t &start);
	enum Parsed
	{
		PARSED,
		REFUSED,
		SPENT,
	};
	// Parses the frame's message into the parse arena within the arena's limit; `error` gets the
	// text of a refusal.
	Parsed parse_message(const char *text, uint32_t size, DynamicConfigValue &message, const char *&error);
	bool flush_clients();
	void remove_clients();
	void queue_removal(Client *c);
	bool queued(Client *c) const;
	// `shared` is where these bytes are kept in the blocks once a client has spilled them; a null
	// block before.
	void write_to_client(Client &c, const char *bytes, uint32_t n, int32_t mode, Span &shared);
	Span keep_output(const char *bytes, uint32_t n);
	void release_output(OutputBlock *block);
	void clear_spill(Client &c);
	bool send_output(Client &c);
	void report_bad_message(Client &c, const char *error);
	void drop(Client &c, const char *why);
	void warn(uint32_t level, const char *text, bool to_clients);
	// A warning about the client, naming it, within its limits.
	void warn_about(Client &c, uint32_t level, const char *text, bool to_clients);
	void keep_first(Client &c, uint32_t level, const char *line, bool to_clients);
	void log_waiting_firsts(double now);
	bool first_has_room(const Client &c, double now);
	void take_first_room(const Client &c, double now);
	// Tells how many warnings about the client were dropped in a window that is over (all of them
	// when `all`).
	void tell_dropped(Client &c, double now, bool all);
	void tell_dropped(WarningLimit &limit, double now, const char *about);
};

namespace console_server {
// A text a peer sent, made safe for logs and terminals: control bytes, DEL and bytes that are not
// part of well-formed UTF-8 are written as \xNN (a backslash as \\), C1 controls as \u00NN.
void escape_peer_text(const char *text, uint32_t n, Array<char> &out);
// A text a peer sent, made fit to pass on: bytes of no valid UTF-8 sequence become U+FFFD, control
// bytes but tab, line feed and carriage return (and DEL) become \xNN, C1 controls \u00NN.
void repair_peer_text(const char *text, uint32_t n, Array<char> &out);
// Repairs every text and key of a received message in place.
void repair_peer_strings(DynamicConfigValue &message);
} // namespace console_server

} // namespace gorvane
