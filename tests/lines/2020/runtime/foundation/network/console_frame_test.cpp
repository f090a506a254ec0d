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
#include "foundation/network/message_arena.h"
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

// The values of a tree and the bytes of its keys, every one visited (a broken container would be
// read or freed wrongly).
uint64_t count_values(const DynamicConfigValue &v)
{
	uint64_t n = 1;
	if (v.is_array())
		for (uint32_t i = 0; i < v.size(); ++i)
			n += count_values(v[i]);
	if (v.is_object())
		for (auto i = v.object().begin(); i != v.object().end(); ++i)
			n += count_values(i->value) + i->key.length();
	return n;
}

// A parse and its repair in a message arena under `budget`: what it took, and whether it was
// refused for the budget (the value is then left whole, and let go).
struct Parsed
{
	uint64_t taken;
	bool spent;
	bool ok;
	uint64_t values;
};
Parsed parse_in(gorvane::MessageArena &arena, const std::string &text, uint64_t budget)
{
	Parsed p = {0, false, false, 0};
	{
		DynamicConfigValue v(arena);
		arena.limit(budget);
		try {
			p.ok = gorvane::parse_simplified_json({text.data(), uint32_t(text.size())}, v, arena) == nullptr;
			if (p.ok)
				gorvane::console_server::repair_peer_strings(v);
		} catch (const gorvane::MessageArena::Spent &) {
			p.spent = true;
		}
		arena.limit(gorvane::MessageArena::UNLIMITED);
		p.taken = arena.taken();
		p.values = count_values(v);
	}
	arena.release(1u << 20);
	return p;
}

// Texts the parser makes the most values of, per byte, of every kind, and texts its repair makes
// larger: the arena counts all of it, the repair included, and a budget below that stops the parse
// or the repair within the budget, leaving a whole value behind.
TEST_F(ConsoleFrameTest, AMessageArenaCountsWhatEveryKindOfValueTakes)
{
	constexpr size_t size = 256u << 10;
	const auto repeat = [](const std::string &head, const std::string &unit, const std::string &tail) {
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
		{"control bytes", "{type = \"x\" text = \"" + std::string(size, '\x01') + "\"}"},
		{"bytes of no character", "{type = \"x\" text = \"" + std::string(size, '\xff') + "\"}"},
		{"numbers", repeat("{a=[", "12345,", "]}")},
	};
	gorvane::MessageArena arena(gorvane::memory_globals::default_allocator());
	for (const auto &c : cases) {
		SCOPED_TRACE(c.kind);
		const Parsed whole = parse_in(arena, c.text, gorvane::MessageArena::UNLIMITED);
		EXPECT_TRUE(whole.ok);
		EXPECT_FALSE(whole.spent);
		const Parsed cut = parse_in(arena, c.text, whole.taken / 2);
		EXPECT_TRUE(cut.spent);
		EXPECT_LE(cut.taken, whole.taken / 2);
		EXPECT_LT(cut.values, whole.values + 1);
		std::printf("%-24s text %7zu taken %9llu (%.1f x)\n", c.kind, c.text.size(),
			(unsigned long long)whole.taken, double(whole.taken) / double(c.text.size()));
	}
	// The repair's texts are counted: more than the parse alone takes.
	const std::string controls = "{text = \"" + std::string(64u << 10, '\x01') + "\"}";
	DynamicConfigValue parsed(arena);
	ASSERT_EQ(
		gorvane::parse_simplified_json({controls.data(), uint32_t(controls.size())}, parsed, arena), nullptr);
	const uint64_t parse_alone = arena.taken();
	parsed.set_nil();
	arena.release(1u << 20);
	EXPECT_GT(parse_in(arena, controls, gorvane::MessageArena::UNLIMITED).taken, 3 * parse_alone);
}

// Texts made at random of every kind of value, keys and separators (or none where the parser needs none), parsed under budgets
// at random: each parse either ends as it ends without a budget or is stopped within its budget,
// and what it leaves is a whole value (the sanitizers see every block freed or read).
TEST_F(ConsoleFrameTest, AParseStoppedByItsBudgetAnywhereLeavesAWholeValue)
{
	std::mt19937 random(36);
	const auto pick = [&random](uint32_t n) { return uint32_t(random() % n); };
	std::string t;
	uint32_t key = 0;
	std::function<void(int)> value = [&](int depth) {
		static const char *const words[] = {"0", "-0", "7", "-12", "0.5", "1e3", "null", "true", "false",
			"\"\"", "\"a\\u0041\"", "\"\"\"x\"\"\"", "[]", "{}", "\"\x01\xff\""};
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
				t += nth_key(pick(2) ? key++ : pick(key + 1)) + (pick(2) ? ":" : "=");
			value(depth + 1);
			t += pick(3) == 0 ? "," : pick(2) ? " " : "";
		}
		t += array ? "]" : "}";
	};
	gorvane::MessageArena arena(gorvane::memory_globals::default_allocator());
	uint32_t stopped = 0;
	for (int round = 0; round < 200; ++round) {
		t.clear();
		key = 0;
		value(0);
		// Now and then a text cut short, or with a byte changed.
		if (round % 5 == 1)
			t.resize(t.size() / 2);
		if (round % 5 == 2 && !t.empty())
			t[pick(uint32_t(t.size()))] = "0-\"[{:tn x"[pick(10)];
		const Parsed whole = parse_in(arena, t, gorvane::MessageArena::UNLIMITED);
		ASSERT_FALSE(whole.spent);
		for (int k = 0; k < 4; ++k) {
			const uint64_t budget = whole.taken ? pick(uint32_t(whole.taken)) : 0;
			const Parsed cut = parse_in(arena, t, budget);
			ASSERT_LE(cut.taken, budget) << round << ": " << t.substr(0, 200);
			if (cut.spent) {
				++stopped;
				continue;
			}
			ASSERT_EQ(cut.ok, whole.ok) << round << ": " << t.substr(0, 200);
			ASSERT_EQ(cut.values, whole.values) << round << ": " << t.substr(0, 200);
		}
	}
	EXPECT_GT(stopped, 400u);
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
