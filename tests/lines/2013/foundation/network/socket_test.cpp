// Sockets and addresses of the 2013 foundation, against loopback peers made in the tests.

#include "foundation/network/network.h"
#include "foundation/network/socket.h"

#include "memory_globals_scope.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace gorvane;
using foundation_2013_test::assertion_text;

namespace {

const IPAddress LOOPBACK(127, 0, 0, 1);

std::string text_of(const SocketAddress &a)
{
	char buffer[SocketAddress::TEXT_SIZE];
	a.to_string(buffer);
	return buffer;
}

// A listening TCP socket on a free loopback port.
struct Listener
{
	explicit Listener(bool blocking = false) : socket(SocketType::TCP)
	{
		socket.set_mode_blocking(blocking);
		socket.bind(SocketAddress(LOOPBACK, 0));
		EXPECT_TRUE(socket.listen(10));
		address = socket.local_address();
	}
	// Accepts, retrying while the connection is still on its way (bounded).
	Socket accept_one()
	{
		Socket out;
		SocketAddress from;
		for (int i = 0; i < 2000 && !out.is_valid(); ++i) {
			socket.accept(out, from);
			if (!out.is_valid())
				usleep(1000);
		}
		return out;
	}
	Socket socket;
	SocketAddress address;
};

bool readable(const Socket &s)
{
	pollfd p = {s._socket, POLLIN, 0};
	return poll(&p, 1, 2000) == 1;
}

class NetworkTest : public foundation_2013_test::ThrowingAssertions
{
protected:
	void SetUp() override
	{
		ThrowingAssertions::SetUp();
		network::init();
	}
	void TearDown() override
	{
		network::shutdown();
		ThrowingAssertions::TearDown();
	}
};

} // namespace

TEST(NetworkNumericAddress, counts_four_digit_groups_to_the_end)
{
	const struct
	{
		const char *text;
		bool numeric;
	} cases[] = {
		{"1.2.3.4", true},
		{"1.2.3.4.", true},
		{"1..2.3.4", true},
		{"255.255.255.255", true},
		{"1.2.3", false},
		{"1.2.3.4.5", false},
		{"1.2.3.4x", false},
		{"localhost", false},
		{"", false},
		{"1.2.3.4:80", false},
		{"a.b.c.d", false},
	};
	for (const auto &c : cases)
		EXPECT_EQ(network::is_numeric_address(c.text), c.numeric) << c.text;
}

TEST(NetworkStart, counts_and_starts_the_platform_once)
{
	const uint32_t starts = network::platform_starts();
	const uint32_t stops = network::platform_stops();
	network::init();
	network::init();
	EXPECT_EQ(network::start_count(), 2);
	EXPECT_EQ(network::platform_starts(), starts + 1);
	network::shutdown();
	EXPECT_EQ(network::platform_stops(), stops);
	network::shutdown();
	EXPECT_EQ(network::platform_stops(), stops + 1);
	EXPECT_EQ(network::start_count(), 0);
}

TEST(IPAddressText, reads_c_integers_without_range_checks)
{
	const struct
	{
		const char *text;
		uint32_t value;
		bool valid;
	} cases[] = {
		{"1.2.3.4", 0x01020304u, true},
		{"010.0x10.0.1", 0x08100001u, true}, // octal and hexadecimal
		{"1.2.3.300", 0x0102032Cu, true}, // 300 spills into the third octet
		{"1.2.3", 0x01020300u, false}, // the fourth number stays 0
		{"host", 0u, false},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(IPAddress(c.text).value(), c.value) << c.text;
		EXPECT_EQ(IPAddress::is_valid_text(c.text), c.valid) << c.text;
	}
}

TEST(IPAddressText, orders_octets_from_the_top_byte)
{
	const IPAddress a(1, 2, 3, 4);
	EXPECT_EQ(a.value(), 0x01020304u);
	EXPECT_EQ(a.to_network(), htonl(0x01020304u));
	EXPECT_EQ(IPAddress::from_network(htonl(0x0A000001u)), IPAddress(10, 0, 0, 1));
	char buffer[IPAddress::TEXT_SIZE];
	IPAddress(255, 255, 255, 255).to_string(buffer);
	EXPECT_STREQ(buffer, "255.255.255.255");
}

TEST(SocketAddressText, round_trips_address_and_port)
{
	const SocketAddress a("10.0.0.1:4000");
	EXPECT_EQ(a._address, IPAddress(10, 0, 0, 1));
	EXPECT_EQ(a._port, 4000);
	EXPECT_EQ(text_of(a), "10.0.0.1:4000");
	EXPECT_EQ(text_of(SocketAddress(IPAddress(255, 255, 255, 255), 65535)), "255.255.255.255:65535");
	EXPECT_TRUE(SocketAddress::is_valid_text("1.2.3.4:5"));
	EXPECT_FALSE(SocketAddress::is_valid_text("1.2.3.4"));
	EXPECT_FALSE(SocketAddress::is_valid_text("1.2.3.4:"));
}

