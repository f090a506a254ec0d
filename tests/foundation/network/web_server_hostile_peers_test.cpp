// The web server against peers that break the protocols, flood it or never finish: each case
// shows what an honest client or the owner would otherwise suffer.

#include "web_server_harness.h"

#include "foundation/network/utf8_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <memory>
#include <thread>

using namespace gorvane;
using namespace web_test;

namespace {

const char BAD_REQUEST[] = "HTTP/1.1 400 Bad Request\r\n\r\n";

double seconds_since(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The opcode and payload of every whole server frame after the upgrade response.
std::vector<std::pair<uint32_t, std::string>> frames_after_upgrade(const std::string &bytes)
{
	std::vector<std::pair<uint32_t, std::string>> out;
	size_t at = UPGRADE_RESPONSE_SIZE;
	while (at < bytes.size()) {
		Buffer b(const_cast<char *>(bytes.data() + at), uint32_t(bytes.size() - at));
		const Option<websocket::Header> h = websocket::parse_header(b);
		if (h.is_none() || b.len < h.value().header_size + h.value().size)
			break;
		out.emplace_back(h.value().opcode, bytes.substr(at + h.value().header_size, h.value().size));
		at += h.value().header_size + h.value().size;
	}
	return out;
}

size_t count_events(const std::vector<WebSocketEvent> &events, uint32_t client, WebSocketEventType type)
{
	size_t n = 0;
	for (const WebSocketEvent &e : events)
		n += e.client_id == client && e.event == type;
	return n;
}

TEST_F(WebServerTest, a_peer_that_ends_its_connection_ends_its_websocket_with_a_close_event)
{
	start();
	RawClient fin(port()), reset(port());
	open(fin);
	open(reset);
	fin.finish_sending();
	reset.reset();
	std::vector<WebSocketEvent> events;
	ASSERT_TRUE(pump_until(
		[&] {
			for (const WebSocketEvent &e : take_events())
				events.push_back(e);
			return events.size() == 2 && fin.closed();
		},
		{&fin}))
		<< events.size();
	// FIN is an orderly end (CLOSE); a reset is a failure (ERROR). Either way the owner hears of it.
	EXPECT_EQ(1u, count_events(events, 1, WebSocketEventType::CLOSE));
	EXPECT_EQ(1u, count_events(events, 2, WebSocketEventType::ERROR));
}

// A peer that sends its messages and then ends its sending half (as a script piping into a
// connection does) has every whole message delivered, and its close after them: whether its frames
// outnumber what an update handles, or came with its upgrade to a call that only takes newcomers in.
TEST_F(WebServerTest, a_peer_that_ends_its_connection_after_its_messages_has_each_delivered_first)
{
	const struct
	{
		const char *what;
		int frames;
		bool taken_in_by_accept;
	} cases[] = {
		{"more frames than an update handles", 40, false},
		{"frames sent with the upgrade, taken in by accept_connections", 3, true},
		// The mask turns the 4 of "14" into a NUL: after the header, it is a frame's byte like any.
		{"a frame with a NUL byte after the upgrade's header", 15, false},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		WebServerLimits limits;
		limits.max_messages_per_update = 16;
		start(limits);
		RawClient peer(port());
		std::string bytes = upgrade_request();
		for (int i = 0; i < k.frames; ++i)
			bytes += client_frame(websocket::TEXT, std::to_string(i));
		peer.send(bytes);
		peer.finish_sending();
		// The events and the texts in order (a text is in server memory until the next update).
		std::vector<WebSocketEvent> events;
		std::vector<std::string> texts;
		const auto take = [&] {
			for (const WebSocketEvent &e : take_events()) {
				events.push_back(e);
				if (e.event == WebSocketEventType::TEXT)
					texts.emplace_back(e.data, e.size);
			}
		};
		if (k.taken_in_by_accept) {
			for (int tries = 0; tries < 1000 && events.empty(); ++tries) {
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
				server->accept_connections();
				take();
			}
			ASSERT_EQ(1u, events.size());
			ASSERT_EQ(WebSocketEventType::OPEN, events[0].event);
		}
		EXPECT_TRUE(pump_until(
			[&] {
				take();
				return count_events(events, 1, WebSocketEventType::CLOSE) == 1 && peer.closed();
			},
			{&peer}))
			<< events.size() << " events, " << texts.size() << " texts, closed " << peer.closed();
		std::vector<std::string> sent;
		for (int i = 0; i < k.frames; ++i)
			sent.push_back(std::to_string(i));
		EXPECT_EQ(sent, texts);
		EXPECT_TRUE(!events.empty() && events.back().event == WebSocketEventType::CLOSE)
			<< "the close comes last";
	}
}

TEST_F(WebServerTest, protocol_errors_are_closed_with_1002_and_an_error_event)
{
	const struct
	{
		const char *what;
		std::string frames;
	} cases[] = {
		{"fragmented ping",
			client_frame(websocket::PING, "p", false) + client_frame(websocket::CONTINUATION, "q")},
		{"ping over 125 bytes", client_frame(websocket::PING, std::string(126, 'p'))},
		{"close over 125 bytes", client_frame(websocket::CLOSE, std::string(126, 'c'))},
		{"close with a one-byte payload", client_frame(websocket::CLOSE, "x")},
		{"continuation with no message", client_frame(websocket::CONTINUATION, "c")},
		{"new message inside a fragmented one",
			client_frame(websocket::TEXT, "a", false) + client_frame(websocket::TEXT, "b")},
		{"reserved data opcode", client_frame(3, "r")},
		{"reserved control opcode", client_frame(11, "r")},
	};
	start();
	uint32_t id = 0;
	for (const auto &c : cases) {
		RawClient client(port());
		open(client);
		++id;
		// A message after the error is never delivered.
		client.send(c.frames + client_frame(websocket::TEXT, "after"));
		std::vector<WebSocketEvent> events;
		ASSERT_TRUE(pump_until(
			[&] {
				for (const WebSocketEvent &e : take_events())
					events.push_back(e);
				return client.closed();
			},
			{&client}))
			<< c.what;
		const auto frames = frames_after_upgrade(client.received());
		ASSERT_FALSE(frames.empty()) << c.what;
		EXPECT_EQ(uint32_t(websocket::CLOSE), frames.back().first) << c.what;
		EXPECT_EQ(std::string("\x03\xea", 2), frames.back().second) << c.what;
		EXPECT_EQ(1u, count_events(events, id, WebSocketEventType::ERROR)) << c.what;
		EXPECT_EQ(0u, count_events(events, id, WebSocketEventType::TEXT)) << c.what;
	}
	// The limits themselves are fine: a whole ping of 125 bytes, an empty close and one with a status.
	RawClient fine(port());
	open(fine);
	fine.send(client_frame(websocket::PING, std::string(125, 'p')) +
		client_frame(websocket::CLOSE, std::string("\x03\xe8", 2)));
	ASSERT_TRUE(pump_until([&] { return fine.closed(); }, {&fine}));
	const auto frames = frames_after_upgrade(fine.received());
	ASSERT_EQ(2u, frames.size());
	EXPECT_EQ(uint32_t(websocket::PONG), frames[0].first);
	EXPECT_EQ(std::string("\x03\xe8", 2), frames[1].second);
}

TEST_F(WebServerTest, a_nul_in_the_header_or_a_line_break_in_the_path_gets_400_at_once)
{
	// None of these ends its header: the answer must not wait for a blank line that never comes.
	const std::string cases[] = {
		"GET /a\rb HTTP/1.1\r\n",
		"GET /a\nHost: x HTTP/1.1\r\n",
		"GET /\r\n",
		std::string("GET / HTTP/1.1\r\nX: a\0b\r\n", 25),
		std::string("\0GET / HTTP/1.1\r\n", 17),
	};
	start();
	for (const std::string &request : cases) {
		RawClient c(port());
		c.send(request);
		ASSERT_TRUE(pump_until([&] { return c.closed(); }, {&c}, 3.0)) << request;
		EXPECT_EQ(BAD_REQUEST, c.received()) << request;
	}
	PendingRequest r[1];
	EXPECT_EQ(0, server->requests(r, 1));
}

TEST_F(WebServerTest, an_upgrade_is_judged_on_the_first_requests_own_header)
{
	start();
	RawClient c(port());
	// A plain request, and in the same window a second one that asks for the upgrade.
	c.send("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n" + upgrade_request("/sneaky"));
	PendingRequest r[2];
	int32_t n = 0;
	ASSERT_TRUE(pump_until([&] { return (n = server->requests(r, 2)) == 1; }, {&c}));
	EXPECT_STREQ("/plain", r[0].path);
	EXPECT_TRUE(take_events().empty());
	server->respond(r[0].client_id, "HTTP/1.1 204 No Content\r\n\r\n");
	ASSERT_TRUE(pump_until([&] { return c.closed(); }, {&c}));
	EXPECT_EQ("HTTP/1.1 204 No Content\r\n\r\n", c.received());
	EXPECT_TRUE(take_events().empty());
}

TEST_F(WebServerTest, a_request_that_never_completes_gets_408_and_is_closed)
{
	WebServerLimits limits;
	limits.request_timeout = 0.3f;
	start(limits);
	RawClient partial(port()), silent(port());
	partial.send("GET /slow HTTP/1.1\r\nHost: x\r\n");
	const auto start_time = std::chrono::steady_clock::now();
	ASSERT_TRUE(pump_until([&] { return partial.closed() && silent.closed(); }, {&partial, &silent}));
	// A loaded machine's pauses are tenths of a second; a time-out ten times too long fails.
	EXPECT_GE(seconds_since(start_time), 0.25);
	EXPECT_LT(seconds_since(start_time), 2.0);
	EXPECT_EQ("HTTP/1.1 408 Request Timeout\r\n\r\n", partial.received());
	EXPECT_EQ("HTTP/1.1 408 Request Timeout\r\n\r\n", silent.received());
	// A request in time is not affected, and an upgraded connection has no such limit.
	RawClient ws(port());
	open(ws);
	std::this_thread::sleep_for(std::chrono::milliseconds(400));
	pump(3);
	ws.poll();
	EXPECT_FALSE(ws.closed());
}

TEST_F(WebServerTest, wait_watches_every_client)
{
	start();
	std::vector<std::unique_ptr<RawClient>> clients;
	for (int i = 0; i < 70; ++i) {
		clients.emplace_back(new RawClient(port()));
		open(*clients.back());
	}
	pump(3);
	for (auto &c : clients)
		c->poll();
	// Nothing is ready now; then the last client speaks.
	EXPECT_EQ(0, server->wait(0.0f));
	clients.back()->send(client_frame(websocket::TEXT, "last"));
	const auto start_time = std::chrono::steady_clock::now();
	const int32_t ready = server->wait(2.0f);
	EXPECT_EQ(1, ready);
	EXPECT_LT(seconds_since(start_time), 1.5) << "the wait ran to its end";
	server->update();
	const std::vector<WebSocketEvent> events = take_events(uint32_t(WebSocketEventType::TEXT));
	ASSERT_EQ(1u, events.size());
	EXPECT_EQ(70u, events[0].client_id);
}

TEST_F(WebServerTest, a_flooding_client_gets_a_message_budget_per_update)
{
	WebServerLimits limits;
	limits.max_messages_per_update = 16;
	start(limits);
	RawClient flood(port()), fine(port());
	open(flood);
	open(fine);
	std::string frames;
	for (int i = 0; i < 3000; ++i)
		frames += client_frame(websocket::TEXT, "{");
	flood.send(frames);
	fine.send(client_frame(websocket::TEXT, "fine"));
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	server->receive();
	std::vector<WebSocketEvent> events = take_events(uint32_t(WebSocketEventType::TEXT));
	EXPECT_EQ(16u, count_events(events, 1, WebSocketEventType::TEXT));
	EXPECT_EQ(1u, count_events(events, 2, WebSocketEventType::TEXT));
	// Frames already received are work for the next update: wait does not sleep on them.
	const auto start_time = std::chrono::steady_clock::now();
	server->wait(2.0f);
	EXPECT_LT(seconds_since(start_time), 1.5) << "the wait ran to its end";
	// Nothing is lost: the rest comes a budget at a time.
	size_t flooded = count_events(events, 1, WebSocketEventType::TEXT);
	ASSERT_TRUE(pump_until(
		[&] {
			flooded +=
				count_events(take_events(uint32_t(WebSocketEventType::TEXT)), 1, WebSocketEventType::TEXT);
			return flooded == 3000;
		},
		{&flood, &fine}, 20.0))
		<< flooded;
}

TEST_F(WebServerTest, input_over_all_clients_is_bounded_by_dropping_the_largest_holder)
{
	WebServerLimits limits;
	limits.max_message_size = 1 << 20;
	limits.max_total_input = (3u << 20) + (64u << 10);
	start(limits);
	std::vector<std::unique_ptr<RawClient>> clients;
	std::vector<RawClient *> raw;
	for (int i = 0; i < 5; ++i) {
		clients.emplace_back(new RawClient(port()));
		raw.push_back(clients.back().get());
		open(*clients.back());
	}
	// Each holds a frame of 1 MiB but its last byte: within its own bound, too much together.
	const std::string frame = client_frame(websocket::BINARY, std::string(1 << 20, 'm'));
	for (size_t i = 0; i < clients.size(); ++i) {
		EXPECT_TRUE(send_updating(*clients[i], frame.substr(0, frame.size() - 1 - i * 1000)));
		pump(5);
	}
	std::vector<WebSocketEvent> errors;
	ASSERT_TRUE(pump_until(
		[&] {
			for (const WebSocketEvent &e : take_events(uint32_t(WebSocketEventType::ERROR)))
				errors.push_back(e);
			return errors.size() >= 2;
		},
		raw));
	pump(5);
	EXPECT_EQ(2u, errors.size());
	EXPECT_LE(server_memory(), uint64_t(3u << 20) + (16u << 20)) << "blocks held beyond the pool";
	// The clients still there finish their messages.
	size_t delivered = 0;
	for (size_t i = 0; i < clients.size(); ++i) {
		if (!clients[i]->closed())
			clients[i]->send(frame.substr(frame.size() - 1 - i * 1000));
	}
	ASSERT_TRUE(pump_until(
		[&] {
			delivered += take_events(uint32_t(WebSocketEventType::BINARY)).size();
			return delivered == 3;
		},
		raw))
		<< delivered << " " << take_events().size();
}

TEST_F(WebServerTest, text_frames_sent_are_always_utf8)
{
	start();
	RawClient c(port());
	open(c);
	const std::string invalid("a\xff\xfe"
							  "b\xc3",
		5);
	server->websocket_send_text(ALL_CLIENTS, invalid.data(), uint32_t(invalid.size()));
	server->websocket_send_text(ALL_CLIENTS, "caf\xc3\xa9 \xf0\x9f\x98\x80");
	ASSERT_TRUE(pump_until([&] { return frames_after_upgrade(c.received()).size() == 2; }, {&c}));
	const auto frames = frames_after_upgrade(c.received());
	EXPECT_EQ("a\xef\xbf\xbd\xef\xbf\xbd"
			  "b\xef\xbf\xbd",
		frames[0].second);
	EXPECT_EQ("caf\xc3\xa9 \xf0\x9f\x98\x80", frames[1].second);
	// Binary frames are bytes: they go as they are.
	server->websocket_send_binary(ALL_CLIENTS, invalid.data(), uint32_t(invalid.size()));
	ASSERT_TRUE(pump_until([&] { return frames_after_upgrade(c.received()).size() == 3; }, {&c}));
	EXPECT_EQ(invalid, frames_after_upgrade(c.received())[2].second);
}

// Every road a text frame takes repairs it alike: to one client, to a list of clients, to the
// listeners of the broadcast queue.
TEST_F(WebServerTest, text_frames_are_utf8_whichever_road_they_take)
{
	start();
	RawClient c(port());
	open(c);
	server->websocket_listen(1);
	const std::string invalid("x\xff"
							  "y\xc3",
		4);
	const uint32_t one = 1;
	const std::vector<std::pair<const char *, std::function<void()>>> roads = {
		{"to one", [&] { server->websocket_send_text(one, invalid.data(), uint32_t(invalid.size())); }},
		{"to a list",
			[&] { server->websocket_send(&one, 1, false, invalid.data(), uint32_t(invalid.size())); }},
		{"to the listeners",
			[&] { server->websocket_broadcast(false, invalid.data(), uint32_t(invalid.size())); }},
	};
	for (size_t i = 0; i < roads.size(); ++i) {
		roads[i].second();
		ASSERT_TRUE(pump_until([&] { return frames_after_upgrade(c.received()).size() == i + 1; }, {&c}))
			<< roads[i].first;
		EXPECT_EQ("x\xef\xbf\xbdy\xef\xbf\xbd", frames_after_upgrade(c.received())[i].second)
			<< roads[i].first;
	}
}

} // namespace

// A client the owner holds has none of its frames decoded however much it sends: it is read up to
// what a held client may buffer, then waits on its own socket while another client is served. Once
// released, every frame it sent comes, in order. Sends refused and frames are counted, not time.
TEST_F(WebServerTest, a_held_client_has_no_frame_decoded_waits_on_its_own_socket_and_loses_nothing)
{
	start();
	RawClient flood(port()), fine(port());
	open(flood);
	open(fine);
	server->websocket_hold(1);
	// 16 MiB of numbered frames: far more than the sockets between the two hold.
	const int FRAMES = 16384;
	const std::string pad(1000, ' ');
	std::string frames;
	for (int i = 0; i < FRAMES; ++i)
		frames += client_frame(websocket::TEXT, std::to_string(i) + pad);
	std::vector<std::string> flooded;
	size_t fine_texts = 0;
	const auto take = [&] {
		for (const WebSocketEvent &e : take_events(uint32_t(WebSocketEventType::TEXT))) {
			if (e.client_id == 1)
				flooded.emplace_back(e.data, e.size);
			else
				++fine_texts;
		}
	};
	size_t at = 0;
	const auto send_more = [&] {
		const size_t n = std::min<size_t>(frames.size() - at, 1u << 20);
		const int32_t sent = n ? flood.socket.send(frames.data() + at, uint32_t(n)) : 0;
		at += sent > 0 ? size_t(sent) : 0;
		return sent > 0;
	};
	const uint64_t before = server_memory();
	uint64_t most = before;
	// Until its socket has taken nothing for many updates in a row.
	const int STALLED = 50;
	int stalled = 0;
	for (int u = 0; u < 20000 && stalled < STALLED && at < frames.size(); ++u) {
		stalled = send_more() ? 0 : stalled + 1;
		server->update();
		take();
		most = std::max(most, server_memory());
	}
	EXPECT_EQ(STALLED, stalled) << "the held client waits on its own socket, " << at << " bytes sent";
	EXPECT_EQ(0u, flooded.size()) << "frames of the held client decoded";
	// Its input, a block or two of the pool, and the other client's.
	EXPECT_LE(most, before + 4 * WebServer::HELD_INPUT) << "bytes the server holds";
	fine.send(client_frame(websocket::TEXT, "fine"));
	EXPECT_TRUE(pump_until(
		[&] {
			take();
			return fine_texts == 1;
		},
		{&fine}))
		<< "the other client is served";
	EXPECT_EQ(0u, flooded.size());
	server->websocket_release(1);
	ASSERT_TRUE(pump_until(
		[&] {
			send_more();
			take();
			return flooded.size() == size_t(FRAMES);
		},
		{&flood, &fine}, 60.0))
		<< flooded.size() << " of " << FRAMES;
	int out_of_order = 0;
	for (int i = 0; i < FRAMES; ++i)
		out_of_order += flooded[size_t(i)] != std::to_string(i) + pad;
	EXPECT_EQ(0, out_of_order) << "frames lost or out of order";
	EXPECT_FALSE(flood.closed());
}

// A held client's close frame, or its end of input, behind frames it sent waits with them: while it
// is held nothing of it is decoded and its connection stays; once released its frames come in
// order, then its CLOSE event, and the connection closes.
TEST_F(WebServerTest, a_held_clients_close_comes_after_its_frames_once_released)
{
	const struct
	{
		const char *what;
		bool close_frame;
	} cases[] = {
		{"a close frame", true},
		{"the end of its input", false},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.what);
		start();
		RawClient peer(port());
		open(peer);
		server->websocket_hold(1);
		std::string bytes;
		std::vector<std::string> sent;
		for (int i = 0; i < 10; ++i) {
			sent.push_back(std::to_string(i));
			bytes += client_frame(websocket::TEXT, sent.back());
		}
		if (k.close_frame)
			bytes += client_frame(websocket::CLOSE, "");
		peer.send(bytes);
		if (!k.close_frame)
			peer.finish_sending();
		// The bytes are in the server's socket once sent (loopback): an update reads all of them.
		std::vector<WebSocketEvent> held;
		for (int u = 0; u < 20; ++u) {
			server->wait(0.002f);
			server->update();
			peer.poll();
			for (const WebSocketEvent &e : take_events())
				held.push_back(e);
		}
		EXPECT_EQ(0u, held.size()) << "events of the held client";
		EXPECT_FALSE(peer.closed()) << "the held client's close waits for its frames";
		server->websocket_release(1);
		std::vector<WebSocketEventType> types;
		std::vector<std::string> texts;
		EXPECT_TRUE(pump_until(
			[&] {
				for (const WebSocketEvent &e : take_events()) {
					types.push_back(e.event);
					if (e.event == WebSocketEventType::TEXT)
						texts.emplace_back(e.data, e.size);
				}
				return !types.empty() && types.back() == WebSocketEventType::CLOSE && peer.closed();
			},
			{&peer}))
			<< types.size() << " events, closed " << peer.closed();
		EXPECT_EQ(sent, texts);
		EXPECT_EQ(sent.size() + 1, types.size()) << "its texts, then its close";
	}
}
