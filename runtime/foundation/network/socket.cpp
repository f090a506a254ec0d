/*
 * Wraps the system's socket calls so that a failure leaves a Windows-style number behind for the
 * caller to classify. Calls whose errors callers are meant to tell apart pass through checked(),
 * which records that number per thread and leaves errno alone, so the code after it can still test
 * for EINTR. The methods of a Socket share one piece of state, the handle in _socket, which is
 * INVALID_SOCKET when nothing is owned.
 */
#include "foundation/network/socket.h"

#include "foundation/error/assert.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace gorvane {

namespace socket_error {

// Some errno values fold into one number: EPIPE becomes CONNRESET, so is_reset_error() also
// recognises a send on a connection that is already broken.
int32_t from_errno(int e)
{
	switch (e) {
	case EAGAIN: return WOULDBLOCK;
	case EINPROGRESS: return INPROGRESS;
	case EALREADY: return ALREADY;
	case ECONNRESET: return CONNRESET;
	case EPIPE: return CONNRESET;
	case ECONNABORTED: return CONNABORTED;
	case EISCONN: return ISCONN;
	case ENOTCONN: return NOTCONN;
	case EACCES: return ACCES;
	case EFAULT: return FAULT;
	case EINVAL: return INVAL;
	case EMFILE: return MFILE;
	case ENFILE: return MFILE;
	case ENOTSOCK: return NOTSOCK;
	case EBADF: return NOTSOCK;
	case EADDRINUSE: return ADDRINUSE;
	case EADDRNOTAVAIL: return ADDRNOTAVAIL;
	case ENETDOWN: return NETDOWN;
	case ENOBUFS: return NOBUFS;
	case ENOMEM: return NOBUFS;
	case ETIMEDOUT: return TIMEDOUT;
	case ECONNREFUSED: return CONNREFUSED;
	default: return e;
	}
}

} // namespace socket_error

namespace {

// Like the system's own per-thread error, kept apart from errno so that later calls that happen to
// set errno do not change what a caller classifies.
thread_local int32_t _last_error = 0;

// Records errno of a failed call; passes the result through.
template <class T> T checked(T result)
{
	// A success does not clear the recorded number, so last_error() says something about a call
	// only when that call has just failed.
	if (result < 0)
		_last_error = socket_error::from_errno(errno);
	return result;
}

const int32_t MAX_SELECT_HANDLES = 64;

// Waits for a connect that a signal broke off; the result is the connection's own.
bool finish_interrupted_connect(int fd)
{
	// Writability is reported when the connect ends, whether it succeeded or failed, so poll only
	// tells when to look; the outcome is read from SO_ERROR below. The wait has no time limit.
	pollfd p{fd, POLLOUT, 0};
	while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
	}
	int error = 0;
	socklen_t size = sizeof(error);
	if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
		error = errno;
	if (error == 0)
		return true;
	_last_error = socket_error::from_errno(error);
	return false;
}

// Adds the handle to the list unless it is there already or the list is full.
void add_unique(pollfd *fds, uint32_t &n, uint32_t first, SOCKET s, short events)
{
	// The list begins at `first`, and both the limit and the search for duplicates count from
	// there. A handle in both the read and the write list therefore gets an entry in each, and two
	// lists of 64 exactly fill the caller's array.
	if (s == INVALID_SOCKET || n - first >= uint32_t(MAX_SELECT_HANDLES))
		return;
	for (uint32_t i = first; i < n; ++i) {
		if (fds[i].fd == s)
			return;
	}
	fds[n].fd = s;
	fds[n].events = events;
	fds[n].revents = 0;
	++n;
}

// A failure here does not go through checked(), so last_error() keeps the number of an earlier
// call.
void set_option(SOCKET s, int level, int name, int value)
{
	const int result = ::setsockopt(s, level, name, &value, sizeof(value));
	GV_ASSERT(result >= 0);
}

} // namespace

const char *socket_error_name(int32_t code)
{
	switch (code) {
	case 10013: return "WSAEACCES";
	case 10014: return "WSAEFAULT";
	case 10022: return "WSAEINVAL";
	case 10024: return "WSAEMFILE";
	case 10036: return "WSAEINPROGRESS";
	case 10038: return "WSAENOTSOCK";
	case 10048: return "WSAEADDRINUSE";
	case 10049: return "WSAEADDRNOTAVAIL";
	case 10050: return "WSAENETDOWN";
	case 10055: return "WSAENOBUFS";
	case 10093: return "WSANOTINITIALISED";
	default: return "unknown error";
	}
}

Socket::Socket(SocketType type) : _socket(INVALID_SOCKET) { init_socket(type); }

int Socket::platform_socket_type(SocketType type)
{
	switch (type) {
	case SocketType::TCP: return SOCK_STREAM;
	case SocketType::UDP: return SOCK_DGRAM;
	}
	GV_ERROR("Unsupported socket type.");
	return -1;
}

