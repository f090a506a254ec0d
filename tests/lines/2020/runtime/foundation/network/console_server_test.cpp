#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "foundation/config/json_writer.h"
#include "foundation/error/logging.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_frame.h"
#include "foundation/network/console_server.h"
#include "support/memory_globals_fixture.h"

using gorvane::ConsoleServer;
using gorvane::DynamicConfigValue;

namespace gorvane_test {
namespace {

std::string be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string text_frame(const std::string &text)
{
	std::string padded = text;
	while (padded.size() % 4)
		padded += '\0';
	return be32(0) + be32(uint32_t(padded.size())) + padded;
}

// A console tool on the loopback: connects, sends raw bytes, reads whole frames (with a time-out).
class TestClient
{
public:
	explicit TestClient(uint32_t port)
	{
		_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in addr = {};
		addr.sin_family = AF_INET;
		addr.sin_port = htons(uint16_t(port));
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		EXPECT_EQ(::connect(_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
	}
	// A connection the test accepted itself (the server's side in relay mode).
	struct Accepted
	{
		int fd;
	};
	explicit TestClient(Accepted accepted) : _fd(accepted.fd) {}
	~TestClient() { close(); }
	void close()
	{
		if (_fd >= 0)
			::close(_fd);
		_fd = -1;
	}
	void send(const std::string &bytes)
	{
		EXPECT_EQ(::send(_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
	}
	// The text of the next frame, "" after the time-out.
	std::string next_text(ConsoleServer &server, double seconds = 5.0)
	{
		const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
		while (std::chrono::steady_clock::now() < end) {
			gorvane::console_frame::View v;
			if (gorvane::console_frame::decode(_input.data(), _input.size(),
					gorvane::console_frame::MAX_FRAME, v) == gorvane::console_frame::FRAME) {
				std::string text(v.text, v.text_size);
				_input.erase(0, size_t(v.frame_size));
				return text.substr(0, text.find('\0'));
			}
			server.update();
			pollfd p = {_fd, POLLIN, 0};
			if (poll(&p, 1, 10) > 0) {
				char buffer[4096];
				const ssize_t n = ::recv(_fd, buffer, sizeof(buffer), 0);
				if (n > 0)
					_input.append(buffer, size_t(n));
			}
		}
		return "";
	}
	// True once the server closed this connection.
	bool closed_by_server(ConsoleServer &server)
	{
		for (int i = 0; i < 500; ++i) {
			server.update();
			pollfd p = {_fd, POLLIN, 0};
			if (poll(&p, 1, 10) > 0) {
				char buffer[4096];
				const ssize_t n = ::recv(_fd, buffer, sizeof(buffer), 0);
				if (n <= 0)
					return true;
			}
		}
		return false;
	}

	int _fd;
	std::string _input;
};

struct Received
{
	std::vector<std::string> typed;
	std::vector<std::string> fallback;
};

std::string json(const DynamicConfigValue &v)
{
	gorvane::Array<char> out(gorvane::memory_globals::default_allocator());
	gorvane::JsonWriter::write(v, out, true);
	return std::string(out.begin(), out.size());
}

void on_typed(void *user, DynamicConfigValue &m) { static_cast<Received *>(user)->typed.push_back(json(m)); }
void on_fallback(void *user, DynamicConfigValue &m)
{
	static_cast<Received *>(user)->fallback.push_back(json(m));
}

class ConsoleServerTest : public MemoryGlobals
{
protected:
	void SetUp() override
	{
		MemoryGlobals::SetUp();
		gorvane::ConsoleServerSettings settings;
		settings.send_timeout = 0.3;
		settings.client_ring_size = 4096;
		_server = new ConsoleServer(gorvane::memory_globals::default_allocator(), settings);
		ASSERT_TRUE(_server->is_ready());
		_server->add_receiver("ping", on_typed, &_received);
		_server->add_receiver(nullptr, on_fallback, &_received);
	}
	void TearDown() override
	{
		delete _server;
		MemoryGlobals::TearDown();
	}
	// Updates until the server holds `n` clients.
	void accept(uint32_t n)
	{
		for (int i = 0; i < 500 && _server->_clients.size() < n; ++i) {
			_server->update();
			usleep(2000);
		}
		ASSERT_EQ(_server->_clients.size(), n);
	}
	void update_until(size_t typed, size_t fallback)
	{
		for (int i = 0; i < 500 && (_received.typed.size() < typed || _received.fallback.size() < fallback);
			 ++i) {
			_server->update();
			usleep(2000);
		}
	}

	ConsoleServer *_server = nullptr;
	Received _received;
};

TEST_F(ConsoleServerTest, PartialCoalescedAndBinaryFramesDispatchByType)
{
	TestClient client(_server->port());
	accept(1);
	const std::string ping = text_frame("{type = \"ping\" n = 1}");
	client.send(ping.substr(0, 10));
	for (int i = 0; i < 20; ++i)
		_server->update();
	EXPECT_TRUE(_received.typed.empty());
	client.send(ping.substr(10) + text_frame("{type = \"ping\" n = 2}") + text_frame("{n = 3}"));
	const std::string binary = be32(1) + be32(4 + 4 + 3) + be32(8) + "{}" + std::string(2, '\0') + "xyz";
	client.send(binary + text_frame("{type = \"other\"}"));
	update_until(2, 3);
	EXPECT_EQ(_received.typed,
		(std::vector<std::string>{"{ \"n\" : 1, \"type\" : \"ping\"}", "{ \"n\" : 2, \"type\" : \"ping\"}"}));
	EXPECT_EQ(_received.fallback,
		(std::vector<std::string>{"{ \"n\" : 3, \"type\" : null}",
			"{ \"binary-data\" : \"xyz\", \"type\" : null}", "{ \"type\" : \"other\"}"}));
}

TEST_F(ConsoleServerTest, LogLinesReachConnectedClients)
{
	_server->install();
	TestClient client(_server->port());
	accept(1);
	testing::internal::CaptureStdout();
	gorvane::logging::log(0, "Test", "hello \"console\"");
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(client.next_text(*_server),
		"{ \"level\" : \"info\", \"message\" : \"hello \\\"console\\\"\", \"system\" : \"Test\", \"type\" : "
		"\"message\"}");
	_server->uninstall();
	EXPECT_FALSE(ConsoleServer::instance_exists());
}

TEST_F(ConsoleServerTest, HostileFramesDropOnlyTheirClient)
{
	TestClient good(_server->port());
	accept(1);
	const std::vector<std::string> hostile = {
		be32(0) + be32(0xfffffff9u),
		be32(1) + be32(8) + be32(2) + "abcd",
		be32(1) + be32(8) + be32(100) + "abcd",
		be32(9) + be32(4) + "abcd",
	};
	for (const std::string &bytes : hostile) {
		TestClient bad(_server->port());
		accept(2);
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		bad.send(bytes);
		const bool dropped = bad.closed_by_server(*_server);
		testing::internal::GetCapturedStdout();
		const std::string log = testing::internal::GetCapturedStderr();
		EXPECT_TRUE(dropped);
		EXPECT_NE(log.find("malformed frame"), std::string::npos);
		EXPECT_EQ(_server->_clients.size(), 1u);
	}
	good.send(text_frame("{type = \"ping\"}"));
	update_until(1, 0);
	EXPECT_EQ(_received.typed.size(), 1u);
}

TEST_F(ConsoleServerTest, UnparsableMessagesAreLoggedEscapedAndDropped)
{
	TestClient client(_server->port());
	accept(1);
	testing::internal::CaptureStderr();
	client.send(text_frame("{a = \x1b[31m ?}"));
	client.send(text_frame("{type = \"ping\"}"));
	update_until(1, 0);
	const std::string log = testing::internal::GetCapturedStderr();
	EXPECT_NE(
		log.find("Error parsing console message: Parse error 'Unexpected character' at line 1:\\x0a\\x0a{a = "
				 "\\x1b[31m ?}"),
		std::string::npos)
		<< log;
	EXPECT_EQ(log.find('\x1b'), std::string::npos);
	EXPECT_EQ(_received.typed.size(), 1u);
	// Many bad messages drop the client.
	testing::internal::CaptureStderr();
	for (int i = 0; i < 8; ++i)
		client.send(text_frame("?"));
	const bool dropped = client.closed_by_server(*_server);
	testing::internal::GetCapturedStderr();
	EXPECT_TRUE(dropped);
}

TEST_F(ConsoleServerTest, ClosedPeerIsRemoved)
{
	TestClient client(_server->port());
	accept(1);
	client.close();
	for (int i = 0; i < 500 && _server->_clients.size() > 0; ++i) {
		_server->update();
		usleep(2000);
	}
	EXPECT_EQ(_server->_clients.size(), 0u);
}

// A peer that stops reading: blocking sends give up after the time-out and the client goes;
// another client keeps receiving.
TEST_F(ConsoleServerTest, PeerThatStopsReadingIsDropped)
{
	TestClient stuck(_server->port());
	int small = 4096;
	setsockopt(stuck._fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
	accept(1);
	DynamicConfigValue big(gorvane::memory_globals::default_allocator());
	big["type"].set_string(std::string(200000, 'x').c_str());
	const auto start = std::chrono::steady_clock::now();
	testing::internal::CaptureStdout();
	for (int i = 0; i < 50 && _server->_clients.size() == 1; ++i) {
		_server->send_with_binary_data(big, nullptr, 0, 0, nullptr);
		_server->update();
	}
	const std::string log = testing::internal::GetCapturedStdout();
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	EXPECT_EQ(_server->_clients.size(), 0u);
	EXPECT_LT(seconds, 10.0);
	EXPECT_NE(log.find("warning: [ConsoleServer] A console client took no messages for 0.3 seconds (or its "
					   "connection failed); it is dropped\n"),
		std::string::npos)
		<< log;
	TestClient reader(_server->port());
	accept(1);
	DynamicConfigValue small_message(gorvane::memory_globals::default_allocator());
	small_message["type"].set_string("after");
	_server->send_with_binary_data(small_message, nullptr, 0, 0, nullptr);
	EXPECT_EQ(reader.next_text(*_server), "{ \"type\" : \"after\"}");
}

// In the dropping mode a full ring marks the client failed; the next flush removes it.
TEST_F(ConsoleServerTest, FullRingInDroppingModeRemovesTheClient)
{
	TestClient client(_server->port());
	accept(1);
	DynamicConfigValue big(gorvane::memory_globals::default_allocator());
	big["type"].set_string(std::string(5000, 'x').c_str());
	_server->send_with_binary_data(big, nullptr, 0, 2, nullptr);
	EXPECT_TRUE(_server->_clients[0]->failed);
	_server->update();
	EXPECT_EQ(_server->_clients.size(), 0u);
}

// A web console server that keeps the connections handed to it.
struct FakeWebConsole : gorvane::WebConsoleServer
{
	void send(const DynamicConfigValue &, const void *, uint32_t, bool, uint32_t) override {}
	void flush() override {}
	uint32_t connection_count() override { return uint32_t(taken.size()); }
	bool has_no_connections() override { return taken.empty(); }
	void take_connection(int socket, const char *received, uint32_t size) override
	{
		taken.push_back(socket);
		bytes.push_back(std::string(received, size));
	}
	void update() override {}
	void connections_taken() override { ++handed_over; }

	std::vector<int> taken;
	std::vector<std::string> bytes;
	int handed_over = 0;
};

// A connection that begins with "GET " goes, open and with the bytes read so far, to the web
// console server; the console clients keep their frames.
TEST_F(ConsoleServerTest, HttpConnectionsGoToTheWebConsole)
{
	FakeWebConsole web;
	_server->set_web_console(&web);
	TestClient console(_server->port());
	accept(1);
	TestClient browser(_server->port());
	accept(2);
	const std::string request = "GET /console HTTP/1.1\r\nHost: localhost\r\n\r\n";
	browser.send(request);
	for (int i = 0; i < 500 && web.taken.empty(); ++i) {
		_server->update();
		usleep(2000);
	}
	ASSERT_EQ(web.taken.size(), 1u);
	EXPECT_EQ(web.bytes[0], request);
	EXPECT_EQ(web.handed_over, 1);
	EXPECT_EQ(_server->_clients.size(), 1u);
	EXPECT_EQ(_server->connection_count(), 2u);
	// The socket was handed over open.
	const std::string answer = "HTTP/1.1 200 OK\r\n\r\n";
	EXPECT_EQ(::send(web.taken[0], answer.data(), answer.size(), MSG_NOSIGNAL), ssize_t(answer.size()));
	char got[64] = {0};
	pollfd p = {browser._fd, POLLIN, 0};
	ASSERT_GT(poll(&p, 1, 5000), 0);
	EXPECT_EQ(std::string(got, size_t(::recv(browser._fd, got, sizeof(got), 0))), answer);
	::close(web.taken[0]);
	console.send(text_frame("{type = \"ping\"}"));
	update_until(1, 0);
	EXPECT_EQ(_received.typed.size(), 1u);
	_server->set_web_console(nullptr);
}

// A client that sends faster than it is read gets a bounded read each update (with one warning a
// second); another client's message still arrives in the same update.
TEST_F(ConsoleServerTest, FloodingClientIsReadInBoundedSteps)
{
	gorvane::ConsoleServerSettings settings;
	settings.read_budget = 8192;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	Received flood, quiet;
	server.add_receiver("flood", on_typed, &flood);
	server.add_receiver("quiet", on_typed, &quiet);
	TestClient flooder(server.port());
	TestClient other(server.port());
	for (int i = 0; i < 500 && server._clients.size() < 2; ++i) {
		server.update();
		usleep(2000);
	}
	ASSERT_EQ(server._clients.size(), 2u);
	const std::string frame = text_frame("{type = \"flood\"}");
	ASSERT_EQ(frame.size(), 24u);
	std::string burst;
	while (burst.size() < 65536)
		burst += frame;
	flooder.send(burst);
	other.send(text_frame("{type = \"quiet\"}"));
	// Both are in the server's socket buffers before the update that must read them.
	auto waiting = [](int fd) {
		int n = 0;
		ioctl(fd, FIONREAD, &n);
		return size_t(n);
	};
	for (int i = 0; i < 1000 &&
		 (waiting(server._clients[0]->socket._socket) < burst.size() ||
			 waiting(server._clients[1]->socket._socket) < 24);
		 ++i)
		usleep(2000);
	ASSERT_EQ(waiting(server._clients[0]->socket._socket), burst.size());
	testing::internal::CaptureStdout();
	server.update();
	server.update();
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(quiet.typed.size(), 1u);
	EXPECT_LE(flood.typed.size(), 2u * (8192u + 2048u) / 24u);
	const std::string warning = "A console client sends faster than it is read";
	ASSERT_NE(log.find(warning), std::string::npos) << log;
	EXPECT_EQ(log.find(warning, log.find(warning) + 1), std::string::npos) << log;
	for (int i = 0; i < 500 && flood.typed.size() < burst.size() / 24; ++i)
		server.update();
	EXPECT_EQ(flood.typed.size(), burst.size() / 24);
}

// Clients beyond the most the server keeps are closed at once: memory is bounded in total too.
TEST_F(ConsoleServerTest, ConnectionsBeyondTheLimitAreClosed)
{
	gorvane::ConsoleServerSettings settings;
	settings.max_clients = 2;
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	TestClient first(server.port()), second(server.port());
	for (int i = 0; i < 500 && server._clients.size() < 2; ++i) {
		server.update();
		usleep(2000);
	}
	ASSERT_EQ(server._clients.size(), 2u);
	TestClient third(server.port());
	EXPECT_TRUE(third.closed_by_server(server));
	EXPECT_EQ(server._clients.size(), 2u);
	DynamicConfigValue m(gorvane::memory_globals::default_allocator());
	m["type"].set_string("kept");
	server.send_with_binary_data(m, nullptr, 0, 0, nullptr);
	EXPECT_EQ(first.next_text(server), "{ \"type\" : \"kept\"}");
}

// The crash road's wait for a first console: bounded by its seconds, and said in an info line.
TEST_F(ConsoleServerTest, WaitForConnectionSaysHowLongItWaited)
{
	const auto waited = [this](float seconds) {
		testing::internal::CaptureStdout();
		_server->wait_for_connection(seconds);
		const std::string log = testing::internal::GetCapturedStdout();
		std::smatch m;
		if (!std::regex_search(log, m,
				std::regex(
					"\\[ConsoleServer\\] Waited ([0-9]+\\.[0-9]{6}) seconds for a console connection\n")))
			return log.empty() ? -1.0 : -2.0;
		return std::stod(m[1]);
	};
	EXPECT_EQ(waited(0.0f), -1.0);
	const double alone = waited(0.05f);
	EXPECT_GE(alone, 0.05);
	TestClient client(_server->port());
	accept(1);
	EXPECT_EQ(waited(5.0f), 0.0);
}

TEST_F(ConsoleServerTest, ListensOnLoopbackOnly)
{
	sockaddr_in addr = {};
	socklen_t size = sizeof(addr);
	ASSERT_EQ(getsockname(_server->_listen_socket._socket, reinterpret_cast<sockaddr *>(&addr), &size), 0);
	EXPECT_EQ(ntohl(addr.sin_addr.s_addr), INADDR_LOOPBACK);
}

size_t open_descriptors()
{
	size_t n = 0;
	for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
		(void)entry;
		++n;
	}
	return n;
}

// A console relay on the loopback: the server in relay mode connects out to it.
class Relay
{
public:
	Relay()
	{
		_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in addr = {};
		addr.sin_family = AF_INET;
		addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		EXPECT_EQ(::bind(_fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
		EXPECT_EQ(::listen(_fd, 4), 0);
		socklen_t size = sizeof(addr);
		EXPECT_EQ(getsockname(_fd, reinterpret_cast<sockaddr *>(&addr), &size), 0);
		port = ntohs(addr.sin_port);
	}
	~Relay() { ::close(_fd); }
	// Updates the server until it connects here; -1 when it has not within the seconds.
	int accept(ConsoleServer &server, double seconds)
	{
		const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
		while (std::chrono::steady_clock::now() < end) {
			server.update();
			pollfd p = {_fd, POLLIN, 0};
			if (poll(&p, 1, 10) > 0)
				return ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
		}
		return -1;
	}

	int _fd;
	uint32_t port = 0;
};

TEST_F(ConsoleServerTest, InRelayModeItConnectsOutSpeaksBothWaysAndReconnects)
{
	Relay relay;
	gorvane::ConsoleServerSettings settings;
	settings.relay_mode = true;
	settings.relay = {gorvane::socket_address::LOOPBACK, relay.port};
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	EXPECT_TRUE(server.is_ready());
	Received received;
	server.add_receiver("ping", on_typed, &received);

	const int first = relay.accept(server, 5.0);
	ASSERT_GE(first, 0) << "the server never connected to its relay";
	TestClient tool(TestClient::Accepted{first});
	tool.send(text_frame("{type = \"ping\" n = 7}"));
	for (int i = 0; i < 500 && received.typed.empty(); ++i) {
		server.update();
		usleep(2000);
	}
	EXPECT_EQ(received.typed, std::vector<std::string>{"{ \"n\" : 7, \"type\" : \"ping\"}"});

	server.install();
	testing::internal::CaptureStdout();
	gorvane::logging::log(0, "Test", "through the relay");
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(tool.next_text(server),
		"{ \"level\" : \"info\", \"message\" : \"through the relay\", \"system\" : \"Test\", \"type\" : "
		"\"message\"}");
	server.uninstall();

	// While connected it makes no second connection; once the relay drops it, it connects again.
	pollfd p = {relay._fd, POLLIN, 0};
	for (int i = 0; i < 70; ++i) {
		server.update();
		usleep(10000);
	}
	EXPECT_EQ(poll(&p, 1, 0), 0);
	tool.close();
	const int second = relay.accept(server, 5.0);
	EXPECT_GE(second, 0) << "the server did not connect again after its relay dropped it";
	if (second >= 0)
		::close(second);
}

TEST_F(ConsoleServerTest, InRelayModeAnUnreachableRelayLeavesNoClient)
{
	int closed_port;
	{
		Relay gone;
		closed_port = int(gone.port);
	}
	gorvane::ConsoleServerSettings settings;
	settings.relay_mode = true;
	settings.relay = {gorvane::socket_address::LOOPBACK, uint32_t(closed_port)};
	ConsoleServer server(gorvane::memory_globals::default_allocator(), settings);
	const size_t descriptors = open_descriptors();
	for (int i = 0; i < 120; ++i) {
		server.update();
		usleep(10000);
	}
	EXPECT_EQ(open_descriptors(), descriptors) << "a failed connection step kept its socket";
	EXPECT_EQ(server.connection_count(), 0u);
	EXPECT_TRUE(server.has_no_connections());
}

} // namespace
} // namespace gorvane_test
