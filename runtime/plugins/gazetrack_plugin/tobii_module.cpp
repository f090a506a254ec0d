/*
 * Lets scripts read and adjust the shared tracker state. The point and view getters return what
 * the last engine update stored, while connection and packet age are asked of the library at call
 * time. Setters change the state and pass the settings on at once, without waiting for an update.
 * Registration needs the engine's Lua table to be set already.
 */
#include "tobii_module.h"

#include "script_module.h"
#include "tracker_state.h"

#include <cfloat>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace gazetrack {

namespace {

constexpr const char *MODULE = "Tobii";
constexpr float PITCH_SCALE_HEAD_TRACKING = 0.5f;
constexpr float PITCH_SCALE_GAZE_ONLY = 0.6f;

// Returns the number of values pushed, which Lua takes as the result count: x first, then y.
int push_point(lua_State *L, const GazePoint &point)
{
	tables._lua->pushnumber(L, point._x);
	tables._lua->pushnumber(L, point._y);
	return 2;
}

int get_gaze_point(lua_State *L) { return tracker != nullptr ? push_point(L, tracker->_latest) : 0; }

int get_aim_at_gaze_point(lua_State *L)
{
	return tracker != nullptr ? push_point(L, tracker->_aim_point) : 0;
}

int get_extended_view(lua_State *L)
{
	if (tracker == nullptr)
		return 0;
	// Only the pitch is scaled, and only on the way out: a stored pitch of 10 is returned as 5
	// with head tracking and 6 without.
	float scale = tracker->_head_tracking_on ? PITCH_SCALE_HEAD_TRACKING : PITCH_SCALE_GAZE_ONLY;
	tables._lua->pushnumber(L, tracker->_yaw);
	tables._lua->pushnumber(L, tracker->_pitch * scale);
	return 2;
}

// Callers must have checked `tracker` first, as it is dereferenced here.
const InfiniteScreenSettings &current_settings()
{
	return tracker->_head_tracking_on ? tracker->_head_tracking : tracker->_gaze_only;
}

// No C++ object with a destructor may be live here: the checks below can leave by longjmp.
int set_extended_view_responsiveness(lua_State *L)
{
	if (tracker == nullptr)
		return 0;
	float value = static_cast<float>(luaL_checknumber(L, 1));
	// The negated comparison also catches NaN, for which every ordered comparison is false.
	if (!(value > -FLT_MAX))
		return luaL_error(L, "Invalid float in get_float.");
	set_float_at(tracker->_head_tracking, 32, value);
	set_float_at(tracker->_gaze_only, 32, value);
	// This field rises twice as fast and stops at 1: a value of 0.3 stores 0.6, and 0.5 or more
	// stores 1.
	set_float_at(tracker->_head_tracking, 64, value >= 0.5f ? 1.0f : 2.0f * value);
	// Both records changed, so both are sent; with head tracking off, the gaze-only record goes to
	// both calls.
	tobii.UpdateInfiniteScreenSettings(&current_settings());
	tobii.UpdateInfiniteScreenGazeOnlySettings(&tracker->_gaze_only);
	return 0;
}

int set_extended_view_use_head_tracking(lua_State *L)
{
	if (tracker == nullptr)
		return 0;
	luaL_checktype(L, 1, LUA_TBOOLEAN);
	tracker->_head_tracking_on = lua_toboolean(L, 1) != 0;
	// The flag is set first because current_settings() chooses the record by it.
	tobii.UpdateInfiniteScreenSettings(&current_settings());
	return 0;
}

int get_time_since_last_gaze_point(lua_State *L)
{
	if (tracker == nullptr)
		return 0;
	tables._lua->pushnumber(L, tobii.TimeSinceLastGazePacket());
	return 1;
}

int get_is_connected(lua_State *L)
{
	if (tracker == nullptr)
		return 0;
	tables._lua->pushboolean(L, tobii.IsConnected() ? 1 : 0);
	return 1;
}

constexpr plugins::ModuleFunction FUNCTIONS[] = {
	{"get_gaze_point", get_gaze_point},
	{"get_aim_at_gaze_point", get_aim_at_gaze_point},
	{"get_extended_view", get_extended_view},
	{"set_extended_view_responsiveness", set_extended_view_responsiveness},
	{"set_extended_view_use_head_tracking", set_extended_view_use_head_tracking},
	{"get_time_since_last_gaze_point", get_time_since_last_gaze_point},
	{"get_is_connected", get_is_connected},
};

} // namespace

void register_module() { plugins::add_module_functions(*tables._lua, MODULE, FUNCTIONS); }

} // namespace gazetrack
