// The web server beside a crowd of connections: what an idle one holds, the ceiling on how many
// are held, an accept that finds no descriptor, and calls whose work must not grow with the crowd.

#include "web_server_harness.h"

#include "foundation/memory/page_allocator.h"
#include "foundation/network/connection_admission.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

using namespace gorvane;
using namespace web_test;

namespace {

double seconds_from(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the server's allocators hold: its blocks come from the page allocator, its records and
// frames from the default allocator.
uint64_t held_bytes()
{
	return memory_globals::page_allocator().total_allocated() +
		memory_globals::default_allocator().total_allocated();
}

// Clients whose upgrade has been answered (their bytes read into received()).
size_t upgraded(std::vector<std::unique_ptr<RawClient>> &clients)
{
	size_t n = 0;
	for (auto &c : clients) {
		c->poll();
		n += c->received().size() >= UPGRADE_RESPONSE_SIZE;
	}
	return n;
}

TEST_F(WebServerTest, a_connection_that_sends_nothing_holds_no_buffer)
{
	start();
	// The server's first allocations (its pool's first block, its arrays) are not the crowd's.
	RawClient first(port());
	open(first);
	pump(3);
	const uint64_t before = held_bytes();
	// Half only connect, half open a WebSocket and then say nothing.
	std::vector<std::unique_ptr<RawClient>> silent, idle;
	for (int i = 0; i < 32; ++i) {
		silent.emplace_back(new RawClient(port()));
		// Each update accepts one connection.
		pump(1);
	}
	for (int i = 0; i < 32; ++i) {
		idle.emplace_back(new RawClient(port()));
		open(*idle.back());
	}
	pump(5);
	const uint64_t per_connection = (held_bytes() - before) / 64;
	RecordProperty("held_bytes_per_connection", int(per_connection));
	EXPECT_LE(per_connection, 16u << 10) << "bytes held for each idle connection";
	// They were connections all along: each is served once it speaks.
	for (auto &c : silent)
		c->send("GET /late HTTP/1.1\r\n\r\n");
	PendingRequest r[64];
	EXPECT_TRUE(pump_until([&] { return server->requests(r, 64) == 32; }));
}

// Answers every ping the client received since the last call with a pong; how many it answered.
int answer_pings(RawClient &c, size_t &seen)
{
	const std::string ping("\x89\x00", 2);
	int answered = 0;
	for (size_t at = c.received().find(ping, seen); at != std::string::npos;
		 at = c.received().find(ping, seen)) {
		seen = at + ping.size();
		c.send(client_frame(websocket::PONG, ""));
		++answered;
	}
	return answered;
}

TEST_F(WebServerTest,
	past_its_ceiling_a_newcomer_takes_the_place_of_one_never_heard_from_the_first_requested_first)
{
	WebServerLimits limits;
	limits.max_connections = 6;
	start(limits);
	std::vector<std::unique_ptr<RawClient>> held;
	auto connect = [&](IpAddress from) {
		held.emplace_back(new RawClient(port(), from));
		open(*held.back());
	};
	// A tool that spoke, then five silent connections, of two addresses.
	const IpAddress one(127, 0, 0, 1), two(127, 0, 0, 2);
	connect(one);
	held[0]->send(client_frame(websocket::TEXT, "tool"));
	ASSERT_TRUE(pump_until([&] { return echo_messages(*server) == 1; }));
	for (IpAddress from : {two, two, one, two, one})
		connect(from);
	// Each newcomer is let in, and the silent one whose request came first is closed in its place:
	// the five in turn, then the first newcomer.
	const size_t leavers[] = {1, 2, 3, 4, 5, 6};
	for (size_t leaver : leavers) {
		connect(two);
		ASSERT_TRUE(pump_until([&] { return held[leaver]->poll(); }))
			<< "connection " << leaver << " is closed";
		for (size_t i = 0; i < held.size(); ++i)
			EXPECT_EQ(i == leaver || held[i]->closed(), held[i]->poll())
				<< "only " << leaver << " more is closed";
	}
	EXPECT_FALSE(held[0]->closed()) << "the tool keeps its place";
	held[0]->send(client_frame(websocket::TEXT, "still here"));
	EXPECT_TRUE(pump_until([&] { return echo_messages(*server) == 1; }));
}

// A crowd that fills the house and opens a new connection for each one closed, as fast as it can:
// connections that never send their request, and upgraded ones that say nothing. Beside it a tool that only reads (it answers pings) and one uploading
// a message keep their places, and each of twenty tools in turn is let in and answered.
TEST_F(
	WebServerTest, a_crowd_that_reconnects_at_once_keeps_no_tool_out_and_closes_no_tool_that_reads_or_sends)
{
	enum Kind
	{
		NEVER_UPGRADED,
		UPGRADED_SILENT,
	};
	for (Kind kind : {NEVER_UPGRADED, UPGRADED_SILENT}) {
		SCOPED_TRACE(kind);
		WebServerLimits limits;
		limits.max_connections = 8;
		start(limits);
		RawClient reader(port()), uploader(port());
		open(reader);
		open(uploader);
		size_t pings_seen = 0;
		int pongs = 0;
		// 256 KiB in pieces of 8 KiB, a piece an update.
		const std::string upload = client_frame(websocket::TEXT, std::string(256u << 10, 'u'));
		size_t uploaded = 0;
		std::vector<std::unique_ptr<RawClient>> crowd;
		int reconnected = 0, answered = 0;
		auto join_crowd = [&](std::unique_ptr<RawClient> &c) {
			c.reset(new RawClient(port()));
			if (kind != NEVER_UPGRADED)
				c->send(upgrade_request());
		};
		for (int i = 0; i < 6; ++i) {
			crowd.emplace_back();
			join_crowd(crowd.back());
		}
		// Between updates: the crowd reconnects what was closed, the reader answers its pings, the
		// uploader sends its next piece.
		auto meanwhile = [&] {
			for (auto &c : crowd) {
				if (c->poll()) {
					join_crowd(c);
					++reconnected;
				}
			}
			// The owner takes its events: frames wait while an OPEN is untaken.
			answered += echo_messages(*server);
			reader.poll();
			uploader.poll();
			pongs += answer_pings(reader, pings_seen);
			if (uploaded < upload.size()) {
				uploader.send(upload.substr(uploaded, 8u << 10));
				uploaded += 8u << 10;
			}
		};
		// The house is full: the reader is pinged and heard from by its pong.
		ASSERT_TRUE(pump_until([&] {
			meanwhile();
			return pongs >= 1;
		}));
		// Two updates more: the pong is read.
		int updates = 0;
		ASSERT_TRUE(pump_until([&] {
			meanwhile();
			return ++updates > 2;
		}));
		std::vector<std::unique_ptr<RawClient>> tools;
		for (int round = 0; round < 20; ++round) {
			tools.emplace_back(new RawClient(port()));
			RawClient &tool = *tools.back();
			tool.send(upgrade_request());
			tool.send(client_frame(websocket::TEXT, "tool " + std::to_string(round)));
			const std::string answer = "tool " + std::to_string(round);
			ASSERT_TRUE(pump_until([&] {
				meanwhile();
				tool.poll();
				return tool.received().find(answer) != std::string::npos;
			})) << "tool "
				<< round << " is answered";
			// It leaves: the next tool finds the house full of the crowd again.
			tool.reset();
		}
		ASSERT_TRUE(pump_until([&] {
			meanwhile();
			return uploaded >= upload.size() &&
				uploader.received().size() > UPGRADE_RESPONSE_SIZE + (256u << 10);
		})) << "the upload is answered whole";
		EXPECT_FALSE(reader.closed()) << "the reader keeps its place";
		EXPECT_FALSE(uploader.closed()) << "the uploader keeps its place";
		EXPECT_GE(reconnected, 1) << "the tools took places of the crowd's";
	}
}

const char FULL_HOUSE_ANSWER[] = "HTTP/1.1 503 Service Unavailable\r\n";

// Whether the newcomer was answered that the house is full, and closed.
bool refused(RawClient &c)
{
	return c.poll() && c.received().compare(0, sizeof(FULL_HOUSE_ANSWER) - 1, FULL_HOUSE_ANSWER) == 0 &&
		c.received().find("Full house") != std::string::npos;
}

// A house of 16 on one address's tools, a talking crowd and silent connections, scaled down from a
// house of 64: a tool that sends a command at a time, a log viewer heard only by its pongs, an
// uploader sending a large message a piece at a time, ten peers of ten addresses each sending a
// ping frame often, and three connections that say nothing after their upgrade. Newcomers come:
// first silent ones, which take the places of the silent (and then of each other); then ones that
// speak with their upgrade, which take the places left to the silent and, once every connection
// held is live, are refused with the full house's answer. No working peer is ever closed.
TEST_F(WebServerTest, working_peers_keep_their_places_beside_a_talking_crowd_and_a_full_house_of_them_refuses)
{
	WebServerLimits limits;
	limits.max_connections = 16;
	start(limits);
	using Clock = std::chrono::steady_clock;
	RawClient tool(port()), viewer(port()), uploader(port());
	open(tool);
	open(viewer);
	open(uploader);
	std::vector<std::unique_ptr<RawClient>> talking, silent;
	std::vector<Clock::time_point> talked;
	for (uint8_t i = 0; i < 10; ++i) {
		talking.emplace_back(new RawClient(port(), IpAddress(127, 0, 1, uint8_t(10 + i))));
		talking.back()->send(upgrade_request() + client_frame(websocket::PING, ""));
		talked.push_back(Clock::now());
	}
	for (uint8_t i = 0; i < 3; ++i) {
		silent.emplace_back(new RawClient(port(), IpAddress(127, 0, 2, uint8_t(10 + i))));
		silent.back()->send(upgrade_request());
	}
	const std::string upload = client_frame(websocket::BINARY, std::string(1u << 20, 'u'));
	size_t uploaded = 0, pings_seen = 0;
	int command = 0, echoes = 0, pongs = 0;
	// Between updates each working peer and talking one does its work at its own pace (a piece, a
	// command, a ping each fifth of a second); the viewer answers its pings.
	Clock::time_point tool_sent, piece_sent;
	const auto every = std::chrono::milliseconds(200);
	auto meanwhile = [&] {
		echoes += echo_messages(*server);
		const Clock::time_point now = Clock::now();
		for (size_t i = 0; i < talking.size(); ++i) {
			talking[i]->poll();
			if (now - talked[i] >= every) {
				talking[i]->send(client_frame(websocket::PING, ""));
				talked[i] = now;
			}
		}
		tool.poll();
		if (now - tool_sent >= every) {
			tool.send(client_frame(websocket::TEXT, "command " + std::to_string(++command)));
			tool_sent = now;
		}
		uploader.poll();
		if (now - piece_sent >= every && uploaded < upload.size()) {
			uploader.send(upload.substr(uploaded, 1024));
			uploaded += 1024;
			piece_sent = now;
		}
		viewer.poll();
		pongs += answer_pings(viewer, pings_seen);
		for (auto &c : silent)
			c->poll();
	};
	auto working_open = [&] {
		bool open = !tool.closed() && !viewer.closed() && !uploader.closed();
		for (auto &c : talking)
			open = open && !c->closed();
		return open;
	};
	ASSERT_TRUE(pump_until([&] {
		meanwhile();
		size_t upgraded = 0;
		for (auto &c : silent)
			upgraded += c->received().size() >= UPGRADE_RESPONSE_SIZE;
		return upgraded == silent.size() && pongs >= 1;
	})) << "the house fills";
	// Two updates more: the viewer's pong is read.
	int updates = 0;
	ASSERT_TRUE(pump_until([&] {
		meanwhile();
		return ++updates > 2;
	}));
	ASSERT_TRUE(working_open());
	// Silent newcomers take the places of the silent: the three first, then each other's.
	std::vector<std::unique_ptr<RawClient>> newcomers;
	for (int i = 0; i < 6; ++i) {
		newcomers.emplace_back(new RawClient(port(), IpAddress(127, 0, 3, uint8_t(10 + i))));
		newcomers.back()->send(upgrade_request());
		RawClient &n = *newcomers.back();
		ASSERT_TRUE(pump_until([&] {
			meanwhile();
			return n.poll() || n.received().size() >= UPGRADE_RESPONSE_SIZE;
		})) << "silent newcomer "
			<< i;
		EXPECT_FALSE(n.closed()) << "silent newcomer " << i << " is let in";
	}
	for (auto &c : silent)
		EXPECT_TRUE(c->closed()) << "the silent made room";
	// Newcomers that speak take the three places left to silent ones, then are refused; the
	// viewer, heard only by its pongs, answers at least two pings meanwhile.
	int refusals = 0, let_in = 0;
	const int pongs_before = pongs;
	for (int i = 0; refusals < 10 || pongs < pongs_before + 2; ++i) {
		ASSERT_LT(i, 200) << "newcomers are refused and the viewer pinged";
		// Ten a second.
		const Clock::time_point came = Clock::now();
		std::unique_ptr<RawClient> n(new RawClient(port(), IpAddress(127, 0, 4, uint8_t(i % 250))));
		n->send(upgrade_request() + client_frame(websocket::PING, ""));
		ASSERT_TRUE(pump_until([&] {
			meanwhile();
			return n->poll() || n->received().size() >= UPGRADE_RESPONSE_SIZE;
		})) << "newcomer "
			<< i << " is answered";
		pump_until([&] {
			meanwhile();
			return Clock::now() - came >= std::chrono::milliseconds(100);
		});
		ASSERT_TRUE(working_open()) << "after newcomer " << i << ": tool " << tool.closed() << " viewer "
									<< viewer.closed() << " uploader " << uploader.closed();
		if (refused(*n)) {
			++refusals;
			continue;
		}
		ASSERT_FALSE(n->closed()) << "newcomer " << i << " is let in or refused with the answer";
		// It talks on, as the crowd does.
		++let_in;
		talking.push_back(std::move(n));
		talked.push_back(Clock::now());
	}
	EXPECT_EQ(3, let_in) << "the places of the silent; then the house is full";
	for (auto &c : newcomers)
		EXPECT_TRUE(c->poll()) << "silent newcomers made room";
	EXPECT_TRUE(working_open()) << "tool, viewer, uploader and talking peers keep their places";
	EXPECT_GE(echoes, command - 2) << "the tool's commands are answered";
}

// The owner pauses for longer than a connection stays live (a level loads, say) while its viewer,
// heard only by its pongs, has nothing to say, a talking crowd fills the rest of the house and a
// newcomer waits. After the pause the viewer keeps its place: the pause counts a second.
TEST_F(WebServerTest, a_pause_of_the_owner_does_not_make_a_viewer_silent)
{
	WebServerLimits limits;
	limits.max_connections = 4;
	start(limits);
	RawClient viewer(port());
	open(viewer);
	std::vector<std::unique_ptr<RawClient>> talking;
	for (uint8_t i = 0; i < 3; ++i) {
		talking.emplace_back(new RawClient(port(), IpAddress(127, 0, 1, uint8_t(10 + i))));
		talking.back()->send(upgrade_request() + client_frame(websocket::PING, ""));
	}
	size_t pings_seen = 0;
	int pongs = 0;
	// The house fills, and the viewer answers its first ping.
	ASSERT_TRUE(pump_until([&] {
		viewer.poll();
		pongs += answer_pings(viewer, pings_seen);
		size_t upgraded = 0;
		for (auto &c : talking) {
			c->poll();
			upgraded += c->received().size() >= UPGRADE_RESPONSE_SIZE;
		}
		return pongs >= 1 && upgraded == talking.size();
	}));
	// Two updates more: the pong is read.
	pump(2);
	const auto paused = std::chrono::steady_clock::now();
	RawClient newcomer(port(), IpAddress(127, 0, 2, 10));
	newcomer.send(upgrade_request() + client_frame(websocket::PING, ""));
	while (seconds_from(paused) < connection_admission::LIVE_SECONDS + 1) {
		for (auto &c : talking)
			c->send(client_frame(websocket::PING, ""));
		// It logs as it loads: a log call takes connections, and no time is heard in it.
		server->accept_connections();
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
	}
	ASSERT_TRUE(pump_until(
		[&] { return newcomer.poll() || newcomer.received().size() >= UPGRADE_RESPONSE_SIZE; }, {&viewer}));
	pump(2);
	viewer.poll();
	EXPECT_TRUE(refused(newcomer)) << "every connection held is live";
	EXPECT_FALSE(viewer.closed()) << "the viewer keeps its place";
}

// A host holding a log viewer and a tool (two connections of one address) beside a silent crowd
// spread over many addresses, one connection each, that reconnects as soon as it is closed: the
// silent go first and the viewer and tool keep their places.
TEST_F(WebServerTest, a_crowd_spread_over_many_addresses_closes_no_tool_of_a_host_holding_two)
{
	WebServerLimits limits;
	limits.max_connections = 32;
	start(limits);
	RawClient reader(port()), tool(port());
	open(reader);
	open(tool);
	size_t pings_seen = 0;
	std::vector<std::unique_ptr<RawClient>> crowd(40);
	int reconnected = 0;
	auto join_crowd = [&](size_t i) {
		crowd[i].reset(new RawClient(port(), IpAddress(127, 0, 1, uint8_t(10 + i))));
		crowd[i]->send(upgrade_request());
	};
	for (size_t i = 0; i < crowd.size(); ++i)
		join_crowd(i);
	auto meanwhile = [&] {
		echo_messages(*server);
		for (size_t i = 0; i < crowd.size(); ++i) {
			if (crowd[i]->poll()) {
				join_crowd(i);
				++reconnected;
			}
		}
		reader.poll();
		answer_pings(reader, pings_seen);
	};
	for (int round = 0; round < 20; ++round) {
		const std::string command = "tool " + std::to_string(round);
		tool.send(client_frame(websocket::TEXT, command));
		ASSERT_TRUE(pump_until([&] {
			meanwhile();
			tool.poll();
			return tool.closed() || tool.received().find(command) != std::string::npos;
		})) << "round "
			<< round;
		ASSERT_FALSE(tool.closed()) << "the tool keeps its place, round " << round;
	}
	EXPECT_FALSE(reader.closed()) << "the viewer keeps its place";
	EXPECT_GE(reconnected, 20) << "the crowd lost places to its own";
}

TEST_F(WebServerTest, accepting_connections_answers_a_few_newcomers_a_call_each_in_turn)
{
	start();
	std::vector<std::unique_ptr<RawClient>> newcomers;
	for (int i = 0; i < 40; ++i) {
		newcomers.emplace_back(new RawClient(port()));
		pump(1);
	}
	for (auto &c : newcomers)
		c->send(upgrade_request());
	// A log call takes connections this way: its work must not grow with the connections waiting.
	server->accept_connections();
	const size_t after_one = upgraded(newcomers);
	EXPECT_GE(after_one, 1u);
	EXPECT_LE(after_one, size_t(WebServer::CLIENTS_IN_TURN));
	// In turn: every newcomer is answered within as many calls as take them all.
	int calls = 1;
	while (upgraded(newcomers) < newcomers.size() && calls < 10) {
		server->accept_connections();
		++calls;
	}
	EXPECT_EQ(newcomers.size(), upgraded(newcomers));
	EXPECT_LE(calls, int((newcomers.size() + WebServer::CLIENTS_IN_TURN - 1) / WebServer::CLIENTS_IN_TURN));
}

// An update after a wait reads only the sockets the wait found with input: what came in between is
// read after the next wait, which returns at once for it; an owner that never waits has every
// socket read at each update.
TEST_F(WebServerTest, input_that_comes_after_a_wait_is_read_after_the_next_and_updates_alone_read_all)
{
	start();
	RawClient c(port());
	open(c);
	pump(3);
	EXPECT_EQ(0, server->wait(0.0f));
	c.send(client_frame(websocket::TEXT, "between"));
	server->update();
	std::vector<WebSocketEvent> texts = take_events(uint32_t(WebSocketEventType::TEXT));
	if (texts.empty()) {
		EXPECT_EQ(1, server->wait(5.0f)) << "the frame waiting wakes the next wait";
		server->update();
		texts = take_events(uint32_t(WebSocketEventType::TEXT));
	}
	ASSERT_EQ(1u, texts.size());
	EXPECT_EQ("between", std::string(texts[0].data, texts[0].size));
	// Without waits, each update reads.
	c.send(client_frame(websocket::TEXT, "no wait"));
	server->update();
	texts = take_events(uint32_t(WebSocketEventType::TEXT));
	ASSERT_EQ(1u, texts.size());
	EXPECT_EQ("no wait", std::string(texts[0].data, texts[0].size));
}

// The lowest descriptor number free now.
int free_descriptor_number()
{
	const int fd = ::open("/dev/null", O_RDONLY);
	close(fd);
	return fd;
}

// In a process of its own, whose descriptor limit it lowers: the owner's loop while a connection
// waits that no descriptor can take, then once one can. Exits 0 when the loop did not spin and the
// connection was taken; the counts are on standard error.
void owner_loop_without_descriptors()
{
	WebServerLimits limits;
	limits.accept_backoff = 0.25f;
	WebServer *server = WebServer::create(
		memory_globals::default_allocator(), PortRange{0, 0, 0}, IpAddress(127, 0, 0, 1), limits);
	const uint32_t port = server->address().port;
	RawClient waiting(port);
	waiting.send(upgrade_request());
	rlimit old;
	getrlimit(RLIMIT_NOFILE, &old);
	rlimit tight = old;
	tight.rlim_cur = rlim_t(free_descriptor_number());
	setrlimit(RLIMIT_NOFILE, &tight);
	int wakeups = 0;
	const auto start = std::chrono::steady_clock::now();
	while (seconds_from(start) < 1.0) {
		server->wait(0.5f);
		server->update();
		++wakeups;
	}
	setrlimit(RLIMIT_NOFILE, &old);
	waiting.poll();
	const bool refused_for_want = waiting.received().empty();
	// Once a descriptor is there, the listener takes the connection.
	int updates = 0;
	while (waiting.received().size() < UPGRADE_RESPONSE_SIZE && updates < 100) {
		server->wait(0.05f);
		server->update();
		waiting.poll();
		++updates;
	}
	const bool taken = waiting.received().size() >= UPGRADE_RESPONSE_SIZE;
	std::fprintf(stderr, "wakeups in a second %d, out of descriptors %d, taken %d after %d updates\n",
		wakeups, int(refused_for_want), int(taken), updates);
	std::fflush(stderr);
	// A pause of 0.25 s wakes the loop some four times a second; a spin, thousands.
	std::_Exit(wakeups <= 12 && refused_for_want && taken ? 0 : 1);
}

TEST_F(WebServerTest, an_accept_without_descriptors_does_not_spin_and_the_listener_recovers)
{
#if defined(__SANITIZE_ADDRESS__)
	// UBSan's type checks open files of their own: with no descriptor left they report bad objects.
	GTEST_SKIP() << "the undefined-behaviour checks need a free descriptor";
#endif
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(owner_loop_without_descriptors(), testing::ExitedWithCode(0), "wakeups in a second");
}

// The descriptor limit below which `n` descriptor numbers are free (the process may hold some above
// its lowest free one).
int limit_leaving_free(int n)
{
	int fd = 0;
	for (int found = 0; found < n; ++fd)
		found += fcntl(fd, F_GETFD) == -1 && errno == EBADF;
	return fd;
}

// In a process of its own whose descriptor limit holds four connections more, far below the
// ceiling: four silent connections of one address fill what the process can hold, then a tool
// connects and speaks. Exits 0 when the tool was answered and one silent connection, no more, made
// room for it.
void a_house_full_of_descriptors()
{
	WebServerLimits limits;
	limits.accept_backoff = 0.25f;
	WebServer *server = WebServer::create(
		memory_globals::default_allocator(), PortRange{0, 0, 0}, IpAddress(127, 0, 0, 1), limits);
	const uint32_t port = server->address().port;
	std::vector<std::unique_ptr<RawClient>> silent;
	for (int i = 0; i < 4; ++i)
		silent.emplace_back(new RawClient(port, IpAddress(127, 0, 0, 2)));
	// Connected before the limit is lowered; it waits in the listener's queue behind the silent.
	RawClient tool(port);
	rlimit old;
	getrlimit(RLIMIT_NOFILE, &old);
	rlimit tight = old;
	tight.rlim_cur = rlim_t(limit_leaving_free(4));
	setrlimit(RLIMIT_NOFILE, &tight);
	for (auto &c : silent)
		c->send(upgrade_request());
	tool.send(upgrade_request());
	tool.send(client_frame(websocket::TEXT, "tool"));
	int updates = 0;
	while (tool.received().find("tool") == std::string::npos && updates < 400) {
		server->wait(0.05f);
		server->update();
		echo_messages(*server);
		tool.poll();
		++updates;
	}
	const bool answered = tool.received().find("tool") != std::string::npos;
	// Out of descriptors with no connection waiting, the house makes no room.
	for (int more = 0; more < 20; ++more) {
		server->wait(0.05f);
		server->update();
	}
	int closed = 0;
	for (auto &c : silent)
		closed += c->poll();
	setrlimit(RLIMIT_NOFILE, &old);
	std::fprintf(
		stderr, "tool answered %d after %d updates, silent ones closed %d\n", int(answered), updates, closed);
	std::fflush(stderr);
	std::_Exit(answered && closed == 1 ? 0 : 1);
}

TEST_F(WebServerTest, a_house_full_of_descriptors_below_its_ceiling_makes_room_as_a_full_house)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the undefined-behaviour checks need a free descriptor";
#endif
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(a_house_full_of_descriptors(), testing::ExitedWithCode(0), "tool answered");
}

} // namespace
