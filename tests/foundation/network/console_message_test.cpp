#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/network/console_message.h"
#include "foundation/network/utf8_text.h"

#include "support/memory_globals_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gorvane {
namespace {

// A literal with its zero bytes.
#define BYTES(literal) std::string(literal, sizeof(literal) - 1)

// Refusals are logged, and logging takes scratch memory from the memory globals.
class ConsoleMessage : public gorvane_test::MemoryGlobalsTest
{};

const char *const WARNING_PREFIX = "[ConsoleServer] Error parsing console message: ";

std::string text_of(const DynamicConfigValue &v, const char *key)
{
	const DynamicConfigValue *m = v.is_object() ? v.find(key) : nullptr;
	return m && m->is_string() ? m->to_string_unsafe() : "<none>";
}

TEST_F(ConsoleMessage, text_frames_read_as_sjson_or_are_refused_with_a_warning)
{
	const struct
	{
		std::string frame;
		bool ok;
		const char *type; // "type" member when ok
	} cases[] = {
		{"{type = \"echo\" n = 1}", true, "echo"},
		{"type = \"bare\"\nn = 2", true, "bare"},
		{"{\"type\": \"json\", \"n\": 3}", true, "json"},
		{"{type = ", false, nullptr},
		{"{type = \"x\"", false, nullptr},
		{"]]]", false, nullptr},
	};
	for (const auto &c : cases) {
		SystemAllocator a;
		DynamicConfigValue out(a);
		testing::internal::CaptureStdout();
		const bool ok = console_message::read_text(c.frame.data(), uint32_t(c.frame.size()), out);
		const std::string printed = testing::internal::GetCapturedStdout();
		EXPECT_EQ(c.ok, ok) << c.frame;
		if (c.ok) {
			EXPECT_EQ("", printed);
			EXPECT_EQ(c.type, text_of(out, "type"));
		} else {
			EXPECT_EQ(0u, printed.find(WARNING_PREFIX)) << printed;
			EXPECT_NE(std::string::npos, printed.find("Parse error")) << printed;
		}
	}
}

TEST_F(ConsoleMessage, binary_frames_split_at_the_first_zero_byte)
{
	const struct
	{
		std::string frame;
		bool ok;
		const char *type;
		std::string binary;
	} cases[] = {
		{BYTES("{type = \"file\"}\0abcd"), true, "file", "abcd"},
		{BYTES("{type = \"file\"}\0"), true, "file", ""},
		{BYTES("{type = \"z\"}\0a\0b"), true, "z", BYTES("a\0b")},
		{BYTES("\0xyz"), true, "<none>", "xyz"},
		{"{type = \"file\"}", false, nullptr, ""},
		{"", false, nullptr, ""},
		{BYTES("{type = \0abcd"), false, nullptr, ""},
	};
	for (const auto &c : cases) {
		SystemAllocator a;
		DynamicConfigValue out(a);
		Buffer binary;
		testing::internal::CaptureStdout();
		const bool ok = console_message::read_binary(c.frame.data(), uint32_t(c.frame.size()), out, &binary);
		const std::string printed = testing::internal::GetCapturedStdout();
		EXPECT_EQ(c.ok, ok) << c.frame;
		if (!c.ok) {
			EXPECT_EQ(0u, printed.find(WARNING_PREFIX)) << printed;
			continue;
		}
		EXPECT_EQ(c.type, text_of(out, "type"));
		EXPECT_EQ(c.binary, std::string(binary.data ? binary.data : "", binary.len));
		if (binary.len) {
			EXPECT_EQ(c.frame.data() + c.frame.size() - binary.len, binary.data);
		}
	}
}

TEST_F(ConsoleMessage, receiver_key_and_reboot_test_read_only_object_texts)
{
	const struct
	{
		const char *sjson;
		const char *key_type; // null: the empty key
		bool reboot;
	} cases[] = {
		{"{type = \"echo\"}", "echo", false},
		{"{type = \"\"}", "", false},
		{"{type = 3}", nullptr, false},
		{"{command = \"reboot\"}", nullptr, true},
		{"{type = \"t\" command = \"reboot\"}", "t", true},
		{"{command = \"Reboot\"}", nullptr, false},
		{"{command = 1}", nullptr, false},
		{"[\"reboot\"]", nullptr, false},
		{"[{command = \"reboot\"}]", nullptr, false},
	};
	for (const auto &c : cases) {
		SystemAllocator a;
		DynamicConfigValue v(a);
		const char *error =
			parse_simplified_json(Buffer(const_cast<char *>(c.sjson), uint32_t(strlen(c.sjson))), v);
		ASSERT_EQ(nullptr, error) << error;
		const IdString64 expected = c.key_type ? IdString64(c.key_type) : IdString64();
		EXPECT_EQ(expected.id(), console_message::type_key(v).id()) << c.sjson;
		EXPECT_EQ(c.reboot, console_message::is_reboot(v)) << c.sjson;
	}
	SystemAllocator a;
	DynamicConfigValue text(a);
	text = "reboot";
	EXPECT_FALSE(console_message::is_reboot(text));
	EXPECT_EQ(0u, console_message::type_key(text).id());
	EXPECT_EQ(0u, IdString64("").id());
}

TEST_F(ConsoleMessage, frames_are_indented_json_then_zero_and_data)
{
	SystemAllocator a;
	DynamicConfigValue m(a);
	m["type"] = "message";
	m["n"] = 2;

	StringStream text(a);
	console_message::write_frame(m, nullptr, 0, text);
	const std::string json(text.c_str(), text.size());
	EXPECT_EQ(std::string::npos, json.find('\0'));
	EXPECT_NE(std::string::npos, json.find("\n\t\"type\" : \"message\"")) << json;

	const char data[] = {'\0', '\1', 'x'};
	StringStream binary(a);
	console_message::write_frame(m, data, 3, binary);
	ASSERT_EQ(json.size() + 4, binary.size());
	EXPECT_EQ(json + BYTES("\0\0\1x"), std::string(binary.c_str(), binary.size()));

	// What goes out reads back.
	DynamicConfigValue back(a);
	Buffer rest;
	testing::internal::CaptureStdout();
	ASSERT_TRUE(console_message::read_binary(binary.c_str(), binary.size(), back, &rest));
	EXPECT_EQ("", testing::internal::GetCapturedStdout());
	EXPECT_EQ("message", text_of(back, "type"));
	EXPECT_EQ(std::string(data, 3), std::string(rest.data, rest.len));
}

TEST_F(ConsoleMessage, the_json_of_a_frame_is_utf8_whatever_its_strings_held)
{
	SystemAllocator a;
	DynamicConfigValue m(a);
	m["type"] = "echo";
	m["text"] = "caf\xc3\xa9 \xff\xfe\x1b";
	const char data[] = {'\xff', '\0', '\xfe'};
	StringStream binary(a);
	console_message::write_frame(m, data, 3, binary);
	const std::string frame(binary.c_str(), binary.size());
	const size_t zero = frame.find('\0');
	ASSERT_NE(std::string::npos, zero);
	const std::string json = frame.substr(0, zero);
	EXPECT_NE(std::string::npos, json.find("\"caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd\\u001b\"")) << json;
	EXPECT_TRUE(utf8_text::is_valid(json.data(), uint32_t(json.size())));
	EXPECT_EQ(std::string(data, 3), frame.substr(zero + 1)) << "the binary part is bytes, left alone";
}

// Peer `peer` (client peer + 1), with its own limit in `own` and the shared limit `all`, sends a
// text that does not parse at `now`.
void refuse_from(std::vector<console_message::PeerWarnings> &own, console_message::SharedWarnings &all,
	uint32_t peer, double now)
{
	SystemAllocator a;
	console_message::Reading reading;
	reading.client = peer + 1;
	reading.limit = &own[peer];
	reading.all = &all;
	reading.now = now;
	DynamicConfigValue out(a);
	console_message::read_text("{ x = ", 6, out, &reading);
}

// Logs the peers' held warnings as the server does at `now`.
uint32_t log_held(
	std::vector<console_message::PeerWarnings> &own, console_message::SharedWarnings &all, double now)
{
	std::vector<console_message::PeerWarnings *> peers;
	for (console_message::PeerWarnings &p : own)
		peers.push_back(&p);
	return console_message::log_held(
		all, peers, [](console_message::PeerWarnings *p) -> console_message::PeerWarnings & { return *p; },
		now);
}

// The warning lines in what was printed.
size_t warning_lines(const std::string &printed)
{
	size_t n = 0;
	for (size_t at = printed.find(WARNING_PREFIX); at != std::string::npos;
		 at = printed.find(WARNING_PREFIX, at + 1))
		++n;
	return n;
}

} // namespace

