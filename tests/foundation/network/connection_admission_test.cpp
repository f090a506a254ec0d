// Which connection a full house closes to make room, on a clock the test keeps: none heard from in
// the last LIVE_SECONDS; of the others the one never heard from since its request, then the one
// silent longest; none at all when every connection is live.

#include "foundation/network/connection_admission.h"

#include "support/memory_globals_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace gorvane {
namespace {

using ConnectionAdmissionTest = gorvane_test::MemoryGlobalsTest;

using connection_admission::LIVE_SECONDS;

Presence heard(double at) { return Presence{true, at}; }
Presence silent(double at) { return Presence{false, at}; }

uint32_t leaver_at(double now, const std::vector<Presence> &house, const std::vector<bool> &gone = {})
{
	return connection_admission::choose_leaver(
		uint32_t(house.size()), now, [&](uint32_t i) -> const Presence & { return house[i]; },
		[&](uint32_t i) { return gone.empty() || !gone[i]; });
}

TEST_F(ConnectionAdmissionTest, the_leaver_is_not_live_then_never_heard_then_silent_longest)
{
	const double now = 100;
	const struct
	{
		const char *why;
		std::vector<Presence> house;
		uint32_t leaver;
	} cases[] = {
		{"every connection heard from within the window: none leaves, the house is full",
			{heard(now - 0.1), heard(now - 1), heard(now - LIVE_SECONDS + 0.05)}, 3},
		{"a tool heard a second ago stays beside a crowd heard since",
			{heard(now - 1), heard(now - 0.2), heard(now - 0.1), heard(now - 0.05)}, 4},
		{"the one silent longer than the window goes, not the live ones heard longer ago than the rest",
			{heard(now - 3), heard(now - LIVE_SECONDS - 0.05), heard(now - 0.1)}, 1},
		{"never heard from since its request goes first, however recent that request",
			{heard(now - 60), silent(now - 0.01), heard(now - 0.1)}, 1},
		{"of the never heard, the one whose request came first",
			{silent(now - 2), silent(now - 9), silent(now)}, 1},
		{"of the silent, the one silent longest", {heard(now - 5), heard(now - 50), heard(now - 9)}, 1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.leaver, leaver_at(now, c.house)) << c.why;
}

// Bounded from both sides: a window a tenth or ten times as long fails.
TEST_F(ConnectionAdmissionTest, a_connection_is_live_for_the_window_after_it_was_last_heard_from)
{
	EXPECT_GE(LIVE_SECONDS, 3.0) << "a 1 s ping answered late on a loaded machine";
	EXPECT_LE(LIVE_SECONDS, 5.0) << "a crowd that falls silent holds the door no longer";
	Presence p = connection_admission::arrived(10);
	EXPECT_FALSE(connection_admission::is_live(p, 10)) << "accepted, nothing sent";
	connection_admission::request_came(p, 11);
	EXPECT_FALSE(connection_admission::is_live(p, 11)) << "a request alone";
	EXPECT_EQ(11, p.heard_at) << "its request's time orders it among the never heard";
	connection_admission::heard(p, 12);
	EXPECT_TRUE(connection_admission::is_live(p, 12));
	EXPECT_TRUE(connection_admission::is_live(p, 12 + 0.1 * LIVE_SECONDS));
	EXPECT_TRUE(connection_admission::is_live(p, 12 + 0.9 * LIVE_SECONDS));
	EXPECT_FALSE(connection_admission::is_live(p, 12 + LIVE_SECONDS));
	EXPECT_FALSE(connection_admission::is_live(p, 12 + 10 * LIVE_SECONDS));
	connection_admission::heard(p, 30);
	EXPECT_TRUE(connection_admission::is_live(p, 30 + 0.9 * LIVE_SECONDS)) << "heard again";
}

// The server hears only when it is called: a pause of its owner counts a second at most.
TEST_F(ConnectionAdmissionTest, a_pause_between_two_readings_of_the_hearing_clock_counts_a_second_at_most)
{
	HearingClock c;
	const double first = connection_admission::read(c, 5000);
	EXPECT_DOUBLE_EQ(first + 0.5, connection_admission::read(c, 5000.5)) << "time as it passes";
	EXPECT_DOUBLE_EQ(first + 0.5 + connection_admission::PING_AFTER, connection_admission::read(c, 5030))
		<< "a pause of 29.5 s";
	EXPECT_NEAR(first + 1.7, connection_admission::read(c, 5030.2), 1e-6);
	EXPECT_NEAR(first + 1.7, connection_admission::read(c, 5029), 1e-6) << "never back";
	EXPECT_NEAR(first + 1.8, connection_admission::read(c, 5030.3), 1e-6);
	// A viewer heard just before a pause of its owner is live after it, for the rest of its window.
	Presence viewer = connection_admission::arrived(connection_admission::read(c, 5100));
	connection_admission::heard(viewer, connection_admission::read(c, 5100.5));
	EXPECT_TRUE(connection_admission::is_live(viewer, connection_admission::read(c, 5110)))
		<< "a pause of 9.5 s";
	double t = 5110;
	while (connection_admission::is_live(viewer, connection_admission::read(c, t += 0.25))) {
	}
	EXPECT_NEAR(5110 + LIVE_SECONDS - connection_admission::PING_AFTER, t, 0.3);
}

TEST_F(ConnectionAdmissionTest, connections_already_leaving_are_not_chosen)
{
	EXPECT_EQ(2u, leaver_at(100, {silent(1), silent(2), heard(3)}, {true, true, false}));
	EXPECT_EQ(1u, leaver_at(100, {silent(5)}, {true}));
	EXPECT_EQ(0u, leaver_at(100, {}));
}

// A house of `ceiling` places over 20 s on the test's clock: three working peers (a tool heard every
// second, a log viewer heard by its pong to a ping after a second's silence that it answers half a
// second late, an uploader whose bytes come every second) and a crowd in every other place, which
// reconnects with ten newcomers a second.
struct FullHouse
{
	uint32_t working_closed = 0;
	uint32_t refused = 0;
	uint32_t admitted = 0;
	// The longest the door stayed shut: from a refusal to the next newcomer let in.
	double longest_shut = 0;
};

enum class Crowd
{
	// Each heard every 0.9 s, and a newcomer speaks with its upgrade.
	TALKING,
	// Upgraded, then nothing.
	SILENT,
	// One frame with its upgrade, then nothing.
	SPOKE_ONCE,
};

FullHouse twenty_seconds(uint32_t ceiling, Crowd crowd)
{
	struct Place
	{
		Presence presence;
		// Seconds between its being heard; 0: never again.
		double every;
		bool working;
	};
	const double start = 1000;
	std::vector<Place> house;
	for (double every : {1.0, 1.5, 1.0})
		house.push_back({Presence{true, start}, every, true});
	auto crowd_presence = [&](double now) {
		Presence p = connection_admission::arrived(now);
		connection_admission::request_came(p, now);
		if (crowd != Crowd::SILENT)
			connection_admission::heard(p, now);
		return p;
	};
	const double crowd_every = crowd == Crowd::TALKING ? 0.9 : 0;
	while (house.size() < ceiling)
		house.push_back({crowd_presence(start), crowd_every, false});
	FullHouse r;
	double shut_since = -1;
	// Steps of 10 ms; a newcomer every tenth step.
	for (int step = 1; step <= 2000; ++step) {
		const double now = start + step * 0.01;
		for (Place &p : house) {
			if (p.every > 0 && now - p.presence.heard_at >= p.every - 1e-9)
				connection_admission::heard(p.presence, now);
		}
		if (step % 10)
			continue;
		const uint32_t leaver = connection_admission::choose_leaver(
			uint32_t(house.size()), now, [&](uint32_t i) -> const Presence & { return house[i].presence; },
			[](uint32_t) { return true; });
		if (leaver == house.size()) {
			++r.refused;
			if (shut_since < 0)
				shut_since = now;
			continue;
		}
		if (shut_since >= 0)
			r.longest_shut = std::max(r.longest_shut, now - shut_since);
		shut_since = -1;
		r.working_closed += house[leaver].working;
		house[leaver] = {crowd_presence(now), crowd_every, false};
		++r.admitted;
	}
	if (shut_since >= 0)
		r.longest_shut = std::max(r.longest_shut, start + 20 - shut_since);
	return r;
}

TEST_F(ConnectionAdmissionTest, working_peers_keep_their_places_and_a_full_house_of_them_refuses)
{
	const FullHouse talking = twenty_seconds(64, Crowd::TALKING);
	EXPECT_EQ(0u, talking.working_closed) << "tool, viewer and uploader beside 61 peers heard every 0.9 s";
	EXPECT_EQ(200u, talking.refused) << "every newcomer, while every place is live";
	const FullHouse silent = twenty_seconds(256, Crowd::SILENT);
	EXPECT_EQ(0u, silent.working_closed);
	EXPECT_EQ(0u, silent.refused) << "silent upgraded connections never shut the door";
	EXPECT_EQ(200u, silent.admitted);
	const FullHouse once = twenty_seconds(256, Crowd::SPOKE_ONCE);
	EXPECT_EQ(0u, once.working_closed);
	EXPECT_GE(once.admitted, 150u) << "the crowd's places go once it is silent";
	EXPECT_LE(once.longest_shut, LIVE_SECONDS + 0.2) << "a crowd that fell silent holds the door a window";
}

} // namespace
} // namespace gorvane
