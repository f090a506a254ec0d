/*
 * Feeds Timer chosen raw frame times and compares its results with values worked out by hand or by
 * a second smoothing written in the test. A raw time is clamped, put in the history, averaged
 * without its outliers once the history is full, and blended with the last result. The result is
 * then clamped and scaled.
 */
#include "foundation/timer/timer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace gorvane;

TEST(Timer2013, raw_times_are_clamped_before_anything_else)
{
	const struct
	{
		float raw, first_result;
	} cases[] = {{1.0f, 0.2f}, {-0.5f, 0.0f}, {0.016f, 0.016f}, {0.2f, 0.2f}};
	for (const auto &c : cases) {
		Timer timer;
		timer.update(c.raw);
		EXPECT_FLOAT_EQ(timer.frame_time(), c.first_result) << c.raw;
		EXPECT_EQ(timer.steps(), 1u);
		EXPECT_EQ(timer.fraction(), 0.0f);
	}
}

TEST(Timer2013, updates_blend_with_the_last_result_and_average_the_middle_seven_once_full)
{
	Timer timer;
	const float raws[] = {
		0.010f, 0.020f, 0.030f, 0.040f, 0.050f, 0.060f, 0.070f, 0.080f, 0.090f, 0.100f, 0.150f, 0.005f};
	std::vector<float> history;
	float last = 0.0f;
	for (float raw : raws) {
		timer.update(raw);
		if (history.size() < 11)
			history.push_back(raw);
		else
			history[1] = raw; // the first slot replaced once full is slot 1
		float candidate = raw;
		if (history.size() == 11) {
			std::vector<float> sorted = history;
			std::sort(sorted.begin(), sorted.end());
			float sum = 0.0f;
			// Drops the two lowest and two highest of eleven. At the eleventh update this leaves
			// 0.03 to 0.09, an average of 0.06.
			for (int i = 2; i < 9; ++i)
				sum += sorted[i];
			candidate = sum / 7.0f;
		}
		// The first result has nothing to blend with; the second is 0.1 * 0.020 + 0.9 * 0.010 =
		// 0.011.
		const float expected = last > 0.0f ? 0.1f * candidate + 0.9f * last : candidate;
		EXPECT_FLOAT_EQ(timer.frame_time(), expected) << raw;
		last = expected;
	}
}

TEST(Timer2013, one_frame_without_outliers_blends_the_latest_sample)
{
	Timer timer;
	timer.set_smoothing(1, 0, 0.5f);
	timer.update(0.1f);
	EXPECT_FLOAT_EQ(timer.frame_time(), 0.1f);
	timer.update(0.02f);
	EXPECT_FLOAT_EQ(timer.frame_time(), 0.06f);
}

TEST(Timer2013, results_are_clamped_and_scaled)
{
	Timer timer;
	timer.set_raw_clamp(0.0f, 10.0f);
	for (int i = 0; i < 20; ++i)
		timer.update(5.0f);
	EXPECT_FLOAT_EQ(timer.frame_time(), 0.2f);
	timer.reset();
	timer.set_time_scale(0.5f);
	timer.set_result_clamp(0.0f, 1.0f);
	// The raw clamp of 10 outlasts reset(), so 0.3 passes whole, and with no last result to blend
	// it is just halved.
	timer.update(0.3f);
	EXPECT_FLOAT_EQ(timer.frame_time(), 0.15f);
}

TEST(Timer2013DeathTest, set_smoothing_checks_its_three_arguments)
{
	const struct
	{
		uint32_t frames, outliers;
		float lerp;
		const char *condition;
	} cases[] = {
		{0, 0, 0.5f, "_smoothing_frames >= 1 && _smoothing_frames <= HISTORY_ITEM_BUFFER_SIZE"},
		{32, 0, 0.5f, "_smoothing_frames >= 1 && _smoothing_frames <= HISTORY_ITEM_BUFFER_SIZE"},
		{4, 2, 0.5f, "2\\*_smoothing_outliers \\+ 1 <= _smoothing_frames"},
		{11, 2, 1.5f, "_smoothing_lerp >= 0.0f && _smoothing_lerp <= 1.0f"},
	};
	for (const auto &c : cases) {
		EXPECT_EXIT(Timer().set_smoothing(c.frames, c.outliers, c.lerp), testing::ExitedWithCode(1),
			std::string("Assertion failed: ") + c.condition);
	}
	Timer passes;
	// The tightest fit allowed: 2 * 2 + 1 is exactly 5 frames.
	passes.set_smoothing(5, 2, 0.5f);
}