// Many peers that each keep within their own limit are bounded together, and a peer's first
// warning of its window still gets through once the others' repeats have taken their half.
TEST_F(ConsoleMessage, many_peers_refused_together_log_within_the_shared_limit_and_a_newcomer_is_heard)
{
	const uint32_t flooders = 20, per_flooder = 10;
	std::vector<console_message::PeerWarnings> own(flooders + 1);
	console_message::SharedWarnings all(64);
	testing::internal::CaptureStdout();
	for (uint32_t peer = 0; peer < flooders; ++peer)
		for (uint32_t k = 0; k < per_flooder; ++k)
			refuse_from(own, all, peer, 5.0);
	const std::string flood = testing::internal::GetCapturedStdout();
	testing::internal::CaptureStdout();
	refuse_from(own, all, flooders, 5.0);
	const std::string newcomer = testing::internal::GetCapturedStdout();

	const size_t lines = warning_lines(flood);
	EXPECT_LE(lines, 64u);
	EXPECT_GE(lines, 32u);
	EXPECT_NE(newcomer.find(std::string(WARNING_PREFIX) + "client " + std::to_string(flooders + 1) + ": "),
		std::string::npos)
		<< newcomer;
	// What the shared limit dropped is counted with each peer's own.
	uint32_t dropped = 0;
	for (uint32_t peer = 0; peer < flooders; ++peer)
		dropped += own[peer].dropped();
	EXPECT_EQ(dropped + lines, flooders * per_flooder);
}

