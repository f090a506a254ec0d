// What the console server asks of the system, counted. This program stands in for recv: each call
// goes on to the system unchanged, and those that only look at what a socket holds (MSG_PEEK) are
// counted, so what one update asks of the sockets is a number a test can hold to a bound.

#include "foundation/network/console_server.h"
#include "foundation/network/network.h"

#include "network/console_peer.h"
#include "network/console_server_fixture.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

uint64_t looks = 0;

} // namespace

extern "C" ssize_t recv(int fd, void *buffer, size_t size, int flags)
{
	if (flags & MSG_PEEK)
		++looks;
	return ssize_t(syscall(SYS_recvfrom, fd, buffer, size, flags, nullptr, nullptr));
}

namespace {

using namespace gorvane;
using console_test::Peer;

class ConsoleServerCallsTest : public console_test::ConsoleServerFixture
{
protected:
	// Updates until the server holds `count` clients (bounded).
	bool update_until_clients(uint32_t count)
	{
		for (int i = 0; i < 5000 && server->client_count() != count; ++i) {
			server->update();
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		return server->client_count() == count;
	}
};

// A table full of silent peers, then a burst of connects taken in one update: each connect takes the
// place of the one silent longest, and each socket is looked at once in that update, not once for
// each connect of the burst.
TEST_F(ConsoleServerCallsTest, a_burst_of_connects_looks_at_each_socket_of_a_full_table_once)
{
	constexpr uint32_t TABLE = ConsoleServer::MAX_CLIENTS;
	constexpr uint32_t BURST = ConsoleServer::ACCEPTS_PER_UPDATE / 2;
	std::vector<Peer> table(TABLE);
	for (uint32_t i = 0; i < TABLE; ++i) {
		ASSERT_TRUE(table[i].connect(port));
		ASSERT_TRUE(update_until_clients(i + 1));
	}
	std::vector<Peer> burst(BURST);
	for (Peer &p : burst)
		ASSERT_TRUE(p.connect(port));
	// Every connect is complete in the listening queue, so the next update takes the whole burst.
	testing::internal::CaptureStdout();
	const uint64_t before = looks;
	server->update();
	const uint64_t looked = looks - before;
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(server->client_count(), TABLE);
	// Each place weighed: every client of the table, and the newcomers as the burst comes.
	EXPECT_GE(looked, uint64_t(TABLE));
	EXPECT_LE(looked, uint64_t(TABLE + BURST)) << "looked at the table once for each connect";
	for (uint32_t i = 0; i < TABLE; ++i)
		EXPECT_EQ(table[i].dropped_by_server(i < BURST ? 5 : 0.01), i < BURST) << "peer " << i;
	for (Peer &p : burst)
		EXPECT_FALSE(p.dropped_by_server(0.01));
}

} // namespace