void Socket::init_socket(SocketType type)
{
	_socket = INVALID_SOCKET;
	const int t = platform_socket_type(type);
	// SOCK_CLOEXEC keeps the handle from passing to a program started later with exec, which would
	// otherwise hold the port or connection open.
	_socket = checked(::socket(AF_INET, t | SOCK_CLOEXEC, 0));
	GV_ASSERT(_socket != INVALID_SOCKET);
	// TCP_NODELAY sends small writes at once instead of holding them back to be merged. The result
	// is not looked at, so the socket is used even if the option is refused.
	if (type == SocketType::TCP) {
		const int one = 1;
		::setsockopt(_socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	}
}

bool Socket::bind(SocketAddress address)
{
	sockaddr_in addr;
	address.to_sockaddr(addr);
	return checked(::bind(_socket, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr))) >= 0;
}

void Socket::bind_or_fail(SocketAddress address)
{
	if (bind(address))
		return;
	char text[SocketAddress::TEXT_SIZE];
	address.to_string(text);
	// The number is still that of the failed bind, since formatting the address makes no call that
	// records one.
	const int32_t code = last_error();
	GV_ERROR(
		"Cannot bind to `%s` -- port in use?\nError code: %i (%s)", text, int(code), socket_error_name(code));
}

void Socket::bind_in_range(PortRange r, IpAddress ip)
{
	int32_t p = r.port;
	// Enough tries for every port of the range at least once, and more. For 8000 to 8002 starting
	// at 8001 the budget is 8, and the order is 8001, 8002, 8000, 8001 and so on. The starting
	// port is tried as given, even outside the range, and any bind failure moves on to the next
	// port, not just one in use.
	int32_t budget = (r.max - r.min) * 2 + 4;
	while (budget > 0) {
		--budget;
		if (bind(SocketAddress(ip, uint32_t(p))))
			return;
		p = p + 1;
		// Past the top, p drops to 0 and the next test lifts it to r.min: with 8000 to 8002, 8003
		// becomes 0 and then 8000.
		if (p > r.max)
			p = 0;
		if (p < r.min)
			p = r.min;
	}
	GV_ERROR("Failed binding a port in range %i (%i -- %i)", int(r.port), int(r.min), int(r.max));
}

bool Socket::listen(int32_t backlog)
{
	const int result = checked(::listen(_socket, backlog));
	GV_ASSERT(result >= 0);
	return true;
}

// `out` must hold no handle on entry, as its old one is overwritten without being closed. On
// failure last_error() tells an empty queue (would block) from a real error.
Socket &Socket::accept(Socket &out, SocketAddress &address)
{
	sockaddr_in addr;
	socklen_t addr_size = sizeof(addr);
	SOCKET s;
	do {
		s = checked(::accept4(_socket, reinterpret_cast<sockaddr *>(&addr), &addr_size, SOCK_CLOEXEC));
	} while (s < 0 && errno == EINTR);
	if (s < 0) {
		out._socket = INVALID_SOCKET;
		return out;
	}
	const int one = 1;
	::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	GV_ASSERT(addr_size == sizeof(addr));
	address = SocketAddress(IpAddress::from_network(addr.sin_addr.s_addr), 0);
	out._socket = s;
	return out;
}

bool Socket::connect(SocketAddress address)
{
	sockaddr_in addr;
	address.to_sockaddr(addr);
	// On a non-blocking socket the first call usually returns false with INPROGRESS, and calls
	// made while it is still connecting return false with ALREADY. is_in_progress_error() matches
	// only the first of these.
	if (checked(::connect(_socket, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr))) == 0)
		return true;
	// Only a blocking connect is interrupted (a non-blocking one returns at once); the connection
	// goes on in the background, so it is waited for as the call would have.
	if (errno == EINTR)
		return finish_interrupted_connect(_socket);
	// Connecting again once the connection stands can fail with EISCONN, which is the success a
	// polling caller waits for.
	return is_connected_error();
}

int32_t Socket::recv(void *buffer, uint32_t size)
{
	ssize_t n;
	do {
		// Zero is not an error and records nothing, so a caller must test for it before asking
		// last_error().
		n = checked(::recv(_socket, buffer, size, 0));
	} while (n < 0 && errno == EINTR);
	return int32_t(n);
}

int32_t Socket::send(const void *data, uint32_t size)
{
	ssize_t n;
	do {
		// MSG_NOSIGNAL turns a broken connection into an EPIPE result instead of a signal that
		// would end the process by default. On a stream the count returned may be less than
		// `size`, and the rest is the caller's to send.
		n = checked(::send(_socket, data, size, MSG_NOSIGNAL));
	} while (n < 0 && errno == EINTR);
	return int32_t(n);
}

// Hands the pieces to the system as one vector, without joining them in a buffer first. A short
// count may end inside a piece, so the caller must resume by bytes and not by whole pieces.
int32_t Socket::send_pieces(const Buffer *pieces, uint32_t count)
{
	GV_ASSERT(count <= MAX_SEND_PIECES);
	iovec vectors[MAX_SEND_PIECES];
	for (uint32_t i = 0; i < count; ++i)
		vectors[i] = iovec{pieces[i].data, pieces[i].len};
	msghdr message = {};
	message.msg_iov = vectors;
	message.msg_iovlen = count;
	ssize_t n;
	do {
		n = checked(::sendmsg(_socket, &message, MSG_NOSIGNAL));
	} while (n < 0 && errno == EINTR);
	return int32_t(n);
}