// A first warning the shared limit has no room for is held by its peer, not lost: it goes out when
// room comes, and later first warnings wait behind it. The counts of dropped warnings take from the
// shared limit too; what finds no room there, and a held warning whose peer left, is said in one
// line.
TEST_F(ConsoleMessage, a_first_warning_without_room_is_held_and_logged_in_its_turn)
{
	console_message::SharedWarnings all(4);
	std::vector<console_message::PeerWarnings> own(6);
	testing::internal::CaptureStdout();
	for (uint32_t peer = 0; peer < 6; ++peer)
		refuse_from(own, all, peer, 1.0);
	EXPECT_EQ(4u, warning_lines(testing::internal::GetCapturedStdout()));
	EXPECT_TRUE(own[4].holding());
	EXPECT_TRUE(own[5].holding());
	EXPECT_EQ(2u, all.held_count());
	// A room in the next window, and a newer peer's first comes before it is used: it waits.
	own.emplace_back();
	refuse_from(own, all, 6, 2.5);
	EXPECT_TRUE(own[6].holding()) << "a first warning waits behind the held ones";
	// The peer that held last leaves before its turn: its warning is counted, and said once.
	console_message::forget_held(own[6], all);
	testing::internal::CaptureStdout();
	EXPECT_EQ(2u, log_held(own, all, 2.5));
	const std::string released = testing::internal::GetCapturedStdout();
	const size_t fifth = released.find(std::string(WARNING_PREFIX) + "client 5: Parse error");
	const size_t sixth = released.find(std::string(WARNING_PREFIX) + "client 6: Parse error");
	EXPECT_NE(std::string::npos, fifth) << released;
	EXPECT_NE(std::string::npos, sixth) << released;
	EXPECT_LT(fifth, sixth) << "oldest held first";
	EXPECT_EQ(0u, all.held_count());
	// Peer 1 refused more within its window: their count takes from the shared limit's half, which
	// is spent in this window.
	for (int i = 0; i < 12; ++i)
		refuse_from(own, all, 0, 2.6);
	testing::internal::CaptureStdout();
	own[0].report_all_dropped(1, &all, 2.7);
	EXPECT_TRUE(all.report_unsaid(2.7));
	EXPECT_FALSE(all.report_unsaid(2.8)) << "once a window";
	const std::string said = testing::internal::GetCapturedStdout();
	EXPECT_EQ(1u, warning_lines(said)) << said;
	EXPECT_NE(std::string::npos, said.find(std::string(WARNING_PREFIX) + "13 more messages did not parse"))
		<< said;
}

// A peer whose warnings the shared limit dropped reports their count when it is refused again: a
// line like any other, which the shared limit bounds too. A crowd of such peers, each within its
// own limit, logs no more than the shared limit a window.
TEST_F(ConsoleMessage, the_counts_of_dropped_warnings_of_many_peers_stay_within_the_shared_limit)
{
	const uint32_t peers = 40;
	std::vector<console_message::PeerWarnings> own(peers);
	console_message::SharedWarnings all(8);
	// Every peer is heard once, then each refusal of theirs finds the shared limit spent.
	for (double now = 1.0; now < 10.0; now += 1.0) {
		log_held(own, all, now);
	}
	testing::internal::CaptureStdout();
	for (uint32_t peer = 0; peer < peers; ++peer)
		refuse_from(own, all, peer, 10.0);
	testing::internal::GetCapturedStdout();
	for (uint32_t peer = 0; peer < peers; ++peer)
		refuse_from(own, all, peer, 10.5);
	// The next window: every peer has dropped warnings to report as it is refused again.
	testing::internal::CaptureStdout();
	for (uint32_t peer = 0; peer < peers; ++peer)
		refuse_from(own, all, peer, 11.5);
	const std::string window = testing::internal::GetCapturedStdout();
	EXPECT_LE(warning_lines(window), 8u) << window;
}

} // namespace gorvane
