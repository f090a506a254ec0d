// The web server against real peers: curl for HTTP, Debian's python3-websockets (an RFC 6455-strict
// client) for WebSocket.

#include "web_server_harness.h"

#include <gtest/gtest.h>

using namespace gorvane;
using namespace web_test;

namespace {

// The full path picks the system's interpreter, since another Python on the PATH need not have the
// websockets package.
const char PYTHON[] = "/usr/bin/python3";

// Runs the program while the server echoes; returns its exit status.
int run_against_echo(WebServer *server, ChildProcess &child, double seconds)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	// Ends at the child's exit or at the deadline, whichever comes first. Server and echo run on
	// this thread, so the child gets answers only while this loop turns.
	while (!child.finished() && std::chrono::steady_clock::now() < deadline) {
		server->wait(0.002f);
		server->update();
		echo_messages(*server);
	}
	// A child still running at the deadline gives -1, so a hang fails the callers' comparison with
	// 0.
	return child.finished() ? child.status() : -1;
}

class WebServerPeers : public WebServerTest
{
protected:
	std::string port_text() { return std::to_string(port()); }
};

TEST_F(WebServerPeers, curl_gets_the_exact_response_bytes)
{
	start();
	// curl runs as its own process, so the server must be pumped while it waits. With -i the
	// output also holds the status line and headers, which lets the test compare the whole
	// response.
	ChildProcess curl(
		{"curl", "-s", "-S", "-i", "--max-time", "20", "http://127.0.0.1:" + port_text() + "/hello?x=1"});
	PendingRequest r[1];
	ASSERT_TRUE(pump_until([&] { return server->requests(r, 1) == 1; }, {}, 20));
	EXPECT_STREQ(r[0].path, "/hello?x=1");
	server->respond_html(r[0].client_id, "<h1>Hello</h1>\n");
	ASSERT_TRUE(pump_until([&] { return curl.finished(); }, {}, 20));
	EXPECT_EQ(curl.status(), 0) << curl.output();
	EXPECT_EQ(curl.output(), "HTTP/1.1 200 OK\r\nContent-type: text/html\r\n\r\n<h1>Hello</h1>\n");
}

TEST_F(WebServerPeers, curl_post_gets_not_implemented)
{
	start();
	ChildProcess curl(
		{"curl", "-s", "-S", "-i", "--max-time", "20", "-d", "x=1", "http://127.0.0.1:" + port_text() + "/"});
	// The test takes no request here: the server answers a POST by itself.
	ASSERT_TRUE(pump_until([&] { return curl.finished(); }, {}, 20));
	EXPECT_EQ(curl.output(), "HTTP/1.1 501 Not Implemented\r\n\r\n");
}

TEST_F(WebServerPeers, python_websockets_exchanges_every_kind_of_message)
{
	start();
	ChildProcess client({PYTHON, GV_NETWORK_TEST_DIR "/peers/websocket_client.py", port_text(), "exchange"});
	EXPECT_EQ(run_against_echo(server, client, 120), 0) << client.output();
	const std::string out = client.output();
	// 4194304 bytes are 4 MiB, a payload that needs the 64-bit length form of the frame header.
	EXPECT_NE(out.find("binary 4194304 ok"), std::string::npos) << out;
	EXPECT_NE(out.find("fragments ok"), std::string::npos) << out;
	EXPECT_NE(out.find("close ok"), std::string::npos) << out;
	pump(5);
	EXPECT_EQ(server->pending_output(ALL_CLIENTS), 0u);
}

TEST_F(WebServerPeers, seventy_python_clients_at_once)
{
	start();
	ChildProcess client({PYTHON, GV_NETWORK_TEST_DIR "/peers/websocket_client.py", port_text(), "many"});
	EXPECT_EQ(run_against_echo(server, client, 120), 0) << client.output();
	EXPECT_NE(client.output().find("70 clients ok"), std::string::npos) << client.output();
}

} // namespace
