/*
 * Exercises IPv4 addresses and address-with-port values in their text, integer and sockaddr forms,
 * and the lookup of host names. Parsing comes in two strengths: the validity checks return false
 * for bad text, while building a SocketAddress from the same text ends the process, so callers
 * with unchecked text must ask first. Writing is always bounded by a buffer size and ends in a
 * terminator.
 */
#include "foundation/network/address_text.h"
#include "foundation/network/network.h"
#include "foundation/network/socket_address.h"

#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <cstring>
#include <string>

using namespace gorvane;

namespace {

std::string text_of(SocketAddress a)
{
	char buffer[SocketAddress::TEXT_SIZE];
	a.to_string(buffer);
	return buffer;
}

TEST(ip_address, parts_and_byte_orders)
{
	const IpAddress a(1, 2, 3, 4);
	// The first part is the most significant byte, whatever the byte order of the machine; only
	// to_network depends on that.
	EXPECT_EQ(a.value, 0x01020304u);
	EXPECT_EQ(a.part(0), 1u);
	EXPECT_EQ(a.part(3), 4u);
	EXPECT_EQ(IpAddress::any.value, 0u);
	EXPECT_EQ(IpAddress().value, 0u);
	EXPECT_EQ(IpAddress::from_network(a.to_network()), a);
	EXPECT_EQ(a.to_network(), htonl(0x01020304u));
}

TEST(socket_address, text_round_trip_and_c_number_forms)
{
	// Numbers are read as in C, so a leading 0 means octal (010 is 8) and 0x means hexadecimal
	// (0x50 is 80). Text after the port is ignored, and writing gives plain decimal back.
	struct Row
	{
		const char *text;
		uint32_t parts[4];
		uint32_t port;
		const char *written;
	} table[] = {
		{"10.0.0.1:80", {10, 0, 0, 1}, 80, "10.0.0.1:80"},
		{"010.0.0.1:80", {8, 0, 0, 1}, 80, "8.0.0.1:80"},
		{"0x0a.0.0.1:0x50", {10, 0, 0, 1}, 80, "10.0.0.1:80"},
		{"255.255.255.255:65535", {255, 255, 255, 255}, 65535, "255.255.255.255:65535"},
		{"1.2.3.4:5trailing", {1, 2, 3, 4}, 5, "1.2.3.4:5"},
	};
	for (const Row &r : table) {
		// Stops the test on failure, because the constructor below would end the process on
		// invalid text.
		ASSERT_TRUE(SocketAddress::is_valid_string(r.text)) << r.text;
		const SocketAddress a(r.text);
		for (uint32_t i = 0; i < 4; ++i)
			EXPECT_EQ(a.ip.part(i), r.parts[i]) << r.text;
		EXPECT_EQ(a.port, r.port) << r.text;
		EXPECT_EQ(text_of(a), r.written);
	}
}

TEST(socket_address, out_of_range_and_incomplete_texts_are_invalid)
{
	// The rows cover missing fields, parts above 255 (0x100 is 256), ports just outside 0 to
	// 65535, and a number too long for any integer type.
	const char *table[] = {"10.0.0.1", "10.0.0.1:", "", "a.b.c.d:1", "256.0.0.1:80", "1.2.3.-1:80",
		"1.2.3.4:65536", "1.2.3.4:-1", "1.2.3.4:-2147483648", "1.2.3.4:99999999999999999999999",
		"0x100.0.0.0:1"};
	for (const char *text : table)
		EXPECT_FALSE(SocketAddress::is_valid_string(text)) << text;
}

TEST(socket_address, text_is_written_within_the_buffer_size)
{
	// A port above 16 bits (set directly, not from text) must not run past the 22 bytes.
	char buffer[32];
	std::memset(buffer, 'x', sizeof(buffer));
	// The full text would have 15 + 1 + 10 = 26 characters; it is cut to 21 and a terminator, and
	// the 'x' after that must survive.
	SocketAddress(IpAddress(255, 255, 255, 255), 4294967295u).to_string(buffer);
	EXPECT_EQ(buffer[21], 0);
	EXPECT_EQ(buffer[22], 'x');
	char small[8];
	SocketAddress(IpAddress(10, 0, 0, 1), 80).to_string(small, sizeof(small));
	// Eight bytes hold seven characters and the terminator, so the text is cut and not refused.
	EXPECT_STREQ(small, "10.0.0.");
}

TEST(socket_address, sockaddr_form)
{
	sockaddr_in s;
	// A sockaddr port has 16 bits, so 0x12345 loses its top digit and comes back as 0x2345.
	SocketAddress(IpAddress(127, 0, 0, 1), 0x12345).to_sockaddr(s);
	EXPECT_EQ(s.sin_family, AF_INET);
	EXPECT_EQ(ntohs(s.sin_port), 0x2345);
	EXPECT_EQ(ntohl(s.sin_addr.s_addr), 0x7f000001u);
	const SocketAddress back = SocketAddress::from_sockaddr(s);
	EXPECT_EQ(back.ip, IpAddress(127, 0, 0, 1));
	EXPECT_EQ(back.port, 0x2345u);
}

TEST(socket_addressDeathTest, invalid_text_is_fatal)
{
	// Without a port only four of the five numbers are read. The second text yields all five but
	// its port is above 65535.
	EXPECT_EXIT(SocketAddress("10.0.0.1"), ::testing::ExitedWithCode(1),
		test_support::library_assertion_pattern(
			"Invalid socket address string 10.0.0.1", "converted == 5", "socket_address.cpp"));
	EXPECT_EXIT(SocketAddress("10.0.0.1:70000"), ::testing::ExitedWithCode(1),
		"Invalid socket address string 10\\.0\\.0\\.1:70000");
}

TEST(address_text, ipv4_strings)
{
	EXPECT_EQ(ipv4_from_string("192.168.1.20"), IpAddress(192, 168, 1, 20));
	EXPECT_EQ(ipv4_from_string("10.1"), IpAddress(10, 1, 0, 0));
	EXPECT_EQ(ipv4_from_string("junk"), IpAddress(0u));
	EXPECT_TRUE(is_ipv4_string("192.168.1.20"));
	EXPECT_FALSE(is_ipv4_string("10.1"));
	EXPECT_FALSE(is_ipv4_string("300.1.1.1"));
	EXPECT_FALSE(is_ipv4_string("1.1.1.-1"));
	char buffer[16];
	ipv4_to_string(IpAddress(0u), buffer);
	EXPECT_STREQ(buffer, "0.0.0.0");
	ipv4_to_string(IpAddress(255, 255, 255, 255), buffer);
	EXPECT_STREQ(buffer, "255.255.255.255");
}

TEST(address_text, dotted_addresses)
{
	// Empty parts between or after dots are passed over: what counts is exactly four numbers and
	// nothing but dots around them.
	const std::pair<const char *, bool> table[] = {{"1.2.3.4", true}, {"1..2.3.4", true}, {"1.2.3.4.", true},
		{"1.2.3.4x", false}, {"1.2.3", false}, {"1.2.3.4.5", false}, {"localhost", false}, {"", false}};
	for (const auto &row : table)
		EXPECT_EQ(network::is_dotted_address(row.first), row.second) << row.first;
}

TEST(address_text, resolve)
{
	IpAddress out[4];
	out[0] = IpAddress(9, 9, 9, 9);
	EXPECT_EQ(network::resolve("1.2.3.4", out, 0), 1);
	EXPECT_EQ(out[0], IpAddress(9, 9, 9, 9));
	EXPECT_EQ(network::resolve("1.2.3.4", out, 4), 1);
	EXPECT_EQ(out[0], IpAddress(1, 2, 3, 4));
	ASSERT_GE(network::resolve("localhost", out, 4), 1);
	EXPECT_EQ(out[0].part(0), 127u);
	// The .invalid domain is reserved and has no hosts; a failed lookup gives 0 and is not fatal.
	EXPECT_EQ(network::resolve("no-such-host.invalid", out, 4), 0);
}

} // namespace
