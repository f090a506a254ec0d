#pragma once

// Drives a WebServer on 127.0.0.1 from the test thread, with raw loopback clients.

#include "foundation/memory/memory.h"
#include "foundation/network/network.h"
#include "foundation/network/web_server.h"
#include "foundation/network/websocket.h"

#include "support/memory_globals_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace web_test {

using namespace gorvane;

// A blocking-free loopback client: writes go out at once, reads collect what has arrived.
class RawClient
{
public:
	// receive_buffer: the socket's receive buffer in bytes, set before it connects (0: the system's).
	explicit RawClient(uint32_t port, int receive_buffer = 0);
	// Connects from the loopback address `from` (127.0.0.x): a peer of its own address.
	RawClient(uint32_t port, IpAddress from);
	~RawClient();
	void send(const std::string &bytes);
	// Sends `bytes`, running `update` (then reading) whenever the system's buffers are full: a
	// message larger than they hold (a loaded machine leaves them small) goes out as the server
	// reads it. True when all went out; false where the server ended the connection or took none
	// of it for `idle_updates` updates in a row.
	bool send_updating(
		const std::string &bytes, const std::function<void()> &update, uint32_t idle_updates = 4000);
	// Appends what is readable now to received(); true once the server has closed the connection.
	bool poll();
	const std::string &received() const { return _received; }
	bool closed() const { return _closed; }
	// Ends the connection with a reset instead of a close.
	void reset();
	// Ends the sending half of the connection (FIN) and keeps reading.
	void finish_sending();
	Socket socket;

private:
	std::string _received;
	bool _closed = false;
};

// A masked client frame.
std::string client_frame(uint32_t opcode, const std::string &payload, bool fin = true);
// The upgrade request with RFC 6455's example key and the given extra header lines.
std::string upgrade_request(const std::string &path = "/", const std::string &extra = "");
// The server's answer to upgrade_request().
constexpr char UPGRADE_RESPONSE[] =
	"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
	"Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
constexpr size_t UPGRADE_RESPONSE_SIZE = sizeof(UPGRADE_RESPONSE) - 1;

// An outside program run in the background, its standard output and error going to a file.
class ChildProcess
{
public:
	explicit ChildProcess(const std::vector<std::string> &argv);
	~ChildProcess();
	// True once the program has ended; its exit status is then in status().
	bool finished();
	int status() const { return _status; }
	std::string output() const;

private:
	int _pid = -1;
	int _status = -1;
	std::string _output_path;
};

// Echoes every text and binary message back to its sender; returns the messages echoed.
int echo_messages(WebServer &server);

class WebServerTest : public gorvane_test::MemoryGlobalsTest
{
protected:
	void SetUp() override;
	void TearDown() override;
	// Makes the server (destroying any earlier one).
	void start(uint32_t max_message_size = WebServer::DEFAULT_MAX_MESSAGE_SIZE);
	void start(const WebServerLimits &limits);
	uint32_t port() const { return _port; }
	// Updates the server, polls the clients, until done() or 5 seconds; returns done().
	bool pump_until(
		const std::function<bool()> &done, std::vector<RawClient *> clients = {}, double seconds = 5.0);
	// Updates the server a few times.
	void pump(int times = 3);
	// RawClient::send_updating with this server's update.
	bool send_updating(RawClient &c, const std::string &bytes);
	// Takes every queued event.
	std::vector<WebSocketEvent> take_events(uint32_t type = ALL_CLIENTS);
	// Upgrades the client and takes its OPEN event.
	void open(RawClient &c);
	// Bytes the server's pools and trace allocator hold.
	uint64_t server_memory();
	// Bytes out of the server's own trace allocator ("web_server"): its small frames, its clients'
	// rings and its lists, as the allocators handed them out. Neither the pool's blocks nor what the
	// allocators beneath keep mapped (the heap grows by whole segments of 2 MiB) are in it.
	uint64_t server_allocations();

	WebServer *server = nullptr;

private:
	uint32_t _port = 0;
};

} // namespace web_test
