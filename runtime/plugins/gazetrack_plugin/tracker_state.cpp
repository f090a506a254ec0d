/*
 * Owns the plug-in's shared globals and moves tracker data into the state that scripts read.
 * Loading resolves the library's entries, initialization fills the start values, and each update
 * then pulls gaze points and head poses, feeds them back for the view angles and runs the aim
 * filter. The entries are called without null checks, so loading must succeed before any update.
 */
#include "tracker_state.h"

#include "device_library.h"

#include <cstring>
#include <new>

namespace gazetrack {

EngineTables tables;
TobiiEntryPoints tobii;
plugins::EngineAllocator allocator;
TrackerState *tracker = nullptr;

namespace {

constexpr float AIM_FILTER_PARAMETER = 0.05f;
constexpr float MAX_UPDATE_RATE = 2.0f;

// Below -1 and NaN become -1, above 1 becomes 1.
float clamp_unit(float value)
{
	if (!(value >= -1.0f))
		return -1.0f;
	return value > 1.0f ? 1.0f : value;
}

} // namespace

bool load_tobii_library()
{
	// This function's own address marks the plug-in's module, whose folder is searched.
	void *library = plugins::open_library_beside_module(
		reinterpret_cast<const void *>(&load_tobii_library), TOBII_LIBRARY_FILE);
	if (library == nullptr)
		return false;
#define TOBII_RESOLVE(name) \
	if (!plugins::resolve_entry(library, #name, tobii.name)) \
		return false;
	// Stops at the first missing entry; those resolved before it stay set, but the caller then
	// creates no tracker state.
	TOBII_ENTRY_POINTS(TOBII_RESOLVE)
#undef TOBII_RESOLVE
	return true;
}

// Copying bytes avoids alignment and aliasing trouble; the caller must keep offset plus value size
// within the record.
void set_float_at(InfiniteScreenSettings &settings, int offset, float value)
{
	std::memcpy(reinterpret_cast<unsigned char *>(&settings) + offset, &value, sizeof value);
}

void set_i32_at(InfiniteScreenSettings &settings, int offset, int32_t value)
{
	std::memcpy(reinterpret_cast<unsigned char *>(&settings) + offset, &value, sizeof value);
}

void set_u8_at(InfiniteScreenSettings &settings, int offset, uint8_t value)
{
	std::memcpy(reinterpret_cast<unsigned char *>(&settings) + offset, &value, sizeof value);
}

void initialize_tracker_state(TrackerState &state)
{
	for (GazePoint &sample : state._samples) {
		new (&sample) GazePoint();
		std::memset(static_cast<void *>(&sample), 0, sizeof sample);
	}
	new (&state._latest) GazePoint();
	new (&state._aim_point) GazePoint();
	state._yaw = 0.0f;
	state._pitch = 0.0f;
	// The record's own defaults come first, and the writes below replace single fields.
	new (&state._head_tracking) InfiniteScreenSettings();
	set_float_at(state._head_tracking, 44, 0.4f);
	set_u8_at(state._head_tracking, 68, 0);
	new (&state._gaze_only) InfiniteScreenSettings();
	set_float_at(state._gaze_only, 12, 1.0f);
	set_float_at(state._gaze_only, 36, 0.3f);
	set_float_at(state._gaze_only, 40, 0.5f);
	set_i32_at(state._gaze_only, 64, 0);
	set_u8_at(state._gaze_only, 68, 0);
	state._aim_filter_on = true;
	state._aim_filter_state = 0;
	state._aim_filter_parameter = AIM_FILTER_PARAMETER;
	state._head_tracking_on = true;
}

void update_tracker_state(TrackerState &state)
{
	// The library is updated before its new points, poses and angles are fetched.
	tobii.Update();
	const GazePoint *points = nullptr;
	int32_t count = 0;
	tobii.GetNewGazePoints(&points, &count, 0);
	// A null list or negative count is treated as no samples, so the previous latest point stays.
	if (points == nullptr || count < 0)
		count = 0;
	int32_t kept = count < SAMPLE_COUNT ? count : SAMPLE_COUNT;
	for (int32_t i = 0; i < kept; ++i) {
		// Skips the oldest when too many arrive: of 100 points, indices 36 to 99 fill the 64 slots
		// in order.
		GazePoint sample = points[count - kept + i];
		sample._x = clamp_unit(sample._x);
		sample._y = clamp_unit(sample._y);
		state._samples[i] = sample;
	}
	if (count > 0)
		state._latest = points[count - 1];
	const HeadPose *poses = nullptr;
	int32_t pose_count = 0;
	tobii.GetNewHeadPoses(&poses, &pose_count);
	float rate = tobii.GetUpdateRate();
	// Written negated so that NaN also becomes the maximum of 2.
	if (!(rate < MAX_UPDATE_RATE))
		rate = MAX_UPDATE_RATE;
	tobii.UpdateInteraction(state._samples, kept, poses, pose_count, rate);
	// Read after UpdateInteraction, which has just been given this update's samples and poses.
	InfiniteScreenAngles angles = tobii.GetInfiniteScreenAngles();
	state._yaw = angles._yaw;
	state._pitch = angles._pitch;
	// The filter gets the full, unclamped list, unlike the interaction call. Its state is passed
	// by address and lives in the tracker state, so it lasts between updates.
	if (state._aim_filter_on)
		tobii.UpdateAimAtGazeFilter(
			&state._aim_point, &state._aim_filter_state, points, count, state._aim_filter_parameter);
}

} // namespace gazetrack
