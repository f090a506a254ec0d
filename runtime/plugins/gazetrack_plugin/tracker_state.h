#pragma once
// The eye tracker as gazetrack_plugin sees it: the API's entry points, the engine tables it
// keeps, and the one tracker state that each engine update refreshes and the script
// functions read. No tracker state (null) means no module, no tracker calls and updates that
// do nothing; shutdown sets it back to null.
#include "engine_api.h"
#include "plugin_allocator.h"
#include "tobii/game_integration.h"

#include <cstdint>

namespace gazetrack {

#define TOBII_ENTRY_POINTS(X) \
	X(SetWindow) \
	X(Start) \
	X(Stop) \
	X(Update) \
	X(GetNewGazePoints) \
	X(GetNewHeadPoses) \
	X(GetUpdateRate) \
	X(UpdateInteraction) \
	X(GetInfiniteScreenAngles) \
	X(UpdateAimAtGazeFilter) \
	X(IsConnected) \
	X(TimeSinceLastGazePacket) \
	X(UpdateInfiniteScreenSettings) \
	X(UpdateInfiniteScreenGazeOnlySettings)

struct TobiiEntryPoints
{
#define TOBII_ENTRY_MEMBER(name) decltype(&::name) name = nullptr;
	TOBII_ENTRY_POINTS(TOBII_ENTRY_MEMBER)
#undef TOBII_ENTRY_MEMBER
};

constexpr int SAMPLE_COUNT = 64;

struct TrackerState
{
	GazePoint _samples[SAMPLE_COUNT]; // the newest samples of the last update, clamped to -1..1
	GazePoint _latest; // the newest sample, unclamped
	GazePoint _aim_point;
	float _yaw;
	float _pitch;
	InfiniteScreenSettings _head_tracking;
	InfiniteScreenSettings _gaze_only; // also the settings while head tracking is off
	bool _aim_filter_on;
	int32_t _aim_filter_state;
	float _aim_filter_parameter;
	bool _head_tracking_on;
};

struct EngineTables
{
	const engine::EngineLuaApi *_lua = nullptr;
	const engine::EngineAllocatorApi *_allocator = nullptr;
	const engine::EngineLogApi *_log = nullptr;
	const engine::EngineProfilerApi *_profiler = nullptr;
	const engine::EngineWindowApi *_window = nullptr;
	const engine::EngineErrorApi *_error = nullptr;
};

extern EngineTables tables;
extern TobiiEntryPoints tobii;
extern plugins::EngineAllocator allocator; // over the engine allocator "gazetrack_plugin"
extern TrackerState *tracker;

// Loads the API from the plug-in's folder; false when it cannot.
bool load_tobii_library();

// The start values of a new state.
void initialize_tracker_state(TrackerState &state);

// Pulls the tracker's new samples, head poses and angles into `state`.
void update_tracker_state(TrackerState &state);

// Settings fields are written by their byte offset in the API's record.
void set_float_at(InfiniteScreenSettings &settings, int offset, float value);
void set_i32_at(InfiniteScreenSettings &settings, int offset, int32_t value);
void set_u8_at(InfiniteScreenSettings &settings, int offset, uint8_t value);

} // namespace gazetrack