TEST(SocketAddressText, converts_to_an_ipv4_record)
{
	sockaddr_in record;
	std::memset(&record, 0xAB, sizeof record);
	SocketAddress(IPAddress(1, 2, 3, 4), 0x1234).to_sockaddr(record);
	EXPECT_EQ(sizeof record, 16u);
	EXPECT_EQ(record.sin_family, 2);
	EXPECT_EQ(record.sin_port, htons(0x1234));
	EXPECT_EQ(record.sin_addr.s_addr, htonl(0x01020304u));
	for (unsigned char zero : record.sin_zero)
		EXPECT_EQ(zero, 0);
	EXPECT_EQ(SocketAddress::from_sockaddr(record), SocketAddress(IPAddress(1, 2, 3, 4), 0x1234));
}

TEST_F(NetworkTest, address_text_without_port_is_an_assertion)
{
	const std::string text = assertion_text([] { SocketAddress a("10.0.0.1"); });
	EXPECT_NE(text.find("converted == 5"), std::string::npos) << text;
	EXPECT_NE(text.find("Invalid socket address string 10.0.0.1"), std::string::npos) << text;
}

TEST(SocketErrors, names_ten_codes_and_nothing_else)
{
	const struct
	{
		int32_t code;
		const char *name;
	} cases[] = {
		{10013, "WSAEACCES"},
		{10014, "WSAEFAULT"},
		{10022, "WSAEINVAL"},
		{10036, "WSAEINPROGRESS"},
		{10038, "WSAENOTSOCK"},
		{10048, "WSAEADDRINUSE"},
		{10049, "WSAEADDRNOTAVAIL"},
		{10050, "WSAENETDOWN"},
		{10055, "WSAENOBUFS"},
		{10093, "WSANOTINITIALISED"},
		{10035, "unknown error"},
		{0, "unknown error"},
		{-1, "unknown error"},
	};
	for (const auto &c : cases)
		EXPECT_STREQ(socket_error_name(c.code), c.name) << c.code;
}

TEST(SocketSelect, timeout_splits_into_truncated_seconds_and_microseconds)
{
	const struct
	{
		float timeout;
		int64_t seconds, microseconds;
	} cases[] = {{1.25f, 1, 250000}, {0.0f, 0, 0}, {0.5f, 0, 500000}, {3.0f, 3, 0}};
	for (const auto &c : cases) {
		const SelectTimeout t = select_timeout(c.timeout);
		EXPECT_EQ(t.seconds, c.seconds) << c.timeout;
		EXPECT_EQ(t.microseconds, c.microseconds) << c.timeout;
	}
}

TEST_F(NetworkTest, non_blocking_connect_reports_connected_on_a_later_call)
{
	Listener listener;
	Socket client(SocketType::TCP);
	client.set_mode_blocking(false);
	bool connected = client.connect(listener.address);
	if (!connected) {
		EXPECT_TRUE(Socket::error_in_progress()) << Socket::last_error();
	}
	for (int i = 0; i < 2000 && !connected; ++i) {
		usleep(1000);
		connected = client.connect(listener.address);
	}
	EXPECT_TRUE(connected);
	// Once connected, a further call answers "already connected", which counts as connected.
	EXPECT_TRUE(client.connect(listener.address));
	EXPECT_TRUE(Socket::error_already_connected());
}

TEST_F(NetworkTest, accept_without_pending_connection_leaves_both_outs_alone)
{
	Listener listener;
	Socket out;
	SocketAddress address(IPAddress(9, 9, 9, 9), 99);
	listener.socket.accept(out, address);
	EXPECT_FALSE(out.is_valid());
	EXPECT_TRUE(Socket::error_would_block());
	EXPECT_EQ(address, SocketAddress(IPAddress(9, 9, 9, 9), 99));
}

TEST_F(NetworkTest, accepted_peer_has_its_address_and_port_and_the_listeners_mode)
{
	for (bool blocking : {false, true}) {
		Listener listener(blocking);
		Socket client(SocketType::TCP);
		ASSERT_TRUE(client.connect(listener.address));
		Socket out;
		SocketAddress address;
		if (blocking)
			listener.socket.accept(out, address);
		for (int i = 0; i < 2000 && !out.is_valid(); ++i, usleep(1000))
			listener.socket.accept(out, address);
		ASSERT_TRUE(out.is_valid());
		EXPECT_EQ(address, client.local_address());
		EXPECT_NE(address._port, 0);
		EXPECT_EQ(out.is_blocking(), blocking);
		EXPECT_EQ(out.peer_address(), client.local_address());
	}
}

