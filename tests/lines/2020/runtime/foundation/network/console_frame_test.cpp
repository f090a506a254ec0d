#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/simplified_json_parser.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_frame.h"
#include "foundation/network/console_server.h"
#include "foundation/network/raw_ring_buffer.h"
#include "foundation/network/socket.h"
#include "support/big_endian.h"
#include "support/counting_allocator.h"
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

// A ring takes its storage as bytes wait: none while idle, then more (its bytes moved to the start
// in order, a wrapped run included) up to its capacity, where the fixed ring's rules hold.
TEST_F(ConsoleFrameTest, RingStorageGrowsAsBytesWait)
{
	gorvane::RawRingBuffer ring(gorvane::memory_globals::default_allocator(), 1u << 16);
	EXPECT_EQ(ring.storage_size(), 0u);
	std::string written, read;
	uint32_t next = 0;
	const auto write = [&](uint32_t n) {
		std::string bytes;
		for (uint32_t i = 0; i < n; ++i)
			bytes += char('a' + (next++ % 26));
		ASSERT_TRUE(ring.can_fit(n));
		ring.write(bytes.data(), n);
		written += bytes;
	};
	const auto take = [&](uint32_t n) {
		while (n > 0) {
			const char *bytes;
			const uint32_t run = std::min(n, ring.peek(bytes));
			read.append(bytes, run);
			ring.read(run);
			n -= run;
		}
	};
	write(3000);
	EXPECT_EQ(ring.storage_size(), 4096u);
	take(2500);
	// Wraps to the start of the first storage, then grows with a wrapped run in it.
	write(2000);
	write(5000);
	EXPECT_GE(ring.storage_size(), 7500u);
	write(50000);
	take(ring.ready_size());
	EXPECT_EQ(read, written);
	EXPECT_LE(ring.storage_size(), ring.capacity());
	// At the capacity: what does not fit is refused.
	write(60000);
	EXPECT_EQ(ring.storage_size(), ring.capacity());
	EXPECT_FALSE(ring.can_fit(6000));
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
		// C1 controls, as the repaired texts write them; U+00A0 is no control.
		{"csi\xc2\x9b"
		 "31m osc\xc2\x9d"
		 "0;x nel\xc2\x85",
			"csi\\u009b31m osc\\u009d0;x nel\\u0085"},
		{"\xc2\x80\xc2\x9f\xc2\xa0", "\\u0080\\u009f\xc2\xa0"},
	};
	for (const auto &c : cases) {
		Array<char> out(gorvane::memory_globals::default_allocator());
		gorvane::console_server::escape_peer_text(c.in.data(), uint32_t(c.in.size()), out);
		EXPECT_EQ(std::string(out.begin(), out.size()), c.out);
	}
}

// Bare keys in ascending order, of three letters or digits.
std::string nth_key(uint32_t i)
{
	static const char letters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
	std::string key(3, '0');
	for (int k = 2; k >= 0; --k, i /= 62)
		key[size_t(k)] = letters[i % 62];
	return key;
}

// The bytes the text's parse takes of the allocator at its peak, and whether it parsed.
struct Parsed
{
	uint64_t peak;
	bool ok;
};
Parsed parse_counted(const std::string &text)
{
	CountingAllocator counting;
	counting.restart_peak();
	const uint64_t before = counting.live.load();
	bool ok;
	{
		DynamicConfigValue v(counting);
		ok = gorvane::parse_simplified_json({text.data(), uint32_t(text.size())}, v) == nullptr;
	}
	return {counting.peak.load() - before, ok};
}

