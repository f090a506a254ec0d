// The broadcast queue: one frame queued once for every listening client, each client keeping its
// place in it; the frames of a client's own keep their order with it; every bound of output holds
// for broadcast frames as for frames sent to each client.

#include "web_server_harness.h"

#include <gtest/gtest.h>

#include <memory>

using namespace gorvane;
using namespace web_test;

namespace {

// The payloads of every whole server frame after the upgrade response.
std::vector<std::string> payloads_after_upgrade(const std::string &bytes)
{
	std::vector<std::string> out;
	size_t at = UPGRADE_RESPONSE_SIZE;
	while (at < bytes.size()) {
		Buffer b(const_cast<char *>(bytes.data() + at), uint32_t(bytes.size() - at));
		const Option<websocket::Header> h = websocket::parse_header(b);
		if (h.is_none() || b.len < h.value().header_size + h.value().size)
			break;
		out.push_back(bytes.substr(at + h.value().header_size, h.value().size));
		at += h.value().header_size + h.value().size;
	}
	return out;
}

void broadcast(WebServer &server, const std::string &text)
{
	server.websocket_broadcast(false, text.data(), uint32_t(text.size()));
}

TEST_F(WebServerTest, listeners_take_broadcast_and_their_own_frames_in_the_order_they_were_queued)
{
	start();
	RawClient listener(port()), other(port()), late(port()), closing(port());
	for (RawClient *c : {&listener, &other, &late, &closing})
		open(*c);
	server->websocket_listen(1);
	server->websocket_listen(4);
	// Listening twice changes nothing.
	server->websocket_listen(1);
	broadcast(*server, "b1");
	server->websocket_send_text(1, "own 1");
	server->websocket_send_text(2, "to the other");
	broadcast(*server, "b2");
	server->websocket_listen(3);
	server->websocket_close(4);
	broadcast(*server, "b3");
	server->websocket_send_text(1, "own 2");
	ASSERT_TRUE(pump_until(
		[&] {
			return payloads_after_upgrade(listener.received()).size() == 5 &&
				payloads_after_upgrade(late.received()).size() == 1;
		},
		{&listener, &other, &late, &closing}));
	pump(3);
	for (RawClient *c : {&listener, &other, &late, &closing})
		c->poll();
	EXPECT_EQ((std::vector<std::string>{"b1", "own 1", "b2", "b3", "own 2"}),
		payloads_after_upgrade(listener.received()));
	EXPECT_EQ((std::vector<std::string>{"to the other"}), payloads_after_upgrade(other.received()));
	EXPECT_EQ((std::vector<std::string>{"b3"}), payloads_after_upgrade(late.received()))
		<< "a listener takes what is broadcast from when it listens";
	// A closing client takes what was broadcast before its close frame, and nothing after.
	EXPECT_EQ((std::vector<std::string>{"b1", "b2", ""}), payloads_after_upgrade(closing.received()));
}

TEST_F(WebServerTest, a_broadcast_frame_is_held_once_and_goes_with_its_last_listener)
{
	start(4u << 20);
	std::vector<std::unique_ptr<RawClient>> clients;
	std::vector<RawClient *> raw;
	for (uint32_t i = 0; i < 16; ++i) {
		clients.emplace_back(new RawClient(port()));
		raw.push_back(clients.back().get());
		open(*clients.back());
		server->websocket_listen(i + 1);
	}
	pump(3);
	const uint64_t before = server_memory() + memory_globals::default_allocator().total_allocated();
	const std::string frame(2u << 20, 'f');
	server->websocket_broadcast(true, frame.data(), uint32_t(frame.size()));
	EXPECT_LT(server_memory() + memory_globals::default_allocator().total_allocated(), before + (3u << 20))
		<< "one frame of 2 MiB for 16 clients";
	EXPECT_GE(server->pending_output(ALL_CLIENTS), 16 * uint64_t(frame.size()));
	ASSERT_TRUE(pump_until(
		[&] {
			for (RawClient *c : raw) {
				if (c->received().size() < UPGRADE_RESPONSE_SIZE + frame.size())
					return false;
			}
			return server->pending_output(ALL_CLIENTS) == 0;
		},
		raw));
	// The frame's blocks go back to the pool, which gives them back an update at a time.
	EXPECT_TRUE(pump_until([&] { return server_memory() < before + (1u << 20); }));
}

// What a log call does: queue a line once for all and push it to a few clients; the owner's
// update pushes it to the rest.
TEST_F(WebServerTest, sending_in_turn_pushes_a_few_clients_a_call_and_send_all_the_rest)
{
	start();
	std::vector<std::unique_ptr<RawClient>> clients;
	for (uint32_t i = 0; i < 40; ++i) {
		clients.emplace_back(new RawClient(port()));
		open(*clients.back());
		server->websocket_listen(i + 1);
	}
	pump(3);
	for (auto &c : clients)
		c->poll();
	const auto with_line = [&] {
		size_t n = 0;
		for (auto &c : clients) {
			c->poll();
			n += c->received().size() > UPGRADE_RESPONSE_SIZE;
		}
		return n;
	};
	broadcast(*server, "a line");
	EXPECT_EQ(0u, with_line()) << "a broadcast queues, it does not send";
	server->send_in_turn();
	const size_t pushed = with_line();
	EXPECT_GE(pushed, 1u);
	EXPECT_LE(pushed, size_t(WebServer::CLIENTS_IN_TURN));
	// The next calls go on from where this one stopped.
	server->send_in_turn();
	EXPECT_EQ(std::min(clients.size(), 2 * pushed), with_line());
	server->send();
	EXPECT_EQ(clients.size(), with_line());
	for (auto &c : clients)
		EXPECT_EQ((std::vector<std::string>{"a line"}), payloads_after_upgrade(c->received()));
}

// Each bound of output, for frames broadcast as for frames sent to all clients.
struct SendWay
{
	const char *name;
	bool broadcast;
};
const SendWay SEND_WAYS[] = {{"to all clients", false}, {"broadcast", true}};

void send_binary(WebServer &server, const SendWay &way, const std::string &bytes)
{
	if (way.broadcast)
		server.websocket_broadcast(true, bytes.data(), uint32_t(bytes.size()));
	else
		server.websocket_send_binary(ALL_CLIENTS, bytes.data(), uint32_t(bytes.size()));
}

TEST_F(WebServerTest, a_listener_that_never_reads_is_dropped_at_its_limit_while_one_that_reads_stays)
{
	for (const SendWay &way : SEND_WAYS) {
		SCOPED_TRACE(way.name);
		start(1 << 20);
		RawClient reading(port()), silent(port());
		silent.socket.set_receive_buffer_size(4096);
		open(reading);
		open(silent);
		server->websocket_listen(1);
		server->websocket_listen(2);
		const std::string chunk(256 * 1024, 's');
		std::vector<WebSocketEvent> errors;
		for (int i = 0; i < 200 && errors.empty(); ++i) {
			send_binary(*server, way, chunk);
			server->update();
			reading.poll();
			errors = take_events(uint32_t(WebSocketEventType::ERROR));
			// Twice the largest message, and what one update may add before it is looked at.
			ASSERT_LE(server->pending_output(2), 3u << 20);
		}
		ASSERT_EQ(1u, errors.size());
		EXPECT_EQ(2u, errors[0].client_id);
		EXPECT_FALSE(reading.closed());
	}
}

TEST_F(WebServerTest, the_bound_of_all_output_holds_for_broadcast_lines)
{
	WebServerLimits limits;
	limits.max_message_size = 1u << 20;
	limits.max_total_output = 1u << 20;
	start(limits);
	std::vector<std::unique_ptr<RawClient>> clients;
	for (uint32_t i = 0; i < 64; ++i) {
		clients.emplace_back(new RawClient(port(), 4096));
		open(*clients.back());
		server->websocket_listen(i + 1);
	}
	const uint64_t before = server_memory() + memory_globals::default_allocator().total_allocated();
	uint64_t most = 0;
	size_t dropped = 0;
	// Far more than the sockets take: what waits in the server passes the bound soon.
	const std::string line(1000, 'l');
	for (int i = 0; i < 30000 && dropped < clients.size(); ++i) {
		broadcast(*server, line);
		if (i % 256 == 0) {
			server->update();
			dropped += take_events(uint32_t(WebSocketEventType::ERROR)).size();
		}
		if (i % 64 == 0)
			most = std::max(most, server_memory() + memory_globals::default_allocator().total_allocated());
	}
	EXPECT_GT(dropped, 0u) << "the bound acted";
	EXPECT_LT(most, before + (2u << 20)) << "grown by " << (most - before);
}

TEST_F(WebServerTest, with_an_output_time_a_listener_that_reads_stays_and_one_that_does_not_goes)
{
	WebServerLimits limits;
	limits.max_message_size = 1u << 20;
	limits.max_output = 64u << 20;
	// Long enough that a loaded machine's pauses do not drop the reading client.
	limits.output_timeout = 2.0f;
	start(limits);
	RawClient reading(port(), 4096);
	RawClient silent(port(), 4096);
	open(reading);
	open(silent);
	server->websocket_listen(1);
	server->websocket_listen(2);
	const std::string chunk(1u << 20, 'c');
	for (int i = 0; i < 12; ++i)
		broadcast(*server, chunk);
	std::vector<WebSocketEvent> errors;
	ASSERT_TRUE(pump_until(
		[&] {
			for (const WebSocketEvent &e : take_events(uint32_t(WebSocketEventType::ERROR)))
				errors.push_back(e);
			return reading.received().size() >= 12 * chunk.size() && !errors.empty();
		},
		{&reading}, 20.0));
	ASSERT_EQ(1u, errors.size());
	EXPECT_EQ(2u, errors[0].client_id) << "the client that took nothing goes";
	EXPECT_FALSE(reading.closed());
}

TEST_F(WebServerTest, a_detached_listener_hands_over_its_broadcast_frames_in_order)
{
	start();
	RawClient c(port());
	c.send(upgrade_request());
	std::vector<WebSocketEvent> opens;
	ASSERT_TRUE(pump_until([&] {
		for (const WebSocketEvent &e : take_events(uint32_t(WebSocketEventType::OPEN)))
			opens.push_back(e);
		return !opens.empty();
	}));
	server->websocket_listen(1);
	broadcast(*server, "b1");
	server->websocket_send_text(1, "own");
	broadcast(*server, "b2");
	DetachedClient out(memory_globals::default_allocator());
	ASSERT_TRUE(server->detach(1, out));
	const std::string bytes(out.output.begin(), out.output.size());
	// The handshake may have gone out already; the frames follow it in their order.
	const std::string frames = bytes.size() >= UPGRADE_RESPONSE_SIZE &&
			bytes.compare(0, UPGRADE_RESPONSE_SIZE, UPGRADE_RESPONSE) == 0
		? bytes
		: std::string(UPGRADE_RESPONSE) + bytes;
	EXPECT_EQ((std::vector<std::string>{"b1", "own", "b2"}), payloads_after_upgrade(frames));
	Socket s(out.socket);
}

} // namespace
