#include "test_support/loopback_tool.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

ToolAnswer ask_as_new_tool(uint16_t port, const std::string &frame, const std::string &reply,
	const std::function<void()> &update, double seconds)
{
	const auto start = std::chrono::steady_clock::now();
	auto elapsed = [&] {
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	};
	const int fd = start_connect(loopback(port));
	std::string pending = frame, input;
	ToolAnswer answer;
	while (!answer.answered && elapsed() < seconds) {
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
