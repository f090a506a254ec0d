// Held clients: what they still cost the server, and what they keep.

#include "web_server_harness.h"

#include "foundation/network/connection_admission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace gorvane;
using namespace web_test;

namespace {

std::string numbered_frames(int count, size_t pad)
{
	std::string bytes;
	for (int i = 0; i < count; ++i)
		bytes += client_frame(websocket::TEXT, std::to_string(i) + std::string(pad, ' '));
	return bytes;
}

// With only held clients and nothing for them to send, a wait finds no socket ready: a loop of
// wait and update sleeps, whatever the held peer did.
TEST_F(WebServerTest, wait_never_returns_at_once_for_held_clients_alone)
{
	const struct
	{
		const char *what;
		int frames;
		size_t pad;
		bool finish;
	} cases[] = {
		{"a few frames", 10, 10, false},
		{"a few frames then its end", 10, 10, true},
		{"more than a held client buffers", 400, 1000, false},
		{"more than a held client buffers then its end", 400, 1000, true},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		start();
		RawClient peer(port());
		open(peer);
		server->websocket_hold(1);
		peer.send(numbered_frames(k.frames, k.pad));
		if (k.finish)
			peer.finish_sending();
		for (int u = 0; u < 20; ++u) {
			server->wait(0.002f);
			server->update();
		}
		ASSERT_EQ(0u, take_events().size());
		int ready = 0;
		for (int u = 0; u < 50; ++u) {
			ready += server->wait(0.01f) > 0;
			server->update();
		}
		EXPECT_EQ(0, ready) << "waits that returned at once";
		EXPECT_EQ(0u, take_events().size());
		server->websocket_release(1);
		int texts = 0;
		EXPECT_TRUE(pump_until(
			[&] {
				for (const WebSocketEvent &e : take_events(uint32_t(WebSocketEventType::TEXT)))
					texts += e.client_id == 1;
				return texts == k.frames;
			},
			{&peer}))
			<< texts;
	}
}

// A message begun before the hold (fragments, a frame larger than a held client's input, a frame
// across the edge of a block) comes whole and in order once released, a ping between its
// fragments is answered after the release, and nothing is duplicated.
TEST_F(WebServerTest, messages_begun_before_the_hold_come_whole_once_released)
{
	start();
	RawClient peer(port());
	open(peer);
	const std::string big(200 * 1024, 'b');
	const std::string edge(WebServer::HELD_INPUT - 5, 'e');
	const std::string first = client_frame(websocket::TEXT, "frag-a", false);
	const std::string big_frame = client_frame(websocket::BINARY, big);
	// The first fragment and half of a large frame come before the hold.
	peer.send(client_frame(websocket::TEXT, "zero") + first);
	pump_until([&] { return false; }, {&peer}, 0.05);
	std::vector<std::string> got;
	for (const WebSocketEvent &e : take_events())
		got.emplace_back(e.data, e.size);
	ASSERT_EQ(std::vector<std::string>{"zero"}, got);
	server->websocket_hold(1);
	std::string rest = client_frame(websocket::PING, "p1") +
		client_frame(websocket::CONTINUATION, "-frag-b", true) + big_frame +
		client_frame(websocket::TEXT, edge) + client_frame(websocket::TEXT, "last");
	send_updating(peer, rest.substr(0, 100000));
	for (int u = 0; u < 20; ++u) {
		server->wait(0.002f);
		server->update();
		peer.poll();
	}
	EXPECT_EQ(0u, take_events().size()) << "a held client's frames are decoded";
	server->websocket_release(1);
	const std::string tail = rest.substr(100000);
	size_t at = 0;
	EXPECT_TRUE(pump_until(
		[&] {
			if (at < tail.size()) {
				const int32_t n = peer.socket.send(tail.data() + at, uint32_t(tail.size() - at));
				at += n > 0 ? size_t(n) : 0;
			}
			for (const WebSocketEvent &e : take_events())
				got.emplace_back(e.data, e.size);
			return got.size() >= 5;
		},
		{&peer}));
	const std::vector<std::string> want = {"zero", "frag-a-frag-b", big, edge, "last"};
	EXPECT_TRUE(got == want) << got.size() << " messages";
	EXPECT_NE(std::string::npos, peer.received().find(std::string("\x8a\x02p1", 4))) << "the pong";
}

// Hold and release of ids no open client has do nothing, and a client connecting later with an id
// held before it came is not held.
TEST_F(WebServerTest, ids_without_an_open_client_are_not_held)
{
	start();
	server->websocket_hold(1);
	server->websocket_hold(ALL_CLIENTS);
	server->websocket_release(7);
	RawClient peer(port());
	// Held while its request is still coming: it is no open WebSocket yet.
	const std::string request = upgrade_request();
	peer.send(request.substr(0, 10));
	pump(3);
	server->websocket_hold(1);
	peer.send(request.substr(10));
	EXPECT_TRUE(
		pump_until([&] { return take_events(uint32_t(WebSocketEventType::OPEN)).size() == 1; }, {&peer}));
	peer.send(client_frame(websocket::TEXT, "hi"));
	int texts = 0;
	EXPECT_TRUE(pump_until(
		[&] {
			texts += int(take_events(uint32_t(WebSocketEventType::TEXT)).size());
			return texts == 1;
		},
		{&peer}));
}

// A held client still gets what is sent to it, the owner's close reaches it, and a server
// destroyed with held clients gives everything back.
TEST_F(WebServerTest, held_clients_output_close_and_shutdown)
{
	start();
	RawClient a(port()), b(port());
	open(a);
	open(b);
	server->websocket_hold(1);
	server->websocket_hold(2);
	a.send(numbered_frames(400, 1000));
	b.send(numbered_frames(3, 1));
	pump(5);
	server->websocket_send_text(1, "to a");
	server->websocket_close(2);
	EXPECT_TRUE(pump_until(
		[&] {
			return a.received().find("to a") != std::string::npos &&
				b.received().size() >= UPGRADE_RESPONSE_SIZE + 2;
		},
		{&a, &b}));
	EXPECT_EQ(std::string("\x88\x00", 2), b.received().substr(UPGRADE_RESPONSE_SIZE, 2));
	EXPECT_EQ(0u, take_events(uint32_t(WebSocketEventType::TEXT)).size());
	WebServer::destroy(memory_globals::default_allocator(), server);
	server = nullptr;
}

} // namespace

