/*
 * Wraps the POSIX calls on one socket handle behind Windows-style error numbers. Many platform
 * calls go through note, which stores the mapped errno for the calling thread on failure and
 * leaves the old value on success, so the last error means something only right after a failed
 * call. A server opens, binds, listens and accepts; a client opens and connects. select or
 * poll_now then tells when sending and receiving can go on.
 */
#include "foundation/network/socket.h"

#include "foundation/error/assert.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <ctime>

namespace gorvane {

namespace {

thread_local int32_t t_last_error = 0;

// Keeps the calling thread's last socket error when a platform call failed; passes the result on.
template <class R> R note(R result)
{
	// errno is read at once and not altered, so the EINTR loops below can still test it after note
	// returns.
	if (result < 0)
		t_last_error = socket_error::from_errno(errno);
	return result;
}

void set_option(SOCKET s, int level, int name, int value)
{
	const int result = note(setsockopt(s, level, name, &value, sizeof value));
	GV_ASSERT(result >= 0);
}

// A refusal is ignored: it neither asserts nor changes the last error, since the option affects
// only latency.
void set_no_delay(SOCKET s)
{
	const int one = 1;
	(void)setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int platform_type(SocketType type)
{
	switch (type) {
	case SocketType::TCP: return SOCK_STREAM;
	case SocketType::UDP: return SOCK_DGRAM;
	}
	error::report_assert(__LINE__, __FILE__, "Unsupported socket type.");
	return -1;
}

// Adds the pollable entries of up to SELECT_SET_SIZE distinct handles, skipping repeats.
void add_set(pollfd *fds, uint32_t &count, const Socket *sockets, uint32_t n, short events)
{
	// Repeats are looked for from this index on, so only within the set being added. Read handles
	// 5, 5, 7 and write handle 5 give the entries 5, 7, 5.
	const uint32_t first = count;
	for (uint32_t i = 0; i < n && count - first < Socket::SELECT_SET_SIZE; ++i) {
		bool seen = false;
		for (uint32_t j = first; j < count && !seen; ++j)
			seen = fds[j].fd == sockets[i]._socket;
		if (seen)
			continue;
		fds[count].fd = sockets[i]._socket;
		fds[count].events = events;
		fds[count].revents = 0;
		++count;
	}
}

SocketAddress address_of(int (*query)(int, sockaddr *, socklen_t *), SOCKET s)
{
	sockaddr_in addr;
	socklen_t addr_size = sizeof addr;
	const int result = note(query(s, reinterpret_cast<sockaddr *>(&addr), &addr_size));
	GV_ASSERT(result >= 0);
	GV_ASSERT(addr_size == sizeof(addr));
	return SocketAddress::from_sockaddr(addr);
}

} // namespace

int32_t socket_error::from_errno(int e)
{
	switch (e) {
	case EACCES: return 10013;
	case EFAULT: return 10014;
	case EINVAL: return 10022;
	// On Linux EWOULDBLOCK has the value of EAGAIN, so a second case label for it would not
	// compile.
	case EAGAIN: return WOULD_BLOCK;
	case EINPROGRESS: return IN_PROGRESS;
	case EALREADY: return ALREADY;
	case EBADF:
	case ENOTSOCK: return 10038;
	case EADDRINUSE: return 10048;
	case EADDRNOTAVAIL: return 10049;
	case ENETDOWN: return 10050;
	case ECONNABORTED: return 10053;
	// Writing to a connection the peer has closed gives EPIPE, which callers thus see as a reset.
	case ECONNRESET:
	case EPIPE: return CONNECTION_RESET;
	case ENOBUFS: return 10055;
	case EISCONN: return ALREADY_CONNECTED;
	case ENOTCONN: return 10057;
	case ETIMEDOUT: return 10060;
	case ECONNREFUSED: return 10061;
	default: return e;
	}
}

const char *socket_error_name(int32_t code)
{
	switch (code) {
	case 10013: return "WSAEACCES";
	case 10014: return "WSAEFAULT";
	case 10022: return "WSAEINVAL";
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

SelectTimeout select_timeout(float seconds)
{
	// 1.5 gives 1 second and 500000 microseconds.
	const int64_t whole = int64_t(seconds);
	return SelectTimeout{whole, int64_t((seconds - float(whole)) * 1000000)};
}

Socket::Socket(SocketType type) : _socket(INVALID_SOCKET)
{
	const int platform = platform_type(type);
	_socket = note(::socket(AF_INET, platform, 0));
	GV_ASSERT(_socket != INVALID_SOCKET);
	if (type == SocketType::TCP)
		set_no_delay(_socket);
}

Socket &Socket::operator=(Socket &&other)
{
	// Without this test, moving a socket onto itself would close its handle and leave it empty.
	if (this != &other) {
		close();
		_socket = other._socket;
		other._socket = INVALID_SOCKET;
	}
	return *this;
}

void Socket::close()
{
	if (_socket == INVALID_SOCKET)
		return;
	const int result = ::close(_socket);
	// Emptied before a failure is reported, so that a later close or the destructor cannot close
	// the same number again; by then it may belong to another open file.
	_socket = INVALID_SOCKET;
	if (result != 0)
		error::report_assert(__LINE__, __FILE__, "Close socket failed");
}

void Socket::close_with_reset()
{
	if (_socket == INVALID_SOCKET)
		return;
	linger abort = {};
	// Linger switched on with a time of 0 is what turns the following close into a reset, so it
	// has to be set first.
	abort.l_onoff = 1;
	abort.l_linger = 0;
	const int result = note(setsockopt(_socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort));
	GV_ASSERT(result >= 0);
	close();
}

void Socket::set_mode_blocking(bool blocking)
{
	int flags = note(fcntl(_socket, F_GETFL, 0));
	int result = flags;
	// Only one bit of the flags just read is changed, so the other status flags survive. If
	// reading them failed, that negative result goes straight to the assertion.
	if (flags >= 0)
		result = note(fcntl(_socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK));
	GV_ASSERT(result >= 0);
}

bool Socket::is_blocking() const
{
	const int flags = note(fcntl(_socket, F_GETFL, 0));
	const int result = flags;
	GV_ASSERT(result >= 0);
	return (flags & O_NONBLOCK) == 0;
}

void Socket::set_reuse_address(bool on) { set_option(_socket, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0); }
void Socket::set_broadcast(bool on) { set_option(_socket, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }
void Socket::set_receive_buffer_size(int32_t bytes) { set_option(_socket, SOL_SOCKET, SO_RCVBUF, bytes); }
void Socket::set_send_buffer_size(int32_t bytes) { set_option(_socket, SOL_SOCKET, SO_SNDBUF, bytes); }

void Socket::set_unsent_limit(int32_t bytes)
{
#ifdef TCP_NOTSENT_LOWAT
	set_option(_socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, bytes);
#else
	(void)bytes;
#endif
}

void Socket::set_send_timeout(float seconds)
{
	timeval tv;
	// A negative time becomes 0, which the platform takes as no limit.
	const SelectTimeout t = select_timeout(seconds < 0 ? 0 : seconds);
	tv.tv_sec = time_t(t.seconds);
	tv.tv_usec = suseconds_t(t.microseconds);
	const int result = note(setsockopt(_socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv));
	GV_ASSERT(result >= 0);
}

SocketAddress Socket::local_address() const { return address_of(::getsockname, _socket); }
SocketAddress Socket::peer_address() const { return address_of(::getpeername, _socket); }

bool Socket::try_bind(SocketAddress address)
{
	sockaddr_in addr;
	address.to_sockaddr(addr);
	return note(::bind(_socket, reinterpret_cast<const sockaddr *>(&addr), sizeof addr)) == 0;
}

void Socket::bind(SocketAddress address)
{
	if (try_bind(address))
		return;
	// try_bind left its mapped error in the thread's slot; it is copied before the message is
	// built.
	const int32_t code = last_error();
	char text[SocketAddress::TEXT_SIZE];
	address.to_string(text);
	error::report_assert(__LINE__, __FILE__, "Cannot bind to %s -- port in use?\nError code: %i (%s)", text,
		int(code), socket_error_name(code));
}

bool Socket::listen(int32_t backlog)
{
	const int result = note(::listen(_socket, backlog));
	GV_ASSERT(result >= 0);
	return result == 0;
}

void Socket::accept(Socket &out, SocketAddress &address)
{
	sockaddr_in addr;
	socklen_t addr_size = sizeof addr;
	// An accepted socket keeps the listening socket's blocking mode, as callers expect.
	const int flags = is_blocking() ? 0 : SOCK_NONBLOCK;
	SOCKET s;
	do {
		// Linux does not pass O_NONBLOCK on to accepted handles, so the mode travels in the flags.
		// SOCK_CLOEXEC keeps the handle out of programs this process starts with exec.
		s = note(::accept4(_socket, reinterpret_cast<sockaddr *>(&addr), &addr_size, flags | SOCK_CLOEXEC));
	} while (s < 0 && errno == EINTR);
	if (s < 0) {
		// Closes whatever `out` held. The last error stays as accept left it, so the caller can
		// tell an empty queue (would block) from a real failure.
		out = Socket();
		return;
	}
	set_no_delay(s);
	GV_ASSERT(addr_size == sizeof(addr));
	// The peer's port too: it is what tells two peers of one address apart.
	address = SocketAddress::from_sockaddr(addr);
	// Wrapping the handle first lets the move assignment close any handle that `out` still owned.
	Socket accepted;
	accepted._socket = s;
	out = static_cast<Socket &&>(accepted);
}

bool Socket::connect(SocketAddress address)
{
	sockaddr_in addr;
	address.to_sockaddr(addr);
	int result;
	do {
		result = note(::connect(_socket, reinterpret_cast<const sockaddr *>(&addr), sizeof addr));
	} while (result < 0 && errno == EINTR);
	// On a non-blocking socket the first call usually fails with in progress. A later call made
	// once the connection stands fails with already connected, which counts as success here.
	return result == 0 || error_already_connected();
}

int32_t Socket::send(const void *data, uint32_t size)
{
	ssize_t result;
	do {
		// A blocking send that runs out the time from set_send_timeout with nothing sent fails
		// with EAGAIN, so it shows up as would block.
		result = note(::send(_socket, data, size, MSG_NOSIGNAL));
	} while (result < 0 && errno == EINTR);
	return int32_t(result);
}

int32_t Socket::recv(void *buffer, uint32_t size)
{
	ssize_t result;
	do {
		result = note(::recv(_socket, buffer, size, 0));
	} while (result < 0 && errno == EINTR);
	return int32_t(result);
}

Socket::Waiting Socket::waiting() const
{
	char byte;
	ssize_t result;
	do {
		// MSG_DONTWAIT holds for this one call, so a blocking socket keeps its mode. The result
		// bypasses note, which is what preserves the last error.
		result = ::recv(_socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
	} while (result < 0 && errno == EINTR);
	if (result > 0)
		return Waiting::BYTES;
	return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? Waiting::NOTHING : Waiting::END;
}

int32_t Socket::send_to(const void *data, int32_t size, SocketAddress to)
{
	sockaddr_in addr;
	to.to_sockaddr(addr);
	// A negative size is sent as 0, because converting it to size_t would give a huge length.
	// Unlike send, an interrupted call is not repeated.
	return int32_t(note(::sendto(_socket, data, size_t(size < 0 ? 0 : size), MSG_NOSIGNAL,
		reinterpret_cast<const sockaddr *>(&addr), sizeof addr)));
}

int32_t Socket::recv_from(void *buffer, int32_t size, SocketAddress &from)
{
	sockaddr_in addr;
	socklen_t addr_size = sizeof addr;
	const ssize_t result = note(::recvfrom(
		_socket, buffer, size_t(size < 0 ? 0 : size), 0, reinterpret_cast<sockaddr *>(&addr), &addr_size));
	// A stream socket may report no sender address; `from` then keeps its old value.
	if (result >= 0 && addr_size >= sizeof addr)
		from = SocketAddress::from_sockaddr(addr);
	return int32_t(result);
}

int32_t Socket::select(uint32_t read_count, Socket *read, uint32_t write_count, Socket *write, float timeout)
{
	const SelectTimeout t = select_timeout(timeout);
	timespec ts;
	ts.tv_sec = time_t(t.seconds);
	ts.tv_nsec = long(t.microseconds * 1000);
	pollfd fds[2 * SELECT_SET_SIZE];
	uint32_t count = 0;
	add_set(fds, count, read, read_count, POLLIN);
	// Entries before this index belong to the read set, the rest to the write set.
	const uint32_t reads = count;
	add_set(fds, count, write, write_count, POLLOUT);
	int result;
	do {
		// After a signal the wait starts again with the full time-out, so the total can exceed it.
		// Negative handles are skipped by the platform, so empty sockets never count as ready.
		result = note(::ppoll(fds, count, &ts, nullptr));
	} while (result < 0 && errno == EINTR);
	GV_ASSERT(result >= 0);
	// Like the sets of select, a handle in both sets counts once per set it is ready in.
	int32_t ready = 0;
	for (uint32_t i = 0; i < count; ++i) {
		// POLLHUP and POLLERR are reported without being asked for, so they are added only when
		// testing.
		const short wanted =
			i < reads ? short(POLLIN | POLLHUP | POLLERR) : short(POLLOUT | POLLHUP | POLLERR);
		ready += (fds[i].revents & wanted) != 0 ? 1 : 0;
	}
	return ready;
}

void Socket::poll_now(Socket *const *sockets, uint32_t n, bool *readable, bool *writable)
{
	constexpr uint32_t BATCH = 64;
	// Batches keep the array on the stack at a fixed size: 100 sockets take two polls, of 64 and
	// 36.
	for (uint32_t first = 0; first < n; first += BATCH) {
		pollfd fds[BATCH];
		const uint32_t count = n - first < BATCH ? n - first : BATCH;
		for (uint32_t i = 0; i < count; ++i) {
			fds[i].fd = sockets[first + i]->_socket;
			fds[i].events = POLLIN | POLLOUT;
			fds[i].revents = 0;
		}
		int result;
		do {
			result = note(::poll(fds, count, 0));
		} while (result < 0 && errno == EINTR);
		for (uint32_t i = 0; i < count; ++i) {
			const short failed = fds[i].revents & (POLLHUP | POLLERR | POLLNVAL);
			// A failure sets both answers, so a caller waiting for either one goes on to the call
			// that shows the end or the error. If the poll itself fails, the whole batch is
			// neither readable nor writable.
			readable[first + i] = result > 0 && ((fds[i].revents & POLLIN) || failed);
			writable[first + i] = result > 0 && ((fds[i].revents & POLLOUT) || failed);
		}
	}
}

int32_t Socket::last_error() { return t_last_error; }
bool Socket::error_would_block() { return t_last_error == socket_error::WOULD_BLOCK; }
bool Socket::error_in_progress() { return t_last_error == socket_error::IN_PROGRESS; }
bool Socket::error_connection_reset() { return t_last_error == socket_error::CONNECTION_RESET; }
bool Socket::error_already_connected() { return t_last_error == socket_error::ALREADY_CONNECTED; }

} // namespace gorvane
