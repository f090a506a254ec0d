// Which connection a full house closes to make room: of the address holding the most, the one never
// heard from since its request, then the one heard from longest ago; a trickle is not being heard.

#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/connection_admission.h"

#include "support/memory_globals_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace gorvane {
namespace {

using ConnectionAdmissionTest = gorvane_test::MemoryGlobalsTest;

const uint32_t A = 0x7F000001, B = 0x7F000002, C = 0x7F000003;

Presence heard(uint32_t address, double at) { return Presence{address, true, at, 0}; }
Presence silent(uint32_t address, double at) { return Presence{address, false, at, 0}; }

// In a house where two connections of one address are a crowd.
uint32_t leaver_of(const std::vector<Presence> &house, const std::vector<bool> &gone = {}, uint32_t crowd = 2)
{
	TempAllocator<256> ta;
	return connection_admission::choose_leaver(
		ta, uint32_t(house.size()), crowd, [&](uint32_t i) -> const Presence & { return house[i]; },
		[&](uint32_t i) { return gone.empty() || !gone[i]; });
}

TEST_F(
	ConnectionAdmissionTest, the_leaver_is_of_the_address_holding_the_most_then_unheard_then_longest_silent)
{
	const struct
	{
		const char *why;
		std::vector<Presence> house;
		uint32_t leaver;
	} cases[] = {
		{"the address holding the most goes first, though its connections spoke last",
			{heard(A, 1), heard(B, 8), heard(B, 9)}, 1},
		{"of that address, the one heard from longest ago", {heard(B, 9), heard(B, 3), heard(A, 1)}, 1},
		{"never heard from since its request goes before any heard from, however long ago",
			{heard(A, 1), silent(A, 7)}, 1},
		{"of the unheard, the one whose request came first", {silent(A, 9), silent(A, 4), heard(A, 0)}, 1},
		{"addresses holding as many are one crowd: the longest silent of them all",
			{heard(A, 5), heard(B, 2), heard(C, 7)}, 1},
		{"many addresses of one connection each lose to the unheard, not to a tool",
			{heard(A, 0), silent(B, 8), silent(C, 9)}, 1},
		{"one connection alone is the leaver", {heard(A, 3)}, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.leaver, leaver_of(c.house)) << c.why;
}

// A host's log viewer and tool are two connections of one address; a crowd spread one connection an
// address over many must not make that host the address holding the most.
TEST_F(ConnectionAdmissionTest, an_address_holding_fewer_than_a_crowd_is_chosen_as_any_other)
{
	const struct
	{
		const char *why;
		uint32_t crowd;
		std::vector<Presence> house;
		uint32_t leaver;
	} cases[] = {
		{"below a crowd, the unheard of other addresses go before the host's tools", 3,
			{heard(A, 1), heard(A, 2), silent(B, 5), silent(C, 6)}, 2},
		{"below a crowd, the longest silent of all", 3, {heard(A, 4), heard(A, 5), heard(B, 2), heard(C, 7)},
			2},
		{"a crowd's worth, the address holding the most", 3,
			{heard(A, 1), heard(A, 2), heard(A, 3), silent(B, 5), silent(C, 6)}, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.leaver, leaver_of(c.house, {}, c.crowd)) << c.why;
	EXPECT_EQ(2u, connection_admission::crowd_size(1));
	EXPECT_EQ(2u, connection_admission::crowd_size(16));
	EXPECT_EQ(32u, connection_admission::crowd_size(256));
}

TEST_F(ConnectionAdmissionTest, connections_already_leaving_are_neither_counted_nor_chosen)
{
	// B's two are leaving: A holds the most of those that stay.
	EXPECT_EQ(
		0u, leaver_of({heard(A, 5), silent(B, 1), silent(B, 2), heard(C, 9)}, {false, true, true, false}));
	EXPECT_EQ(1u, leaver_of({heard(A, 5)}, {true}));
	EXPECT_EQ(0u, leaver_of({}));
}

TEST_F(ConnectionAdmissionTest, a_trickle_is_silence_and_an_upload_is_heard)
{
	Presence p = connection_admission::arrived(A, 1);
	connection_admission::request_came(p, 2);
	EXPECT_FALSE(p.heard) << "a request alone";
	EXPECT_EQ(2, p.heard_at);
	for (uint32_t i = 0; i + 1 < connection_admission::HEARD_BYTES; ++i)
		connection_admission::bytes_came(p, 1, 3 + i);
	EXPECT_FALSE(p.heard) << "a byte at a time, one short of HEARD_BYTES";
	EXPECT_EQ(2, p.heard_at);
	connection_admission::bytes_came(p, 1, 9000);
	EXPECT_TRUE(p.heard);
	EXPECT_EQ(9000, p.heard_at);
	Presence upload = connection_admission::arrived(A, 1);
	connection_admission::bytes_came(upload, connection_admission::HEARD_BYTES, 5);
	EXPECT_TRUE(upload.heard) << "a piece of an upload";
	Presence frame = connection_admission::arrived(A, 1);
	connection_admission::frame_came(frame, 6);
	EXPECT_TRUE(frame.heard) << "a whole frame, however small";
	EXPECT_EQ(6, frame.heard_at);
}

TEST_F(ConnectionAdmissionTest, a_thousand_addresses_are_counted_each_once)
{
	TempAllocator<256> ta;
	connection_admission::AddressCount count(ta, 3000);
	for (uint32_t k = 0; k < 3; ++k) {
		for (uint32_t a = 0; a < 1000; ++a)
			count.add(0x7F000000 + a * (a % 2 ? 1 : 256));
	}
	count.add(0x7F000000 + 7);
	EXPECT_EQ(4u, count.most());
	EXPECT_EQ(4u, count.count(0x7F000000 + 7));
	EXPECT_EQ(3u, count.count(0x7F000000 + 2 * 256));
	EXPECT_EQ(0u, count.count(0x0A000001));
}

} // namespace
} // namespace gorvane