namespace {

// In a full house a held client that sent one frame and nothing since is heard as its bytes came,
// not again at each update: once neither is live it is the longest silent, and it, not a tool heard
// after it, makes room for a newcomer.
TEST_F(WebServerTest, a_held_client_silent_since_its_frame_makes_room_first)
{
	WebServerLimits limits;
	limits.max_connections = 2;
	start(limits);
	RawClient held(port(), IpAddress(127, 0, 0, 2)), tool(port(), IpAddress(127, 0, 0, 3));
	open(held);
	open(tool);
	server->websocket_hold(1);
	held.send(client_frame(websocket::TEXT, "once"));
	pump(3);
	tool.send(client_frame(websocket::TEXT, "later"));
	ASSERT_TRUE(pump_until(
		[&] { return take_events(uint32_t(WebSocketEventType::TEXT)).size() == 1; }, {&held, &tool}));
	// Updates pass; neither sends again (nor answers the pings), past the time they are live.
	const auto heard = std::chrono::steady_clock::now();
	const double silent_for = connection_admission::LIVE_SECONDS + 0.5;
	ASSERT_TRUE(pump_until(
		[&] {
			return std::chrono::duration<double>(std::chrono::steady_clock::now() - heard).count() >
				silent_for;
		},
		{&held, &tool}, silent_for + 1));
	RawClient newcomer(port(), IpAddress(127, 0, 0, 4));
	newcomer.send(upgrade_request());
	EXPECT_TRUE(pump_until([&] { return held.closed() || tool.closed(); }, {&held, &tool, &newcomer}));
	EXPECT_TRUE(held.closed()) << "the held client, silent longest";
	EXPECT_FALSE(tool.closed()) << "the tool heard after it";
}

} // namespace

namespace {

// A held client past HELD_INPUT is not read: the server does not hear what it sends meanwhile, so
// that silence is the server's. It keeps its place beside a tool heard all along, and the
// newcomer is refused.
TEST_F(WebServerTest, a_held_client_the_server_does_not_read_keeps_its_place_in_a_full_house)
{
	WebServerLimits limits;
	limits.max_connections = 2;
	start(limits);
	RawClient held(port(), IpAddress(127, 0, 0, 2)), tool(port(), IpAddress(127, 0, 0, 3));
	open(held);
	open(tool);
	server->websocket_hold(1);
	const std::string piece = client_frame(websocket::BINARY, std::string(8 << 10, 'h'));
	for (uint32_t sent = 0; sent < WebServer::HELD_INPUT + (32u << 10); sent += uint32_t(piece.size()))
		held.send(piece);
	// Both keep sending past the time a connection stays live; only the tool is read.
	const auto began = std::chrono::steady_clock::now();
	const double for_seconds = connection_admission::LIVE_SECONDS + 0.5;
	int tool_sent = 0;
	ASSERT_TRUE(pump_until(
		[&] {
			const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
			if (t > 0.3 * tool_sent) {
				++tool_sent;
				held.send(client_frame(websocket::PING, ""));
				tool.send(client_frame(websocket::TEXT, "still here"));
				echo_messages(*server);
			}
			return t > for_seconds;
		},
		{&held, &tool}, for_seconds + 1));
	RawClient newcomer(port(), IpAddress(127, 0, 0, 4));
	newcomer.send(upgrade_request());
	EXPECT_TRUE(pump_until([&] { return newcomer.closed(); }, {&held, &tool, &newcomer}));
	EXPECT_NE(std::string::npos, newcomer.received().find("Full house"));
	EXPECT_FALSE(held.closed()) << "the held client, which the server did not read";
	EXPECT_FALSE(tool.closed());
}

} // namespace
