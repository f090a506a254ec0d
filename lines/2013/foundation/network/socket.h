#pragma once

// Socket: the owner of one platform socket handle (IPv4 only).
//
// - Ownership: the destructor and close() close the handle; moving (construction or assignment)
//   takes the handle over and leaves INVALID_SOCKET behind. A default Socket is empty.
// - Failures that are impossible in normal use (open, options, blocking mode, listen, addresses) are
//   assertions ("result >= 0" unless said otherwise); bind failure and close failure are fatal
//   errors. Accept, connect, send and receive return the platform's result and leave the decision
//   to the caller, who classifies the last error with error_would_block() and its sisters.
// - Error numbers are the Windows socket numbers (10035 would block, ...), mapped from errno and kept
//   per thread by every failing call here, so a log line between the call and the test does not
//   change them.
// - send never raises SIGPIPE (a closed peer is an ordinary error result).

#include "foundation/network/socket_address.h"

#include <cstdint>

namespace gorvane {

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;

enum class SocketType : uint32_t
{
	TCP = 0,
	UDP = 1
};

namespace socket_error {
constexpr int32_t WOULD_BLOCK = 10035;
constexpr int32_t IN_PROGRESS = 10036;
constexpr int32_t ALREADY = 10037;
constexpr int32_t CONNECTION_RESET = 10054;
constexpr int32_t ALREADY_CONNECTED = 10056;
// The Windows socket number of an errno value; values without a counterpart pass through.
int32_t from_errno(int e);
} // namespace socket_error

// The name of ten Windows socket error numbers (10013, 10014, 10022, 10036, 10038, 10048, 10049,
// 10050, 10055, 10093); "unknown error" for any other.
const char *socket_error_name(int32_t code);

// Whole seconds and microseconds of a select time-out: both truncated.
struct SelectTimeout
{
	int64_t seconds;
	int64_t microseconds;
};
SelectTimeout select_timeout(float seconds);

class Socket
{
public:
	// The most handles select watches in each set.
	static constexpr uint32_t SELECT_SET_SIZE = 64;

	Socket() : _socket(INVALID_SOCKET) {}
	// TCP: stream socket with TCP_NODELAY; UDP: datagram socket. Another type is the fatal error
	// "Unsupported socket type."; a failed open is the assertion "_socket != INVALID_SOCKET".
	explicit Socket(SocketType type);
	Socket(Socket &&other) : _socket(other._socket) { other._socket = INVALID_SOCKET; }
	Socket &operator=(Socket &&other);
	~Socket() { close(); }
	Socket(const Socket &) = delete;
	Socket &operator=(const Socket &) = delete;

	bool is_valid() const { return _socket != INVALID_SOCKET; }
	// Closes a valid handle ("Close socket failed" is fatal); an empty socket is left alone.
	void close();
	// TCP: closes with a reset, dropping what the peer has not taken yet, so neither that output nor
	// the close behind it waits in the system for a peer that does not read.
	void close_with_reset();

	void set_mode_blocking(bool blocking);
	bool is_blocking() const;
	void set_reuse_address(bool on);
	void set_broadcast(bool on);
	void set_receive_buffer_size(int32_t bytes);
	void set_send_buffer_size(int32_t bytes);
	// TCP: send takes no more (would block) and the socket polls as not writable while this many
	// bytes wait in the system unsent; bytes on their way to the peer do not count. Where the
	// platform has no such limit this does nothing.
	void set_unsent_limit(int32_t bytes);
	// Bounds how long a blocking send may wait for the peer; 0 waits without end.
	void set_send_timeout(float seconds);

	SocketAddress local_address() const;
	SocketAddress peer_address() const;

	// Fatal "Cannot bind to %s -- port in use?\nError code: %i (%s)" on failure.
	void bind(SocketAddress address);
	bool try_bind(SocketAddress address);
	bool listen(int32_t backlog);
	// One accept. Nothing pending (or a failure): `out` becomes empty and `address` is untouched.
	// Otherwise `out` owns the new handle, with TCP_NODELAY and the blocking mode of this socket, and
	// `address` holds the peer's IPv4 address and port.
	void accept(Socket &out, SocketAddress &address);
	// True when connected now or already connected; false for every other result, including a
	// connect still under way on a non-blocking socket (call again later).
	bool connect(SocketAddress address);

	// The platform results: bytes moved (possibly fewer than asked), 0 from recv when the peer has
	// closed, negative on error.
	int32_t send(const void *data, uint32_t size);
	int32_t recv(void *buffer, uint32_t size);
	int32_t send_to(const void *data, int32_t size, SocketAddress to);
	// On a result of 0 or more `from` receives the sender.
	int32_t recv_from(void *buffer, int32_t size, SocketAddress &from);

	// What waits to be read, left where it is (does not wait): nothing yet, bytes, or the end of the
	// peer's stream (or an error). The last error is left as it was.
	enum class Waiting
	{
		NOTHING,
		BYTES,
		END
	};
	Waiting waiting() const;

	// Waits until a read socket can be read or a write socket written, or the time-out passes, and
	// returns the number of ready handles (0 on time-out). A handle listed twice is watched once;
	// past SELECT_SET_SIZE handles a set watches no more. A closed or failed socket counts as ready.
	static int32_t select(
		uint32_t read_count, Socket *read, uint32_t write_count, Socket *write, float timeout_seconds);

	// In one call, without waiting: for each of n sockets whether it can be read and whether it can
	// be written now. A closed or failed socket counts as both; an empty one as neither.
	static void poll_now(Socket *const *sockets, uint32_t n, bool *readable, bool *writable);

	// Tests of the calling thread's last socket error.
	static int32_t last_error();
	static bool error_would_block();
	static bool error_in_progress();
	static bool error_connection_reset();
	static bool error_already_connected();

	SOCKET _socket;
};

} // namespace gorvane
