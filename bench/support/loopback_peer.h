#pragma once

// A console peer on loopback for the console benchmarks of every line: plain sockets and the
// framed protocol's bytes (a zero word, the length, the text padded to four bytes), no revision.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

namespace loopback_peer {

inline std::string be32(uint32_t v)
{
	return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// One text frame: type word 0, the padded length, the text padded with zeros to four bytes.
inline std::string text_frame(std::string text)
{
	while (text.size() % 4)
		text += '\0';
	return be32(0) + be32(uint32_t(text.size())) + text;
}

// A connection to 127.0.0.1:port, or -1 when refused or not made within `wait_ms` (no limit when
// negative): a harness thread that keeps many peers connected must not stop for the one-second SYN
// retry of one. A receive buffer of that many bytes when given, so a peer that never reads fills up
// soon. The socket comes back blocking.
inline int connect_within(uint32_t port, int receive_buffer, int wait_ms)
{
	const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0)
		return -1;
	if (receive_buffer)
		setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_port = htons(uint16_t(port));
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bool made = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
	if (!made && errno == EINPROGRESS) {
		pollfd p = {fd, POLLOUT, 0};
		int error = 0;
		socklen_t size = sizeof error;
		made = ::poll(&p, 1, wait_ms) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
			error == 0;
	}
	const int flags = fcntl(fd, F_GETFL, 0);
	if (!made || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
		::close(fd);
		return -1;
	}
	return fd;
}

// As connect_within, waiting as long as the connect takes.
inline int connect_to(uint32_t port, int receive_buffer = 0)
{
	return connect_within(port, receive_buffer, -1);
}

inline bool send_all(int fd, const std::string &bytes)
{
	size_t done = 0;
	while (done < bytes.size()) {
		const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
		if (n <= 0)
			return false;
		done += size_t(n);
	}
	return true;
}

// True once the server reset or shut the connection: an error or hang-up on the socket, seen even
// behind unread output (a peer that never reads has some).
inline bool dropped(int fd)
{
	pollfd p = {fd, POLLRDHUP, 0};
	return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0;
}

// True once the server ended the connection (dropped, a receive of 0, or an error other than
// would-block); with `drain` it takes up to 4 KiB on the way, as a slow reader does.
inline bool closed(int fd, bool drain)
{
	if (dropped(fd))
		return true;
	char buffer[4096];
	const ssize_t n = ::recv(fd, buffer, drain ? sizeof(buffer) : 1, MSG_DONTWAIT | (drain ? 0 : MSG_PEEK));
	return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Connects a harness thread makes in one tick: a burst past the listen backlog would wait out a
// one-second SYN retry.
constexpr int CONNECTS_PER_TICK = 4;

} // namespace loopback_peer
