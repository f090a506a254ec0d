#pragma once

// ConsoleServer: connects the program to external tools over raw TCP, carrying framed compact JSON
// messages with optional binary payloads both ways (console_frame.h).
//
// Two modes:
// - server: listens on a port of a local address (loopback unless the owner names another) and takes
//   any number of tools, up to MAX_CLIENTS at once (more are closed at once);
// - relay client: connects out to a console relay and keeps that one connection, reconnecting every
//   0.5 seconds of update time while it is down.
//
// Outgoing: send() frames a message once and queues it to every client's 128 KiB ring; update()
// sends the rings. A client whose ring cannot take a frame is written to synchronously, and a peer
// that does not read for SYNC_WRITE_TIMEOUT seconds is dropped, so one stuck tool never holds the
// other senders for longer. Text that leaves is UTF-8 without control characters (console_text.h).
// Incoming: update() reads at most RECEIVE_BUDGET bytes per client, keeps at most one maximum frame
// of unread input per client (TCP holds the rest back), cuts complete frames, parses them outside the
// server lock (a frame that does not parse is dropped with the parser's warning; a malformed or
// oversized frame drops the peer), repairs their text and dispatches them by their "type" member.
//
// Locks: every operation on the clients holds the server lock (re-entrant). The log lock comes
// before the server lock, so nothing here logs while holding it: warnings are kept and logged by
// update() after it lets go. The receiver table is not guarded: register, unregister and update on
// one thread, which is where receivers run.

#include "foundation/collection/sort_map.h"
#include "foundation/collection/vector.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/trace_allocator.h"
#include "foundation/network/raw_ring_buffer.h"
#include "foundation/network/socket.h"
#include "foundation/thread/critical_section.h"
#include "foundation/utility/id_string.h"

#include <cstdint>

namespace gorvane {

class ConsoleServer : public TraceAllocator
{
public:
	static constexpr uint32_t CLIENT_RING_SIZE = 0x20000;
	static constexpr uint32_t RECEIVE_CHUNK = 2048;
	static constexpr uint32_t LISTEN_BACKLOG = 10;
	// Incoming frames longer than this drop the peer.
	static constexpr uint32_t MAX_FRAME_LENGTH = 0x100000;
	static constexpr uint32_t MAX_CLIENTS = 64;
	// Bytes read from one client in one update.
	static constexpr uint32_t RECEIVE_BUDGET = 0x10000;
	static constexpr float SYNC_WRITE_TIMEOUT = 5.0f;
	static constexpr double RECONNECT_INTERVAL = 0.5;
	static constexpr uint32_t RECONNECT_TRIES = 3;
	// Seconds the relay-client constructor waits for the relay before going on in the background.
	static constexpr float RELAY_CONNECT_WAIT = 30.0f;
	// At most one warning about the peers per interval; the others are counted.
	static constexpr double WARNING_INTERVAL = 5.0;

	typedef void (*ReceiverCallback)(void *user_data, DynamicConfigValue &message);
	struct Receiver
	{
		ReceiverCallback callback;
		void *user_data;
	};

	struct Client
	{
		Client(Allocator &allocator, Socket &&socket, SocketAddress address);
		bool can_fit(uint32_t n) const { return output.can_fit(n); }
		// Copies into the ring when it fits; otherwise sets `overflowed` and drops the bytes.
		void write(const void *data, uint32_t n);

		Socket socket;
		console::RawRingBuffer output;
		bool overflowed;
		Vector<char> input;
		SocketAddress address;
		bool dead;
		// Why the client was dropped, for the warning; null for an ordinary disconnect.
		const char *drop_reason;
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
	// Under the server lock.
	void send_to_client(Client &client, const void *data, uint32_t size);
	void sync_write_to_client(Client &client, const void *data, uint32_t size);

	// The empty type registers the default receiver, which gets every message no other takes.
	void register_receiver(const char *type, ReceiverCallback callback, void *user_data);
	void unregister_receiver(const char *type);

	// Once a frame: connect, receive, cut and flush under the lock; then log, parse and dispatch.
	void update();
	// Connect, receive and flush only (the crash path keeps the network going with it).
	void update_network();
	// Server mode: updates until a client is connected or the time is over, then logs how long.
	void wait_for_connection(float seconds);

	// How long a blocking write waits for a peer that does not read before dropping it.
	void set_sync_write_timeout(float seconds) { _sync_write_timeout = seconds; }

	bool is_relay_client() const { return _relay_host != nullptr; }
	uint32_t client_count();
	// A connected client, by its place in the order they joined.
	Client &client(uint32_t index);
	// The largest number of unsent bytes in a client's ring.
	uint32_t largest_pending_output();
	SocketAddress listen_address() const { return _socket.local_address(); }

private:
	struct Pending;

	void update_connections();
	void add_client(Socket &&socket, SocketAddress address);
	void try_reconnect();
	void receive_input();
	void receive_from(Client &client);
	void get_input(Pending &pending);
	void flush_output();
	void remove_dead_clients();
	void mark_dead(Client &client, const char *reason);
	void note_warning(const char *format, ...) __attribute__((format(printf, 2, 3)));
	void log_warnings();
	void dispatch_message(DynamicConfigValue &message);
	bool relay_address_valid() const;
	void sync_write(Client &client, const void *data, uint32_t size);

	Socket _socket;
	CriticalSection _lock;
	char *_relay_host;
	uint16_t _port;
	int64_t _reconnect_counter;
	double _reconnect_seconds;
	Vector<Client *> _clients;
	Vector<Client *> _dead_clients;
	SortMap<IdString64, Receiver> _receivers;
	float _sync_write_timeout;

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
