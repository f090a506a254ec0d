#pragma once

// The console server: external tools talk to the running program over WebSocket.
//
// - Clients that connect to the path "/" receive every log message and crash report as a JSON text
//   frame, and may send SJSON messages; a message is queued and handed, at the owner's next
//   update_and_dispatch, to the receiver hooked for its "type" (the receiver of the empty type takes
//   the rest). A binary frame is "json\0data": the JSON (SJSON coming in), one zero byte, the data.
// - A message that does not parse is dropped with the warning "Error parsing console message: %s"
//   under the system "ConsoleServer", naming its peer ("client 3: ...", the peer's bytes in it
//   escaped); the connection stays open. At most ten such warnings a second are logged for each
//   peer, and the count of the others follows once the second is over. All peers together log at
//   most 64 such lines a second, and one line with the count of the rest: a peer's first warning
//   that finds no room is held and logged later, the oldest held first (console_message.h).
// - What clients send is bounded: a message of at most 4 MiB, 32 MiB of input over all clients, 64
//   messages of a client per update (the web server's limits, web_server.h); an update reads 64
//   messages of all clients together at most, the rest waiting their turn.
// - At most DEFAULT_MAX_CONNECTIONS connections at once, or what the host gives init(); a full house
//   makes room: a newcomer takes the place of a connection not heard from in the last few seconds,
//   and when every connection was, it is answered 503 (a full house) and closed (web_server.h). A
//   tool that sends, uploads or answers pings keeps its place. A connection that sends nothing holds no buffer (some hundreds of bytes of record).
// - What a message costs to hold is bounded as well: its parse is counted as it allocates and stops
//   past an absolute budget, what the host can spend on one message within an update
//   (console_message.h); such a message is refused with the parse warning and its memory given back
//   at once. The reads of one update take at most that much and a little for cheap messages
//   together, in the order every console server shares (peer_order/message_order.h): a message is
//   charged what its reading took as a share of an update's allowance, and at least a 64th of an
//   update however small; a refused one, whose reading stopped at its fault, is charged its time
//   at what messages read whole cost a second lately when that is more (reading_rate.h); the turns
//   alternate between the message expected to end first (its bytes stand for its cost until it is
//   read) and the one that starts first, and one cut short because the allowance ran out waits for
//   the next update, which chooses anew in the same turn. So a tool's small message waits for one
//   costly message at most, and a tool's costly message that asks no more than its share for about
//   one of each cheap peer's, not for an update's worth of theirs. No message is
//   refused for what other peers sent. Receivers are handed messages for 0.1 s of an update at
//   most, counted from the end of its reading, the rest in the next updates (nothing is read while
//   messages wait to be handed on). A peer with an update's worth waiting (64 messages, or half
//   the largest message in bytes) is held until fewer wait: the web server decodes none of its
//   frames meanwhile and reads at most a block of its input (web_server.h, websocket_hold), so it
//   waits on its own socket, and a flooder costs an update no more than the messages it can be
//   served; nothing it sent is lost, and its close comes after its messages. What waits of a peer
//   stays below twice the largest message, and of all peers below 64 MiB (or what the host gives
//   init()): where a message would pass either, a peer gives up all it holds and is closed with
//   status 1013 and the reason "too much unread input" (and the warning), never one message alone,
//   so no peer that stays loses a message while a later one of its own is read. At the bound of
//   all peers it is the one holding the most past its oldest message and as much again
//   (unread_bound.h).
// - A line (a log message, an answer) goes out once for all the clients it is for, held once however
//   many wait for it; a line for all is queued once, each client keeping its place in one queue. A
//   client that reads is not dropped for large lines: one that takes none of its output for ten
//   seconds is, or one that leaves 64 MiB unread (looked at in each update; 128 MiB over all
//   clients, each line's place in every client's queue counted: the client holding the most goes).
// - A log call, from any thread and in a receiver too, takes new connections and sends; it reads
//   no peer's messages. Its work does not grow with the clients: it takes one connection and
//   answers a few not yet answered, and pushes what waits to a few clients in turn (to all of a
//   handful); the owner's next update pushes the rest.
// - A message whose frame would pass twice the largest message goes to no client; its writing stops
//   there.
// - HTTP paths and other WebSocket paths are served by hooks.
// - Clients are named by the web server's ids (from 1); `int client` -1 means every client.
// - Process-wide singleton: init() creates it, shutdown() destroys it; logging and crash reports
//   use it whenever it exists. The caller starts the network layer (network::init) first.
//
// Locks: the listener lock (receivers, hooks, current client, waiting messages) is held through
// update and all dispatching; the connection lock (clients, queue) briefly. Receivers and hooks run
// with the listener lock held and may send, hook and unhook. Any thread may log (send) at any time;
// only the owner's thread pumps (update_and_dispatch, wait).

#include "foundation/collection/buffer.h"
#include "foundation/collection/id_string.h"
#include "foundation/config/dynamic_config_value.h"

#include <cstdint>

namespace gorvane {

class WebServer;
struct PendingRequest;
struct WebSocketEvent;
struct SocketAddress;
struct PortRange;
struct IpAddress;

class ConsoleServer
{
public:
	typedef void (*ReceiverCallback)(
		void *user_data, uint32_t client, DynamicConfigValue &message, const char *data, uint32_t length);
	typedef void (*HttpCallback)(void *user_data, const PendingRequest &request, WebServer &server);
	typedef void (*WebSocketCallback)(void *user_data, const WebSocketEvent &event, WebServer &server);

