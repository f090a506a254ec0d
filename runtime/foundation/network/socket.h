#pragma once

// Socket: the owner of one TCP or UDP socket handle. Destroying a Socket that holds a handle closes
// it; ownership moves only explicitly (move construction, take, release). Code that wants to call
// an operation on a handle owned elsewhere wraps it in a local Socket and releases it afterwards.
//
// Failures the caller is expected to handle come back as results, classified with last_error()
// and the error tests. Error numbers are the Windows socket numbers (10035 would block, ...), mapped
// from errno, so texts that print them mean the same everywhere. Misuse and failures the layer
// cannot report (socket creation, option setters, close) are fatal assertions.
//
// Sends never raise SIGPIPE; calls interrupted by a signal are repeated.

#include "foundation/collection/buffer.h"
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
constexpr int32_t ACCES = 10013;
constexpr int32_t FAULT = 10014;
constexpr int32_t INVAL = 10022;
// The process (or the system) has no descriptor left for a new socket.
constexpr int32_t MFILE = 10024;
constexpr int32_t WOULDBLOCK = 10035;
constexpr int32_t INPROGRESS = 10036;
constexpr int32_t ALREADY = 10037;
constexpr int32_t NOTSOCK = 10038;
constexpr int32_t ADDRINUSE = 10048;
constexpr int32_t ADDRNOTAVAIL = 10049;
constexpr int32_t NETDOWN = 10050;
constexpr int32_t CONNABORTED = 10053;
constexpr int32_t CONNRESET = 10054;
constexpr int32_t NOBUFS = 10055;
constexpr int32_t ISCONN = 10056;
constexpr int32_t NOTCONN = 10057;
constexpr int32_t TIMEDOUT = 10060;
constexpr int32_t CONNREFUSED = 10061;
constexpr int32_t NOTINITIALISED = 10093;

// The number of an errno value; errno values without a counterpart pass through unchanged.
int32_t from_errno(int e);
} // namespace socket_error

// The name of ten socket error numbers, "unknown error" for every other.
const char *socket_error_name(int32_t code);

class Socket
{
public:
	explicit Socket(SocketType type);
	explicit Socket(SOCKET s = INVALID_SOCKET) : _socket(s) {}
	Socket(Socket &&other) : _socket(INVALID_SOCKET) { take(other); }
	~Socket() { close(); }
	Socket(const Socket &) = delete;
	Socket &operator=(const Socket &) = delete;

	// Takes the other's handle, leaving it empty. A handle held before is neither closed nor kept.
	void take(Socket &other)
	{
		_socket = other._socket;
		other._socket = INVALID_SOCKET;
	}
	// The handle, leaving this object empty without closing it.
	SOCKET release()
	{
		const SOCKET s = _socket;
		_socket = INVALID_SOCKET;
		return s;
	}
	bool is_valid() const { return _socket != INVALID_SOCKET; }

	bool bind(SocketAddress address);
	// Fatal "Cannot bind to `%s` -- port in use?..." when the bind fails.
	void bind_or_fail(SocketAddress address);
	// Binds `ip` at a port of the range, trying upward from r.port and wrapping to r.min; fatal when
	// no port was free.
	void bind_in_range(PortRange r, IpAddress ip = IpAddress::any);
	bool listen(int32_t backlog);
	// One accept; without a pending connection `out` is empty and `address` untouched. The peer's
	// port is not kept (0). Set the blocking mode of the new socket yourself.
	Socket &accept(Socket &out, SocketAddress &address);
	// True once connected; a non-blocking socket is polled with repeated calls.
	bool connect(SocketAddress address);

	// The system results: bytes, 0 when the peer closed (recv), negative on error.
	int32_t recv(void *buffer, uint32_t size);
	int32_t send(const void *data, uint32_t size);
	// The pieces in order, in one send (at most MAX_SEND_PIECES of them); its result as send().
	int32_t send_pieces(const Buffer *pieces, uint32_t count);
	static constexpr uint32_t MAX_SEND_PIECES = 64;
	int32_t recv_from(void *buffer, uint32_t size, SocketAddress &from);
	int32_t send_to(const void *data, uint32_t size, SocketAddress to);

	// Waits until one of the sockets is ready to read (or write) or the time is over; returns the
	// number of ready handles. A handle listed twice is watched once; at most 64 handles per list
	// are watched. A socket with an error or a hang-up counts as ready.
	static int32_t select(uint32_t num_read, Socket *read, uint32_t num_write, Socket *write, float timeout);
	// A select time-out as whole seconds and microseconds, in milliseconds rounded up for poll.
	static int timeout_milliseconds(float timeout);

	// Bytes ready to read; 0 when that cannot be told.
	uint32_t available();
	SocketAddress peer_address();
	SocketAddress local_address();

	void set_mode_blocking(bool blocking);
	void set_reuse_address(bool on);
	void set_broadcast(bool on);
	void set_receive_buffer_size(int32_t size);
	void set_send_buffer_size(int32_t size);

	// Closes the handle, if any; fatal "Close socket failed" when the system refuses.
	void close();

	// The error number of this thread's last failed socket call.
	static int32_t last_error();
	static bool would_block() { return last_error() == socket_error::WOULDBLOCK; }
	static bool is_connected_error() { return last_error() == socket_error::ISCONN; }
	static bool is_reset_error() { return last_error() == socket_error::CONNRESET; }
	static bool is_in_progress_error() { return last_error() == socket_error::INPROGRESS; }

	// Maps the SocketType to the system's (SOCK_STREAM, SOCK_DGRAM).
	static int platform_socket_type(SocketType type);
	void init_socket(SocketType type);

	SOCKET _socket;
};

} // namespace gorvane
