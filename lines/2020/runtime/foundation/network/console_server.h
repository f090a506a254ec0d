#pragma once

// ConsoleServer: framed JSON messages with remote console tools over TCP (see console_frame.h).
// Sends go through each client's output ring; received messages are parsed and handed to the
// receiver registered for their "type" (the receiver under id 0 takes the rest). Connections
// that begin with "GET " go to the web console server.
// Nothing in the library makes a server: embedders (and tests) make one, install() it, and
// uninstall() it before destroying it. While one is installed, log messages and crash reports
// reach its clients.
// A peer cannot take the host down or stall it:
//  - a frame header that is out of bounds drops the client; a message that does not parse is
//    logged (its bytes escaped) and dropped, and a client sending many of them is dropped;
//  - a client whose peer closed is removed;
//  - each update reads a bounded number of bytes per client, and accepts a bounded number of
//    clients; input waiting for a frame is bounded by the largest frame;
//  - blocking sends give up after a time-out and drop the client (said in a warning line of this
//    process's own log); update_output is bounded.
// The server listens on the loopback address unless told otherwise.

#include <cstdint>

#include "foundation/collection/array.h"
#include "foundation/collection/vector.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/network/raw_ring_buffer.h"
#include "foundation/network/socket.h"
#include "foundation/thread/critical_section.h"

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
	// Messages of a client that may fail to parse before it is dropped.
	uint32_t max_bad_messages = 8;
	double send_timeout = 2.0;
};

class ConsoleServer
{
public:
	typedef void (*ReceiverCallback)(void *user, DynamicConfigValue &message);
	struct Receiver
	{
		ReceiverCallback callback;
		void *user;
	};
	struct Client
	{
		Client(Allocator &a, Socket &&s, uint32_t ring)
			: socket(static_cast<Socket &&>(s)), output(a, ring), input(a)
		{}
		Socket socket;
		RawRingBuffer output;
		bool failed = false;
		Array<char> input;
		uint32_t bad_messages = 0;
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
	void get_input();
	void dispatch(DynamicConfigValue &message);

	Allocator *_allocator;
	ConsoleServerSettings _settings;
	Socket _listen_socket;
	CriticalSection _lock;
	double _connect_wait = 0;
	double _last_connect = 0;
	Vector<Client *> _clients;
	Vector<Client *> _clients_to_remove;
	struct ReceiverEntry
	{
		uint64_t id;
		Receiver receiver;
	};
	Array<ReceiverEntry> _receivers;
	bool _is_sorted = true;
	Vector<DynamicConfigValue> _messages;
	WebConsoleServer *_web_console = nullptr;
	double _last_flood_warning = -10.0;

private:
	void add_client(Socket &&s);
	void read_clients();
	void hand_over_http_clients();
	bool flush_clients();
	void remove_clients();
	void queue_removal(Client *c);
	bool queued(Client *c) const;
	void write_to_client(Client &c, const char *bytes, uint32_t n, int32_t mode);
	void sync_write_to_client(Client &c, const char *bytes, uint32_t n);
	bool send_ring(Client &c, bool blocking);
	void report_bad_message(Client &c, const char *error);
};

namespace console_server {
// A text a peer sent, made safe for logs and terminals: control bytes, DEL and bytes that are not
// part of well-formed UTF-8 are written as \xNN (a backslash as \\).
void escape_peer_text(const char *text, uint32_t n, Array<char> &out);
} // namespace console_server

} // namespace gorvane