TEST_F(NetworkTest, send_and_recv_report_platform_results)
{
	Listener listener;
	Socket client(SocketType::TCP);
	ASSERT_TRUE(client.connect(listener.address));
	Socket server = listener.accept_one();
	ASSERT_TRUE(server.is_valid());
	server.set_mode_blocking(false);

	char buffer[16];
	EXPECT_LT(server.recv(buffer, sizeof buffer), 0);
	EXPECT_TRUE(Socket::error_would_block());

	EXPECT_EQ(client.send("hello", 5), 5);
	ASSERT_TRUE(readable(server));
	EXPECT_EQ(server.recv(buffer, sizeof buffer), 5);
	EXPECT_EQ(std::string(buffer, 5), "hello");

	client.close();
	ASSERT_TRUE(readable(server));
	EXPECT_EQ(server.recv(buffer, sizeof buffer), 0);
	// Sending to a closed peer fails with an error result and no signal (which would end the test).
	int32_t result = 0;
	for (int i = 0; i < 100 && result >= 0; ++i, usleep(1000))
		result = server.send("x", 1);
	EXPECT_LT(result, 0);
	EXPECT_TRUE(Socket::error_connection_reset()) << Socket::last_error();
}

TEST_F(NetworkTest, moving_takes_the_handle_and_closing_empties)
{
	Socket a(SocketType::TCP);
	const SOCKET handle = a._socket;
	ASSERT_TRUE(a.is_valid());
	Socket b(static_cast<Socket &&>(a));
	EXPECT_FALSE(a.is_valid());
	EXPECT_EQ(b._socket, handle);
	Socket c;
	c = static_cast<Socket &&>(b);
	EXPECT_FALSE(b.is_valid());
	EXPECT_EQ(c._socket, handle);
	c.close();
	EXPECT_FALSE(c.is_valid());
	c.close(); // an empty socket is left alone
	EXPECT_EQ(fcntl(handle, F_GETFD), -1) << "the handle is closed";
}

TEST_F(NetworkTest, select_counts_a_repeated_handle_once_and_watches_64)
{
	Socket receiver(SocketType::UDP);
	receiver.bind(SocketAddress(LOOPBACK, 0));
	Socket sender(SocketType::UDP);
	ASSERT_EQ(sender.send_to("x", 1, receiver.local_address()), 1);
	ASSERT_TRUE(readable(receiver));

	Socket twice[2];
	twice[0]._socket = receiver._socket;
	twice[1]._socket = receiver._socket;
	EXPECT_EQ(Socket::select(2, twice, 0, nullptr, 1.0f), 1);

	// 64 quiet sockets first: the ready one, 65th, is not watched.
	std::vector<Socket> many;
	for (int i = 0; i < 64; ++i)
		many.emplace_back(SocketType::UDP);
	many.emplace_back();
	many.back()._socket = receiver._socket;
	EXPECT_EQ(Socket::select(65, many.data(), 0, nullptr, 0.0f), 0);
	EXPECT_EQ(Socket::select(65, many.data() + 1, 0, nullptr, 0.0f), 1);

	twice[0]._socket = twice[1]._socket = INVALID_SOCKET;
	many.back()._socket = INVALID_SOCKET;
}

TEST_F(NetworkTest, datagrams_carry_the_senders_address)
{
	Socket receiver(SocketType::UDP);
	receiver.bind(SocketAddress(LOOPBACK, 0));
	Socket sender(SocketType::UDP);
	sender.bind(SocketAddress(LOOPBACK, 0));
	ASSERT_EQ(sender.send_to("ping", 4, receiver.local_address()), 4);
	ASSERT_TRUE(readable(receiver));
	char buffer[8];
	SocketAddress from;
	EXPECT_EQ(receiver.recv_from(buffer, sizeof buffer, from), 4);
	EXPECT_EQ(from, sender.local_address());
}

TEST_F(NetworkTest, bind_to_a_used_port_names_address_and_error)
{
	Listener listener;
	Socket second(SocketType::TCP);
	EXPECT_FALSE(second.try_bind(listener.address));
	const std::string text = assertion_text([&] { second.bind(listener.address); });
	const std::string expected =
		"Cannot bind to " + text_of(listener.address) + " -- port in use?\nError code: 10048 (WSAEADDRINUSE)";
	EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST_F(NetworkTest, options_and_resolution_work_on_loopback)
{
	Socket s(SocketType::UDP);
	s.set_reuse_address(true);
	s.set_broadcast(true);
	s.set_receive_buffer_size(65536);
	s.set_send_buffer_size(65536);
	s.set_send_timeout(0.5f);
	s.set_mode_blocking(false);
	EXPECT_FALSE(s.is_blocking());
	s.set_mode_blocking(true);
	EXPECT_TRUE(s.is_blocking());

	foundation_2013_test::CountingAllocator allocator;
	{
		Vector<IPAddress> found(allocator);
		found.push_back(IPAddress(1, 1, 1, 1));
		ASSERT_TRUE(network::resolve_host("127.0.0.1", found));
		ASSERT_EQ(found.size(), 2u);
		EXPECT_EQ(found[0], IPAddress(1, 1, 1, 1)); // appended, not replaced
		EXPECT_EQ(found[1], LOOPBACK);
		EXPECT_FALSE(network::resolve_host("no-such-host.invalid", found));
	}
}

TEST_F(NetworkTest, unsupported_type_is_fatal)
{
	const std::string text = assertion_text([] { Socket s(SocketType(7)); });
	EXPECT_NE(text.find("Unsupported socket type."), std::string::npos) << text;
}
