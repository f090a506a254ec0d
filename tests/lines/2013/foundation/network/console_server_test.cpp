// The console server against tools written in the tests (console_peer.h), on loopback.

#include "foundation/collection/string_stream.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_frame.h"
#include "foundation/network/console_server.h"
#include "foundation/network/network.h"
#include "foundation/utility/logging.h"

#include "console_peer.h"
#include "console_server_fixture.h"
#include "memory_globals_scope.h"
#include "throwing_assertions.h"

#include "test_support/cheap_senders.h"
#include "test_support/lists_among_cheap.h"
#include "test_support/loopback_tool.h"
#include "test_support/order_of_appearance.h"
#include "test_support/sanitized_build.h"
#include "test_support/side_by_side.h"
#include "test_support/slow_loopback.h"
#include "test_support/updates_until.h"

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace gorvane;
using console_test::be_word;
using console_test::frame;
using console_test::Peer;
using foundation_2013_test::assertion_text;

namespace {

std::string compact_json(const DynamicConfigValue &v)
{
	StringStream s(*memory_globals::default_allocator());
	JsonWriter::write(v, s, true);
	return std::string(s.begin(), s.size());
}

// What the receivers saw, as compact JSON, and by which receiver.
struct Received
{
	std::vector<std::string> texts;
	std::vector<std::string> by;
	std::vector<std::string> binary;
};

struct Tap
{
	Received *received;
	const char *name;
};

void record(void *user, DynamicConfigValue &message)
{
	Tap *tap = static_cast<Tap *>(user);
	tap->received->by.push_back(tap->name);
	if (message.is_object() && message.has("binary-data")) {
		const Vector<char> &d = message["binary-data"].data();
		tap->received->binary.push_back(std::string(d.begin(), d.size()));
	}
	tap->received->texts.push_back(compact_json(message));
}

// What the server holds of one peer, folded into `fold`: bytes read, frames cut, output queued or
// sent, messages refused.
uint64_t fold_client(uint64_t fold, const ConsoleServer::Client &c)
{
	for (const uint64_t v : {uint64_t(c.input.size()), uint64_t(c.input_used), c.queued_ever,
			 uint64_t(c.queued_bytes), uint64_t(c.bad_messages)})
		fold = fold * 1099511628211u + v;
	return fold;
}

// What the server holds of its peers, folded into one number: any change is an event of a wait (a
// connection taken or let go, or a change of what it holds of one).
uint64_t server_activity(ConsoleServer &server)
{
	uint64_t fold = server.client_count();
	for (uint32_t i = 0; i < server.client_count(); ++i)
		fold = fold_client(fold, server.client(i));
	return fold;
}

// What the server holds of the peer whose port is `port` (0 while it holds none): the events of a
// wait for that peer alone, which a flood of others' messages must not keep going.
uint64_t peer_activity(ConsoleServer &server, uint16_t port)
{
	for (uint32_t i = 0; i < server.client_count(); ++i) {
		if (server.client(i).address._port == port)
			return fold_client(1, server.client(i));
	}
	return 0;
}

// Updates that change nothing of the server's peers, in a row, before a wait gives up: some
// seconds of a peer thread that sends nothing and a server that reads nothing. Progress, however
// slow, goes on waiting.
constexpr uint32_t IDLE_UPDATES = 4000;

void update_and_yield(ConsoleServer &server)
{
	server.update();
	std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Updates until `done` holds, or until IDLE_UPDATES updates in a row changed nothing of the peers.
template <class Done> bool update_until_on(ConsoleServer &server, Done done)
{
	return test_support::update_until_done_or_idle(
		done, [&server] { update_and_yield(server); }, [&server] { return server_activity(server); },
		IDLE_UPDATES);
}

void update_for_on(ConsoleServer &server, double seconds)
{
	const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	while (std::chrono::steady_clock::now() < end)
		update_and_yield(server);
}

class ConsoleServerTest : public console_test::ConsoleServerFixture
{
protected:
	// Connects a peer and updates until the server took it.
	void join(Peer &peer, int receive_buffer = 0)
	{
		const uint32_t before = server->client_count();
		ASSERT_TRUE(peer.connect(port, receive_buffer));
		for (int i = 0; i < 2000 && server->client_count() == before; ++i) {
			server->update();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		ASSERT_EQ(server->client_count(), before + 1);
	}

	// Updates until `done` holds, or until updates stop changing what the server holds of its peers.
	template <class Done> bool update_until(Done done) { return update_until_on(*server, done); }
	// Updates for at least `seconds`: a window of the server's own clock (a second's warnings) must
	// pass before what the test checks.
	void update_for(double seconds) { update_for_on(*server, seconds); }

	void tap_all(const char *type = "")
	{
		default_tap = Tap{&received, type[0] ? type : "default"};
		server->register_receiver(type, record, &default_tap);
	}

	Received received;
	Tap default_tap{nullptr, nullptr};
};

DynamicConfigValue typed(const char *type)
{
	DynamicConfigValue m(*memory_globals::default_allocator());
	m["type"].set_string(type);
	return m;
}

} // namespace

TEST_F(ConsoleServerTest, sends_the_documented_frames)
{
	Peer peer;
	join(peer);
	// { "type" : "<23 letters>"} is 37 bytes of compact JSON.
	const DynamicConfigValue m37 = typed("abcdefghijklmnopqrstuvw");
	const std::string text37 = compact_json(m37);
	ASSERT_EQ(text37.size(), 37u) << text37;
	server->send(m37);
	const DynamicConfigValue m30 = typed("abcdefghijklmnop");
	const std::string text30 = compact_json(m30);
	ASSERT_EQ(text30.size(), 30u) << text30;
	server->send(m30, "0123456789", 10);
	server->update();

	EXPECT_EQ(peer.read(48), be_word(0) + be_word(40) + text37 + std::string(3, '\0'));
	EXPECT_EQ(
		peer.read(54), be_word(1) + be_word(46) + be_word(36) + text30 + std::string(2, '\0') + "0123456789");
}

TEST_F(ConsoleServerTest, cuts_split_and_merged_frames_in_stream_order)
{
	tap_all();
	Peer peer;
	join(peer);
	const std::string one = frame("{ \"n\" : 1 }");
	ASSERT_TRUE(peer.send_all(one.substr(0, 3)));
	update_for(0.05);
	EXPECT_TRUE(received.texts.empty());
	ASSERT_TRUE(peer.send_all(one.substr(3, 7)));
	update_for(0.05);
	EXPECT_TRUE(received.texts.empty());
	ASSERT_TRUE(peer.send_all(one.substr(10) + frame("{ \"n\" : 2 }") + frame("{ \"n\" : 3 }")));
	ASSERT_TRUE(update_until([&] { return received.texts.size() == 3; }));
	EXPECT_EQ(received.texts,
		(std::vector<std::string>{"{ \"n\" : 1, \"type\" : null}", "{ \"n\" : 2, \"type\" : null}",
			"{ \"n\" : 3, \"type\" : null}"}));
}

TEST_F(ConsoleServerTest, dispatches_by_type_then_to_the_default_receiver)
{
	Tap ping{&received, "ping"};
	server->register_receiver("ping", record, &ping);
	tap_all();
	Peer peer;
	join(peer);
	ASSERT_TRUE(peer.send_all(frame("{\"type\":\"ping\"}") + frame("{\"type\":\"other\"}") +
		frame("{\"a\":1}") + frame("{\"type\":5}")));
	ASSERT_TRUE(update_until([&] { return received.texts.size() == 4; }));
	EXPECT_EQ(received.by, (std::vector<std::string>{"ping", "default", "default", "default"}));
	// Looking the type up adds a NIL member to an object that had none.
	EXPECT_EQ(received.texts[2], "{ \"a\" : 1, \"type\" : null}");
	EXPECT_EQ(received.texts[3], "{ \"type\" : 5}");

	server->unregister_receiver("");
	ASSERT_TRUE(peer.send_all(frame("{\"type\":\"other\"}") + frame("{\"type\":\"ping\"}")));
	ASSERT_TRUE(update_until([&] { return received.texts.size() == 5; }));
	EXPECT_EQ(received.by.back(), "ping"); // "other" was dropped

	EXPECT_NE(assertion_text([&] {
		server->register_receiver("ping", record, &ping);
	}).find("!_receivers.has(IdString64(type))"),
		std::string::npos);
	EXPECT_NE(assertion_text([&] {
		server->unregister_receiver("nobody");
	}).find("_receivers.has(IdString64(type))"),
		std::string::npos);
}

TEST_F(ConsoleServerTest, gives_a_binary_payload_as_binary_data)
{
	tap_all();
	Peer peer;
	join(peer);
	ASSERT_TRUE(peer.send_all(frame("{\"type\":\"file\"}", std::string("\0\1\2payload", 10))));
	ASSERT_TRUE(update_until([&] { return received.texts.size() == 1; }));
	ASSERT_EQ(received.binary.size(), 1u);
	EXPECT_EQ(received.binary[0], std::string("\0\1\2payload", 10));
}

TEST_F(ConsoleServerTest, drops_a_peer_that_sends_a_malformed_frame)
{
	tap_all();
	const struct
	{
		const char *what;
		std::string bytes;
	} cases[] = {
		{"offset below 4", be_word(1) + be_word(8) + be_word(2) + std::string("{}\0\0", 4)},
		{"offset past the length", be_word(1) + be_word(8) + be_word(40) + std::string("{}\0\0", 4)},
		{"binary frame too short for its offset", be_word(1) + be_word(0)},
		{"length above the maximum", be_word(0) + be_word(ConsoleServer::MAX_FRAME_LENGTH + 1)},
		{"length that wraps", be_word(0) + be_word(0xFFFFFFF9u)},
	};
	Peer good;
	join(good);
	testing::internal::CaptureStdout();
	for (const auto &c : cases) {
		Peer bad;
		join(bad);
		ASSERT_TRUE(bad.send_all(c.bytes));
		EXPECT_TRUE(update_until([&] { return server->client_count() == 1; })) << c.what;
		EXPECT_TRUE(bad.closed_by_server()) << c.what;
	}
	// Warnings about peers are rate-limited: the first one says why.
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_NE(log.find("dropped: it sent a malformed or oversized frame"), std::string::npos) << log;
	ASSERT_TRUE(good.send_all(frame("{\"still\":\"here\"}")));
	ASSERT_TRUE(update_until([&] { return received.texts.size() == 1; }));
}

TEST_F(ConsoleServerTest, drops_text_that_does_not_parse_and_keeps_the_peer)
{
	tap_all();
	Peer peer;
	join(peer);
	testing::internal::CaptureStdout();
	ASSERT_TRUE(
		peer.send_all(frame("{ \"type\" : tru }") + frame("{ \"a\" : [1, 2 }") + frame("{\"ok\":true}")));
	const bool arrived = update_until([&] { return received.texts.size() == 1; });
	const std::string log = testing::internal::GetCapturedStdout();
	ASSERT_TRUE(arrived);
	EXPECT_EQ(received.texts[0], "{ \"ok\" : true, \"type\" : null}");
	EXPECT_EQ(server->client_count(), 1u);
	EXPECT_NE(log.find("[Json Parser]"), std::string::npos) << log;
}

TEST_F(ConsoleServerTest, a_peer_that_closes_is_removed)
{
	Peer peer;
	join(peer);
	peer.close();
	EXPECT_TRUE(update_until([&] { return server->client_count() == 0; }));
}

TEST_F(ConsoleServerTest, a_full_ring_queues_what_follows_behind_its_pending_bytes)
{
	Peer peer;
	join(peer);
	const std::string pending(0x20000 - 100, 'p'), more(200, 'm');
	std::string got;
	std::thread reader([&] { got = peer.read(pending.size() + more.size()); });
	ConsoleServer::Client &client = server->client(0);
	server->send_to_client(client, pending.data(), uint32_t(pending.size()));
	EXPECT_EQ(client.output.ready_count(), pending.size());
	server->send_to_client(client, more.data(), uint32_t(more.size()));
	EXPECT_EQ(client.queued(), more.size());
	for (int i = 0; i < 5000 && server->largest_pending_output() != 0; ++i, usleep(1000))
		server->update();
	reader.join();
	EXPECT_TRUE(got == pending + more) << got.size();
	EXPECT_EQ(server->client_count(), 1u);
}

// A peer dropped with output pending leaves its ring and queue to the next peer: no new buffers for
// it, and none of the old bytes reach it.
TEST_F(ConsoleServerTest, a_new_peer_takes_the_emptied_buffers_of_a_dropped_one)
{
	Peer gone;
	join(gone, 4096);
	const std::string pending(0x20000 - 100, 'p'), more(200, 'm');
	server->send_to_client(server->client(0), pending.data(), uint32_t(pending.size()));
	server->send_to_client(server->client(0), more.data(), uint32_t(more.size()));
	ASSERT_EQ(server->client(0).queued(), more.size());
	gone.close();
	ASSERT_TRUE(update_until([&] { return server->client_count() == 0; }));
	const uint32_t held = server->total_allocated();
	Peer next;
	join(next);
	EXPECT_EQ(server->total_allocated(), held);
	ConsoleServer::Client &client = server->client(0);
	EXPECT_EQ(client.output.ready_count(), 0u);
	EXPECT_EQ(client.queued(), 0u);
	EXPECT_FALSE(client.dead);
	server->send_to_client(client, "fresh", 5);
	EXPECT_TRUE(update_until([&] { return server->largest_pending_output() == 0; }));
	EXPECT_EQ(next.read(5), "fresh");
}

// What a peer does not read waits in the server's queue, where its cap counts it, not in the system:
// the socket holds at most about the unsent limit (plus what is on its way to the peer).
TEST_F(ConsoleServerTest, output_a_peer_does_not_read_waits_in_its_queue)
{
	Peer stuck;
	join(stuck, 4096);
	const std::string line(1000, 'l');
	constexpr uint32_t LINES = 600;
	for (uint32_t i = 0; i < LINES; ++i) {
		server->send_to_client(server->client(0), line.data(), uint32_t(line.size()));
		server->update();
	}
	int in_system = -1;
	ASSERT_EQ(ioctl(server->client(0).socket._socket, SIOCOUTQ, &in_system), 0);
	EXPECT_LT(in_system, int(2 * ConsoleServer::SOCKET_UNSENT_LIMIT + 0x10000));
	// The rest waits here, but for the few KiB the peer's own buffer took.
	EXPECT_GT(server->largest_pending_output() + uint32_t(in_system) + 0x4000, LINES * line.size());
}

// The output of peers that are behind is kept once for all of them, and each still gets its own bytes
// in order: shared messages, bytes for one peer between them, across several blocks.
TEST_F(ConsoleServerTest, queued_output_is_kept_once_and_delivered_in_order)
{
	// The peers read only once everything is queued, which an emulated run under load may take
	// longer than the output time-out to do.
	server->set_output_timeout(120.0f);
	constexpr int PEERS = 8;
	Peer peers[PEERS];
	for (Peer &p : peers)
		join(p, 4096);
	const uint32_t before = server->total_allocated();
	std::string expected[PEERS];
	DynamicConfigValue m = typed("line");
	for (int i = 0; i < 400; ++i) {
		m["n"].set_integer(i);
		m["text"].set_string(std::string(1000 + i, char('a' + i % 26)).c_str());
		server->send(m);
		const std::string sent = frame(compact_json(m));
		for (int k = 0; k < PEERS; ++k)
			expected[k] += sent;
		if (i % 50 == 7) {
			const std::string own = "own " + std::to_string(i) + " of peer 3";
			server->send_to_client(server->client(3), own.data(), uint32_t(own.size()));
			expected[3] += own;
		}
		server->update();
	}
	uint32_t queued = 0;
	for (int k = 0; k < PEERS; ++k)
		queued = server->client(k).queued() > queued ? server->client(k).queued() : queued;
	ASSERT_GT(queued, 3 * ConsoleServer::OUTPUT_BLOCK_SIZE);
	// The rings are the only copy per peer.
	EXPECT_LT(server->total_allocated() - before, 2 * queued);
	for (int k = 0; k < PEERS; ++k) {
		std::string got;
		std::thread reader([&] { got = peers[k].read(expected[k].size()); });
		const bool drained = update_until([&] { return server->client(k).queued() == 0; });
		reader.join();
		ASSERT_TRUE(drained) << k;
		EXPECT_TRUE(got == expected[k]) << k << ": " << got.size() << " of " << expected[k].size();
	}
	EXPECT_TRUE(update_until([&] { return server->largest_pending_output() == 0; }));
	EXPECT_EQ(server->client_count(), uint32_t(PEERS));
}

// A peer the server drops for not reading learns it at once, though unread output was in front of
// the close.
TEST_F(ConsoleServerTest, a_peer_dropped_for_not_reading_is_reset)
{
	server->set_output_timeout(0.2f);
	Peer stuck;
	join(stuck, 4096);
	const std::string line(1000, 'l');
	for (int i = 0; i < 300; ++i)
		server->send_to_client(server->client(0), line.data(), uint32_t(line.size()));
	testing::internal::CaptureStdout();
	const bool dropped = update_until([&] { return server->client_count() == 0; });
	const std::string log = testing::internal::GetCapturedStdout();
	ASSERT_TRUE(dropped);
	EXPECT_NE(log.find("no progress within the time-out"), std::string::npos) << log;
	pollfd p = {stuck.fd, POLLRDHUP, 0};
	ASSERT_EQ(poll(&p, 1, 5000), 1);
	EXPECT_NE(p.revents & (POLLERR | POLLHUP), 0) << p.revents;
}

// Peers that do not read, or read slowly, never hold the host: sending only queues, and a peer whose
// queue passes its cap (or stops moving) is dropped while a reading tool goes on. The alarm bounds a
// host that would wait on a peer.
struct StuckCase
{
	const char *name;
	uint32_t peers;
	// Bytes a peer takes each 100 ms; 0 for none.
	uint32_t reads;
	float output_timeout;
	// Updates between two messages.
	int send_every;
	const char *reason;
	// When not 0: the output a client held stays below this (the peer is dropped for lagging, before
	// its queue is full).
	uint32_t most_pending;
};

class ConsoleStuckPeers : public ConsoleServerTest, public testing::WithParamInterface<StuckCase>
{};

TEST_P(ConsoleStuckPeers, are_dropped_without_holding_the_host)
{
	const StuckCase &c = GetParam();
	server->set_output_timeout(c.output_timeout);
	std::vector<Peer> stuck(c.peers);
	for (Peer &p : stuck)
		join(p, 4096);
	Peer reading;
	join(reading);
	std::atomic<bool> stop{false};
	std::vector<std::thread> slow;
	for (Peer &p : stuck) {
		if (c.reads == 0)
			break;
		slow.emplace_back([&p, &c, &stop] {
			while (!stop && p.read(c.reads, 0.1).size() != 0)
				std::this_thread::sleep_for(std::chrono::milliseconds(100));
		});
	}
	std::atomic<uint32_t> frames{0};
	std::thread reader([&] {
		// Ends when the test shuts the connection down.
		while (reading.read_frame(60).size() != 0)
			++frames;
	});
	DynamicConfigValue m = typed("bulk");
	const std::string payload(60000, 'x');
	testing::internal::CaptureStdout();
	alarm(60);
	uint32_t sent = 0;
	uint32_t most_pending = 0;
	for (int i = 0; i < 20000 && server->client_count() != 1; ++i, usleep(1000)) {
		// The reading tool stays within a few frames, however slow the machine: only the others fall
		// behind.
		if (i % c.send_every == 0 && sent < frames + 4) {
			server->send(m, payload.data(), uint32_t(payload.size()));
			++sent;
		}
		server->update();
		most_pending = std::max(most_pending, server->largest_pending_output());
	}
	alarm(0);
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(server->client_count(), 1u);
	EXPECT_NE(log.find(c.reason), std::string::npos) << log;
	if (c.most_pending) {
		EXPECT_LT(most_pending, c.most_pending);
	}
	EXPECT_TRUE(update_until([&] { return frames == sent; })) << frames << " of " << sent;
	stop = true;
	for (Peer &p : stuck)
		p.shut_down();
	for (std::thread &t : slow)
		t.join();
	reading.shut_down();
	reader.join();
}

INSTANTIATE_TEST_SUITE_P(Peers, ConsoleStuckPeers,
	testing::Values(StuckCase{"never_read", 30, 0, 60.0f, 4, "stopped reading (its output queue is full)", 0},
		StuckCase{"read_slowly", 4, 4096, 60.0f, 4, "stopped reading (its output queue is full)", 0},
		// Some 3 MB a second to a peer that takes 40 KB: it lags more than the queue may hold for
		// the lag's seconds long before its queue is full.
		StuckCase{"read_slower_than_sent", 1, 4096, 60.0f, 20, "stopped reading (its output queue is full)",
			ConsoleServer::MAX_BACKLOG / 2},
		StuckCase{
			"stop_for_the_time_out", 2, 0, 0.2f, 100, "its output made no progress within the time-out", 0}),
	[](const testing::TestParamInfo<StuckCase> &info) { return std::string(info.param.name); });

TEST_F(ConsoleServerTest, sends_text_without_controls_or_malformed_utf8)
{
	Peer peer;
	join(peer);
	server->send(typed("\x1b[2Jred\xFF"));
	server->update();
	const std::string got = peer.read_frame();
	EXPECT_NE(got.find("\\u001b[2Jred\xEF\xBF\xBD"), std::string::npos) << got;
	EXPECT_EQ(got.find('\x1b'), std::string::npos);
}

TEST_F(ConsoleServerTest, repairs_incoming_text_before_receivers_see_it)
{
	tap_all();
	Peer peer;
	join(peer);
	ASSERT_TRUE(peer.send_all(frame("{\"say\":\"a\\u001bb\", \"raw\":\"c\xFF\"}")));
	ASSERT_TRUE(update_until([&] { return received.texts.size() == 1; }));
	EXPECT_EQ(received.texts[0],
		"{ \"raw\" : \"c\xEF\xBF\xBD\", \"say\" : \"a\xEF\xBF\xBD"
		"b\", \"type\" : null}");
}

TEST_F(ConsoleServerTest, a_flooding_peer_cannot_hold_back_the_others)
{
	tap_all();
	Peer flood, quiet;
	join(flood);
	join(quiet);
	// Frames of about 1 KiB: three updates' worth of reading, few enough messages for slow machines.
	const std::string one = frame("{\"f\":\"" + std::string(1000, 'f') + "\"}");
	const uint32_t frames = 3 * ConsoleServer::RECEIVE_BUDGET / uint32_t(one.size());
	std::string bytes;
	for (uint32_t i = 0; i < frames; ++i)
		bytes += one;
	std::atomic<bool> sent{false};
	std::thread writer([&] {
		flood.send_all(bytes);
		sent = true;
	});
	ASSERT_TRUE(quiet.send_all(frame("{\"q\":1}")));
	// The flood lies in the socket buffers before the update (a slow, emulated run needs the time).
	for (int i = 0; i < 500 && !sent; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	testing::internal::CaptureStdout();
	server->update();
	const std::string log = testing::internal::GetCapturedStdout();
	writer.join();
	EXPECT_LE(received.texts.size(), ConsoleServer::RECEIVE_BUDGET / one.size() + 1);
	EXPECT_NE(log.find("sends faster than it is read"), std::string::npos) << log;
	// Nothing is lost: the rest comes in later updates.
	ASSERT_TRUE(update_until([&] { return received.texts.size() == frames + 1; }));
	// The quiet peer's message came at its turn, first or right after the flood's first. (Whether
	// that was in the first update depends on the update's time budget, which a loaded machine can
	// use up.)
	const auto quiet_at =
		std::find(received.texts.begin(), received.texts.end(), "{ \"q\" : 1, \"type\" : null}");
	EXPECT_LE(quiet_at - received.texts.begin(), 1);
}

TEST_F(ConsoleServerTest, waits_for_a_connection_and_says_how_long)
{
	testing::internal::CaptureStdout();
	const auto start = std::chrono::steady_clock::now();
	server->wait_for_connection(0.2f);
	const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	const std::string log = testing::internal::GetCapturedStdout();
	const std::string prefix = "[Console] Waited ";
	const size_t at = log.find(prefix);
	ASSERT_NE(at, std::string::npos) << log;
	// Timed by the test too, so that a wrong clock of the server's fails. A loaded machine may
	// preempt the wait for tenths of a second; a wait ten times too long still fails.
	EXPECT_GE(took, 0.2);
	EXPECT_LT(took, 1.5);
	const double seconds = std::strtod(log.c_str() + at + prefix.size(), nullptr);
	EXPECT_GE(seconds, 0.2) << log;
	EXPECT_LE(seconds, took + 0.001) << log;
	EXPECT_NE(log.find(" seconds for a console connection"), std::string::npos) << log;
}

TEST_F(ConsoleServerTest, the_process_instance_carries_log_lines)
{
	console_server::init(0);
	ASSERT_TRUE(console_server::exists());
	Peer peer;
	ASSERT_TRUE(peer.connect(console_server::instance()->listen_address()._port));
	ConsoleServer &instance = *console_server::instance();
	for (int i = 0; i < 2000 && instance.client_count() == 0; ++i, usleep(1000))
		instance.update();
	logging::info("sys", "hello");
	instance.update();
	const std::string text =
		"{ \"level\" : \"info\", \"message\" : \"hello\", \"system\" : \"sys\", \"type\" : \"message\"}";
	EXPECT_EQ(peer.read_frame(), frame(text));
	console_server::shutdown();
	EXPECT_FALSE(console_server::exists());
}

// Relay-client mode: the test is the relay.
class ConsoleRelayTest : public foundation_2013_test::ThrowingAssertions
{
protected:
	void SetUp() override
	{
		ThrowingAssertions::SetUp();
		network::init();
		relay_fd = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a;
		std::memset(&a, 0, sizeof a);
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(0x7F000001);
		ASSERT_EQ(::bind(relay_fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
		socklen_t n = sizeof a;
		getsockname(relay_fd, reinterpret_cast<sockaddr *>(&a), &n);
		relay_port = ntohs(a.sin_port);
	}
	void TearDown() override
	{
		if (relay_fd >= 0)
			::close(relay_fd);
		network::shutdown();
		ThrowingAssertions::TearDown();
	}
	// Accepts the server's connection, bounded.
	int accept_server()
	{
		pollfd p = {relay_fd, POLLIN, 0};
		if (poll(&p, 1, 5000) != 1)
			return -1;
		return ::accept(relay_fd, nullptr, nullptr);
	}
	int relay_fd = -1;
	uint16_t relay_port = 0;
};

TEST_F(ConsoleRelayTest, connects_out_talks_both_ways_and_reconnects)
{
	ASSERT_EQ(::listen(relay_fd, 4), 0);
	char host[] = "127.0.0.1";
	testing::internal::CaptureStdout();
	ConsoleServer *relay =
		make_console_relay_client(*memory_globals::default_allocator(), host, relay_port, 5.0f);
	const std::string log = testing::internal::GetCapturedStdout();
	std::memset(host, 'x', sizeof host - 1); // the server keeps its own copy
	ASSERT_NE(relay, nullptr);
	EXPECT_NE(log.find("[ConsoleServer] Connecting to console relay 127.0.0.1 " + std::to_string(relay_port)),
		std::string::npos);
	EXPECT_EQ(relay->client_count(), 1u);

	Peer tool;
	tool.fd = accept_server();
	ASSERT_GE(tool.fd, 0);
	Received received;
	Tap tap{&received, "default"};
	relay->register_receiver("", record, &tap);
	ASSERT_TRUE(tool.send_all(frame("{\"type\":\"hi\"}")));
	relay->send(typed("back"));
	for (int i = 0; i < 2000 && received.texts.empty(); ++i, usleep(1000))
		relay->update();
	EXPECT_EQ(received.texts, std::vector<std::string>{"{ \"type\" : \"hi\"}"});
	EXPECT_EQ(tool.read_frame(), frame("{ \"type\" : \"back\"}"));

	testing::internal::CaptureStdout();
	relay->wait_for_connection(1.0f); // relay mode: returns at once, says nothing
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

	tool.close();
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
	int again = -1;
	while (again < 0 && std::chrono::steady_clock::now() < end) {
		relay->update();
		pollfd p = {relay_fd, POLLIN, 0};
		if (poll(&p, 1, 10) == 1)
			again = ::accept(relay_fd, nullptr, nullptr);
	}
	EXPECT_GE(again, 0) << "no reconnection";
	relay->update();
	EXPECT_EQ(relay->client_count(), 1u);
	if (again >= 0)
		::close(again);
	destroy_console_server(*memory_globals::default_allocator(), relay);
}

// A relay whose accept queue is full answers no connect until it takes the queued one: the connect
// stays under way (across updates after a drop) and completes once the relay has room.
TEST_F(ConsoleRelayTest, a_relay_that_answers_late_is_reached_at_start_and_after_a_drop)
{
	ASSERT_EQ(::listen(relay_fd, 0), 0);
	// Takes the queued filler after a while, making room for the server's connect.
	auto answer_late = [this](Peer &filler) {
		return std::thread([this, &filler] {
			std::this_thread::sleep_for(std::chrono::milliseconds(300));
			const int taken = accept_server();
			if (taken >= 0)
				::close(taken);
			filler.close();
		});
	};
	Peer filler;
	ASSERT_TRUE(filler.connect(relay_port));
	std::thread late = answer_late(filler);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	ConsoleServer *relay =
		make_console_relay_client(*memory_globals::default_allocator(), "127.0.0.1", relay_port, 10.0f);
	late.join();
	std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	ASSERT_NE(relay, nullptr);
	EXPECT_EQ(relay->client_count(), 1u) << log;
	EXPECT_EQ(log.find("did not answer"), std::string::npos) << log;
	Peer tool;
	tool.fd = accept_server();
	ASSERT_GE(tool.fd, 0);

	// The relay drops the connection and is busy again when the server comes back.
	Peer second_filler;
	ASSERT_TRUE(second_filler.connect(relay_port));
	tool.close();
	late = answer_late(second_filler);
	Peer again;
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (again.fd < 0 && std::chrono::steady_clock::now() < end) {
		relay->update();
		pollfd p = {relay_fd, POLLIN, 0};
		if (relay->client_count() == 1 && poll(&p, 1, 10) == 1)
			again.fd = ::accept(relay_fd, nullptr, nullptr);
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	late.join();
	EXPECT_GE(again.fd, 0) << "no reconnection";
	ASSERT_TRUE(again.send_all(frame("{\"type\":\"hi\"}")));
	Received received;
	Tap tap{&received, "default"};
	relay->register_receiver("", record, &tap);
	for (int i = 0; i < 2000 && received.texts.empty(); ++i, usleep(1000))
		relay->update();
	EXPECT_EQ(received.texts, std::vector<std::string>{"{ \"type\" : \"hi\"}"});
	destroy_console_server(*memory_globals::default_allocator(), relay);
}

// Over a link where a connect takes longer than a burst of tries (about a second here), the connect
// under way is kept until the relay answers: at start, and again after the relay drops it.
TEST_F(ConsoleRelayTest, reaches_a_relay_over_a_slow_link_at_start_and_after_a_drop)
{
	const test_support::SlowLoopbackRun run = test_support::run_on_slow_loopback([] {
		const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t n = sizeof a;
		if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
			::listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n) != 0)
			return 10;
		ConsoleServer *relay = make_console_relay_client(
			*memory_globals::default_allocator(), "127.0.0.1", ntohs(a.sin_port), 10.0f);
		if (!relay || relay->client_count() != 1)
			return 1;
		pollfd p = {listener, POLLIN, 0};
		if (poll(&p, 1, 5000) != 1)
			return 2;
		::close(::accept(listener, nullptr, nullptr));
		int again = -1;
		const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
		while (again < 0 && std::chrono::steady_clock::now() < end) {
			relay->update();
			p = {listener, POLLIN, 0};
			if (poll(&p, 1, 10) == 1)
				again = ::accept(listener, nullptr, nullptr);
		}
		if (again < 0)
			return 3;
		for (int i = 0; i < 200 && relay->client_count() != 1; ++i, usleep(10000))
			relay->update();
		return relay->client_count() == 1 ? 0 : 4;
	});
	if (!run.ran)
		GTEST_SKIP() << run.why_not;
	EXPECT_EQ(run.exit_code, 0) << "1: not connected at start; 2: the relay saw no connection; 3: no new "
								   "connection after the drop; 4: the new connection is not a client";
}

TEST_F(ConsoleRelayTest, gives_up_waiting_with_a_clear_message)
{
	// Bound but not listening: every connect is refused.
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	ConsoleServer *relay =
		make_console_relay_client(*memory_globals::default_allocator(), "127.0.0.1", relay_port, 0.0f);
	const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	ASSERT_NE(relay, nullptr);
	EXPECT_EQ(relay->client_count(), 0u);
	EXPECT_NE(out.find("did not answer within 0 seconds"), std::string::npos) << out;
	destroy_console_server(*memory_globals::default_allocator(), relay);
}

TEST_F(ConsoleServerTest, log_lines_from_several_threads_all_arrive)
{
	console_server::init(0);
	Peer peer;
	ASSERT_TRUE(peer.connect(console_server::instance()->listen_address()._port));
	ConsoleServer &instance = *console_server::instance();
	for (int i = 0; i < 2000 && instance.client_count() == 0; ++i, usleep(1000))
		instance.update();
	constexpr int THREADS = 4, LINES = 200;
	std::string got;
	std::atomic<bool> read_all{false};
	std::thread reader([&] {
		for (int i = 0; i < THREADS * LINES; ++i)
			got += peer.read_frame();
		read_all = true;
	});
	testing::internal::CaptureStdout();
	std::vector<std::thread> loggers;
	for (int t = 0; t < THREADS; ++t) {
		loggers.emplace_back([t] {
			for (int i = 0; i < LINES; ++i)
				logging::info("load", "thread %d line %d", t, i);
			memory_globals::thread_pool(); // the scratch pool of this thread goes at shutdown
		});
	}
	for (int i = 0; i < 200; ++i, usleep(500))
		instance.update();
	for (std::thread &l : loggers)
		l.join();
	// The lines go out as the reader takes them: updates go on until it has them all.
	update_until_on(instance, [&] { return read_all.load(); });
	testing::internal::GetCapturedStdout();
	reader.join();
	for (int t = 0; t < THREADS; ++t)
		for (int i = 0; i < LINES; i += 50) {
			const std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + "\"";
			EXPECT_NE(got.find(line), std::string::npos) << line;
		}
	console_server::shutdown();
}

TEST_F(ConsoleServerTest, listens_on_loopback_unless_told_otherwise)
{
	EXPECT_EQ(server->listen_address()._address, IPAddress(127, 0, 0, 1));
	ConsoleServer *any = make_console_server(*memory_globals::default_allocator(), 0, IPAddress(0, 0, 0, 0));
	EXPECT_EQ(any->listen_address()._address, IPAddress(0, 0, 0, 0));
	destroy_console_server(*memory_globals::default_allocator(), any);
}

TEST_F(ConsoleServerTest, closes_connections_past_the_client_limit_once_every_peer_has_spoken)
{
	tap_all();
	std::vector<Peer> peers(ConsoleServer::MAX_CLIENTS + 1);
	testing::internal::CaptureStdout();
	for (uint32_t i = 0; i < ConsoleServer::MAX_CLIENTS; ++i) {
		join(peers[i]);
		ASSERT_TRUE(peers[i].send_all(frame("{\"n\":1}")));
	}
	update_until([&] { return received.texts.size() == ConsoleServer::MAX_CLIENTS; });
	ASSERT_TRUE(peers.back().connect(port));
	for (int i = 0; i < 100; ++i, usleep(1000))
		server->update();
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(server->client_count(), ConsoleServer::MAX_CLIENTS);
	EXPECT_TRUE(peers.back().closed_by_server());
	EXPECT_FALSE(peers.front().closed_by_server(0.01));
	EXPECT_NE(log.find("refused: 64 clients are connected already"), std::string::npos) << log;
}

// Connections that arrive between two updates: the system's queue holds them all (the server
// listens with the system's backlog), and the next update accepts every one.
TEST_F(ConsoleServerTest, accepts_every_pending_connection_in_one_update)
{
	const int n = 40;
	std::vector<int> fds;
	sockaddr_in a;
	std::memset(&a, 0, sizeof a);
	a.sin_family = AF_INET;
	a.sin_port = htons(port);
	a.sin_addr.s_addr = htonl(0x7F000001);
	for (int i = 0; i < n; ++i) {
		fds.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
		::connect(fds.back(), reinterpret_cast<sockaddr *>(&a), sizeof a);
	}
	// The system completes each connection it queues; one the queue has no room for waits for a
	// retry a second later.
	int completed = 0;
	std::vector<bool> done(fds.size(), false);
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
	while (completed < n && std::chrono::steady_clock::now() < end) {
		for (size_t i = 0; i < fds.size(); ++i) {
			pollfd p = {fds[i], POLLOUT, 0};
			int error = 1;
			socklen_t size = sizeof error;
			if (!done[i] && ::poll(&p, 1, 0) > 0 &&
				getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
				done[i] = true;
				++completed;
			}
		}
		usleep(1000);
	}
	EXPECT_EQ(completed, n) << "the listening queue is too short";
	server->update();
	EXPECT_EQ(server->client_count(), uint32_t(n));
	for (int fd : fds)
		::close(fd);
}

void answer_ping(void *user, DynamicConfigValue &)
{
	static_cast<ConsoleServer *>(user)->send(typed("pong"));
}

// A churn of some 400 connects a second (each closed at once, seven between two updates) while the
// host updates at 60 Hz: a new tool that speaks at once is answered, each time.
TEST_F(ConsoleServerTest, answers_new_tools_under_a_churn_of_connects)
{
	server->register_receiver("ping", answer_ping, server);
	testing::internal::CaptureStdout();
	int answered = 0;
	double slowest = 0;
	{
		test_support::ConnectChurn churn(port);
		for (int tool = 0; tool < 10; ++tool) {
			const test_support::ToolAnswer answer =
				test_support::ask_as_new_tool(port, frame("{\"type\":\"ping\"}"), "pong", [&] {
					server->update();
					churn.update_passed();
				});
			slowest = std::max(slowest, answer.seconds);
			answered += answer.answered;
		}
	}
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(answered, 10) << "slowest " << slowest << " s\n" << log;
}

// A burst of connects fills the table while a tool's first message waits unread: peers that have
// gone give their places first, then peers that sent nothing, and the tool is answered.
TEST_F(ConsoleServerTest, a_tool_whose_message_waits_keeps_its_place_through_a_burst_of_connects)
{
	server->register_receiver("ping", answer_ping, server);
	for (const bool burst_closes : {true, false}) {
		SCOPED_TRACE(burst_closes ? "a burst that closes at once" : "a silent burst");
		Peer tool;
		join(tool);
		ASSERT_TRUE(tool.send_all(frame("{\"type\":\"ping\"}")));
		std::vector<Peer> burst(ConsoleServer::MAX_CLIENTS);
		for (Peer &p : burst) {
			ASSERT_TRUE(p.connect(port));
			if (burst_closes)
				p.close();
		}
		testing::internal::CaptureStdout();
		// The burst is taken in one update; the answer goes out with the next.
		for (int i = 0; i < 3; ++i)
			server->update();
		const std::string answer = tool.read_frame(2);
		testing::internal::GetCapturedStdout();
		EXPECT_NE(answer.find("pong"), std::string::npos);
		EXPECT_FALSE(tool.closed_by_server(0.01));
		burst.clear();
		tool.close();
		update_until([&] { return server->client_count() == 0; });
	}
}

TEST_F(ConsoleServerTest, silent_peers_give_their_place_to_a_new_tool)
{
	tap_all();
	std::vector<Peer> silent(ConsoleServer::MAX_CLIENTS);
	testing::internal::CaptureStdout();
	for (Peer &p : silent)
		join(p);
	Peer tool;
	ASSERT_TRUE(tool.connect(port));
	ASSERT_TRUE(tool.send_all(frame("{\"type\":\"hello\"}")));
	const bool heard = update_until([&] { return received.texts.size() == 1; });
	const std::string log = testing::internal::GetCapturedStdout();
	ASSERT_TRUE(heard);
	EXPECT_EQ(received.texts[0], "{ \"type\" : \"hello\"}");
	EXPECT_TRUE(silent.front().closed_by_server()) << "the longest silent peer made room";
	EXPECT_FALSE(silent[1].closed_by_server(0.01));
	EXPECT_EQ(server->client_count(), ConsoleServer::MAX_CLIENTS);
	EXPECT_NE(log.find("never sent a message"), std::string::npos) << log;
}

TEST_F(ConsoleServerTest, a_tool_that_sends_and_closes_at_once_is_heard)
{
	tap_all();
	Peer tool;
	join(tool);
	std::string bytes;
	for (int i = 0; i < 20; ++i)
		bytes += frame("{\"n\":" + std::to_string(i) + "}");
	ASSERT_TRUE(tool.send_all(bytes));
	tool.close();
	EXPECT_TRUE(update_until([&] { return server->client_count() == 0; }));
	ASSERT_EQ(received.texts.size(), 20u);
	EXPECT_EQ(received.texts[19], "{ \"n\" : 19, \"type\" : null}");
}

TEST_F(ConsoleServerTest, an_update_dispatches_a_bounded_number_of_messages)
{
	tap_all();
	Peer tool;
	join(tool);
	constexpr uint32_t MESSAGES = 3 * ConsoleServer::MAX_MESSAGES_PER_UPDATE;
	std::string bytes;
	for (uint32_t i = 0; i < MESSAGES; ++i)
		bytes += frame("{\"n\":" + std::to_string(i) + "}");
	ASSERT_LT(bytes.size(), ConsoleServer::RECEIVE_BUDGET);
	ASSERT_TRUE(tool.send_all(bytes));
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	// The update's time counts from its start: one that a loaded machine held up on the network takes
	// its first message all the same, and no more.
	server->update();
	EXPECT_GE(received.texts.size(), 1u);
	EXPECT_LE(received.texts.size(), ConsoleServer::MAX_MESSAGES_PER_UPDATE);
	EXPECT_TRUE(update_until([&] { return received.texts.size() == MESSAGES; }));
	EXPECT_EQ(received.texts.back(), "{ \"n\" : " + std::to_string(MESSAGES - 1) + ", \"type\" : null}");
}

namespace {

// What the server holds while a receiver runs: the message's memory, taken from the server's own
// allocator, and the peers' input.
struct Peak
{
	ConsoleServer *server = nullptr;
	uint64_t bytes = 0;
	uint32_t messages = 0;
};

void note_peak(void *user, DynamicConfigValue &)
{
	Peak *peak = static_cast<Peak *>(user);
	const uint64_t now = peak->server->total_allocated();
	peak->bytes = now > peak->bytes ? now : peak->bytes;
	++peak->messages;
}

} // namespace

TEST_F(ConsoleServerTest, parses_one_message_at_a_time_and_gives_buffers_back)
{
	Peak one, many;
	one.server = many.server = server;
	server->register_receiver("", note_peak, &one);
	// Arrays of zeros: a few bytes of text each parse into a value many times their size.
	std::string zeros = "{\"z\":[0";
	while (zeros.size() < 200000)
		zeros += ",0";
	zeros += "]}";
	const std::string big = frame(zeros);
	constexpr int PEERS = 6;
	std::vector<Peer> peers(PEERS);
	for (Peer &p : peers)
		join(p);
	ASSERT_TRUE(peers[0].send_all(big));
	ASSERT_TRUE(update_until([&] { return one.messages == 1; }));
	server->unregister_receiver("");
	server->register_receiver("", note_peak, &many);
	std::vector<std::thread> writers;
	for (Peer &p : peers)
		writers.emplace_back([&p, &big] { p.send_all(big); });
	for (std::thread &w : writers)
		w.join();
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	// Each message is 100,000 values: slow to parse under a sanitizer on a loaded machine.
	ASSERT_TRUE(update_until([&] { return many.messages == PEERS; }))
		<< many.messages << " " << server->client_count();
	EXPECT_LT(many.bytes, 2 * one.bytes) << "one message: " << one.bytes;
	for (int i = 0; i < 3; ++i)
		server->update();
	EXPECT_LT(server->total_allocated(), 4 * ConsoleServer::CLIENT_RING_SIZE * PEERS / 3)
		<< "input buffers stay at their peak";
}

TEST_F(ConsoleServerTest, parse_warnings_are_escaped_and_limited)
{
	tap_all();
	std::vector<Peer> peers(3);
	for (Peer &p : peers)
		join(p);
	// Runs of seven bad messages, fewer than drop a peer: the first peer sends two runs, more than
	// its warnings of a second; the others one run each, all of whose warnings are logged.
	const std::string bad = frame("{\"a\" \x1b]0;OWNED\x07\x1b[2J\xff\xfe}");
	testing::internal::CaptureStdout();
	for (size_t k = 0; k < peers.size(); ++k) {
		std::string bytes;
		for (size_t run = 0; run < (k == 0 ? 2u : 1u); ++run) {
			for (int i = 0; i < 7; ++i)
				bytes += bad;
			bytes += frame("{\"good\":1}");
		}
		ASSERT_TRUE(peers[k].send_all(bytes));
	}
	update_until([&] { return received.texts.size() == peers.size() + 1; });
	update_for(1.2);
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(received.texts.size(), peers.size() + 1);
	EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
	EXPECT_EQ(log.find('\x07'), std::string::npos) << log;
	EXPECT_EQ(log.find('\xff'), std::string::npos) << log;
	EXPECT_NE(log.find("\\x1b]0;OWNED\\x07\\x1b[2J\\xff\\xfe"), std::string::npos) << log;
	for (size_t k = 0; k < peers.size(); ++k) {
		const std::string name = "Console client 127.0.0.1:" + std::to_string(peers[k].local_port()) + ": ";
		size_t warnings = 0;
		for (size_t at = log.find("[Json Parser] " + name); at != std::string::npos;
			 at = log.find("[Json Parser] " + name, at + 1))
			++warnings;
		EXPECT_EQ(warnings, k == 0 ? ConsoleServer::PARSE_WARNINGS_PER_SECOND : 7u) << k << "\n" << log;
		const bool counted =
			log.find("[ConsoleServer] " + name +
				"4 more messages did not parse; their warnings were dropped") != std::string::npos;
		EXPECT_EQ(counted, k == 0) << k << "\n" << log;
	}
	EXPECT_EQ(server->client_count(), peers.size());
}

TEST_F(ConsoleServerTest, a_run_of_bad_messages_drops_its_sender)
{
	tap_all();
	Peer bad, good;
	join(bad);
	join(good);
	std::string bytes;
	for (uint32_t i = 0; i < 2 * ConsoleServer::MAX_BAD_MESSAGES; ++i)
		bytes += frame("{nope");
	testing::internal::CaptureStdout();
	ASSERT_TRUE(bad.send_all(bytes));
	ASSERT_TRUE(good.send_all(frame("{nope") + frame("{\"ok\":1}")));
	const bool dropped = update_until([&] { return server->client_count() == 1; });
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_TRUE(dropped);
	EXPECT_TRUE(bad.closed_by_server());
	EXPECT_EQ(received.texts, std::vector<std::string>{"{ \"ok\" : 1, \"type\" : null}"});
	EXPECT_NE(log.find("sent too many messages in a row that do not parse"), std::string::npos) << log;
}

// Peers whose messages cost what a hostile peer makes them cost. What a message's parse and repair
// take is counted as they take it: a message past its budget is dropped with the parser's warning,
// its memory goes back and its peer stays; what a working tool sends passes.
namespace {

constexpr uint32_t LARGEST_TEXT = ConsoleServer::MAX_FRAME_LENGTH - 16;

// {"type":"big","v":[e,e,...]} of at most `bytes` of text.
std::string big_array_of(const std::string &element, uint32_t bytes = LARGEST_TEXT)
{
	std::string text = "{\"type\":\"big\",\"v\":[";
	while (text.size() + element.size() + 3 <= bytes)
		text += element + ",";
	return text + "]}";
}

std::string nested_objects(int depth)
{
	std::string one;
	for (int i = 0; i < depth; ++i)
		one += "{\"a\":";
	one += "0" + std::string(size_t(depth), '}');
	return big_array_of(one);
}

std::string counting_numbers()
{
	std::string text = "{\"type\":\"big\",\"v\":[";
	for (uint32_t i = 0; text.size() + 12 < LARGEST_TEXT; ++i)
		text += std::to_string(i) + ",";
	return text + "]}";
}

std::string script_command()
{
	std::string text = "{\"type\":\"big\",\"script\":\"";
	while (text.size() + 40 < LARGEST_TEXT)
		text += "print(\\\"frame \\\" .. n) n = n + 1\\n";
	return text + "\"}";
}

std::string control_bytes()
{
	return "{\"type\":\"big\",\"s\":\"" + std::string(LARGEST_TEXT - 32, '\x01') + "\"}";
}

std::string plain_string()
{
	return "{\"type\":\"big\",\"s\":\"" + std::string(LARGEST_TEXT - 32, 's') + "\"}";
}

// {"type":"big","v":[...]} of `count` elements made by `element` (given its index).
template <class Element> std::string array_of_count(uint32_t count, Element element)
{
	std::string text = "{\"type\":\"big\",\"v\":[";
	for (uint32_t i = 0; i < count; ++i)
		text += (i ? "," : "") + element(i);
	return text + "]}";
}

// What tools send every day: a list of ids, a selection's records.
std::string one_member_objects(uint32_t count)
{
	return array_of_count(count, [](uint32_t i) { return "{\"id\":" + std::to_string(i) + "}"; });
}

std::string records(uint32_t count)
{
	return array_of_count(count, [](uint32_t i) {
		return "{\"id\":" + std::to_string(i) + ",\"sel\":true,\"name\":\"n_" + std::to_string(i) + "\"}";
	});
}

// 32 KiB of the shapes that cost the most per byte: any message that small passes.
constexpr uint32_t SMALL_TEXT = 32 * 1024;

std::string nested(const char *open, const char *inner, const char *close, int depth)
{
	std::string text;
	for (int i = 0; i < depth; ++i)
		text += open;
	text += inner;
	for (int i = 0; i < depth; ++i)
		text += close;
	return text;
}

// The message's own object and the "v" member take two levels of the nesting the parser allows.
constexpr int DEEPEST = int(MAX_SJSON_NESTING) - 2;

enum class Outcome
{
	ADMITTED,
	REFUSED,
};

struct CostCase
{
	const char *name;
	std::string (*text)();
	Outcome outcome;
};

// What the receivers saw of the big messages: how many, and the first bytes of a string "s".
struct BigSeen
{
	uint32_t big = 0;
	uint32_t after = 0;
	std::string s;
};

void see_big(void *user, DynamicConfigValue &message)
{
	BigSeen *seen = static_cast<BigSeen *>(user);
	++seen->big;
	if (message["s"].is_string())
		seen->s = std::string(message["s"].to_string()).substr(0, 6);
}

void see_after(void *user, DynamicConfigValue &) { ++static_cast<BigSeen *>(user)->after; }

void PrintTo(const CostCase &c, std::ostream *os) { *os << c.name; }

class ConsoleMessageCost : public ConsoleServerTest, public testing::WithParamInterface<CostCase>
{};

} // namespace

TEST_P(ConsoleMessageCost, a_message_is_parsed_within_its_budget_or_dropped_and_its_peer_stays)
{
	const CostCase &c = GetParam();
	BigSeen seen;
	server->register_receiver("big", see_big, &seen);
	server->register_receiver("after", see_after, &seen);
	Peer peer;
	join(peer);
	const uint32_t held = server->total_allocated();
	const std::string text = c.text();
	ASSERT_LE(text.size(), ConsoleServer::MAX_FRAME_LENGTH);
	testing::internal::CaptureStdout();
	std::thread writer([&] { peer.send_all(frame(text) + frame("{\"type\":\"after\"}")); });
	// A sanitizer or an emulator parses a megabyte slowly.
	const bool handled = update_until([&] { return seen.after == 1; });
	writer.join();
	const std::string log = testing::internal::GetCapturedStdout();
	ASSERT_TRUE(handled) << log.substr(0, 2000);
	EXPECT_EQ(seen.big, c.outcome == Outcome::ADMITTED ? 1u : 0u) << log.substr(0, 2000);
	// The refusal names its peer.
	const std::string name = "127.0.0.1:" + std::to_string(peer.local_port());
	const bool warned =
		log.find("[Json Parser] Console client " + name +
			": Parse error 'Message needs more memory than it may take'") != std::string::npos;
	EXPECT_EQ(warned, c.outcome == Outcome::REFUSED) << log.substr(0, 2000);
	EXPECT_FALSE(peer.closed_by_server(0.01));
	EXPECT_EQ(server->client_count(), 1u);
	// The message's memory went back, and the input buffer shrank after its peak.
	for (int i = 0; i < 3; ++i)
		server->update();
	EXPECT_LE(server->total_allocated(), held + 2 * CountedArena::BLOCK_SIZE);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ConsoleMessageCost,
	testing::Values(CostCase{"objects_nested_250_deep", [] { return nested_objects(250); }, Outcome::REFUSED},
		CostCase{"objects_nested_3_deep", [] { return nested_objects(3); }, Outcome::REFUSED},
		CostCase{"objects_nested_900_deep", [] { return nested_objects(900); }, Outcome::REFUSED},
		CostCase{"empty_objects", [] { return big_array_of("{}"); }, Outcome::REFUSED},
		CostCase{
			"nested_arrays_and_objects", [] { return big_array_of("[[{\"a\":[0]}]]"); }, Outcome::REFUSED},
		CostCase{"counting_numbers", counting_numbers, Outcome::ADMITTED},
		CostCase{"zeros", [] { return big_array_of("0"); }, Outcome::ADMITTED},
		CostCase{"floats", [] { return big_array_of("1.25"); }, Outcome::ADMITTED},
		CostCase{"strings", [] { return big_array_of("\"resource/levels/first\""); }, Outcome::ADMITTED},
		CostCase{"ordinary_objects",
			[] {
				return big_array_of("{\"name\":\"node_17\",\"position\":[1.5,2.25,-3.125],\"visible\":true}");
			},
			Outcome::ADMITTED},
		CostCase{
			"matrices", [] { return big_array_of("[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1]"); }, Outcome::ADMITTED},
		CostCase{"script_command", script_command, Outcome::ADMITTED},
		CostCase{"control_bytes", control_bytes, Outcome::ADMITTED},
		CostCase{"plain_string", plain_string, Outcome::ADMITTED},
		CostCase{
			"ten_thousand_one_member_objects", [] { return one_member_objects(10000); }, Outcome::ADMITTED},
		CostCase{"ten_thousand_records", [] { return records(10000); }, Outcome::ADMITTED},
		CostCase{"small_empty_objects_without_commas",
			[] { return big_array_of(std::string("{}{}{}{}{}{}{}{}{}{}"), SMALL_TEXT); }, Outcome::ADMITTED},
		CostCase{"small_empty_arrays_without_commas",
			[] { return big_array_of(std::string("[][][][][][][][][][]"), SMALL_TEXT); }, Outcome::ADMITTED},
		CostCase{"small_objects_of_an_empty_key",
			[] { return big_array_of(std::string("{\"\":0}{\"\":0}{\"\":0}{\"\":0}"), SMALL_TEXT); },
			Outcome::ADMITTED},
		CostCase{"small_objects_nested_250_deep",
			[] { return big_array_of(nested("{\"a\":", "0", "}", 250), SMALL_TEXT); }, Outcome::ADMITTED},
		CostCase{"small_nested_arrays_and_objects",
			[] { return big_array_of("[[{\"a\":[0]}]]", SMALL_TEXT); }, Outcome::ADMITTED},
		CostCase{"small_zeros_without_commas", [] { return big_array_of("0000000000", SMALL_TEXT); },
			Outcome::ADMITTED},
		CostCase{"objects_nested_as_deep_as_parsed",
			[] { return "{\"type\":\"big\",\"v\":" + nested("{\"a\":", "0", "}", DEEPEST) + "}"; },
			Outcome::ADMITTED},
		CostCase{"arrays_nested_as_deep_as_parsed",
			[] { return "{\"type\":\"big\",\"v\":" + nested("[", "", "]", DEEPEST) + "}"; },
			Outcome::ADMITTED},
		CostCase{"small_members",
			[] {
				std::string text = "{\"type\":\"big\"";
				for (uint32_t i = 0; text.size() + 16 < SMALL_TEXT; ++i)
					text += ",\"" + std::to_string(i) + "\":0";
				return text + "}";
			},
			Outcome::ADMITTED}),
	[](const testing::TestParamInfo<CostCase> &info) { return std::string(info.param.name); });

TEST_F(ConsoleServerTest, a_string_of_control_bytes_reaches_its_receiver_repaired)
{
	BigSeen seen;
	server->register_receiver("big", see_big, &seen);
	Peer peer;
	join(peer);
	std::thread writer([&] { peer.send_all(frame(control_bytes())); });
	const bool handled = update_until([&] { return seen.big == 1; });
	writer.join();
	ASSERT_TRUE(handled);
	EXPECT_EQ(seen.s, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Several peers send frames of nested objects back to back: each is refused, each peer stays (fewer
// than drop a peer), and what the messages took goes back.
TEST_F(ConsoleServerTest, several_peers_sending_nested_objects_at_once_keep_their_places)
{
	BigSeen seen;
	server->register_receiver("big", see_big, &seen);
	server->register_receiver("after", see_after, &seen);
	constexpr int PEERS = 3, FRAMES = 2;
	std::vector<Peer> peers(PEERS);
	for (Peer &p : peers)
		join(p);
	const uint32_t held = server->total_allocated();
	std::string bytes;
	for (int i = 0; i < FRAMES; ++i)
		bytes += frame(nested_objects(250));
	bytes += frame("{\"type\":\"after\"}");
	testing::internal::CaptureStdout();
	std::vector<std::thread> writers;
	for (Peer &p : peers)
		writers.emplace_back([&p, &bytes] { p.send_all(bytes); });
	const bool handled = update_until([&] { return seen.after == uint32_t(PEERS); });
	for (std::thread &w : writers)
		w.join();
	const std::string log = testing::internal::GetCapturedStdout();
	ASSERT_TRUE(handled) << seen.after;
	EXPECT_EQ(seen.big, 0u);
	EXPECT_EQ(server->client_count(), uint32_t(PEERS));
	for (int i = 0; i < 3; ++i)
		server->update();
	EXPECT_LE(server->total_allocated(), held + 2 * CountedArena::BLOCK_SIZE);
	EXPECT_NE(log.find("Message needs more memory than it may take"), std::string::npos);
}

// A peer whose frames were all refused has not spoken: a table full of them still lets new tools in,
// each in the place of the one silent longest.
TEST_F(ConsoleServerTest, a_table_of_peers_whose_frames_were_refused_lets_new_tools_in)
{
	server->register_receiver("ping", answer_ping, server);
	std::vector<Peer> refused(ConsoleServer::MAX_CLIENTS);
	testing::internal::CaptureStdout();
	for (Peer &p : refused) {
		join(p);
		ASSERT_TRUE(p.send_all(frame("not json")));
	}
	// Every refused frame is taken before the tools come.
	ASSERT_TRUE(update_until([&] {
		for (uint32_t i = 0; i < server->client_count(); ++i)
			if (server->client(i).bad_messages == 0)
				return false;
		return true;
	}));
	// The tools stay: each needs a place of its own in the full table.
	constexpr int TOOLS = 5;
	std::vector<Peer> tools(TOOLS);
	int answered = 0;
	for (Peer &tool : tools) {
		ASSERT_TRUE(tool.connect(port));
		ASSERT_TRUE(tool.send_all(frame("{\"type\":\"ping\"}")));
		std::string got;
		update_until([&] {
			got += tool.read(8 - got.size(), 0.001);
			return got.size() >= 8;
		});
		got += tool.read(console_test::read_be(got, 4), 2);
		answered += got.find("pong") != std::string::npos ? 1 : 0;
	}
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(answered, TOOLS) << log.substr(0, 3000);
	for (int i = 0; i < TOOLS; ++i)
		EXPECT_TRUE(refused[size_t(i)].dropped_by_server()) << "the longest silent peers made room";
	EXPECT_FALSE(refused[TOOLS].dropped_by_server(0.01));
	EXPECT_EQ(server->client_count(), ConsoleServer::MAX_CLIENTS);
	EXPECT_NE(log.find("never sent a message that parsed"), std::string::npos) << log.substr(0, 3000);
}

// The log names a peer by its address and its port.
TEST_F(ConsoleServerTest, log_lines_name_a_peer_by_address_and_port)
{
	Peer quiet, bad;
	join(quiet);
	join(bad);
	testing::internal::CaptureStdout();
	ASSERT_TRUE(bad.send_all(be_word(0) + be_word(ConsoleServer::MAX_FRAME_LENGTH + 1)));
	update_until([&] { return server->client_count() == 1; });
	const std::string log = testing::internal::GetCapturedStdout();
	const std::string name = "127.0.0.1:" + std::to_string(bad.local_port());
	EXPECT_NE(bad.local_port(), 0);
	EXPECT_NE(log.find("Console client " + name + " dropped"), std::string::npos) << log;
}

// Tools beside peers whose messages the server refuses, and beside each other: a message is refused
// for what its own parse takes, never for what other peers sent, and it waits its turn.
namespace {

// {"type":"big","v":[...]} of objects of an empty key: a few bytes each, and far more than a message
// may take in all.
std::string refused_message() { return big_array_of(std::string("{\"\":0}{\"\":0}{\"\":0}"), 512 * 1024); }

struct Answered
{
	ConsoleServer *server;
	uint32_t pings = 0;
};

void answer_and_count(void *user, DynamicConfigValue &message)
{
	Answered *a = static_cast<Answered *>(user);
	++a->pings;
	DynamicConfigValue pong(*memory_globals::default_allocator());
	pong["type"].set_string("pong");
	pong["n"].set_integer(message["n"].is_integer() ? message["n"].to_integer() : -1);
	a->server->send(pong);
}

// Reads frames until one holds `text`, running update() (an update of `server`, and what the test
// does beside it) meanwhile; gives up once IDLE_UPDATES of them in a row brought the peer nothing
// and changed nothing the server holds of it (others' floods do not count: a peer the server no
// longer reads is given up).
template <class Update>
bool read_until(Peer &peer, const std::string &text, ConsoleServer &server, Update update)
{
	std::string got;
	uint64_t bytes = 0;
	return test_support::update_until_done_or_idle([&] { return got.find(text) != std::string::npos; },
		[&] {
			update();
			const std::string more = peer.read(1 << 16, 0.001);
			bytes += more.size();
			got += more;
			if (got.size() > (1u << 20))
				got.erase(0, got.size() - text.size());
		},
		[&] { return bytes * 1099511628211u + peer_activity(server, peer.local_port()); }, IDLE_UPDATES);
}

bool read_until(Peer &peer, const std::string &text, ConsoleServer &server)
{
	return read_until(peer, text, server, [&server] { server.update(); });
}

} // namespace

TEST_F(ConsoleServerTest, a_tool_beside_a_peer_flooding_refused_messages_has_every_message_answered)
{
	Answered answered{server};
	server->register_receiver("ping", answer_and_count, &answered);
	BigSeen seen;
	server->register_receiver("big", see_big, &seen);
	// The flooder came first, so its frames are taken first whenever both have one.
	Peer flood;
	join(flood);
	Peer tool;
	join(tool);
	const std::string refused = frame(refused_message());
	std::atomic<bool> stop{false}, done{false};
	std::atomic<uint32_t> sent{0};
	// It floods until the test ends, coming back when the server drops it (a run of refused messages
	// drops a peer).
	std::thread flooder([&] {
		while (!stop) {
			if (!flood.send_all(refused)) {
				flood.close();
				if (stop || !flood.connect(port))
					break;
			}
			++sent;
		}
		done = true;
	});
	testing::internal::CaptureStdout();
	constexpr int PINGS = 4;
	int answers = 0;
	for (int i = 0; i < PINGS; ++i) {
		ASSERT_TRUE(tool.send_all(frame("{\"type\":\"ping\",\"n\":" + std::to_string(i) + "}")));
		// Each message of the flooder parses to its refusal in one update: the tool's turn comes
		// after one of them, however slowly a sanitizer or an emulator parses.
		answers += read_until(tool, "\"n\" : " + std::to_string(i), *server) ? 1 : 0;
	}
	// The tool's own refused message is reported with its name, among the flooder's warnings.
	ASSERT_TRUE(tool.send_all(refused + frame("{\"type\":\"ping\",\"n\":" + std::to_string(PINGS) + "}")));
	answers += read_until(tool, "\"n\" : " + std::to_string(PINGS), *server) ? 1 : 0;
	// The server goes on reading until the flooder's last message is sent.
	stop = true;
	while (!done)
		server->update();
	flooder.join();
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(answers, PINGS + 1) << log.substr(0, 3000);
	EXPECT_EQ(answered.pings, uint32_t(PINGS + 1));
	EXPECT_EQ(seen.big, 0u);
	EXPECT_GE(sent.load(), 2u) << "the flood ran";
	const std::string name = "Console client 127.0.0.1:" + std::to_string(tool.local_port()) + ": ";
	EXPECT_NE(log.find(name + "Parse error 'Message needs more memory than it may take'"), std::string::npos)
		<< log.substr(0, 3000);
	EXPECT_FALSE(tool.closed_by_server(0.01));
}

// A peer that floods messages that do not parse (never enough in a row to be dropped) uses up its
// own warnings, not those of the others: a tool's warnings are still logged, each naming the tool.
TEST_F(ConsoleServerTest, a_peer_flooding_bad_messages_cannot_hide_another_peers_warnings)
{
	tap_all();
	Peer flood, tool;
	join(flood);
	join(tool);
	std::string burst;
	for (uint32_t i = 0; i < 40; ++i) {
		for (uint32_t k = 0; k + 1 < ConsoleServer::MAX_BAD_MESSAGES; ++k)
			burst += frame("{nope");
		burst += frame("{\"ok\":1}");
	}
	testing::internal::CaptureStdout();
	const auto start = std::chrono::steady_clock::now();
	ASSERT_TRUE(flood.send_all(burst));
	// The flood is under way before the tool's messages come.
	update_until([&] { return received.texts.size() >= 2; });
	ASSERT_TRUE(
		tool.send_all(frame("{tool") + frame("{\"type\":\"big\",\"v\":[1 2 }") + frame("{\"tool\":1}")));
	const bool heard = update_until([&] {
		return std::count(received.texts.begin(), received.texts.end(), "{ \"tool\" : 1, \"type\" : null}") ==
			1;
	});
	// The flood ends, and its count of dropped warnings is told once its second is over.
	update_until([&] { return received.texts.size() >= 41; });
	update_for(1.2);
	const std::string log = testing::internal::GetCapturedStdout();
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	ASSERT_TRUE(heard);
	const std::string tool_name = "Console client 127.0.0.1:" + std::to_string(tool.local_port()) + ": ";
	const std::string flood_name = "Console client 127.0.0.1:" + std::to_string(flood.local_port()) + ": ";
	size_t tool_warnings = 0, flood_warnings = 0;
	for (size_t at = log.find("[Json Parser] "); at != std::string::npos;
		 at = log.find("[Json Parser] ", at + 1)) {
		const std::string rest = log.substr(at + 14, tool_name.size());
		tool_warnings += rest == tool_name ? 1 : 0;
		flood_warnings += rest == flood_name ? 1 : 0;
	}
	EXPECT_EQ(tool_warnings, 2u) << log.substr(0, 4000);
	// The flood's own warnings are limited, and the rest counted under its name.
	EXPECT_GE(flood_warnings, 1u);
	EXPECT_LE(flood_warnings, ConsoleServer::PARSE_WARNINGS_PER_SECOND * (uint32_t(seconds) + 1))
		<< log.substr(0, 4000);
	const size_t summed = log.find("[ConsoleServer] " + flood_name);
	ASSERT_NE(summed, std::string::npos) << log.substr(0, 4000);
	EXPECT_NE(
		log.find(" more messages did not parse; their warnings were dropped", summed), std::string::npos);
	EXPECT_EQ(server->client_count(), 2u);
}

// Fifty flooders connect again and again, in waves, each sending messages that do not parse and
// leaving, beside two newcomers: tool A is answered once and then sends a bad message, tool B sends
// a bad message first. Every reconnecting flooder is a newcomer too, and two waves use up a second's
// limit before the tools' warnings come; but first warnings are logged in the order they came, and
// the tools' wait for the next second, ahead of the waves that follow. The log takes at most 100
// lines a second whatever the flooders do.
TEST_F(ConsoleServerTest, both_newcomers_warnings_are_logged_beside_fifty_reconnecting_flooders)
{
	Answered answered{server};
	server->register_receiver("ping", answer_and_count, &answered);
	constexpr int FLOODERS = 50;
	const std::string bad = frame("{nope") + frame("{nope");
	const std::string ping = frame("{\"type\":\"ping\",\"n\":1}");
	Peer a, b;
	join(a);
	ASSERT_TRUE(a.send_all(ping));
	ASSERT_TRUE(read_until(a, "\"n\" : 1", *server));
	// A wave: every flooder comes, sends its bad messages and leaves; the server takes them all.
	uint32_t connects = 0;
	const auto wave = [&](uint32_t staying) {
		{
			std::vector<Peer> flooders(FLOODERS);
			for (Peer &f : flooders)
				connects += f.connect(port) && f.send_all(bad) ? 1 : 0;
		}
		return update_until([&] { return server->client_count() == staying; });
	};
	testing::internal::CaptureStdout();
	const auto start = std::chrono::steady_clock::now();
	const bool first_waves = wave(1) && wave(1);
	const bool sent = a.send_all(frame("{tool A")) && b.connect(port) && b.send_all(frame("{tool B") + ping);
	const bool b_answered = sent && read_until(b, "\"n\" : 1", *server);
	const bool later_waves = wave(2) && wave(2);
	// A first warning waits behind at most one of every other peer's.
	update_for(2);
	const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_TRUE(first_waves && later_waves) << "the server took every wave";
	EXPECT_TRUE(b_answered);
	EXPECT_EQ(connects, uint32_t(4 * FLOODERS));
	for (const Peer *tool : {&a, &b}) {
		const std::string name = "Console client 127.0.0.1:" + std::to_string(tool->local_port()) + ": ";
		EXPECT_NE(log.find("[Json Parser] " + name), std::string::npos) << name << "\n"
																		<< log.substr(0, 3000);
	}
	// A warning is a line that names its system (a parser's report goes on over lines of its own).
	size_t lines = log.compare(0, 1, "[") == 0 ? 1 : 0;
	for (size_t at = log.find("\n["); at != std::string::npos; at = log.find("\n[", at + 1))
		++lines;
	EXPECT_LE(double(lines), 100 * (seconds + 1)) << log.substr(0, 3000);
	EXPECT_GE(lines, size_t(ConsoleServer::ALL_PARSE_WARNINGS_PER_SECOND)) << "the flood was logged";
}

// Once fillers spent a second's room of all peers' lines and left, each holder's first warning is
// held by its peer, which stays; when room comes the held ones are logged in the order they came
// (the shared order of first warnings), not in the order of the server's table: the holders send in
// the reverse of the order they joined, each once the server answered the one before. Counted in
// messages answered and log lines heard (the process's console carries them to its peers); the
// room is a second's, so holders that come in a second of their own are logged at once, in order.
TEST_F(ConsoleServerTest, held_first_warnings_are_logged_in_the_order_they_came)
{
	console_server::init(0);
	ConsoleServer &instance = *console_server::instance();
	const uint16_t at = instance.listen_address()._port;
	Answered answered{&instance};
	instance.register_receiver("ping", answer_and_count, &answered);
	const auto update_until_pings = [&](uint32_t pings) {
		for (int i = 0; i < 20000 && answered.pings < pings; ++i, usleep(1000))
			instance.update();
		return answered.pings == pings;
	};
	const std::string ping = frame("{\"type\":\"ping\"}");
	testing::internal::CaptureStdout();
	bool fillers_answered = false;
	{
		std::vector<Peer> fillers(ConsoleServer::ALL_PARSE_WARNINGS_PER_SECOND);
		for (Peer &f : fillers)
			f.connect(at);
		for (Peer &f : fillers)
			f.send_all(frame("{filler") + ping);
		fillers_answered = update_until_pings(uint32_t(fillers.size()));
	}
	for (int i = 0; i < 20000 && instance.client_count() != 0; ++i, usleep(1000))
		instance.update();
	constexpr int HOLDERS = 6;
	std::vector<Peer> holders(HOLDERS);
	for (Peer &h : holders) {
		h.connect(at);
		const uint32_t before = instance.client_count();
		for (int i = 0; i < 20000 && instance.client_count() == before; ++i, usleep(1000))
			instance.update();
	}
	std::vector<std::string> sent;
	for (int k = HOLDERS - 1; k >= 0; --k) {
		holders[size_t(k)].send_all(frame("{holder") + ping);
		update_until_pings(answered.pings + 1);
		sent.push_back("Console client 127.0.0.1:" + std::to_string(holders[size_t(k)].local_port()) + ": ");
	}
	// Holder 0 hears every log line.
	std::string heard;
	const auto heard_all = [&] {
		return std::all_of(sent.begin(), sent.end(),
			[&](const std::string &name) { return heard.find(name) != std::string::npos; });
	};
	for (int i = 0; i < 20000 && !heard_all(); ++i) {
		instance.update();
		heard += holders[0].read(1 << 16, 0.001);
	}
	testing::internal::GetCapturedStdout();
	EXPECT_TRUE(fillers_answered);
	EXPECT_EQ(answered.pings, ConsoleServer::ALL_PARSE_WARNINGS_PER_SECOND + HOLDERS);
	EXPECT_EQ(test_support::order_of_appearance(heard, sent), sent);
	console_server::shutdown();
}

// Eight tools send admitted messages at once: every one is delivered, the heavy ones one an update,
// and none is refused for what the others' took.
TEST_F(ConsoleServerTest, a_burst_of_admitted_messages_from_eight_tools_is_all_delivered)
{
	BigSeen seen;
	server->register_receiver("big", see_big, &seen);
	server->register_receiver("after", see_after, &seen);
	constexpr int TOOLS = 8, FRAMES = 2;
	std::vector<Peer> tools(TOOLS);
	for (Peer &t : tools)
		join(t);
	std::string bytes;
	for (int i = 0; i < FRAMES; ++i)
		bytes += frame(i == 0 ? one_member_objects(10000) : records(4000));
	bytes += frame("{\"type\":\"after\"}");
	testing::internal::CaptureStdout();
	std::vector<std::thread> writers;
	for (Peer &t : tools)
		writers.emplace_back([&t, &bytes] { t.send_all(bytes); });
	const bool handled = update_until([&] { return seen.after == uint32_t(TOOLS); });
	for (std::thread &w : writers)
		w.join();
	const std::string log = testing::internal::GetCapturedStdout();
	ASSERT_TRUE(handled) << seen.after << "\n" << log.substr(0, 2000);
	EXPECT_EQ(seen.big, uint32_t(TOOLS * FRAMES)) << log.substr(0, 2000);
	EXPECT_EQ(log.find("Parse error"), std::string::npos) << log.substr(0, 2000);
	EXPECT_EQ(server->client_count(), uint32_t(TOOLS));
}

// Sixteen peers send lists of ids just under what a message may take, back to back, each costing
// about an update; a tool pings beside them. Every ping is sent while at least half of the costly
// peers have a whole list waiting in the server's input (each keeps four coming). It is handled
// before the costly messages that wait (taking turns would make it wait for each of them), and
// every message is delivered in the end. Costly messages handled before the answer are counted,
// not time: a loaded or sanitized host parses slowly (and may spend an update's time on reading
// alone), but the order is the same.
TEST_F(ConsoleServerTest, a_tool_beside_sixteen_costly_peers_is_answered_before_the_costly_messages)
{
	Answered answered{server};
	server->register_receiver("ping", answer_and_count, &answered);
	BigSeen seen;
	server->register_receiver("big", see_big, &seen);
	// Under a sanitizer each peer sends two lists, not four: the lists after the first few only wait
	// to be delivered at the end, and every ping still meets half the peers with a list waiting (the
	// test checks that it does), so the order checked is the same at half the parsing.
	constexpr int PEERS = 16, LISTS = test_support::SANITIZED_BUILD ? 2 : 4, PINGS = 5;
	constexpr uint32_t WAITING_AT_LEAST = PEERS / 2;
	std::vector<Peer> peers(PEERS);
	for (Peer &p : peers)
		join(p);
	Peer tool;
	join(tool);
	std::string lists;
	for (int i = 0; i < LISTS; ++i)
		lists += frame(one_member_objects(40900));
	// The costly peers have said hello first: newcomers' first messages are one peer's, so the lists
	// of costly peers not yet heard, and the tool's first ping among them, would go one after the
	// other (what newcomers that stay cost a tool's first message is the order's, and its tests').
	uint32_t hellos = 0;
	server->register_receiver(
		"hello", [](void *user, DynamicConfigValue &) { ++*static_cast<uint32_t *>(user); }, &hellos);
	for (Peer &p : peers)
		ASSERT_TRUE(p.send_all(frame("{\"type\":\"hello\"}")));
	ASSERT_TRUE(update_until([&] { return hellos == uint32_t(PEERS); }));
	std::vector<std::thread> writers;
	std::atomic<int> writing{PEERS};
	for (Peer &p : peers)
		writers.emplace_back([&p, &lists, &writing] {
			p.send_all(lists);
			--writing;
		});
	// Costly peers (the first joined) whose next list is whole in the server's input.
	const auto whole_lists_waiting = [&] {
		uint32_t n = 0;
		for (uint32_t i = 0; i < uint32_t(PEERS); ++i) {
			const ConsoleServer::Client &c = server->client(i);
			console_frame::Frame f;
			n += console_frame::next(c.input.begin() + c.input_used, c.input.size() - c.input_used,
					 ConsoleServer::MAX_FRAME_LENGTH, f) == console_frame::Status::COMPLETE;
		}
		return n;
	};
	std::vector<uint32_t> costly, met;
	std::vector<double> trips;
	for (int i = 0; i < PINGS; ++i) {
		// A loaded machine may leave the writers unscheduled for longer than a wait's idle updates:
		// the wait goes on while any of them still sends.
		while (!update_until([&] { return whole_lists_waiting() >= WAITING_AT_LEAST; }) && writing != 0) {
		}
		met.push_back(whole_lists_waiting());
		const uint32_t big_before = seen.big;
		const auto sent = std::chrono::steady_clock::now();
		if (!tool.send_all(frame("{\"type\":\"ping\",\"n\":" + std::to_string(i) + "}")) ||
			!read_until(tool, "\"n\" : " + std::to_string(i), *server))
			break;
		trips.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
		costly.push_back(seen.big - big_before);
	}
	const bool delivered = update_until([&] { return seen.big == uint32_t(PEERS * LISTS); });
	for (std::thread &w : writers)
		w.join();
	ASSERT_EQ(answered.pings, uint32_t(PINGS));
	std::sort(costly.begin(), costly.end());
	std::sort(trips.begin(), trips.end());
	const uint32_t least_met = *std::min_element(met.begin(), met.end());
	RecordProperty("median_round_trip_ms", std::to_string(trips[PINGS / 2] * 1000.0));
	std::printf("median round trip %.1f ms, %u costly messages before the answer, %u waiting at least\n",
		trips[PINGS / 2] * 1000.0, costly[PINGS / 2], least_met);
	EXPECT_GE(least_met, WAITING_AT_LEAST) << "every ping met costly lists waiting";
	// The ping goes first in the update that reads it; the rest of that update may take a costly
	// message before the answer is read, and now and then (about one ping in five in the 32-bit
	// build) one more is counted. Taking turns, it waited for every costly list waiting (14 or more).
	EXPECT_LE(costly.back(), 2u);
	EXPECT_TRUE(delivered) << seen.big;
	EXPECT_EQ(server->client_count(), uint32_t(PEERS + 1));
}

// A tool sends lists of ids just under what a message may take, each once the one before had an
// update's worth of the others' messages after it (its share), beside 1 and beside 30 peers sending
// 64-byte messages back to back until the tool is done. Once the server holds a list whole, it is
// handled after at most about one cheap message of each peer (it starts where the scale stands,
// and the next turn by start is its), not after the cheap peers' messages of an update or more (as
// turns by end alone would have it), and the cheap peers still have messages waiting when it is.
// Cheap messages handled are counted, not time.
namespace {

struct CheapAndCostly
{
	ConsoleServer *server;
	// Read by the cheap peers' writers, which keep a bounded lead.
	std::atomic<uint32_t> cheap{0};
	// The cheap peers' messages sent whole so far, and when each list was handled: those handled
	// and those sent.
	const std::atomic<uint32_t> *sent = nullptr;
	std::vector<uint32_t> cheap_at_list;
	std::vector<uint32_t> sent_at_list;
};

void count_cheap(void *user, DynamicConfigValue &) { ++static_cast<CheapAndCostly *>(user)->cheap; }

void answer_list(void *user, DynamicConfigValue &)
{
	CheapAndCostly *c = static_cast<CheapAndCostly *>(user);
	c->cheap_at_list.push_back(c->cheap);
	c->sent_at_list.push_back(*c->sent);
	DynamicConfigValue answer(*memory_globals::default_allocator());
	answer["type"].set_string("list taken");
	c->server->send(answer);
}

} // namespace

TEST_F(ConsoleServerTest,
	a_costly_tool_beside_peers_sending_cheap_messages_back_to_back_has_every_message_answered)
{
	CheapAndCostly counts{server, {0}, nullptr, {}, {}};
	server->register_receiver("cheap", count_cheap, &counts);
	server->register_receiver("big", answer_list, &counts);
	// 64 bytes with its header.
	const std::string cheap = frame("{\"type\":\"cheap\",\"pad\":\"" + std::string(31, 'x') + "\"}");
	ASSERT_EQ(cheap.size(), 64u);
	const std::string list = frame(one_member_objects(40900));
	constexpr int LISTS = 3;
	for (const uint32_t cheap_peers : {1u, 30u}) {
		counts.cheap = 0;
		counts.cheap_at_list.clear();
		counts.sent_at_list.clear();
		std::vector<Peer> peers(cheap_peers);
		for (Peer &p : peers)
			join(p);
		Peer tool;
		join(tool);
		// Whether the server holds the tool's list whole: from then on the order decides.
		const auto list_whole = [&] {
			for (uint32_t k = 0; k < server->client_count(); ++k) {
				const ConsoleServer::Client &c = server->client(k);
				console_frame::Frame f;
				if (c.address._port == tool.local_port())
					return console_frame::next(c.input.begin() + c.input_used, c.input.size() - c.input_used,
							   ConsoleServer::MAX_FRAME_LENGTH, f) == console_frame::Status::COMPLETE;
			}
			return false;
		};
		// The cheap peers send until the tool is done; their messages sent are counted.
		test_support::CheapSenders senders;
		counts.sent = &senders.sent;
		test_support::start_cheap_senders(
			senders, cheap_peers,
			[&](uint32_t i, const std::string &bytes) { return peers[i].send_all(bytes); }, cheap,
			counts.cheap);
		// The cheap peers are under way when the tool sends (not fatal: their writers are stopped
		// below).
		test_support::wait_for_cheap_senders(senders, [&] { update_and_yield(*server); });
		EXPECT_TRUE(update_until([&] { return counts.cheap >= 256; }));
		std::vector<uint32_t> cheap_before;
		for (int i = 0; i < LISTS; ++i) {
			const size_t handled = counts.cheap_at_list.size();
			std::thread sending([&] { tool.send_all(list); });
			// The cheap messages handled before the update that completed the list: that update
			// reads before it takes messages.
			uint32_t before_update = counts.cheap;
			bool seen_whole = false;
			const bool answered = read_until(tool, "list taken", *server, [&] {
				server->update();
				if (!seen_whole && (counts.cheap_at_list.size() != handled || list_whole())) {
					seen_whole = true;
					cheap_before.push_back(before_update);
				}
				before_update = counts.cheap;
			});
			sending.join();
			if (!answered)
				break;
			// The tool asks for no more than its share: the next list comes once the scale has moved
			// an update's worth past this one (64 cheap messages of each peer).
			const uint32_t share = counts.cheap_at_list.back() + 64 * cheap_peers;
			update_until([&] { return counts.cheap >= share; });
		}
		const uint32_t total = test_support::stop_cheap_senders(senders, [&] { update_and_yield(*server); });
		update_until([&] { return counts.cheap == total; });
		// Once whole, the list takes the next turn by start: at most about one cheap message of each
		// peer goes before it (taken by end alone, an update's worth of each would).
		const uint32_t bound = 2 * cheap_peers + 4;
		test_support::expect_lists_among_cheap(cheap_peers, size_t(LISTS), cheap_before, counts.cheap_at_list,
			counts.sent_at_list, bound, total, counts.cheap);
		for (Peer &p : peers)
			p.close();
		tool.close();
		ASSERT_TRUE(update_until([&] { return server->client_count() == 0; }));
	}
}

namespace {

struct ListsOfNewcomers
{
	ConsoleServer *server;
	std::atomic<uint32_t> newcomers{0};
	uint32_t hellos = 0;
	// The newcomers' lists handled when each of the tool's was, and how many were still waiting.
	std::vector<uint32_t> newcomers_at_list;
	std::vector<int64_t> waiting_at_list;
	const test_support::ReconnectingSenders *senders = nullptr;
	// The newcomers' lists handled before the senders started.
	uint32_t base = 0;
};

void count_newcomer(void *user, DynamicConfigValue &) { ++static_cast<ListsOfNewcomers *>(user)->newcomers; }
void count_hello(void *user, DynamicConfigValue &) { ++static_cast<ListsOfNewcomers *>(user)->hellos; }

void answer_tools_list(void *user, DynamicConfigValue &)
{
	ListsOfNewcomers *c = static_cast<ListsOfNewcomers *>(user);
	c->newcomers_at_list.push_back(c->newcomers);
	c->waiting_at_list.push_back(int64_t(c->senders->sent()) - int64_t(c->newcomers - c->base));
	DynamicConfigValue answer(*memory_globals::default_allocator());
	answer["type"].set_string("list taken");
	c->server->send(answer);
}

} // namespace

// A tool sends lists of 40,900 ids one after the other beside 4 and beside 30 peers that each
// connect, send such a list and close, again and again (so that as many lists always wait, each of
// a newcomer). Once the tool's send is done, each of its lists is handled after at most a few of
// theirs, those of the updates that read it (the rest of a frame of a tool that has spoken is read
// in one update, not a pass an update), not after all that keep coming: newcomers queue as one peer
// and the scale moves as they are taken. Their lists still wait when the tool's
// is handled. Lists handled are counted, not time.
TEST_F(
	ConsoleServerTest, a_costly_tool_beside_peers_that_connect_send_a_list_and_close_has_every_list_answered)
{
	ListsOfNewcomers counts;
	counts.server = server;
	server->register_receiver("again", count_newcomer, &counts);
	server->register_receiver("hello", count_hello, &counts);
	server->register_receiver("big", answer_tools_list, &counts);
	const std::string tools_list = frame(one_member_objects(40900));
	std::string theirs = one_member_objects(40900);
	theirs.replace(theirs.find("big"), 3, "again");
	const std::string list = frame(theirs);
	// Updates that read the list once it is sent: the one under way, a pass that brings its header,
	// and one that reads the rest of the frame of a tool that has spoken. Each takes a newcomer's list
	// or two meanwhile; then the order takes the tool's within a turn or two.
	ASSERT_GT(tools_list.size(), 4 * ConsoleServer::RECEIVE_BUDGET);
	const uint32_t reading_updates = 3;
	const uint32_t bound = 2 * reading_updates;
	constexpr size_t LISTS = 3;
	for (const uint32_t peers : {4u, 30u}) {
		SCOPED_TRACE(std::to_string(peers) + " reconnecting peers");
		counts.newcomers = 0;
		counts.newcomers_at_list.clear();
		counts.waiting_at_list.clear();
		Peer tool;
		join(tool);
		// The tool has said hello: a newcomer's first list would wait in the newcomers' line.
		const uint32_t hellos = counts.hellos;
		ASSERT_TRUE(tool.send_all(frame("{\"type\":\"hello\"}")));
		ASSERT_TRUE(update_until([&] { return counts.hellos == hellos + 1; }));
		auto senders =
			std::make_unique<test_support::ReconnectingSenders>(port, peers, list, counts.newcomers);
		counts.base = counts.newcomers;
		counts.senders = senders.get();
		// They are under way when the tool sends.
		ASSERT_TRUE(update_until([&] { return counts.newcomers >= peers; }));
		std::vector<uint32_t> before;
		for (size_t i = 0; i < LISTS; ++i) {
			std::atomic<bool> sent{false};
			std::thread sending([&] {
				tool.send_all(tools_list);
				sent = true;
			});
			// Past a few times the bound the tool is taken never to be answered.
			bool answered = false;
			std::string got;
			uint64_t bytes = 0;
			test_support::update_until_done_or_idle(
				[&] { return answered || (before.size() > i && counts.newcomers > before[i] + 4 * bound); },
				[&] {
					if (before.size() == i && sent)
						before.push_back(counts.newcomers);
					server->update();
					const std::string more = tool.read(1 << 16, 0.001);
					bytes += more.size();
					got += more;
					answered = got.find("list taken") != std::string::npos;
					if (got.size() > 64)
						got.erase(0, got.size() - 64);
				},
				[&] { return bytes * 1099511628211u + peer_activity(*server, tool.local_port()); },
				IDLE_UPDATES);
			if (!answered)
				tool.shut_down();
			sending.join();
			ASSERT_TRUE(answered) << "the tool's list " << i << " was not handled after "
								  << (before.size() > i ? counts.newcomers - before[i] : 0)
								  << " of the newcomers'";
			ASSERT_EQ(counts.newcomers_at_list.size(), i + 1);
			// Handled before the sending thread said it had sent: counted from where it was handled.
			if (before.size() == i)
				before.push_back(counts.newcomers_at_list[i]);
			EXPECT_LE(counts.newcomers_at_list[i] - before[i], bound) << "list " << i;
			EXPECT_GT(counts.waiting_at_list[i], 0) << "the newcomers had lists waiting";
			std::printf(
				"[ figures  ] %u reconnecting peers: list %zu handled after %u of theirs (bound %u)\n", peers,
				i, counts.newcomers_at_list[i] - before[i], bound);
		}
		senders.reset();
		counts.senders = nullptr;
		tool.close();
		ASSERT_TRUE(update_until([&] { return server->client_count() == 0; }));
	}
}

namespace {

// Sends `bytes` from each of `peers` side by side, as the server reads them: it is updated while
// every socket is full. done(peer) runs as soon as a peer's last byte is taken, before the next
// update. False when a send failed, or when IDLE_UPDATES updates in a row took none of the bytes.
template <class Done>
bool send_side_by_side(
	ConsoleServer &server, const std::vector<Peer *> &peers, const std::string &bytes, Done done)
{
	std::vector<int> fds;
	for (const Peer *p : peers)
		fds.push_back(p->fd);
	return test_support::send_side_by_side(
		fds, bytes, [&] { update_and_yield(server); }, [&](size_t i) { done(*peers[i]); }, IDLE_UPDATES);
}

// Whether the server holds a whole frame of the peer whose port is `port`.
bool holds_a_whole_frame(ConsoleServer &server, uint16_t port)
{
	for (uint32_t i = 0; i < server.client_count(); ++i) {
		const ConsoleServer::Client &c = server.client(i);
		console_frame::Frame f;
		if (c.address._port == port)
			return console_frame::next(c.input.begin() + c.input_used, c.input.size() - c.input_used,
					   ConsoleServer::MAX_FRAME_LENGTH, f) == console_frame::Status::COMPLETE;
	}
	return false;
}

struct GoneAndTool
{
	ConsoleServer *server;
	uint16_t tool_port;
	// The lists of peers gone handled, those of them handled while the tool's list waited whole in
	// the server's input, and how many were handled when the tool's was.
	uint32_t gone = 0;
	uint32_t ahead = 0;
	std::vector<uint32_t> gone_at_tool;
};

void count_gone(void *user, DynamicConfigValue &)
{
	GoneAndTool *c = static_cast<GoneAndTool *>(user);
	++c->gone;
	if (c->gone_at_tool.empty() && holds_a_whole_frame(*c->server, c->tool_port))
		++c->ahead;
}

void note_tools_list(void *user, DynamicConfigValue &)
{
	GoneAndTool *c = static_cast<GoneAndTool *>(user);
	c->gone_at_tool.push_back(c->gone);
}

} // namespace

// Peers that connected before a tool each send a list of 20,000 ids (parsing one takes more than an
// update's time: an update takes one) and close; once the server knows they have gone, the tool
// sends its first list (a newcomer's, as theirs, a byte longer). Once the server holds it whole it
// is handled after at most a few of theirs (a turn by start by connection order comes once in
// four), not after the backlog of peers nobody waits for an answer from (by the order of connection
// and of arrival alone it waited for every one). Their lists are all handled. Lists handled are
// counted, not time.
TEST_F(ConsoleServerTest, a_tools_first_list_goes_before_the_lists_of_peers_that_sent_and_closed)
{
	constexpr uint32_t PEERS = 30;
	std::vector<Peer> peers(PEERS);
	for (Peer &p : peers)
		join(p);
	Peer tool;
	join(tool);
	GoneAndTool counts{server, tool.local_port(), 0, 0, {}};
	server->register_receiver("go", count_gone, &counts);
	server->register_receiver("big", note_tools_list, &counts);
	// Their text fills its frame, so the tool's, a byte longer, takes a longer frame: it is not
	// expected to end first.
	std::string theirs = one_member_objects(20000);
	theirs.replace(theirs.find("big"), 3, "go");
	theirs.append((4 - theirs.size() % 4) % 4, ' ');
	std::string tools = theirs;
	tools.replace(tools.find("go"), 2, "big");
	const std::string list = frame(theirs);
	const std::string tools_list = frame(tools);
	ASSERT_GT(tools_list.size(), list.size());
	std::vector<Peer *> senders;
	for (Peer &p : peers)
		senders.push_back(&p);
	// Each ends its side with its last byte: the server reads the end with the list.
	ASSERT_TRUE(send_side_by_side(*server, senders, list, [](Peer &p) { p.finish_sending(); }));
	// The server knows they have gone: every peer it still holds but the tool closed.
	const auto all_closed = [&] {
		for (uint32_t i = 0; i < server->client_count(); ++i) {
			const ConsoleServer::Client &c = server->client(i);
			if (c.address._port != counts.tool_port && !c.closed)
				return false;
		}
		return true;
	};
	ASSERT_TRUE(update_until(all_closed));
	ASSERT_LE(counts.gone, PEERS / 2) << "lists handled before the tool sent";
	ASSERT_TRUE(send_side_by_side(*server, {&tool}, tools_list, [](Peer &) {}));
	ASSERT_TRUE(update_until([&] { return !counts.gone_at_tool.empty(); })) << "the tool's list was handled";
	constexpr uint32_t BOUND = 4;
	const uint32_t waiting = PEERS - (counts.gone_at_tool[0] - counts.ahead);
	EXPECT_GT(waiting, BOUND) << "their lists waited when the server held the tool's whole";
	EXPECT_LE(counts.ahead, BOUND) << "lists of peers gone handled before the tool's";
	std::printf("[ figures  ] the tool's list handled after %u of the %u lists of peers gone waiting\n",
		counts.ahead, waiting);
	EXPECT_TRUE(update_until([&] { return counts.gone == PEERS; })) << "the lists of peers gone are handled";
	tool.close();
	EXPECT_TRUE(update_until([&] { return server->client_count() == 0; }));
}

// A host that logs what it receives and echoes it back, with tools listening: one large message
// is held once for all of them, and every tool that reads gets the log line and the echo and stays.
namespace {

struct LoggingHost
{
	ConsoleServer *server;
	uint32_t scripts = 0;
	uint32_t held_after_sending = 0;
};

void log_and_echo(void *user, DynamicConfigValue &message)
{
	LoggingHost *host = static_cast<LoggingHost *>(user);
	++host->scripts;
	const uint32_t before = host->server->total_allocated();
	logging::info_text("host", message["script"].to_string());
	host->server->send(message);
	host->held_after_sending = host->server->total_allocated() - before;
}

} // namespace

TEST_F(ConsoleServerTest, tools_listening_to_a_host_that_logs_a_large_message_stay)
{
	console_server::init(0);
	ConsoleServer &instance = *console_server::instance();
	const uint16_t instance_port = instance.listen_address()._port;
	LoggingHost host{&instance};
	instance.register_receiver("script", log_and_echo, &host);
	constexpr int LISTENING = 16;
	std::vector<Peer> tools(LISTENING);
	for (Peer &t : tools) {
		ASSERT_TRUE(t.connect(instance_port));
		const uint32_t before = instance.client_count();
		for (int i = 0; i < 2000 && instance.client_count() == before; ++i, usleep(1000))
			instance.update();
	}
	ASSERT_EQ(instance.client_count(), uint32_t(LISTENING));
	std::string script = "{\"type\":\"script\",\"script\":\"";
	for (uint32_t i = 0; script.size() + 64 < LARGEST_TEXT; ++i)
		script += "print(" + std::to_string(i) + ") ";
	script += "\"}";
	// Each tool reads everything that comes, as a console does, up to the host's last line (or until
	// its connection ends).
	std::vector<std::string> got(LISTENING);
	std::atomic<int> reading{LISTENING};
	std::vector<std::thread> readers;
	for (int i = 0; i < LISTENING; ++i)
		readers.emplace_back([&tools, &got, &reading, i] {
			std::string &mine = got[size_t(i)];
			for (std::string f = tools[size_t(i)].read_frame(60); !f.empty();
				 f = tools[size_t(i)].read_frame(60)) {
				mine += f;
				if (f.find("last update") != std::string::npos)
					break;
			}
			--reading;
		});
	testing::internal::CaptureStdout();
	std::thread writer([&] { tools[0].send_all(frame(script)); });
	const bool handled = update_until_on(instance, [&] { return host.scripts == 1; });
	writer.join();
	// A host goes on logging and updating while the tools read.
	for (int i = 0; i < 100; ++i, usleep(2000)) {
		logging::info("host", "update %d", i);
		instance.update();
	}
	logging::info("host", "last update");
	update_until_on(instance, [&] { return reading == 0; });
	testing::internal::GetCapturedStdout();
	EXPECT_TRUE(handled);
	EXPECT_EQ(instance.client_count(), uint32_t(LISTENING));
	// The log line and the echo: two frames of the script, held once for all the tools.
	EXPECT_LT(host.held_after_sending, 3 * LARGEST_TEXT);
	for (Peer &t : tools)
		t.shut_down();
	for (std::thread &r : readers)
		r.join();
	const std::string tail = "print(" + std::to_string(1) + ") ";
	for (int i = 0; i < LISTENING; ++i) {
		size_t copies = 0;
		for (size_t at = got[size_t(i)].find(tail); at != std::string::npos;
			 at = got[size_t(i)].find(tail, at + 1))
			++copies;
		EXPECT_EQ(copies, 2u) << "tool " << i << " got " << got[size_t(i)].size() << " bytes";
		EXPECT_NE(got[size_t(i)].find("update 99"), std::string::npos) << "tool " << i;
	}
	console_server::shutdown();
}

namespace {

// Counts what the server asks of its backing allocator; an armed one takes its time over the next
// request of at least `slow_from` bytes, as a paging host does.
class CountingBacking : public Allocator
{
public:
	explicit CountingBacking(Allocator &backing) : Allocator("counting backing"), _backing(backing) {}
	void *allocate(uint32_t size, uint32_t alignment) override
	{
		++allocations;
		if (slow_from != 0 && size >= slow_from) {
			slow_from = 0;
			std::this_thread::sleep_for(std::chrono::milliseconds(40));
		}
		return _backing.allocate(size, alignment);
	}
	void deallocate(void *p) override { _backing.deallocate(p); }
	uint32_t allocated_size(void *p) override { return _backing.allocated_size(p); }
	uint32_t total_allocated() override { return _backing.total_allocated(); }

	uint32_t allocations = 0;
	uint32_t slow_from = 0;

private:
	Allocator &_backing;
};

void count_message(void *user, DynamicConfigValue &) { ++*static_cast<uint32_t *>(user); }

} // namespace

// Rounds of 40 peers that connect and close: after the first round the server takes them with the
// clients the last one left, asking nothing of the system for each; once connections stop coming,
// those spares go back, one an update. Requests are counted.
TEST_F(ConsoleServerTest, a_churn_of_newcomers_reuses_the_clients_it_dropped_and_gives_them_back)
{
	CountingBacking backing(*memory_globals::default_allocator());
	// Made on the counting backing (make_console_server backs a server with the default allocator).
	auto churned = std::make_unique<ConsoleServer>(backing, 0);
	const uint16_t churned_port = churned->listen_address()._port;
	const uint32_t held = churned->total_allocated();
	constexpr uint32_t PEERS = 40;
	uint32_t after_first = 0;
	for (int round = 0; round < 4; ++round) {
		SCOPED_TRACE("round " + std::to_string(round));
		std::vector<Peer> peers(PEERS);
		for (Peer &p : peers)
			ASSERT_TRUE(p.connect(churned_port));
		ASSERT_TRUE(update_until_on(*churned, [&] { return churned->client_count() == PEERS; }));
		for (Peer &p : peers)
			p.close();
		ASSERT_TRUE(update_until_on(*churned, [&] { return churned->client_count() == 0; }));
		if (round == 0)
			after_first = backing.allocations;
	}
	// A client that were made anew costs its object and its ring at least.
	EXPECT_LT(backing.allocations - after_first, PEERS) << "clients made anew for the later rounds";
	for (uint32_t i = 0; i < 2 * ConsoleServer::MAX_SPARE_CLIENTS; ++i)
		churned->update();
	EXPECT_LT(churned->total_allocated(), held + ConsoleServer::CLIENT_RING_SIZE)
		<< "spares kept after the churn";
}

// An update whose reading takes longer than the messages' time (a host paging while a peer's input
// grows) still takes more than one of the messages it read: their time counts from the end of the
// reading. Messages taken in that one update are counted, on a fresh server each round: a loaded
// machine may take the messages' whole time from a round, so one round in five must show it (with
// the time counted from the start of the update none can).
TEST_F(ConsoleServerTest, an_update_that_takes_long_reading_still_takes_the_messages_it_read)
{
	std::string messages;
	for (int i = 0; i < 100; ++i)
		messages += frame("{\"type\":\"m\"}");
	// A frame larger than a pass: the other's input grows past half a pass in the update.
	const std::string pad = frame("{\"type\":\"pad\",\"p\":\"" + std::string(100000, 'x') + "\"}");
	uint32_t rounds_with_more = 0;
	for (int round = 0; round < 5; ++round) {
		CountingBacking backing(*memory_globals::default_allocator());
		auto slow = std::make_unique<ConsoleServer>(backing, 0);
		const uint16_t slow_port = slow->listen_address()._port;
		uint32_t taken = 0;
		slow->register_receiver("m", count_message, &taken);
		Peer tool, other;
		ASSERT_TRUE(tool.connect(slow_port));
		ASSERT_TRUE(other.connect(slow_port));
		ASSERT_TRUE(update_until_on(*slow, [&] { return slow->client_count() == 2; }));
		ASSERT_TRUE(tool.send_all(messages));
		ASSERT_TRUE(other.send_all(pad));
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		backing.slow_from = ConsoleServer::RECEIVE_BUDGET;
		slow->update();
		ASSERT_EQ(backing.slow_from, 0u) << "the reading did not take its time";
		ASSERT_GE(taken, 1u);
		rounds_with_more += taken > 1 ? 1 : 0;
	}
	EXPECT_GE(rounds_with_more, 1u) << "rounds whose long reading left the update one message";
}
