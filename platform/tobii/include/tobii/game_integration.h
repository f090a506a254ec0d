#pragma once
// Stand-in of the Tobii game integration API: an eye tracker whose gaze samples, head poses
// and extended-view angles come from the script file named by TOBII_SCRIPT, with every call
// written to the journal named by TOBII_JOURNAL. A plug-in loads the library from its own
// folder and resolves the entry points by name.
//
// Script directives (device_script form; without a script the tracker gives no samples):
//   connected <true|false>             answer of IsConnected (true)
//   time_since_last_gaze <seconds>     answer of TimeSinceLastGazePacket (0.016)
//   update_rate <rate>                 answer of GetUpdateRate (1)
//   update <count> <x0> <y0> <dx> <dy> the next Update's samples: sample i at (x0 + i dx, y0 + i dy)
//   points <x> <y> [<x> <y> ...]       the next Update's samples, listed (nan and inf allowed)
//   angles <yaw> <pitch>               extended-view angles from the last batch on
//   poses <count>                      head poses of the last batch (1)
// Each Update takes the next batch; after the last one, updates give no samples and keep the angles.
#include <cstdint>
#include <cstring>

#define TOBII_EXPORT extern "C" __attribute__((visibility("default")))

// File name of the library, beside the plug-in that loads it.
#define TOBII_LIBRARY_FILE "Tobii.GameIntegration.so"

struct GazePoint
{
	int64_t _timestamp_us;
	float _x; // -1 left .. 1 right of the window
	float _y; // -1 bottom .. 1 top of the window
	GazePoint() : _timestamp_us(0), _x(0.0f), _y(0.0f) {}
};
static_assert(sizeof(GazePoint) == 16, "gaze sample layout");

struct HeadPose
{
	int64_t _timestamp_us;
	float _position[3];
	float _rotation[3];
};

struct InfiniteScreenAngles
{
	float _yaw;
	float _pitch;
};

// Extended-view settings. Callers write the fields by byte offset; the constructor gives
// every 32-bit word the value 0.75 and the bytes from 68 on the value 1, so a field left
// alone shows.
struct InfiniteScreenSettings
{
	unsigned char _bytes[72];
	InfiniteScreenSettings()
	{
		const float initial = 0.75f;
		for (int offset = 0; offset < 68; offset += 4)
			std::memcpy(_bytes + offset, &initial, sizeof initial);
		std::memset(_bytes + 68, 1, 4);
	}
};
static_assert(sizeof(InfiniteScreenSettings) == 72, "settings record layout");

// Ties the tracker to the game's window.
TOBII_EXPORT void SetWindow(void *window);
// Starts tracking.
TOBII_EXPORT void Start(bool restart);
// Stops tracking.
TOBII_EXPORT void Stop();
// Takes the tracker's next samples, poses and angles.
TOBII_EXPORT void Update();
// The gaze samples of the last Update, oldest first; valid until the next Update.
TOBII_EXPORT void GetNewGazePoints(const GazePoint **points, int32_t *count, int32_t flags);
// The head poses of the last Update; valid until the next Update.
TOBII_EXPORT void GetNewHeadPoses(const HeadPose **poses, int32_t *count);
// Samples per update the tracker delivers.
TOBII_EXPORT float GetUpdateRate();
// Feeds the samples of one update to the extended view.
TOBII_EXPORT void UpdateInteraction(
	const GazePoint *points, int32_t count, const HeadPose *poses, int32_t pose_count, float rate);
// Extended-view yaw and pitch, in degrees.
TOBII_EXPORT InfiniteScreenAngles GetInfiniteScreenAngles();
// Moves the aim point toward the samples: the first sample ever is taken as it is (state 0 becomes 1),
// later ones by `parameter` of the distance each.
TOBII_EXPORT void UpdateAimAtGazeFilter(
	GazePoint *aim, int32_t *state, const GazePoint *points, int32_t count, float parameter);
// Whether a tracker is attached.
TOBII_EXPORT bool IsConnected();
// Seconds since the last gaze sample arrived.
TOBII_EXPORT float TimeSinceLastGazePacket();
// Extended-view settings with head tracking.
TOBII_EXPORT void UpdateInfiniteScreenSettings(const InfiniteScreenSettings *settings);
// Extended-view settings from gaze alone.
TOBII_EXPORT void UpdateInfiniteScreenGazeOnlySettings(const InfiniteScreenSettings *settings);
