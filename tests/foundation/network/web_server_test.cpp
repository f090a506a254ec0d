/*
 * Drives a WebServer from raw client sockets and checks the exact bytes, events and memory use
 * that result. In the usual path a RawClient connects and sends, pump_until() runs the server and
 * polls the listed clients until a condition holds, and the test takes what arrived with
 * requests() or take_events(). Both of these consume what they return, so conditions that call
 * them keep the results in variables outside the lambda. frames_in() decodes what the server sent
 * after its upgrade response. Client ids count from 1 in the order of connection, and several
 * tests rely on that.
 */
#include "web_server_harness.h"

#include "foundation/collection/string_stream.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/network/html_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

using namespace gorvane;
using namespace web_test;

namespace {

// One frame from the server with its header stripped, as frames_in() returns it.
struct ServerFrame
{
	uint32_t opcode;
	std::string payload;
};

// The server's frames in bytes, from `at` on.
std::vector<ServerFrame> frames_in(const std::string &bytes, size_t at)
{
	std::vector<ServerFrame> out;
	while (at < bytes.size()) {
		Buffer b(const_cast<char *>(bytes.data() + at), uint32_t(bytes.size() - at));
		const Option<websocket::Header> h = websocket::parse_header(b);
		// An incomplete frame at the end stops the loop without an error, so a pump condition can
		// call this while bytes still arrive. For example, a text of 5 bytes needs 7 with its
		// header, and with 6 received it is left out.
		if (h.is_none() || b.len < h.value().header_size + h.value().size)
			break;
		// RFC 6455 forbids a server to mask its frames. The tests also expect each message of the
		// server in a single frame, so fin must be set.
		EXPECT_EQ(h.value().masked, 0u);
		EXPECT_EQ(h.value().fin, 1u);
		out.push_back({h.value().opcode, bytes.substr(at + h.value().header_size, h.value().size)});
		at += h.value().header_size + h.value().size;
	}
	return out;
}

// An event may carry no data, as CLOSE does, and a std::string must not be built from a null
// pointer.
std::string data_of(const WebSocketEvent &e) { return e.data ? std::string(e.data, e.size) : std::string(); }

TEST_F(WebServerTest, get_request_is_answered_with_the_owners_text_and_closed)
{
	start();
	RawClient c(port());
	// A second request follows in the same bytes. The connection serves one request and closes, so
	// /second must show up neither beside the first nor after the answer.
	c.send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\nGET /second HTTP/1.1\r\n\r\n");
	PendingRequest r[4];
	int32_t n = 0;
	// The count is stored inside the condition because requests() hands a request out once; a
	// second call after the wait would find nothing.
	ASSERT_TRUE(pump_until([&] { return (n = server->requests(r, 4)) > 0; }));
	ASSERT_EQ(n, 1);
	EXPECT_STREQ(r[0].path, "/index.html");
	EXPECT_EQ(r[0].client_id, 1u);
	server->respond_html(r[0].client_id, "<p>hi</p>");
	ASSERT_TRUE(pump_until([&] { return c.closed(); }, {&c}));
	// The response has no Content-Length, so the closing of the connection marks the end of the
	// body.
	EXPECT_EQ(c.received(), "HTTP/1.1 200 OK\r\nContent-type: text/html\r\n\r\n<p>hi</p>");
	EXPECT_EQ(server->requests(r, 4), 0);
}

TEST_F(WebServerTest, malformed_requests_get_their_answers)
{
	start();
	// The rows are, in order: a method other than GET, a request line without a version, an
	// upgrade without the Connection and Sec-WebSocket-Version headers, 1023 bytes without any
	// line end, and a path of over 2000 characters. The fourth row shows that a header can be
	// refused before its blank line comes.
	const std::pair<std::string, std::string> table[] = {
		{"POST / HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented\r\n\r\n"},
		{"GET /x\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
		{"GET / HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
			"HTTP/1.1 400 Bad Request\r\n\r\n"},
		{std::string(1023, 'a'), "HTTP/1.1 400 Bad Request\r\n\r\n"},
		{"GET /" + std::string(2000, 'p') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
	};
	for (const auto &row : table) {
		RawClient c(port());
		c.send(row.first);
		// The message shows at most 40 characters of the row, since two of the requests are very
		// long.
		EXPECT_TRUE(pump_until([&] { return c.closed(); }, {&c})) << row.first.substr(0, 40);
		EXPECT_EQ(c.received(), row.second) << row.first.substr(0, 40);
	}
}

TEST_F(WebServerTest, a_header_dribbled_byte_by_byte_is_answered_at_its_blank_line)
{
	start();
	RawClient c(port());
	const std::string request = "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
	PendingRequest r[1];
	// The check comes before each send, so the last turn still expects no request when just the
	// final newline is missing.
	for (size_t i = 0; i < request.size(); ++i) {
		EXPECT_EQ(server->requests(r, 1), 0) << i;
		c.send(request.substr(i, 1));
		pump(1);
	}
	ASSERT_TRUE(pump_until([&] { return server->requests(r, 1) == 1; }));
	EXPECT_STREQ(r[0].path, "/slow");
}

TEST_F(WebServerTest, a_one_mebibyte_header_gets_400_and_memory_stays_bounded)
{
	start();
	const uint64_t base = server_memory();
	RawClient c(port());
	std::string header = "GET / HTTP/1.1\r\nX-Long: " + std::string(1 << 20, 'h');
	// These 4096 bytes hold no blank line and are already enough for the 400. The remainder is
	// sent after the close, to show that it is not stored.
	c.send(header.substr(0, 4096));
	ASSERT_TRUE(pump_until([&] { return c.closed(); }, {&c}));
	EXPECT_EQ(c.received(), "HTTP/1.1 400 Bad Request\r\n\r\n");
	// The rest may be refused by the closed connection; the server must not hold it.
	c.socket.send(header.data() + 4096, uint32_t(header.size() - 4096));
	pump(5);
	EXPECT_LE(server_memory() - base, 1u << 20);
	// A new client must still be served after the oversized one.
	RawClient next(port());
	next.send("GET /ok HTTP/1.1\r\n\r\n");
	PendingRequest r[1];
	EXPECT_TRUE(pump_until([&] { return server->requests(r, 1) == 1; }));
}

TEST_F(WebServerTest, upgrade_with_the_rfc_example_key)
{
	start();
	RawClient c(port());
	open(c);
	EXPECT_EQ(c.received(), UPGRADE_RESPONSE);
}

TEST_F(WebServerTest, frames_wait_behind_an_untaken_open_event)
{
	start();
	RawClient c(port());
	// The request and both frames go out in one send, so the frames can already be in the server's
	// input when it queues the OPEN event.
	c.send(upgrade_request("/chat") + client_frame(websocket::TEXT, "one") +
		client_frame(websocket::TEXT, "two"));
	pump(10);
	// Taking TEXT events alone leaves OPEN in the queue, and while it is there the frames stay
	// undecoded. This is what lets an owner answer OPEN with detach() and get the bytes as they
	// came.
	std::vector<WebSocketEvent> texts = take_events(uint32_t(WebSocketEventType::TEXT));
	EXPECT_TRUE(texts.empty());
	std::vector<WebSocketEvent> opens = take_events(uint32_t(WebSocketEventType::OPEN));
	ASSERT_EQ(opens.size(), 1u);
	EXPECT_EQ(opens[0].path, IdString64("/chat"));
	std::vector<std::string> got;
	// The OPEN event was taken above, so the next passes decode the two frames, in the order they
	// were sent.
	ASSERT_TRUE(pump_until([&] {
		for (const WebSocketEvent &e : take_events())
			got.push_back(data_of(e));
		return got.size() == 2;
	}));
	EXPECT_EQ(got[0], "one");
	EXPECT_EQ(got[1], "two");
}

// Taking connections reads and answers the newcomers' requests only: an open WebSocket's frames
// wait for receive().
TEST_F(WebServerTest, accepting_connections_upgrades_newcomers_and_reads_no_frame)
{
	start();
	RawClient talking(port());
	open(talking);
	talking.send(client_frame(websocket::TEXT, "later"));
	RawClient newcomer(port());
	newcomer.send(upgrade_request("/"));
	// The loop calls accept_connections() itself because pump_until() would also read the open
	// WebSocket's frame. With 1000 turns of 2 ms it gives up after about two seconds or a little
	// more.
	for (int i = 0; i < 1000 && newcomer.received() != UPGRADE_RESPONSE; ++i) {
		server->accept_connections();
		newcomer.poll();
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	EXPECT_EQ(UPGRADE_RESPONSE, newcomer.received());
	EXPECT_EQ(1u, take_events(uint32_t(WebSocketEventType::OPEN)).size());
	// Further passes give a wrongly read frame the chance to show up before the check.
	for (int i = 0; i < 20; ++i)
		server->accept_connections();
	EXPECT_TRUE(take_events(uint32_t(WebSocketEventType::TEXT)).empty()) << "no frame is read";
	std::vector<std::string> got;
	// Ordinary pumping receives, so the frame that waited arrives now.
	ASSERT_TRUE(pump_until([&] {
		for (const WebSocketEvent &e : take_events(uint32_t(WebSocketEventType::TEXT)))
			got.push_back(data_of(e));
		return !got.empty();
	}));
	EXPECT_EQ("later", got[0]);
}

TEST_F(WebServerTest, text_fragments_ping_pong_and_close)
{
	start();
	RawClient c(port());
	open(c);
	c.send(client_frame(websocket::TEXT, "Hello"));
	// Control frames may stand between the fragments of a message without ending it. "Hel", "lo, "
	// and "world" must join into one TEXT event, "Hello, world", while the ping between them gets
	// its own answer.
	c.send(client_frame(websocket::TEXT, "Hel", false) +
		client_frame(websocket::CONTINUATION, "lo, ", false) + client_frame(websocket::PING, "between") +
		client_frame(websocket::CONTINUATION, "world"));
	c.send(client_frame(websocket::PING, "are you there"));
	std::vector<WebSocketEvent> events;
	ASSERT_TRUE(pump_until(
		[&] {
			for (const WebSocketEvent &e : take_events())
				events.push_back(e);
			// The two pings give no events: the two expected are the texts, and the two frames are
			// the pongs the server sends by itself.
			return events.size() == 2 && frames_in(c.received(), UPGRADE_RESPONSE_SIZE).size() == 2;
		},
		{&c}));
	EXPECT_EQ(events[0].event, WebSocketEventType::TEXT);
	EXPECT_EQ(events[0].size, 5u);
	EXPECT_EQ(data_of(events[0]), "Hello");
	EXPECT_EQ(data_of(events[1]), "Hello, world");
	const std::vector<ServerFrame> pongs = frames_in(c.received(), UPGRADE_RESPONSE_SIZE);
	EXPECT_EQ(pongs[0].opcode, uint32_t(websocket::PONG));
	EXPECT_EQ(pongs[0].payload, "between");
	EXPECT_EQ(pongs[1].payload, "are you there");

	// The payload is the status in network byte order: 0x03e8 is 3 * 256 + 232 = 1000, a normal
	// closure. The server sends the same two bytes back before the connection ends.
	c.send(client_frame(websocket::CLOSE, std::string("\x03\xe8", 2)));
	ASSERT_TRUE(pump_until([&] { return c.closed(); }, {&c}));
	const std::vector<ServerFrame> all = frames_in(c.received(), UPGRADE_RESPONSE_SIZE);
	ASSERT_EQ(all.size(), 3u);
	EXPECT_EQ(all[2].opcode, uint32_t(websocket::CLOSE));
	EXPECT_EQ(all[2].payload, std::string("\x03\xe8", 2));
	const std::vector<WebSocketEvent> closes = take_events(uint32_t(WebSocketEventType::CLOSE));
	ASSERT_EQ(closes.size(), 1u);
	EXPECT_EQ(closes[0].data, nullptr);
}

// The owner ends a client with a status and reason: the client gets them in its close frame and the
// connection ends; what it had buffered and what it sends after is never decoded; one CLOSE event.
TEST_F(WebServerTest, a_close_with_a_status_ends_the_client_and_reads_nothing_more_of_it)
{
	start();
	RawClient c(port());
	open(c);
	// The fragment has fin unset, so the message is still incomplete when the owner closes the
	// client.
	c.send(client_frame(websocket::TEXT, "whole", false));
	pump();
	server->websocket_close(1, 1013, "too much unread input");
	c.send(client_frame(websocket::CONTINUATION, " and after") + client_frame(websocket::TEXT, "later"));
	ASSERT_TRUE(pump_until([&] { return c.closed(); }, {&c}));
	const std::vector<ServerFrame> frames = frames_in(c.received(), UPGRADE_RESPONSE_SIZE);
	ASSERT_EQ(frames.size(), 1u);
	EXPECT_EQ(frames[0].opcode, uint32_t(websocket::CLOSE));
	// The status comes first in network byte order, 0x03f5 = 3 * 256 + 245 = 1013, and the reason
	// follows as plain text.
	EXPECT_EQ(frames[0].payload, std::string("\x03\xf5", 2) + "too much unread input");
	const std::vector<WebSocketEvent> events = take_events();
	// A single event proves that neither the joined fragments nor "later" became a TEXT event.
	ASSERT_EQ(events.size(), 1u);
	EXPECT_EQ(events[0].event, WebSocketEventType::CLOSE);
}

TEST_F(WebServerTest, sending_to_all_reaches_open_websockets_only)
{
	start();
	RawClient ws1(port()), ws2(port()), http(port());
	open(ws1);
	open(ws2);
	http.send("GET /page HTTP/1.1\r\n\r\n");
	PendingRequest r[1];
	// Once its request is taken, the HTTP client is connected and waiting for an answer, so a send
	// to ALL_CLIENTS has to pass it over.
	ASSERT_TRUE(pump_until([&] { return server->requests(r, 1) == 1; }));
	server->websocket_send_text(ALL_CLIENTS, "to everyone");
	// The data begins with a zero byte, so its length is passed explicitly.
	server->websocket_send_binary(ALL_CLIENTS, "\x00\x01\x02", 3);
	// With a length given, the text ends there and not at its terminator: "abcdef" with 3 arrives
	// as "abc".
	server->websocket_send_text(ALL_CLIENTS, "abcdef", 3);
	auto has_three = [](RawClient &c) { return frames_in(c.received(), UPGRADE_RESPONSE_SIZE).size() == 3; };
	ASSERT_TRUE(pump_until([&] { return has_three(ws1) && has_three(ws2); }, {&ws1, &ws2, &http}));
	const std::vector<ServerFrame> f = frames_in(ws1.received(), UPGRADE_RESPONSE_SIZE);
	EXPECT_EQ(f[0].opcode, uint32_t(websocket::TEXT));
	EXPECT_EQ(f[0].payload, "to everyone");
	EXPECT_EQ(f[1].opcode, uint32_t(websocket::BINARY));
	EXPECT_EQ(f[1].payload, std::string("\x00\x01\x02", 3));
	EXPECT_EQ(f[2].payload, "abc");
	EXPECT_EQ(http.received(), "");
	EXPECT_EQ(server->pending_output(ALL_CLIENTS), 0u);
}

TEST_F(WebServerTest, event_filters_and_limits)
{
	start();
	RawClient c(port());
	open(c);
	for (int i = 0; i < 5; ++i)
		c.send(client_frame(websocket::TEXT, std::to_string(i)));
	// No event matches the filter 99, so this call takes nothing and the five texts stay queued
	// for the checks below.
	ASSERT_TRUE(
		pump_until([&] { return server->pending_output(ALL_CLIENTS) == 0 && !take_events(99).size(); }));
	pump(10);
	// Closing adds a CLOSE event behind the texts and does not discard them.
	server->websocket_close(1);
	WebSocketEvent out[8];
	// A client id or a path that matches nothing returns 0 and leaves the queue as it was.
	EXPECT_EQ(server->websocket_events(2, ALL_CLIENTS, all_requests_id, out, 8), 0);
	EXPECT_EQ(server->websocket_events(1, ALL_CLIENTS, IdString64("/other"), out, 8), 0);
	// Room for two events takes the two oldest, "0" and "1". The next call, with room for eight,
	// gets the other three, so out[2] is "4".
	ASSERT_EQ(server->websocket_events(1, uint32_t(WebSocketEventType::TEXT), IdString64("/"), out, 2), 2);
	EXPECT_EQ(data_of(out[0]), "0");
	EXPECT_EQ(data_of(out[1]), "1");
	ASSERT_EQ(
		server->websocket_events(ALL_CLIENTS, uint32_t(WebSocketEventType::TEXT), all_requests_id, out, 8),
		3);
	EXPECT_EQ(data_of(out[2]), "4");
	// ALL_CLIENTS also serves as the filter for any kind of event. The texts are gone, so CLOSE
	// alone is left.
	ASSERT_EQ(server->websocket_events(ALL_CLIENTS, ALL_CLIENTS, all_requests_id, out, 8), 1);
	EXPECT_EQ(out[0].event, WebSocketEventType::CLOSE);
}

TEST_F(WebServerTest, detach_hands_over_the_socket_and_the_bytes)
{
	start();
	RawClient c(port());
	c.send(upgrade_request() + client_frame(websocket::TEXT, "early"));
	// Waits until the upgrade response has gone out whole, so that no output is left to hand over.
	// The OPEN event is not taken, because detach() needs it in the queue.
	ASSERT_TRUE(pump_until(
		[&] {
			return server->pending_output(ALL_CLIENTS) == 0 && c.received().size() == UPGRADE_RESPONSE_SIZE;
		},
		{&c}));
	pump(3);
	SystemAllocator a;
	DetachedClient d(a);
	// An unknown client id returns false and does not end the program.
	EXPECT_FALSE(server->detach(7, d));
	ASSERT_TRUE(server->detach(1, d));
	// The frame is handed over just as it was sent, header and mask included, for the new owner to
	// decode.
	EXPECT_EQ(std::string(d.input.begin(), d.input.size()), client_frame(websocket::TEXT, "early"));
	EXPECT_EQ(d.output.size(), 0u);
	// The connection outlives its place in the server: a byte written to the detached socket
	// reaches the same client.
	Socket s(d.socket);
	s.send("x", 1);
	c.poll();
	EXPECT_EQ(c.received().back(), 'x');
	d.input.set_capacity(0);
	d.output.set_capacity(0);
}

TEST_F(WebServerTest, detach_is_only_allowed_in_response_to_open)
{
	start();
	RawClient c(port());
	// open() completes the upgrade and takes the OPEN event, after which detach() is no longer
	// permitted.
	open(c);
	c.send(client_frame(websocket::TEXT, "queued"));
	pump(10);
	SystemAllocator a;
	DetachedClient d(a);
	// EXPECT_EXIT runs the call in a child process, so the exit with status 1 leaves this server
	// running for the rest of the test.
	EXPECT_EXIT(server->detach(1, d), ::testing::ExitedWithCode(1),
		"Calling detach is only allowed in response to an OPEN event");
	take_events();
}

TEST_F(WebServerTest, a_taken_port_moves_the_server_up_the_range)
{
	Socket holder(SocketType::TCP);
	// Port 0 lets the system choose a free port. The holder keeps it bound and listening, so the
	// server's first choice is sure to be taken.
	ASSERT_TRUE(holder.bind(SocketAddress(IpAddress(127, 0, 0, 1), 0)));
	holder.listen(1);
	const int32_t taken = int32_t(holder.local_address().port);
	server = WebServer::create(
		memory_globals::default_allocator(), PortRange{taken, taken, taken + 9}, IpAddress(127, 0, 0, 1));
	const SocketAddress a = server->address();
	EXPECT_GT(int32_t(a.port), taken);
	EXPECT_LE(int32_t(a.port), taken + 9);
	EXPECT_EQ(a.ip, IpAddress(127, 0, 0, 1));
}

TEST_F(WebServerTest, seventy_clients_are_all_served)
{
	start();
	std::vector<std::unique_ptr<RawClient>> clients;
	// Each connection is accepted before the next comes, so the listen backlog never overflows.
	for (int i = 0; i < 70; ++i) {
		clients.emplace_back(new RawClient(port()));
		server->update();
	}
	for (auto &c : clients)
		c->send("GET /n HTTP/1.1\r\n\r\n");
	int answered = 0;
	PendingRequest r[100];
	// The requests may come in over several passes, so the answers are counted across calls until
	// all 70 are given.
	ASSERT_TRUE(pump_until(
		[&] {
			const int32_t n = server->requests(r, 100);
			for (int32_t i = 0; i < n; ++i) {
				server->respond(r[i].client_id, "HTTP/1.1 204 No Content\r\n\r\n");
				++answered;
			}
			return answered == 70;
		},
		{}, 10.0));
	// pump_until() takes plain pointers to the clients it polls; the unique_ptrs in the other
	// vector keep them alive.
	std::vector<RawClient *> raw;
	for (auto &c : clients)
		raw.push_back(c.get());
	ASSERT_TRUE(pump_until(
		[&] {
			for (auto &c : clients)
				if (!c->closed())
					return false;
			return true;
		},
		raw));
	for (auto &c : clients)
		EXPECT_EQ(c->received(), "HTTP/1.1 204 No Content\r\n\r\n");
}

TEST_F(WebServerTest, oversized_frames_drop_the_client_with_an_error_event)
{
	// Messages may hold up to 1 MiB here. The three clients exceed that in different ways: by the
	// announced length, by one byte of real payload, and by the sum of fragments.
	start(1 << 20);
	RawClient huge(port()), big(port()), fragments(port());
	open(huge);
	open(big);
	open(fragments);
	// 2^40 bytes announced.
	const char announce[] = {char(0x82), char(0xff), 0, 0, 1, 0, 0, 0, 0, 0, 1, 2, 3, 4};
	// The 14 bytes are a header alone: 0x82 is a final binary frame, 0xff a mask bit with the
	// 64-bit length form, then eight length bytes and four of mask. No payload follows, so the
	// server must refuse by the announced length.
	huge.send(std::string(announce, sizeof(announce)));
	// More than the system's buffers may hold: sent as the server reads, until it drops them.
	send_updating(big, client_frame(websocket::BINARY, std::string((1 << 20) + 1, 'b')));
	// Each fragment fits the limit, but together they make 1200000 bytes, more than 1048576. The
	// limit is on the whole message.
	send_updating(fragments,
		client_frame(websocket::BINARY, std::string(600000, 'f'), false) +
			client_frame(websocket::CONTINUATION, std::string(600000, 'g')));
	std::vector<uint32_t> errors;
	ASSERT_TRUE(pump_until(
		[&] {
			for (const WebSocketEvent &e : take_events(uint32_t(WebSocketEventType::ERROR)))
				errors.push_back(e.client_id);
			return errors.size() == 3 && huge.closed() && big.closed() && fragments.closed();
		},
		{&huge, &big, &fragments}));
	// A message of exactly 1 MiB is still accepted, so the limit is inclusive.
	RawClient fine(port());
	open(fine);
	send_updating(fine, client_frame(websocket::BINARY, std::string(1 << 20, 'x')));
	std::vector<WebSocketEvent> got;
	ASSERT_TRUE(pump_until([&] {
		got = take_events(uint32_t(WebSocketEventType::BINARY));
		return got.size() == 1;
	}));
	EXPECT_EQ(got[0].size, 1u << 20);
}

TEST_F(WebServerTest, protocol_errors_and_reserved_opcodes_drop_the_client)
{
	start();
	RawClient nested(port());
	open(nested);
	// A new TEXT frame starts while the first message is unfinished, where the protocol allows
	// just a continuation or a control frame.
	nested.send(client_frame(websocket::TEXT, "a", false) + client_frame(websocket::TEXT, "b"));
	ASSERT_TRUE(pump_until([&] { return nested.closed(); }, {&nested}));
	EXPECT_EQ(take_events(uint32_t(WebSocketEventType::ERROR)).size(), 1u);
	// These are the ends of the two reserved ranges, 3 to 7 for data frames and 11 to 15 for
	// control frames.
	for (uint32_t opcode : {3u, 7u, 11u, 15u}) {
		RawClient c(port());
		open(c);
		c.send(client_frame(opcode, "r") + client_frame(websocket::TEXT, "after"));
		ASSERT_TRUE(pump_until([&] { return c.closed(); }, {&c})) << opcode;
		// The owner hears of the end (a client list must not keep it), and "after" never arrives.
		const std::vector<WebSocketEvent> events = take_events();
		ASSERT_EQ(events.size(), 1u) << opcode;
		EXPECT_EQ(events[0].event, WebSocketEventType::ERROR) << opcode;
	}
}

TEST_F(WebServerTest, reads_per_pass_and_buffered_input_are_bounded)
{
	start(1 << 20);
	RawClient c(port());
	// A large send buffer helps the flood leave the client while the server is not reading.
	c.socket.set_send_buffer_size(4 << 20);
	c.send(upgrade_request());
	ASSERT_TRUE(pump_until([&] { return c.received().size() == UPGRADE_RESPONSE_SIZE; }, {&c}));
	// The OPEN event stays queued, so nothing is decoded; one pass reads only part of the flood.
	c.send(std::string(3 << 20, 'z'));
	// The pause lets the flood reach the server's socket first, so that the size measured shows
	// the bound of a pass and not slow arrival.
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	server->receive();
	SystemAllocator a;
	DetachedClient d(a);
	// OPEN was not taken, so detach() is allowed; it hands over the buffered input, which makes
	// its size visible here.
	ASSERT_TRUE(server->detach(1, d));
	EXPECT_GT(d.input.size(), 0u);
	// The bound is 512 KiB and 2 KiB more, 526336 bytes, against a flood of 3145728.
	EXPECT_LE(d.input.size(), 512u * 1024 + 2048);
	// The server has given the socket up, so the test closes it.
	Socket(d.socket).close();
	d.input.set_capacity(0);
	d.output.set_capacity(0);

	// Bytes after a request that waits for its answer are held only up to a bound.
	RawClient waiting(port());
	send_updating(waiting, "GET /wait HTTP/1.1\r\n\r\n" + std::string(1 << 20, 'w'));
	send_updating(waiting, std::string(200000, 'w'));
	ASSERT_TRUE(pump_until([&] { return waiting.closed(); }, {&waiting}));
	PendingRequest r[1];
	// The request was not taken before the client was dropped, and it must go with its client: an
	// owner should not be handed an id that no longer exists.
	EXPECT_EQ(server->requests(r, 1), 0);
}

TEST_F(WebServerTest, a_client_that_never_reads_is_dropped_before_memory_runs_away)
{
	start(1 << 20);
	RawClient c(port());
	// A small receive buffer fills soon, so the unread output backs up in the server.
	c.socket.set_receive_buffer_size(4096);
	open(c);
	std::string chunk(256 * 1024, 's');
	bool error = false;
	// At most 200 chunks of 256 KiB, 50 MiB in all, are sent. The error has to come long before,
	// as the pending output may not pass 3 MiB, or 12 chunks, after any update.
	for (int i = 0; i < 200 && !error; ++i) {
		server->websocket_send_binary(ALL_CLIENTS, chunk.data(), uint32_t(chunk.size()));
		server->update();
		error = !take_events(uint32_t(WebSocketEventType::ERROR)).empty();
		ASSERT_LE(server->pending_output(ALL_CLIENTS), 3u << 20);
	}
	EXPECT_TRUE(error);
	pump(3);
	// Output waiting for a dropped client is released with it and no longer counted.
	EXPECT_EQ(server->pending_output(ALL_CLIENTS), 0u);
}

TEST_F(WebServerTest, a_frame_sent_to_many_clients_is_held_once)
{
	start(4u << 20);
	std::vector<std::unique_ptr<RawClient>> clients;
	for (int i = 0; i < 16; ++i) {
		clients.emplace_back(new RawClient(port(), 4096));
		open(*clients.back());
	}
	const uint64_t before = server_memory();
	const std::string frame(2u << 20, 'f');
	// The same payload goes out in two ways, to ALL_CLIENTS and to a list of ids, and each way
	// must share one copy among its receivers.
	server->websocket_send_binary(ALL_CLIENTS, frame.data(), uint32_t(frame.size()));
	std::vector<uint32_t> ids;
	for (uint32_t id = 1; id <= 16; ++id)
		ids.push_back(id);
	server->websocket_send(ids.data(), uint32_t(ids.size()), false, frame.data(), uint32_t(frame.size()));
	// A copy for each client would take 16 * 2 * 2 MiB = 64 MiB; the growth allowed is 5 MiB.
	EXPECT_LT(server_memory(), before + (5u << 20)) << "two frames of 2 MiB for 16 clients";
	// The count is per client, so a shared frame counts 16 times although it is stored once.
	EXPECT_GE(server->pending_output(ALL_CLIENTS), 16 * 2 * uint64_t(frame.size()));
	// The resets end all 16 clients without reading, so the shared frames lose their last users.
	for (auto &c : clients)
		c->reset();
	pump_until([&] { return server->pending_output(ALL_CLIENTS) == 0; });
	// The blocks of large frames go back to the pool, which gives them back an update at a time.
	EXPECT_TRUE(pump_until([&] { return server_memory() < before + (2u << 20); }))
		<< "the frames go with their last client";
}

// A short line waiting for many clients takes more room in their rings (a place each) than its
// bytes: what all output may hold counts both, so one bound holds whatever the number of clients.
// Each line is small, so all the output is in the server's own allocations, which are what is
// measured: the pages mapped beneath them also hold the heap's granularity (a segment of 2 MiB
// when its free room is cut up), which no bound of the server governs.
TEST_F(WebServerTest, the_bound_of_all_output_holds_however_many_clients_a_line_waits_for)
{
	WebServerLimits limits;
	limits.max_message_size = 1u << 20;
	limits.max_total_output = 1u << 20;
	start(limits);
	std::vector<std::unique_ptr<RawClient>> clients;
	for (int i = 0; i < 64; ++i) {
		clients.emplace_back(new RawClient(port(), 4096));
		open(*clients.back());
	}
	const uint64_t before = server_allocations();
	uint64_t most = 0;
	size_t dropped = 0;
	const std::string line(100, 'l');
	// Until some time after the first client was dropped.
	for (int i = 0, last = 30000; i < last; ++i) {
		server->websocket_send_text(ALL_CLIENTS, line.data(), uint32_t(line.size()));
		// Updating once in 256 lines lets output pile up between updates, so the bound has to hold
		// in the sends themselves.
		if (i % 256 == 0) {
			server->update();
			dropped += take_events(uint32_t(WebSocketEventType::ERROR)).size();
			// The first drop shortens the run once: if it is seen at i = 5120, last becomes 7168.
			// The check against 30000 keeps later drops from moving the end again.
			if (dropped && last == 30000)
				last = i + 2048;
		}
		// Measured after each line, so a peak between two updates is caught too.
		most = std::max(most, server_allocations());
	}
	EXPECT_GT(dropped, 0u) << "the bound acted";
	// The bound, and room for the events and spare frames the server keeps beside its output.
	EXPECT_LT(most, before + limits.max_total_output + (64u << 10)) << "grown by " << (most - before);
}

// What drops a client is taking none of its output for a time, not the size of what waits for it.
TEST_F(WebServerTest, with_an_output_time_a_client_that_reads_stays_and_one_that_does_not_goes)
{
	WebServerLimits limits;
	limits.max_message_size = 1u << 20;
	// Each client gets 12 MiB, far below this limit of 64 MiB, so the size of the output cannot be
	// what drops the silent one.
	limits.max_output = 64u << 20;
	// Long enough that a loaded machine's pauses do not drop the reading client.
	limits.output_timeout = 2.0f;
	start(limits);
	RawClient reading(port(), 4096);
	RawClient silent(port(), 4096);
	// The reading client connected first and has id 1; the silent one has id 2, which the check on
	// the error relies on.
	open(reading);
	open(silent);
	const std::string chunk(1u << 20, 'c');
	for (int i = 0; i < 12; ++i)
		server->websocket_send_binary(ALL_CLIENTS, chunk.data(), uint32_t(chunk.size()));
	// Far more than twice the largest message waits for each.
	EXPECT_GT(server->pending_output(ALL_CLIENTS), 2 * (10u << 20));
	std::vector<WebSocketEvent> errors;
	// The polled list holds the reading client alone. The silent one stays connected but takes
	// nothing from its socket, so its output makes no progress.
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

TEST_F(WebServerTest, connect_and_reset_cycles_leave_nothing_behind)
{
	start();
	for (int i = 0; i < 200; ++i) {
		RawClient c(port());
		// Odd turns reset after a complete upgrade request, even ones in the middle of a request
		// line, so clients are lost in both states.
		if (i % 2)
			c.send(upgrade_request());
		else
			c.send("GET /partial");
		pump(1);
		c.reset();
		pump(1);
	}
	pump(20);
	// Removes the events left by the upgraded clients.
	take_events();
	RawClient last(port());
	last.send("GET /alive HTTP/1.1\r\n\r\n");
	PendingRequest r[4];
	// Exactly one request shows that none of the partial ones was mistaken for a whole request.
	ASSERT_TRUE(pump_until([&] { return server->requests(r, 4) == 1; }));
	EXPECT_STREQ(r[0].path, "/alive");
	// Destroying the server in TearDown checks the trace allocator and the block counts.
}

TEST_F(WebServerTest, a_page_from_another_site_cannot_open_a_websocket)
{
	start();
	const std::pair<std::string, bool> table[] = {
		{"", true},
		{"Origin: http://localhost:8080\r\n", true},
		{"Origin: http://127.0.0.1\r\n", true},
		{"origin: http://[::1]:99\r\n", true},
		{"Origin: https://evil.example\r\n", false},
		{"Origin: http://127.0.0.1.evil.example\r\n", false},
		{"Origin: null\r\n", false},
	};
	for (const auto &row : table) {
		RawClient c(port());
		c.send(upgrade_request("/", row.first));
		if (row.second) {
			ASSERT_TRUE(pump_until([&] { return c.received().size() >= UPGRADE_RESPONSE_SIZE; }, {&c}))
				<< row.first;
			EXPECT_EQ(c.received(), UPGRADE_RESPONSE) << row.first;
		} else {
			ASSERT_TRUE(pump_until([&] { return c.closed(); }, {&c})) << row.first;
			EXPECT_EQ(c.received(), "HTTP/1.1 403 Forbidden\r\n\r\n") << row.first;
		}
		// Takes the OPEN event of an accepted client, so it does not pile up over the rows.
		take_events();
	}
}

TEST_F(WebServerTest, html_escaping_of_request_text)
{
	StringStream s(memory_globals::default_allocator());
	append_html_escaped(s, "/<script>alert('x')</script>&\"");
	// The slash and the parentheses stay as they are; the angle brackets, both kinds of quotes and
	// the ampersand become entities, which makes the text fit for attribute values too.
	EXPECT_STREQ(s.c_str(), "/&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;");
}

TEST(web_server_ids, all_requests_id_is_the_id_of_its_text)
{
	// Fails if the constant and the text it stands for drift apart.
	EXPECT_EQ(all_requests_id, IdString64("-- all requests --"));
}

} // namespace

namespace {

// The owner pumps on one thread while others queue output for every client: the lock keeps the
// clients' output whole (run under TSan for the races).
TEST_F(WebServerTest, other_threads_send_while_the_owner_updates)
{
	start();
	std::atomic<bool> stop(false);
	std::vector<std::thread> senders;
	for (int t = 0; t < 4; ++t) {
		// t is captured by value because the loop changes it while the thread runs. The senders
		// start before any client connects, so the clients also upgrade in the middle of the
		// sending.
		senders.emplace_back([&, t] {
			const std::string text = "from thread " + std::to_string(t);
			while (!stop.load()) {
				server->websocket_send_text(ALL_CLIENTS, text.c_str());
				// The result is not needed: the call adds a reader of the shared output beside the
				// sends and updates.
				server->pending_output(ALL_CLIENTS);
				std::this_thread::sleep_for(std::chrono::microseconds(200));
			}
		});
	}
	std::vector<std::unique_ptr<RawClient>> clients;
	for (int i = 0; i < 4; ++i) {
		clients.emplace_back(new RawClient(port()));
		open(*clients.back());
	}
	// The condition is always false, so this pumps for the full 0.3 seconds while the threads
	// send.
	pump_until(
		[] { return false; }, {clients[0].get(), clients[1].get(), clients[2].get(), clients[3].get()}, 0.3);
	// The threads must be joined before the output is drained, or they would keep adding to it.
	stop.store(true);
	for (std::thread &t : senders)
		t.join();
	pump_until([&] { return server->pending_output(ALL_CLIENTS) == 0; });
	for (auto &c : clients) {
		c->poll();
		// If sends from two threads were mixed inside a frame, the headers would no longer line
		// up, and the decoding here or the check of the prefix would fail.
		const std::vector<ServerFrame> frames = frames_in(c->received(), UPGRADE_RESPONSE_SIZE);
		EXPECT_GT(frames.size(), 10u);
		for (const ServerFrame &f : frames)
			ASSERT_EQ(f.payload.substr(0, 12), "from thread ");
	}
}

} // namespace
