/*
 * Wraps one IPv4 socket descriptor, either a TCP stream or a UDP datagram socket, and turns system
 * call results into small states. A server calls listen() and then accept(); a client calls
 * connect() and, when that is still under way on a non-blocking socket, polls connect_state().
 * Addresses and ports are in host order here and are swapped at the system calls.
 * connect_in_progress() and would_block() read errno, so they must follow the failed call before
 * anything else changes it.
 */
#include "foundation/network/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/error/assert.h"

namespace gorvane {

namespace socket {

uint32_t clamp_message_size(bool query_succeeded, uint32_t reported)
{
	// Without an answer the low bound is used; otherwise 0 becomes 576, 1400 stays and 9000
	// becomes 1500.
	if (!query_succeeded)
		return 576;
	return reported < 576 ? 576 : reported > 1500 ? 1500 : reported;
}

} // namespace socket

namespace {

void no_delay(int s)
{
	const int one = 1;
	setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
}

int platform_socket_type(uint32_t type)
{
	if (type == Socket::TCP)
		return SOCK_STREAM;
	if (type == Socket::UDP)
		return SOCK_DGRAM;
	GV_FAIL("gorvane::Socket::platform_socket_type", "Unsupported socket type.");
	return SOCK_STREAM;
}

} // namespace

Socket::Socket(uint32_t type)
{
	const int kind = platform_socket_type(type);
	// Close-on-exec is set as the descriptor is made, so no other thread can fork and exec in
	// between and leak it to a child.
	_socket = ::socket(AF_INET, kind | SOCK_CLOEXEC, 0);
	GV_ASSERT_TEXT(
		_socket != INVALID, "gorvane::Socket::init_socket", "_socket != INVALID_SOCKET", "Assertion failed");
	if (_socket != INVALID && kind == SOCK_STREAM)
		no_delay(_socket);
	// This system has no largest-message-size option: the query fails.
	_max_message_size = socket::clamp_message_size(false, 0);
}

Socket::Socket(Socket &&other) : _socket(other._socket), _max_message_size(other._max_message_size)
{
	other._socket = INVALID;
}

Socket &Socket::operator=(Socket &&other)
{
	if (this != &other) {
		_socket = other._socket;
		_max_message_size = other._max_message_size;
		other._socket = INVALID;
	}
	return *this;
}

void Socket::close()
{
	if (!is_valid())
		return;
	const int result = ::close(_socket);
	// Cleared before the result is checked, so a repeated close() returns early and cannot close a
	// reused descriptor number.
	_socket = INVALID;
	GV_ASSERT_TEXT(
		result == 0, "gorvane::Socket::close", "result == 0", "Close socket failed. Result code %d", result);
}

void Socket::close_with_reset()
{
	if (!is_valid())
		return;
	// Lingering for zero seconds makes close() drop unsent data and reset a TCP connection, so the
	// option must be set first.
	linger reset = {};
	reset.l_onoff = 1;
	reset.l_linger = 0;
	const int result = setsockopt(_socket, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
	GV_ASSERT_TEXT(result == 0, "gorvane::Socket::close_with_reset", "result == 0", "Error code: %d", errno);
	close();
}

int Socket::release()
{
	// Ownership of the descriptor passes to the caller; a later close() here does nothing.
	const int s = _socket;
	_socket = INVALID;
	return s;
}

void Socket::set_mode_blocking(bool blocking)
{
	int non_blocking = blocking ? 0 : 1;
	const int result = ioctl(_socket, FIONBIO, &non_blocking);
	GV_ASSERT_TEXT(result >= 0, "gorvane::Socket::set_mode_blocking", "result >= 0", "Error code: %d", errno);
}

Socket &Socket::accept(Socket &out, SocketAddress &address)
{
	sockaddr_in addr;
	socklen_t addr_size = sizeof(addr);
	const int s = ::accept4(_socket, reinterpret_cast<sockaddr *>(&addr), &addr_size, SOCK_CLOEXEC);
	// On failure the address is left untouched and errno still tells an empty queue from an error.
	if (s < 0) {
		out._socket = INVALID;
		return out;
	}
	no_delay(s);
	GV_ASSERT_TEXT(addr_size == sizeof(addr), "gorvane::Socket::accept", "addr_size == sizeof(addr)",
		"Assertion failed");
	address.address = ntohl(addr.sin_addr.s_addr);
	address.port = 0;
	out._socket = s;
	return out;
}

bool Socket::connect(SocketAddress address)
{
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_port = htons(uint16_t(address.port));
	addr.sin_addr.s_addr = htonl(address.address);
	if (::connect(_socket, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0)
		return true;
	// A repeated connect() on a socket that has since connected fails with EISCONN, which counts
	// as success.
	return errno == EISCONN;
}

bool Socket::connect_in_progress() { return errno == EINPROGRESS || errno == EALREADY; }

Socket::ConnectState Socket::connect_state() const
{
	pollfd p = {_socket, POLLOUT, 0};
	const int ready = ::poll(&p, 1, 0);
	if (ready < 0)
		return errno == EINTR ? CONNECT_PENDING : CONNECT_FAILED;
	if (ready == 0)
		return CONNECT_PENDING;
	// Writable only means the attempt has ended; SO_ERROR holds its outcome, and reading it clears
	// it.
	int error = 0;
	socklen_t size = sizeof(error);
	if (getsockopt(_socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
		return CONNECT_FAILED;
	return CONNECT_DONE;
}

int32_t Socket::recv(void *buffer, int32_t length)
{
	return int32_t(::recv(_socket, buffer, size_t(length), 0));
}

int32_t Socket::send(const void *buffer, int32_t length)
{
	// With MSG_NOSIGNAL a peer that has gone gives an EPIPE error instead of a SIGPIPE that could
	// end the process.
	return int32_t(::send(_socket, buffer, size_t(length), MSG_NOSIGNAL));
}

bool Socket::would_block() { return errno == EWOULDBLOCK || errno == EAGAIN; }

Socket::Waiting Socket::waiting() const
{
	char byte;
	ssize_t result;
	do {
		// Peeking leaves the byte for recv(), and MSG_DONTWAIT keeps even a blocking socket from
		// waiting. A result of 0 is the peer's orderly close, reported as END like a real error.
		result = ::recv(_socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
	} while (result < 0 && errno == EINTR);
	if (result > 0)
		return Waiting::BYTES;
	return result < 0 && would_block() ? Waiting::NOTHING : Waiting::END;
}

bool Socket::listen(SocketAddress address, int backlog)
{
	const int one = 1;
	// Must precede bind(), which could otherwise refuse a port with old connections in TIME_WAIT.
	setsockopt(_socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_port = htons(uint16_t(address.port));
	addr.sin_addr.s_addr = htonl(address.address);
	return ::bind(_socket, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
		::listen(_socket, backlog) == 0;
}

uint32_t Socket::local_port() const
{
	// Gives the port the system chose when listen() was passed port 0.
	sockaddr_in addr = {};
	socklen_t size = sizeof(addr);
	if (getsockname(_socket, reinterpret_cast<sockaddr *>(&addr), &size) != 0)
		return 0;
	return ntohs(addr.sin_port);
}

void Socket::set_send_timeout(double seconds)
{
	timeval t;
	t.tv_sec = time_t(seconds);
	// The fraction becomes microseconds: 2.5 gives 2 seconds and 500000.
	t.tv_usec = suseconds_t((seconds - double(t.tv_sec)) * 1e6);
	setsockopt(_socket, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof(t));
}

void Socket::set_unsent_limit(uint32_t bytes)
{
	// Polling reports the socket writable only while its unsent bytes are below this limit.
	const int value = int(bytes);
	const int result = setsockopt(_socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &value, sizeof(value));
	GV_ASSERT_TEXT(result == 0, "gorvane::Socket::set_unsent_limit", "result == 0", "Error code: %d", errno);
}

} // namespace gorvane
