/*
 * Drives a web server from a test, mostly on one thread: raw loopback sockets play the clients,
 * and the fixture alternates server waits and updates with client polls until a condition holds.
 * Sockets turn non-blocking once connected, so a client sees replies only when polled and the
 * server acts only when updated. Starting a server must come before opening a client, since the
 * port is read back from it. A helper also runs a child program and captures its output and exit
 * status.
 */
#include "web_server_harness.h"

#include "foundation/memory/allocator_registry.h"
#include "foundation/memory/page_allocator.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace web_test {

RawClient::RawClient(uint32_t port, int receive_buffer) : socket(SocketType::TCP)
{
	// Set before connecting, because TCP settles its window scale in the handshake. Zero keeps the
	// system's default.
	if (receive_buffer)
		setsockopt(socket._socket, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof(receive_buffer));
	EXPECT_TRUE(socket.connect(SocketAddress(IpAddress(127, 0, 0, 1), port)));
	socket.set_mode_blocking(false);
}

RawClient::RawClient(uint32_t port, IpAddress from) : socket(SocketType::TCP)
{
	// Port 0 lets the kernel pick one; only the source address matters, so one machine can pose as
	// many hosts.
	EXPECT_TRUE(socket.bind(SocketAddress(from, 0)));
	EXPECT_TRUE(socket.connect(SocketAddress(IpAddress(127, 0, 0, 1), port)));
	socket.set_mode_blocking(false);
}

RawClient::~RawClient() {}

// Does not update the server: more bytes than the socket buffers hold will stall here for five
// seconds and fail the test unless another thread updates it. Use send_updating() for those.
void RawClient::send(const std::string &bytes)
{
	size_t at = 0;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	while (at < bytes.size() && std::chrono::steady_clock::now() < deadline) {
		const int32_t n = socket.send(bytes.data() + at, uint32_t(bytes.size() - at));
		if (n > 0)
			at += size_t(n);
		else
			Socket::select(0, nullptr, 1, &socket, 0.01f);
	}
	EXPECT_EQ(at, bytes.size());
}

// Gives up after idle_updates tries without progress, not in total: every byte accepted resets the
// count. False also means a socket error other than a full buffer.
bool RawClient::send_updating(
	const std::string &bytes, const std::function<void()> &update, uint32_t idle_updates)
{
	size_t at = 0;
	for (uint32_t idle = 0; at < bytes.size() && idle < idle_updates;) {
		const int32_t n = socket.send(bytes.data() + at, uint32_t(bytes.size() - at));
		if (n > 0) {
			at += size_t(n);
			idle = 0;
			continue;
		}
		if (!Socket::would_block())
			break;
		update();
		// Draining replies keeps a server that answers meanwhile from stalling on this client's
		// full receive buffer.
		poll();
		Socket::select(0, nullptr, 1, &socket, 0.002f);
		++idle;
	}
	return at == bytes.size();
}

// Reads until nothing is waiting. Once closed it stays closed, and bytes that came before the
// close are kept.
bool RawClient::poll()
{
	char buffer[65536];
	for (;;) {
		const int32_t n = socket.recv(buffer, sizeof(buffer));
		if (n > 0) {
			_received.append(buffer, size_t(n));
			continue;
		}
		if (n == 0 || !Socket::would_block())
			_closed = true;
		return _closed;
	}
}