int32_t Socket::recv_from(void *buffer, uint32_t size, SocketAddress &from)
{
	sockaddr_in addr;
	socklen_t addr_size = sizeof(addr);
	ssize_t n;
	do {
		n = checked(::recvfrom(_socket, buffer, size, 0, reinterpret_cast<sockaddr *>(&addr), &addr_size));
	} while (n < 0 && errno == EINTR);
	// The sender's address is filled in only by a successful call, so `from` keeps its old value
	// on failure. For UDP a result of 0 is an empty datagram, not a closed peer.
	if (n >= 0)
		from = SocketAddress::from_sockaddr(addr);
	return int32_t(n);
}

int32_t Socket::send_to(const void *data, uint32_t size, SocketAddress to)
{
	sockaddr_in addr;
	to.to_sockaddr(addr);
	ssize_t n;
	do {
		n = checked(::sendto(
			_socket, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)));
	} while (n < 0 && errno == EINTR);
	return int32_t(n);
}

// Built on poll, which has no limit on the handle's value as the system's select has. Poll counts
// entries, so a handle in both lists that is ready both ways adds 2 to the result. The sockets are
// not marked, so the caller has to try them to learn which are ready.
int32_t Socket::select(uint32_t num_read, Socket *read, uint32_t num_write, Socket *write, float timeout)
{
	pollfd fds[2 * MAX_SELECT_HANDLES];
	uint32_t n = 0;
	for (uint32_t i = 0; i < num_read; ++i)
		add_unique(fds, n, 0, read[i]._socket, POLLIN);
	const uint32_t first_write = n;
	for (uint32_t i = 0; i < num_write; ++i)
		add_unique(fds, n, first_write, write[i]._socket, POLLOUT);

	const int result = ::poll(fds, n, timeout_milliseconds(timeout));
	// A signal ends the wait early and looks like a time-out; the remaining time is not waited
	// for.
	if (result < 0 && errno == EINTR)
		return 0;
	GV_ASSERT(result >= 0);
	return result;
}

int Socket::timeout_milliseconds(float timeout)
{
	const int32_t seconds = int32_t(timeout);
	const int32_t microseconds = int32_t((timeout - float(seconds)) * 1000000.0f);
	// Rounding up keeps a short wait from becoming no wait: 0.0005 s is 500 microseconds, and (500
	// + 999) / 1000 gives 1 ms. A time-out of 1.5 gives 1000 + 500. A time-out of -1 gives -1000,
	// and poll waits without limit on a negative value.
	return seconds * 1000 + (microseconds + 999) / 1000;
}

uint32_t Socket::available()
{
	int n = 0;
	if (checked(::ioctl(_socket, FIONREAD, &n)) < 0)
		return 0;
	return uint32_t(n);
}

SocketAddress Socket::peer_address()
{
	sockaddr_in addr;
	socklen_t addr_size = sizeof(addr);
	const int result = checked(::getpeername(_socket, reinterpret_cast<sockaddr *>(&addr), &addr_size));
	GV_ASSERT(result >= 0);
	GV_ASSERT(addr_size == sizeof(addr));
	return SocketAddress::from_sockaddr(addr);
}

SocketAddress Socket::local_address()
{
	sockaddr_in addr;
	socklen_t addr_size = sizeof(addr);
	const int result = checked(::getsockname(_socket, reinterpret_cast<sockaddr *>(&addr), &addr_size));
	GV_ASSERT(result >= 0);
	GV_ASSERT(addr_size == sizeof(addr));
	return SocketAddress::from_sockaddr(addr);
}

void Socket::set_mode_blocking(bool blocking)
{
	int result = checked(::fcntl(_socket, F_GETFL, 0));
	if (result >= 0) {
		// The current flags are read first and only O_NONBLOCK is changed, so the other status
		// flags survive.
		const int flags = blocking ? (result & ~O_NONBLOCK) : (result | O_NONBLOCK);
		result = checked(::fcntl(_socket, F_SETFL, flags));
	}
	GV_ASSERT(result >= 0);
}

void Socket::set_reuse_address(bool on) { set_option(_socket, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }

void Socket::set_broadcast(bool on) { set_option(_socket, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }

void Socket::set_receive_buffer_size(int32_t size) { set_option(_socket, SOL_SOCKET, SO_RCVBUF, size); }

void Socket::set_send_buffer_size(int32_t size) { set_option(_socket, SOL_SOCKET, SO_SNDBUF, size); }

void Socket::close()
{
	if (_socket == INVALID_SOCKET)
		return;
	const int result = ::close(_socket);
	// Cleared before the result is judged, so a later close(), such as the destructor's, cannot
	// close a number the system may have given to another file by then.
	_socket = INVALID_SOCKET;
	// After EINTR the handle is gone all the same; it must not be closed again.
	if (result != 0 && errno != EINTR)
		GV_ERROR("Close socket failed");
}

int32_t Socket::last_error() { return _last_error; }

} // namespace gorvane
