/*
 * Exercises the Socket wrapper against real sockets on the loopback address, with both ends in one
 * process. Most tests let the system pick a port, read it back and connect to it, so fixed port
 * numbers cannot collide. Where a step depends on the other end, select waits for it with a time
 * limit. The later tests cover the mapping from errno to socket error numbers and names, and the
 * bind failures that end the process.
 */
#include "foundation/network/network.h"
#include "foundation/network/socket.h"

#include "test_support/sleeping_call.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

using namespace gorvane;

namespace {

const IpAddress LOOPBACK(127, 0, 0, 1);

// Starts the network before each test and stops it after, so a test body already runs inside one
// counted start.
class SocketTest : public ::testing::Test
{
protected:
	void SetUp() override { network::init(); }
	void TearDown() override { network::shutdown(); }
};

// A listener on a free loopback port.
uint32_t listen_on_free_port(Socket &s)
{
	// Port 0 asks the system for any free port, so the real number is known only after the bind,
	// from local_address.
	EXPECT_TRUE(s.bind(SocketAddress(LOOPBACK, 0)));
	s.listen(10);
	return s.local_address().port;
}

// A connected pair over loopback: the client end and the accepted end, both blocking.
void connected_pair(Socket &client, Socket &server)
{
	Socket listener(SocketType::TCP);
	const uint32_t port = listen_on_free_port(listener);
	// The listener's backlog completes the connection before accept is called, which lets one
	// thread do both. The listener itself closes on return; the accepted socket does not depend on
	// it.
	ASSERT_TRUE(client.connect(SocketAddress(LOOPBACK, port)));
	SocketAddress from;
	listener.accept(server, from);
	ASSERT_TRUE(server.is_valid());
}

TEST_F(SocketTest, start_count_pairs_init_and_shutdown)
{
	// The base already counts the fixture's own init. Two inits and one shutdown leave base + 1,
	// and the second shutdown returns to base.
	const int32_t base = network::start_count();
	network::init();
	network::init();
	network::shutdown();
	EXPECT_EQ(network::start_count(), base + 1);
	network::shutdown();
	EXPECT_EQ(network::start_count(), base);
}

TEST_F(SocketTest, ownership_moves_explicitly)
{
	Socket a(SocketType::TCP);
	const SOCKET h = a._socket;
	Socket b(std::move(a));
	EXPECT_FALSE(a.is_valid());
	EXPECT_EQ(b._socket, h);
	Socket c;
	c.take(b);
	EXPECT_FALSE(b.is_valid());
	// release gives up the handle without closing it, so h is still open for the last socket to
	// own.
	EXPECT_EQ(c.release(), h);
	EXPECT_FALSE(c.is_valid());
	Socket d(h); // closes it
}

TEST_F(SocketTest, bind_in_range_skips_a_taken_port)
{
	Socket holder(SocketType::TCP);
	const int32_t taken = int32_t(listen_on_free_port(holder));
	Socket s(SocketType::TCP);
	// The range is the port to start at, then the lowest and the highest. The start is taken, so
	// the search must go on to one of the nine ports above it.
	s.bind_in_range(PortRange{taken, taken, taken + 9}, LOOPBACK);
	const int32_t port = int32_t(s.local_address().port);
	EXPECT_GT(port, taken);
	EXPECT_LE(port, taken + 9);
}

TEST_F(SocketTest, bind_in_range_wraps_to_port_zero_for_any_free_port)
{
	Socket holder(SocketType::TCP);
	const int32_t taken = int32_t(listen_on_free_port(holder));
	Socket s(SocketType::TCP);
	// The start is also the top of the range, so after it fails the search goes on at the bottom,
	// 0, where the system picks a port. local_address then shows the real number.
	s.bind_in_range(PortRange{taken, 0, taken}, LOOPBACK);
	EXPECT_NE(int32_t(s.local_address().port), taken);
	EXPECT_NE(s.local_address().port, 0u);
}

TEST_F(SocketTest, accept_without_and_with_a_pending_connection)
{
	Socket listener(SocketType::TCP);
	const uint32_t port = listen_on_free_port(listener);
	listener.set_mode_blocking(false);
	Socket out;
	// A marker value: an accept that finds no connection must leave the address as it was.
	SocketAddress address(IpAddress(9, 9, 9, 9), 9);
	EXPECT_FALSE(listener.accept(out, address).is_valid());
	EXPECT_TRUE(Socket::would_block());
	EXPECT_EQ(address.ip, IpAddress(9, 9, 9, 9));

	Socket client(SocketType::TCP);
	ASSERT_TRUE(client.connect(SocketAddress(LOOPBACK, port)));
	// The listener does not block, so wait until the connection shows up before accepting it.
	Socket::select(1, &listener, 0, nullptr, 2.0f);
	EXPECT_TRUE(listener.accept(out, address).is_valid());
	EXPECT_EQ(address.ip, LOOPBACK);
	// accept fills in the peer's IP but leaves the port 0; the true port comes from peer_address.
	EXPECT_EQ(address.port, 0u);
	EXPECT_EQ(out.peer_address().port, client.local_address().port);
}

TEST_F(SocketTest, non_blocking_connect_is_polled_until_connected)
{
	Socket listener(SocketType::TCP);
	const uint32_t port = listen_on_free_port(listener);
	Socket client(SocketType::TCP);
	client.set_mode_blocking(false);
	int tries = 0;
	// connect returns false while the handshake is under way and is simply called again. Each
	// select waits at most 10 ms for the socket to become writable, so 1000 tries end after about
	// 10 seconds.
	while (!client.connect(SocketAddress(LOOPBACK, port)) && tries < 1000) {
		++tries;
		Socket::select(0, nullptr, 1, &client, 0.01f);
	}
	EXPECT_LT(tries, 1000);
	// Asking again on a connected socket counts as success, which is what makes polling with
	// connect work.
	EXPECT_TRUE(client.connect(SocketAddress(LOOPBACK, port)));
}

std::atomic<bool> g_interrupted{false};
// Only sets a flag, since little else may be done in a signal handler.
void note_interruption(int) { g_interrupted = true; }

// A signal (without SA_RESTART) that arrives while a blocking connect waits for a full listener
// breaks the call off; the connection goes on and connect reports it as the uninterrupted call would.
TEST_F(SocketTest, a_blocking_connect_broken_off_by_a_signal_still_connects)
{
	struct sigaction action
	{};
	action.sa_handler = note_interruption;
	::sigemptyset(&action.sa_mask);
	struct sigaction previous
	{};
	ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

	Socket listener(SocketType::TCP);
	ASSERT_TRUE(listener.bind(SocketAddress(LOOPBACK, 0)));
	// On Linux a backlog of 0 still admits one waiting connection, so two clients are used to fill
	// the queue.
	listener.listen(0);
	listener.set_mode_blocking(false);
	const uint32_t port = listener.local_address().port;
	// Fill the accept queue, so that the next handshake waits for a retry.
	Socket first(SocketType::TCP), second(SocketType::TCP);
	for (Socket *f : {&first, &second}) {
		f->set_mode_blocking(false);
		f->connect(SocketAddress(LOOPBACK, port));
	}

	std::atomic<bool> done{false};
	bool signalled_in_connect = false, broken_off = false;
	// Taken here because inside the helper the same calls would name the helper's own thread.
	const pthread_t connecting = ::pthread_self();
	const pid_t connecting_id = test_support::current_thread_id();
	std::thread helper([&] {
		// The signal goes while the connect sleeps, and the queue is freed only once the call was
		// broken off and its caller waits for the connection.
		const auto finished = [&] { return bool(done); };
		signalled_in_connect =
			test_support::wait_until_asleep_in(connecting_id, test_support::is_connect, finished);
		::pthread_kill(connecting, SIGUSR1);
		// Sleeping in a call other than connect shows that connect was broken off and its caller
		// now waits for the outcome.
		broken_off = test_support::wait_until_asleep_in(
			connecting_id, [](const test_support::SleepingCall &c) { return !test_support::is_connect(c); },
			finished);
		// Accepting makes room for the client's handshake. The listener does not block, so the
		// loop soon sees done even when nothing is pending.
		while (!done) {
			Socket accepted;
			SocketAddress from;
			listener.accept(accepted, from);
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
	});
	Socket client(SocketType::TCP);
	const bool connected = client.connect(SocketAddress(LOOPBACK, port));
	// The helper must be told to stop and joined before the assertions: a failed ASSERT returns at
	// once, and destroying a thread that is still joinable terminates the process.
	done = true;
	helper.join();
	::sigaction(SIGUSR1, &previous, nullptr);

	ASSERT_TRUE(signalled_in_connect) << "the connect did not wait";
	ASSERT_TRUE(g_interrupted);
	ASSERT_TRUE(broken_off) << "the connect ended at the signal";
	ASSERT_TRUE(connected) << socket_error_name(Socket::last_error());
	EXPECT_EQ(client.peer_address().port, port);
}

TEST_F(SocketTest, loopback_echo_and_available)
{
	Socket client(SocketType::TCP), server;
	connected_pair(client, server);
	const char text[] = "hello, socket";
	ASSERT_EQ(client.send(text, sizeof(text)), int32_t(sizeof(text)));
	ASSERT_EQ(Socket::select(1, &server, 0, nullptr, 2.0f), 1);
	// 14 bytes, the 13 characters and the closing zero, which the string comparison below relies
	// on.
	EXPECT_EQ(server.available(), sizeof(text));
	char buffer[64];
	ASSERT_EQ(server.recv(buffer, sizeof(buffer)), int32_t(sizeof(text)));
	EXPECT_STREQ(buffer, text);

	server.set_mode_blocking(false);
	// An open connection with nothing to read gives a negative result and would_block; after the
	// peer closes, recv gives 0 instead.
	EXPECT_LT(server.recv(buffer, sizeof(buffer)), 0);
	EXPECT_TRUE(Socket::would_block());
	client.close();
	Socket::select(1, &server, 0, nullptr, 2.0f);
	EXPECT_EQ(server.recv(buffer, sizeof(buffer)), 0);
}

TEST_F(SocketTest, sending_to_a_closed_peer_is_an_error_not_a_signal)
{
	Socket client(SocketType::TCP), server;
	connected_pair(client, server);
	server.close();
	char buffer[4096] = {};
	int32_t result = 0;
	// The first sends may still succeed, because the closed end answers with a reset only once
	// data reaches it.
	for (int i = 0; i < 100 && result >= 0; ++i)
		result = client.send(buffer, sizeof(buffer));
	EXPECT_LT(result, 0);
	EXPECT_TRUE(Socket::is_reset_error());
}

TEST_F(SocketTest, select_watches_a_socket_listed_twice_once)
{
	Socket client(SocketType::TCP), server;
	connected_pair(client, server);
	Socket::select(0, nullptr, 0, nullptr, 0.0f);
	client.send("x", 1);
	// The three copies borrow the server's handle. They must release it before they are destroyed,
	// or they would close a socket that server still owns.
	Socket same[3];
	for (Socket &s : same)
		s._socket = server._socket;
	EXPECT_EQ(Socket::select(3, same, 0, nullptr, 2.0f), 1);
	for (Socket &s : same)
		s.release();
	EXPECT_EQ(Socket::select(0, nullptr, 0, nullptr, 0.01f), 0);
}

TEST_F(SocketTest, udp_send_to_and_recv_from)
{
	Socket a(SocketType::UDP), b(SocketType::UDP);
	ASSERT_TRUE(a.bind(SocketAddress(LOOPBACK, 0)));
	ASSERT_TRUE(b.bind(SocketAddress(LOOPBACK, 0)));
	b.set_broadcast(true);
	b.set_receive_buffer_size(65536);
	b.set_send_buffer_size(65536);
	ASSERT_EQ(a.send_to("ping", 4, b.local_address()), 4);
	char buffer[16];
	SocketAddress from;
	ASSERT_EQ(b.recv_from(buffer, sizeof(buffer), from), 4);
	EXPECT_EQ(from.port, a.local_address().port);
	EXPECT_EQ(from.ip, LOOPBACK);
}

TEST(socket_error, errno_maps_to_the_socket_numbers)
{
	// EAGAIN and EWOULDBLOCK are the same number on Linux, so their rows agree there.
	const int table[][2] = {{EAGAIN, 10035}, {EWOULDBLOCK, 10035}, {EINPROGRESS, 10036}, {EALREADY, 10037},
		{ECONNRESET, 10054}, {EISCONN, 10056}, {EACCES, 10013}, {EFAULT, 10014}, {EINVAL, 10022},
		{ENOTSOCK, 10038}, {EADDRINUSE, 10048}, {EADDRNOTAVAIL, 10049}, {ENETDOWN, 10050}, {ENOBUFS, 10055}};
	for (const auto &row : table)
		EXPECT_EQ(socket_error::from_errno(row[0]), row[1]) << row[0];
}

TEST(socket_error, names)
{
	// 10035 has no name of its own although from_errno produces it, so it reads as unknown, like
	// 0.
	const std::pair<int32_t, const char *> table[] = {{10013, "WSAEACCES"}, {10014, "WSAEFAULT"},
		{10022, "WSAEINVAL"}, {10036, "WSAEINPROGRESS"}, {10038, "WSAENOTSOCK"}, {10048, "WSAEADDRINUSE"},
		{10049, "WSAEADDRNOTAVAIL"}, {10050, "WSAENETDOWN"}, {10055, "WSAENOBUFS"},
		{10093, "WSANOTINITIALISED"}, {10035, "unknown error"}, {0, "unknown error"}};
	for (const auto &row : table)
		EXPECT_STREQ(socket_error_name(row.first), row.second) << row.first;
}

TEST_F(SocketTest, bind_failures_are_fatal_with_their_texts)
{
	Socket holder(SocketType::TCP);
	const int32_t taken = int32_t(listen_on_free_port(holder));
	const std::string port = std::to_string(taken);
	// The statement runs in a child process, whose exit code and stderr are checked; holder keeps
	// the port taken meanwhile. The text is a regular expression, hence the escaped dots and
	// brackets.
	EXPECT_EXIT(
		{
			Socket s(SocketType::TCP);
			s.bind_or_fail(SocketAddress(LOOPBACK, uint32_t(taken)));
		},
		::testing::ExitedWithCode(1),
		"Cannot bind to `127\\.0\\.0\\.1:" + port +
			"` -- port in use\\?\nError code: 10048 \\(WSAEADDRINUSE\\)");
	// A range of one taken port leaves nothing else to try, so the search must end in the failure
	// and not go round again.
	EXPECT_EXIT(
		{
			Socket s(SocketType::TCP);
			s.bind_in_range(PortRange{taken, taken, taken}, LOOPBACK);
		},
		::testing::ExitedWithCode(1),
		"Failed binding a port in range " + port + " \\(" + port + " -- " + port + "\\)");
}

} // namespace
