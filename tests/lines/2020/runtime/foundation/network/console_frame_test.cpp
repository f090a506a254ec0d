#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "foundation/config/dynamic_config_value.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_frame.h"
#include "foundation/network/console_server.h"
#include "foundation/network/raw_ring_buffer.h"
#include "foundation/network/socket.h"
#include "support/big_endian.h"
#include "support/memory_globals_fixture.h"

using gorvane::Array;
using gorvane::DynamicConfigValue;
namespace frame = gorvane::console_frame;

namespace gorvane_test {
namespace {

typedef MemoryGlobals ConsoleFrameTest;

TEST_F(ConsoleFrameTest, EncodedHeaders)
{
	gorvane::Allocator &a = gorvane::memory_globals::default_allocator();
	DynamicConfigValue m(a);
	m["type"].set_string("ab"); // { "type" : "ab"}: 15 bytes of text
	Array<char> plain(a);
	frame::encode(m, nullptr, 0, plain);
	EXPECT_EQ(std::string(plain.begin(), plain.size()), be32(0) + be32(16) + "{ \"type\" : \"ab\"}");
	DynamicConfigValue odd(a);
	odd["t"] = int32_t(1); // { "t" : 1}: 10 bytes, padded to 12
	Array<char> padded(a);
	frame::encode(odd, nullptr, 0, padded);
	EXPECT_EQ(std::string(padded.begin(), padded.size()),
		be32(0) + be32(12) + "{ \"t\" : 1}" + std::string(2, '\0'));

	DynamicConfigValue empty(a);
	empty.set_empty_object();
	Array<char> small(a);
	frame::encode(empty, "12345", 5, small);
	// Text "{}" (2 bytes): B = 4 + 2 + 2 padding = 8, L = 8 + 5.
	EXPECT_EQ(std::string(small.begin(), small.size()),
		be32(1) + be32(13) + be32(8) + "{}" + std::string(2, '\0') + "12345");

	DynamicConfigValue ten(a);
	ten.set_string("12345678"); // "12345678" with quotes: 10 bytes
	Array<char> with_data(a);
	frame::encode(ten, "abcde", 5, with_data);
	EXPECT_EQ(std::string(with_data.begin(), 12), be32(1) + be32(21) + be32(16));
}

TEST_F(ConsoleFrameTest, DecodeChecksEveryHeader)
{
	const std::string text = "{a=1}";
	const std::string one = be32(0) + be32(5) + text;
	const struct
	{
		std::string bytes;
		frame::Status status;
	} cases[] = {
		{"", frame::INCOMPLETE},
		{one.substr(0, 7), frame::INCOMPLETE},
		{one.substr(0, 12), frame::INCOMPLETE},
		{one, frame::FRAME},
		{be32(0) + be32(0xfffffffcu), frame::BAD},
		{be32(0) + be32(0xfffffff8u), frame::BAD},
		{be32(0) + be32(frame::MAX_FRAME + 1), frame::BAD},
		{be32(2) + be32(4), frame::BAD},
		{be32(1) + be32(2) + "ab", frame::BAD},
		{be32(1) + be32(8) + be32(3) + "abcd", frame::BAD},
		{be32(1) + be32(8) + be32(9) + "abcd", frame::BAD},
		{be32(1) + be32(8) + be32(8) + "abcd", frame::FRAME},
		{be32(1) + be32(8) + be32(4) + "abcd", frame::FRAME},
	};
	for (const auto &c : cases) {
		frame::View v;
		EXPECT_EQ(frame::decode(c.bytes.data(), c.bytes.size(), frame::MAX_FRAME, v), c.status)
			<< c.bytes.size();
	}
	frame::View v;
	const std::string binary = be32(1) + be32(12) + be32(8) + "{}" + std::string(2, '\0') + "wxyz";
	ASSERT_EQ(frame::decode(binary.data(), binary.size(), frame::MAX_FRAME, v), frame::FRAME);
	EXPECT_EQ(std::string(v.text, v.text_size), std::string("{}\0\0", 4));
	EXPECT_EQ(std::string(v.data, v.data_size), "wxyz");
	EXPECT_EQ(v.frame_size, 20u);
}

TEST_F(ConsoleFrameTest, RingTakesBytesWhereTheyFit)
{
	gorvane::RawRingBuffer ring(gorvane::memory_globals::default_allocator(), 8);
	EXPECT_TRUE(ring.can_fit(8));
	ring.write("abcdefgh", 8);
	const char *bytes;
	EXPECT_EQ(ring.peek(bytes), 8u);
	ring.read(2);
	// Read 2, write 8: one byte fits at the start (1 < 2), two do not.
	EXPECT_TRUE(ring.can_fit(1));
	EXPECT_FALSE(ring.can_fit(2));
	ring.write("X", 1);
	EXPECT_EQ(ring.peek(bytes), 6u);
	EXPECT_EQ(std::string(bytes, 6), "cdefgh");
	ring.read(6);
	EXPECT_EQ(ring.peek(bytes), 1u);
	EXPECT_EQ(*bytes, 'X');
	EXPECT_NE(
		report_text([&] { ring.read(2); }).find("RawRingBuffer cannot read 2 bytes since only 1 exists."),
		std::string::npos);
	ring.read(1);
	EXPECT_TRUE(ring.can_fit(8));
	EXPECT_NE(report_text([&] {
		ring.write("123456789", 9);
	}).find("RawRingBuffer is full and cannot fit another 9 bytes"),
		std::string::npos);
}

TEST_F(ConsoleFrameTest, PeerTextIsEscaped)
{
	const struct
	{
		std::string in;
		std::string out;
	} cases[] = {
		{"plain", "plain"},
		{"\x1b[2Jclear", "\\x1b[2Jclear"},
		{"a\nb\rc\td", "a\\x0ab\\x0dc\\x09d"},
		{"caf\xc3\xa9", "caf\xc3\xa9"},
		{"bad\xc3", "bad\\xc3"},
		{"\xff\xfe", "\\xff\\xfe"},
		{"\xe2\x82", "\\xe2\\x82"},
		{"back\\slash", "back\\\\slash"},
		{std::string("nul\0x", 5), "nul\\x00x"},
	};
	for (const auto &c : cases) {
		Array<char> out(gorvane::memory_globals::default_allocator());
		gorvane::console_server::escape_peer_text(c.in.data(), uint32_t(c.in.size()), out);
		EXPECT_EQ(std::string(out.begin(), out.size()), c.out);
	}
}

TEST_F(ConsoleFrameTest, SocketBasics)
{
	EXPECT_EQ(gorvane::socket::clamp_message_size(false, 0), 576u);
	EXPECT_EQ(gorvane::socket::clamp_message_size(true, 65507), 1500u);
	EXPECT_EQ(gorvane::socket::clamp_message_size(true, 100), 576u);
	EXPECT_EQ(gorvane::socket::clamp_message_size(true, 1000), 1000u);
	gorvane::Socket listening(gorvane::Socket::TCP);
	ASSERT_TRUE(listening.listen({gorvane::socket_address::LOOPBACK, 0}, 4));
	listening.set_mode_blocking(false);
	gorvane::Socket none;
	gorvane::SocketAddress address;
	listening.accept(none, address);
	EXPECT_FALSE(none.is_valid());
	gorvane::Socket moved(static_cast<gorvane::Socket &&>(listening));
	EXPECT_FALSE(listening.is_valid());
	listening.close();
	const int fd = moved.release();
	moved.close();
	EXPECT_GE(fcntl(fd, F_GETFD), 0);
	::close(fd);
	EXPECT_NE(
		report_text([] { gorvane::Socket bad(7); }).find("Unsupported socket type."), std::string::npos);
}

} // namespace
} // namespace gorvane_test