void RawClient::reset()
{
	// Lingering for zero seconds makes close() send a reset and drop unsent bytes, instead of an
	// orderly end.
	linger l = {1, 0};
	setsockopt(socket._socket, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
	socket.close();
}

void RawClient::finish_sending() { EXPECT_EQ(0, ::shutdown(socket._socket, SHUT_WR)); }

ChildProcess::ChildProcess(const std::vector<std::string> &argv)
{
	char path[] = "/tmp/gv_child_output_XXXXXX";
	const int fd = mkstemp(path);
	_output_path = path;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	// Both streams share one open file and its offset, so neither overwrites the other.
	posix_spawn_file_actions_adddup2(&actions, fd, 1);
	posix_spawn_file_actions_adddup2(&actions, fd, 2);
	std::vector<char *> args;
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	pid_t pid = -1;
	const int result = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	::close(fd);
	EXPECT_EQ(result, 0) << argv[0];
	// With -1, finished() reports true at once and the destructor has nothing to kill.
	_pid = result == 0 ? pid : -1;
}

ChildProcess::~ChildProcess()
{
	// finished() reaps a child that has ended, so the kill only reaches a pid that is still ours.
	if (_pid > 0 && !finished()) {
		kill(_pid, SIGKILL);
		waitpid(_pid, nullptr, 0);
	}
	unlink(_output_path.c_str());
}

bool ChildProcess::finished()
{
	if (_pid <= 0)
		return true;
	// The status is kept because a child can be reaped only once; a second waitpid would fail.
	if (_status != -1)
		return true;
	int status = 0;
	if (waitpid(_pid, &status, WNOHANG) != _pid)
		return false;
	// As shells do: exit code 3 gives 3, death by SIGKILL (9) gives 137.
	_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return true;
}

std::string ChildProcess::output() const
{
	std::ifstream in(_output_path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// Takes up to 64 events of every type, so an OPEN taken here is dropped and uncounted.
int echo_messages(WebServer &server)
{
	WebSocketEvent events[64];
	const int32_t n = server.websocket_events(ALL_CLIENTS, ALL_CLIENTS, all_requests_id, events, 64);
	int echoed = 0;
	for (int32_t i = 0; i < n; ++i) {
		const WebSocketEvent &e = events[i];
		if (e.event == WebSocketEventType::TEXT) {
			server.websocket_send_text(e.client_id, e.data, e.size);
			++echoed;
		} else if (e.event == WebSocketEventType::BINARY) {
			server.websocket_send_binary(e.client_id, e.data, e.size);
			++echoed;
		}
	}
	return echoed;
}

std::string client_frame(uint32_t opcode, const std::string &payload, bool fin)
{
	static const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
	websocket::HeaderBytes h = websocket::write_masked_header(opcode, uint32_t(payload.size()), key);
	// Clears the FIN bit, so a text frame's first byte goes from 0x81 to 0x01 and more fragments
	// must follow.
	if (!fin)
		h.data[0] &= 0x7f;
	std::string body(payload);
	websocket::mask(&body[0], payload.data(), payload.size(), key);
	return std::string(reinterpret_cast<char *>(h.data), h.size) + body;
}

// Each header line in extra must bring its own line end. The key is fixed, so the accept value in
// the response is too, and open() can compare it whole.
std::string upgrade_request(const std::string &path, const std::string &extra)
{
	return "GET " + path +
		" HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
		"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
		extra + "\r\n";
}

void WebServerTest::SetUp()
{
	MemoryGlobalsTest::SetUp();
	network::init();
}

void WebServerTest::TearDown()
{
	WebServer::destroy(memory_globals::default_allocator(), server);
	server = nullptr;
	network::shutdown();
	MemoryGlobalsTest::TearDown();
}

void WebServerTest::start(uint32_t max_message_size)
{
	WebServerLimits limits;
	limits.max_message_size = max_message_size;
	start(limits);
}

void WebServerTest::start(const WebServerLimits &limits)
{
	// A test may start again with other limits; the earlier server goes first.
	WebServer::destroy(memory_globals::default_allocator(), server);
	server = WebServer::create(
		memory_globals::default_allocator(), PortRange{0, 0, 0}, IpAddress(127, 0, 0, 1), limits);
	_port = server->address().port;
}

// done runs before each update, so it may do work of its own, and if it holds at once the server
// is not updated.
bool WebServerTest::pump_until(
	const std::function<bool()> &done, std::vector<RawClient *> clients, double seconds)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	while (!done()) {
		if (std::chrono::steady_clock::now() > deadline)
			return false;
		server->wait(0.002f);
		server->update();
		for (RawClient *c : clients)
			c->poll();
	}
	return true;
}

bool WebServerTest::send_updating(RawClient &c, const std::string &bytes)
{
	return c.send_updating(bytes, [this] { server->update(); });
}

void WebServerTest::pump(int times)
{
	for (int i = 0; i < times; ++i) {
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
		server->update();
	}
}

std::vector<WebSocketEvent> WebServerTest::take_events(uint32_t type)
{
	std::vector<WebSocketEvent> out(256);
	const int32_t n =
		server->websocket_events(ALL_CLIENTS, type, all_requests_id, out.data(), int32_t(out.size()));
	out.resize(size_t(n));
	return out;
}

void WebServerTest::open(RawClient &c)
{
	c.send(upgrade_request());
	// The OPEN event and the response may come in different rounds, so events taken earlier are
	// remembered.
	std::vector<WebSocketEvent> events;
	ASSERT_TRUE(pump_until(
		[&] {
			for (const WebSocketEvent &e : take_events(uint32_t(WebSocketEventType::OPEN)))
				events.push_back(e);
			return !events.empty() && c.received().size() >= sizeof(UPGRADE_RESPONSE) - 1;
		},
		{&c}));
	ASSERT_EQ(c.received().substr(0, sizeof(UPGRADE_RESPONSE) - 1), UPGRADE_RESPONSE);
}

uint64_t WebServerTest::server_memory() { return memory_globals::page_allocator().total_allocated(); }

uint64_t WebServerTest::server_allocations()
{
	Allocator *found = nullptr;
	for (Allocator *a = memory_globals::allocator_registry()->head(); a; a = a->_next) {
		if (a->name() && std::strcmp(a->name(), "web_server") == 0) {
			EXPECT_EQ(found, nullptr) << "one web server at a time";
			found = a;
		}
	}
	EXPECT_NE(found, nullptr) << "the server's allocator is enrolled";
	return found ? found->total_allocated() : 0;
}

} // namespace web_test
