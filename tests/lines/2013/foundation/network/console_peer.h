#pragma once

// A console tool written for the tests: a plain blocking TCP socket on loopback that speaks the
// frame format through its own encoder and decoder, so the server's codec is checked against an
// independent one. Every wait is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace console_test {

inline std::string be_word(uint32_t w)
{
	return std::string{char(w >> 24), char(w >> 16), char(w >> 8), char(w)};
}

inline uint32_t read_be(const std::string &s, size_t at)
{
	const unsigned char *b = reinterpret_cast<const unsigned char *>(s.data() + at);
	return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// A frame as the format describes it, built by hand.
inline std::string frame(const std::string &text, const std::string &payload = "")
{
	std::string padded = text;
	const size_t header = payload.empty() ? 8 : 12;
	while ((header + padded.size()) % 4)
		padded += '\0';
	if (payload.empty())
		return be_word(0) + be_word(uint32_t(padded.size())) + padded;
	return be_word(1) + be_word(uint32_t(4 + padded.size() + payload.size())) +
		be_word(uint32_t(4 + padded.size())) + padded + payload;
}

struct Peer
{
	Peer() : fd(-1) {}
	Peer(const Peer &) = delete;
	Peer &operator=(const Peer &) = delete;
	~Peer() { close(); }

	bool connect(uint16_t port, int receive_buffer = 0)
	{
		fd = ::socket(AF_INET, SOCK_STREAM, 0);
		if (receive_buffer)
			setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
		sockaddr_in a;
		std::memset(&a, 0, sizeof a);
		a.sin_family = AF_INET;
		a.sin_port = htons(port);
		a.sin_addr.s_addr = htonl(0x7F000001);
		return ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
	}

	void close()
	{
		if (fd >= 0)
			::close(fd);
		fd = -1;
	}

	// The port the system gave this end of the connection; 0 when unknown.
	uint16_t local_port() const
	{
		sockaddr_in a;
		socklen_t n = sizeof a;
		if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
			return 0;
		return ntohs(a.sin_port);
	}

	// Ends both directions without giving the descriptor up (safe while another thread reads).
	void shut_down() { ::shutdown(fd, SHUT_RDWR); }

	bool send_all(const std::string &bytes)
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

	// Ends this side (FIN): the server reads the end after what was sent.
	void finish_sending() { ::shutdown(fd, SHUT_WR); }

	// Exactly n bytes, or what came before the wait of `seconds` ran out.
	std::string read(size_t n, double seconds = 5)
	{
		std::string out;
		while (out.size() < n) {
			pollfd p = {fd, POLLIN, 0};
			if (poll(&p, 1, int(seconds * 1000)) != 1)
				break;
			char buffer[65536];
			const size_t want = n - out.size() < sizeof buffer ? n - out.size() : sizeof buffer;
			const ssize_t got = ::recv(fd, buffer, want, 0);
			if (got <= 0)
				break;
			out.append(buffer, size_t(got));
		}
		return out;
	}

	// One whole frame: header words and the rest.
	std::string read_frame(double seconds = 5)
	{
		const std::string header = read(8, seconds);
		if (header.size() < 8)
			return header;
		return header + read(read_be(header, 4), seconds);
	}

	// True when the server closed the connection (bounded wait).
	bool closed_by_server(double seconds = 5)
	{
		pollfd p = {fd, POLLIN, 0};
		if (poll(&p, 1, int(seconds * 1000)) != 1)
			return false;
		char c;
		return ::recv(fd, &c, 1, MSG_PEEK) <= 0;
	}

	// True when the server ended the connection, even behind output the peer has not read.
	bool dropped_by_server(double seconds = 5)
	{
		pollfd p = {fd, POLLRDHUP, 0};
		return poll(&p, 1, int(seconds * 1000)) == 1 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0;
	}

	int fd;
};

} // namespace console_test