// Texts the parser makes the most values of, per byte, of every kind: the bound holds for each,
// measured by the allocator the values come from.
TEST_F(ConsoleFrameTest, ParsedSizeBoundHoldsForEveryKindOfValue)
{
	const size_t size = 256u << 10;
	const auto repeat = [size](const std::string &head, const std::string &unit, const std::string &tail) {
		std::string t = head;
		while (t.size() + unit.size() + tail.size() <= size)
			t += unit;
		return t + tail;
	};
	std::string members = "{", root_members, nested_members = "{";
	for (uint32_t i = 0; members.size() < size; ++i) {
		members += nth_key(i) + ":0";
		root_members += nth_key(i) + "=0";
		nested_members += nth_key(i) + ":{}";
	}
	members += "}";
	nested_members += "}";
	const struct
	{
		const char *kind;
		std::string text;
	} cases[] = {
		{"zeros", repeat("{type = \"x\" a = [", "0", "]}")},
		{"zeros before a number", repeat("{a=[", "0001", "]}")},
		{"negative zeros", repeat("{a=[", "-0", "]}")},
		{"zero minus zero", repeat("{a = [", "0-", "0]}")},
		{"nulls", repeat("{a=[", "null", "]}")},
		{"trues", repeat("{a=[", "true", "]}")},
		{"falses", repeat("{a=[", "false", "]}")},
		{"empty arrays", repeat("{a=[", "[]", "]}")},
		{"arrays of one", repeat("{a=[", "[0]", "]}")},
		{"deep arrays", "{a=" + std::string(254, '[') + std::string(254, ']') + "}"},
		{"empty texts", repeat("{a=[", "\"\",", "]}")},
		{"texts of one", repeat("{a=[", "\"a\"", "]}")},
		{"empty objects", repeat("{a=[", "{}", "]}")},
		{"objects of one", repeat("{a=[", "{a:0}", "]}")},
		{"objects of a text", repeat("{a=[", "{a:\"\"}", "]}")},
		{"members", members},
		{"members without braces", root_members},
		{"members of objects", nested_members},
		{"one long text", "{type = \"x\" text = \"" + std::string(size, 'x') + "\"}"},
		{"numbers", repeat("{a=[", "12345,", "]}")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.kind);
		const Parsed parsed = parse_counted(c.text);
		EXPECT_TRUE(parsed.ok);
		const uint64_t bound =
			gorvane::console_server::parsed_size_bound(c.text.data(), uint32_t(c.text.size()));
		EXPECT_LE(parsed.peak, bound);
		std::printf("%-24s text %7zu parsed %9llu (%.1f x) bound %9llu (%.2f of it)\n", c.kind, c.text.size(),
			(unsigned long long)parsed.peak, double(parsed.peak) / double(c.text.size()),
			(unsigned long long)bound, double(parsed.peak) / double(bound));
	}
}

// Texts made at random of every kind of value, keys and separators (or none where the parser
// needs none): whether they parse or not, the bound holds.
TEST_F(ConsoleFrameTest, ParsedSizeBoundHoldsForRandomTexts)
{
	std::mt19937 random(36);
	const auto pick = [&random](uint32_t n) { return uint32_t(random() % n); };
	std::string t;
	uint32_t key = 0;
	std::function<void(int)> value = [&](int depth) {
		static const char *const words[] = {"0", "-0", "7", "-12", "0.5", "1e3", "null", "true", "false",
			"\"\"", "\"a\\u0041\"", "\"\"\"x\"\"\"", "[]", "{}"};
		const uint32_t kind = depth > 6 ? 0 : pick(4);
		if (kind == 0 || t.size() > (64u << 10)) {
			t += words[pick(sizeof(words) / sizeof(words[0]))];
			return;
		}
		const bool array = kind == 1 || kind == 2;
		t += array ? "[" : "{";
		const uint32_t n = pick(40);
		for (uint32_t i = 0; i < n; ++i) {
			if (!array)
				t += nth_key(key++) + (pick(2) ? ":" : "=");
			value(depth + 1);
			t += pick(3) == 0 ? "," : pick(2) ? " " : "";
		}
		t += array ? "]" : "}";
	};
	for (int round = 0; round < 200; ++round) {
		t.clear();
		key = 0;
		value(0);
		// Now and then a text cut short, or with a byte changed.
		if (round % 5 == 1)
			t.resize(t.size() / 2);
		if (round % 5 == 2 && !t.empty())
			t[pick(uint32_t(t.size()))] = "0-\"[{:tn x"[pick(10)];
		const Parsed parsed = parse_counted(t);
		const uint64_t bound = gorvane::console_server::parsed_size_bound(t.data(), uint32_t(t.size()));
		ASSERT_LE(parsed.peak, bound) << round << ": " << t.substr(0, 200);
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
