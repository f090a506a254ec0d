/*
 * Plays a small text script through the tracker functions and checks both what they hand back and
 * what they journal. The fixture puts the script and journal paths into the environment before a
 * test body makes its first tracker call. One test polls batches in script order; the other two
 * read the journal back as lines.
 */
#include "test_support/files.h"
#include "test_support/scratch_folder.h"
#include "tobii/game_integration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using test_support::read_lines;
using test_support::ScratchFolder;
using test_support::write_text;

namespace {

// The tracker reads its script once; each test process replays it from the first batch.
constexpr const char *SCRIPT = "connected false\n"
							   "time_since_last_gaze 0.5\n"
							   "update_rate 3\n"
							   "update 100 -0.5 0 0.01 0.02\n"
							   "angles 4 10\n"
							   "poses 2\n"
							   "points 1.5 nan\n"
							   "update 0 0 0 0 0\n";

class Tracker : public ::testing::Test
{
protected:
	ScratchFolder _folder;
	std::string _journal = (_folder / "journal.txt");

	void SetUp() override
	{
		// The 0 passed to setenv below keeps a script path that is already set, while the journal
		// path is replaced for each test.
		write_text((_folder / "tobii.script"), SCRIPT);
		::setenv("TOBII_SCRIPT", (_folder / "tobii.script").c_str(), 0);
		::setenv("TOBII_JOURNAL", _journal.c_str(), 1);
	}
};

struct Batch
{
	const GazePoint *_points = nullptr;
	// Starts at -1, so a count of 0 must have been written by GetNewGazePoints.
	int32_t _count = -1;
};

Batch next_batch()
{
	Update();
	Batch batch;
	GetNewGazePoints(&batch._points, &batch._count, 0);
	return batch;
}

TEST_F(Tracker, replays_the_scripted_batches_then_gives_nothing)
{
	Batch first = next_batch();
	ASSERT_EQ(first._count, 100);
	// Point 99 lies 99 steps from the start: -0.5 + 99 * 0.01 = 0.49 and 0 + 99 * 0.02 = 1.98.
	EXPECT_FLOAT_EQ(first._points[99]._x, 0.49f);
	EXPECT_FLOAT_EQ(first._points[99]._y, 1.98f);
	EXPECT_LT(first._points[0]._timestamp_us, first._points[99]._timestamp_us);
	InfiniteScreenAngles angles = GetInfiniteScreenAngles();
	EXPECT_EQ(angles._yaw, 4.0f);
	EXPECT_EQ(angles._pitch, 10.0f);
	const HeadPose *poses = nullptr;
	int32_t pose_count = 0;
	GetNewHeadPoses(&poses, &pose_count);
	EXPECT_EQ(pose_count, 2);

	Batch second = next_batch();
	ASSERT_EQ(second._count, 1);
	EXPECT_EQ(second._points[0]._x, 1.5f);
	EXPECT_TRUE(std::isnan(second._points[0]._y));
	EXPECT_EQ(GetInfiniteScreenAngles()._pitch, 10.0f); // angles carry over

	EXPECT_EQ(next_batch()._count, 0);
	EXPECT_EQ(next_batch()._count, 0);
	EXPECT_EQ(GetInfiniteScreenAngles()._yaw, 4.0f);
	EXPECT_FALSE(IsConnected());
	EXPECT_EQ(TimeSinceLastGazePacket(), 0.5f);
	EXPECT_EQ(GetUpdateRate(), 3.0f);
}

TEST_F(Tracker, journals_settings_by_their_byte_offsets)
{
	InfiniteScreenSettings settings;
	float responsiveness = 0.3f;
	// Only offsets 32 and 68 are changed, so the other listed offsets must still journal 0.75.
	std::memcpy(settings._bytes + 32, &responsiveness, 4);
	settings._bytes[68] = 0;
	UpdateInfiniteScreenSettings(&settings);
	UpdateInfiniteScreenGazeOnlySettings(nullptr);
	std::vector<std::string> expected = {
		"UpdateInfiniteScreenSettings 12=0.75 32=0.3 36=0.75 40=0.75 44=0.75 64=0.75 68=0",
		"UpdateInfiniteScreenGazeOnlySettings null",
	};
	EXPECT_EQ(read_lines(_journal), expected);
}

TEST_F(Tracker, aim_filter_snaps_to_the_first_sample_then_follows_by_the_parameter)
{
	GazePoint points[2];
	points[0]._x = 1.0f;
	points[1]._x = 0.0f;
	GazePoint aim;
	int32_t state = 0;
	// State 0 takes the first sample as it is; the second then closes a quarter of the gap: 1 + (0
	// - 1) * 0.25 = 0.75.
	UpdateAimAtGazeFilter(&aim, &state, points, 2, 0.25f);
	EXPECT_FLOAT_EQ(aim._x, 0.75f);
	EXPECT_EQ(state, 1);
	// With no new samples the aim and the state must hold.
	UpdateAimAtGazeFilter(&aim, &state, nullptr, 0, 0.25f);
	EXPECT_FLOAT_EQ(aim._x, 0.75f);
	EXPECT_EQ(read_lines(_journal).back(), "UpdateAimAtGazeFilter 0 0.25 -> (0.75, 0) state 1");
}

} // namespace
