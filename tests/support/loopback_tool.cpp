#include "test_support/loopback_tool.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace test_support {

namespace {

sockaddr_in loopback(uint16_t port)
{
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_port = htons(port);
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	return addr;
}

// A non-blocking socket whose connect to the loopback is under way (or failed: the caller's
// sends and receives then fail).
int start_connect(const sockaddr_in &addr)
{
	const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr));
	return fd;
}

} // namespace

ConnectChurn::ConnectChurn(uint16_t port)
{
	_thread = std::thread([this, addr = loopback(port)] {
		for (int i = 0; i < 20000 && !_stop;) {
			if (_allowance.load() <= 0) {
				usleep(1000);
				continue;
			}
			--_allowance;
			const int fd = start_connect(addr);
			usleep(2500);
			::close(fd);
			++i;
		}
	});
}

void ConnectChurn::update_passed() { _allowance = PER_UPDATE; }

ConnectChurn::~ConnectChurn()
{
	_stop = true;
	_thread.join();
}

ReconnectingSenders::ReconnectingSenders(uint16_t port, uint32_t waiting, std::string message,
	const std::atomic<uint32_t> &handled, std::string greeting)
	: _message(std::move(message)), _greeting(std::move(greeting))
{
	// Counted from what was handled before: messages of earlier peers may still come in.
	_thread = std::thread([this, addr = loopback(port), waiting, &handled, before = handled.load()] {
		while (!_stop) {
			if (int64_t(_sent.load()) - (int64_t(handled.load()) - int64_t(before)) >= int64_t(waiting)) {
				usleep(500);
				continue;
			}
			send_one(addr);
		}
	});
}

// One connection: the greeting and its answer when asked, the message, the close. The sends wait
// (the server reads them in the test's thread) until stopped; a send the server refuses ends the
// connection.
void ReconnectingSenders::send_one(const sockaddr_in &addr)
{
	const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0)
		return;
	// Waits are cut every 50 ms to see the stop.
	const timeval wait = {0, 50000};
	::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
	::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
	const auto again = [this] { return (errno == EAGAIN || errno == EWOULDBLOCK) && !_stop; };
	const auto send_all = [&](const std::string &bytes) {
		for (size_t at = 0; at < bytes.size();) {
			const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
			if (n < 0 && again())
				continue;
			if (n <= 0)
				return false;
			at += size_t(n);
		}
		return true;
	};
	bool sent = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) == 0;
	if (sent && !_greeting.empty()) {
		sent = send_all(_greeting);
		std::string got;
		char buffer[4096];
		while (sent && got.find("\r\n\r\n") == std::string::npos) {
			const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
			if (n < 0 && again())
				continue;
			sent = n > 0;
			if (n > 0)
				got.append(buffer, size_t(n));
		}
	}
	if (sent && send_all(_message))
		++_sent;
	::close(fd);
}

ReconnectingSenders::~ReconnectingSenders()
{
	_stop = true;
	_thread.join();
}

ToolAnswer ask_as_new_tool(uint16_t port, const std::string &frame, const std::string &reply,
	const std::function<void()> &update, uint32_t frames)
{
	const auto start = std::chrono::steady_clock::now();
	auto elapsed = [&] {
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	};
	const int fd = start_connect(loopback(port));
	std::string pending = frame, input;
	ToolAnswer answer;
	for (uint32_t passed = 0; !answer.answered && passed < frames; ++passed) {
		update();
		if (!pending.empty()) {
			const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
			if (n > 0)
				pending.erase(0, size_t(n));
		}
		char buffer[4096];
		ssize_t n;
		while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0)
			input.append(buffer, size_t(n));
		answer.answered = input.find(reply) != std::string::npos;
		usleep(16000);
	}
	answer.seconds = elapsed();
	::close(fd);
	return answer;
}

} // namespace test_support