	static constexpr unsigned HTTP_REQUEST_PREFIX_MAX_LENGTH = 128;
	// Connections the console holds at once unless init() is told otherwise.
	static constexpr uint32_t DEFAULT_MAX_CONNECTIONS = 256;
	// Bytes of unread messages all peers together may hold unless init() is told otherwise.
	static constexpr uint64_t DEFAULT_UNREAD_BOUND = 64ull << 20;

	struct Receiver
	{
		ReceiverCallback callback;
		void *user_data;
	};
	struct HttpHook
	{
		HttpCallback callback;
		void *user_data;
		char prefix[HTTP_REQUEST_PREFIX_MAX_LENGTH];
	};
	struct WebSocketHook
	{
		WebSocketCallback callback;
		void *user_data;
		IdString64 path;
	};

	// A received message waiting for dispatch, parsed in place and never
	// copied: the queue holds it where it was made. The server frees `binary`
	// and the message once, when it dispatches or drops it.
	struct QueuedMessage
	{
		explicit QueuedMessage(Allocator &a) : client(0), message(a) {}
		QueuedMessage(uint32_t client, Allocator &a) : client(client), message(a) {}
		QueuedMessage(const QueuedMessage &) = delete;
		QueuedMessage &operator=(const QueuedMessage &) = delete;

		uint32_t client;
		Buffer binary;
		DynamicConfigValue message;
	};

	// Creates the instance on the web server bound to `bind` in `range`, holding at most
	// max_connections connections (past it a newcomer takes the place of a silent one, or is
	// refused when none is).
	static ConsoleServer *init(PortRange range);
	static ConsoleServer *init(PortRange range, IpAddress bind);
	static ConsoleServer *init(PortRange range, IpAddress bind, uint32_t max_connections);
	// ... holding at most unread_bound bytes of the peers' messages not yet read.
	static ConsoleServer *init(
		PortRange range, IpAddress bind, uint32_t max_connections, uint64_t unread_bound);
	// Destroys the instance (nothing when there is none).
	static void shutdown();
	static bool instance_exists();
	static ConsoleServer *instance();
	// Puts another implementation in the instance's place (null: none) and
	// returns the previous one; test stand-ins use it. It does not destroy
	// anything.
	static ConsoleServer *replace_instance(ConsoleServer *server);

	virtual ~ConsoleServer() = default;

	virtual SocketAddress address() = 0;
	// send_message(message, null, 0, false, client).
	virtual void send(DynamicConfigValue &message, int client) = 0;
	// {"type": "binary_file_data", "file_name", "platform"} with the file's
	// bytes; a name, data and a length above 0 are required (assertions).
	virtual void send_with_binary_data(
		const char *file_name, const void *data, uint32_t length, int client) = 0;
	// text_length bytes of text as a text frame, or "text\0data" as a binary
	// frame when data_length > 0.
	virtual void send_raw(const char *text, uint32_t text_length, const void *data, uint32_t data_length,
		bool pump, int client) = 0;
	// The message as JSON (a binary frame "json\0data" when length > 0); pump
	// sends at once. Nothing is serialised while no client is connected.
	virtual void send_message(
		DynamicConfigValue &message, const void *data, uint32_t length, bool pump, int client) = 0;
	// Takes new connections, sends the message and pushes the frames out at once
	// (logging uses it). It reads no peer's messages: those wait for the owner's update.
	virtual void send_and_pump(DynamicConfigValue &message, int client) = 0;
	// Sends for at least `seconds`, then until nothing waits to be sent, but
	// never more than one second past `seconds`: a client that does not read
	// cannot hold the process.
	virtual void flush(float seconds) = 0;
	virtual uint32_t client_count() = 0;
	virtual bool has_no_clients() = 0;
	// Takes connections until one is made or the time is over, then logs how long
	// it waited
	// ("Waited %f seconds -- %s"); nothing at all for seconds <= 0.
	virtual void wait_for_connection(float seconds) = 0;
	virtual WebServer *web_server() = 0;
	virtual void update_and_dispatch() = 0;
	// Blocks until network activity or the time-out (WebServer::wait).
	virtual int wait(float seconds) = 0;
	// Dispatches until the queue is empty or the update has taken its time
	// (true), or the oldest message is {command = "reboot"} (false; that message
	// stays queued).
	virtual bool update_and_dispatch_until_reboot() = 0;
	// A second receiver for one type is fatal ("Receiver already hooked `%s`").
	virtual void hook_receiver(const char *type, void *user_data, ReceiverCallback callback) = 0;
	virtual void unhook_receiver(const char *type) = 0;
	// Requests whose path begins with prefix (shorter than
	// HTTP_REQUEST_PREFIX_MAX_LENGTH).
	virtual void hook_http(void *user_data, const char *prefix, HttpCallback callback) = 0;
	// Removes every HTTP hook with this user data.
	virtual void unhook_http(void *user_data) = 0;
	virtual void hook_websocket(void *user_data, IdString64 path, WebSocketCallback callback) = 0;
	virtual void unhook_websocket(void *user_data) = 0;
	// Dispatches at once, as if the client had sent the message.
	virtual void inject_message(uint32_t client, DynamicConfigValue &message) = 0;
	// The client whose message a receiver is handling; all bits set outside a
	// receiver.
	virtual uint32_t current_client() = 0;
};

} // namespace gorvane
