#pragma once

// Socket: the owner of one IPv4 socket descriptor. Failures that break an invariant are
// assertions; what a peer or the network can cause comes back as results (an invalid accepted
// socket, false from connect, counts of 0 or below from recv and send, told apart by
// would_block). Sends never raise SIGPIPE.

#include <cstdint>

namespace gorvane {

struct SocketAddress
{
	uint32_t address; // host byte order
	uint32_t port;
};

namespace socket_address {
constexpr uint32_t LOOPBACK = 0x7f000001u;
}

class Socket
{
public:
	static constexpr int INVALID = -1;
	enum Type : uint32_t
	{
		TCP = 0,
		UDP = 1,
	};

	Socket() = default;
	explicit Socket(uint32_t type);
	Socket(Socket &&other);
	Socket &operator=(Socket &&other);
	Socket(const Socket &) = delete;
	Socket &operator=(const Socket &) = delete;
	// A socket is closed by close(), never silently.
	~Socket() = default;

	bool is_valid() const { return _socket != INVALID; }
	void close();
	// Closes with a reset: output the peer has not taken is thrown away at once, not kept by the
	// system while it tries to deliver it.
	void close_with_reset();
	int release();
	void set_mode_blocking(bool blocking);
	Socket &accept(Socket &out, SocketAddress &address);
	bool connect(SocketAddress address);
	// A non-blocking connect that returned false is still under way (ask right after it).
	static bool connect_in_progress();
	enum ConnectState
	{
		CONNECT_PENDING = 0,
		CONNECT_DONE = 1,
		CONNECT_FAILED = 2,
	};
	// Where a connect under way stands now (does not wait).
	ConnectState connect_state() const;
	int32_t recv(void *buffer, int32_t length);
	int32_t send(const void *buffer, int32_t length);
	// The calling thread's last error was "would block"; ask right after the failing call.
	static bool would_block();
	// What waits to be read, left where it is (does not wait): nothing yet, bytes, or the end of the
	// peer's stream (or an error).
	enum class Waiting
	{
		NOTHING,
		BYTES,
		END
	};
	Waiting waiting() const;

	// Binds and listens; the port 0 picks a free one, read back by local_port().
	bool listen(SocketAddress address, int backlog);
	uint32_t local_port() const;
	// Sends on a blocking socket give up after this long (0: never).
	void set_send_timeout(double seconds);
	// The system holds at most about this many unsent bytes before the socket stops being
	// writable (TCP).
	void set_unsent_limit(uint32_t bytes);

	uint32_t max_message_size() const { return _max_message_size; }

	int _socket = INVALID;
	uint32_t _max_message_size = 576;
};

namespace socket {
// The size a socket reports for its largest message, kept between 576 and 1500 (576 when the
// query failed).
uint32_t clamp_message_size(bool query_succeeded, uint32_t reported);
} // namespace socket

} // namespace gorvane
