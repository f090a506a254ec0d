/*
 * Exposes the CUE device to Lua. Each function returns no value while the device is null, and
 * tests that before it reads the engine tables. Queries go straight to the SDK and push their
 * result, while set_colors only collects the colours and leaves the sending to the device's
 * worker.
 */
#include "if_cue.h"

#include "cue_device.h"
#include "script_module.h"

#include <cstdint>

namespace ledlink {

namespace {

constexpr const char *MODULE = "CorsairCUE";

// Toward zero, as a cast does for values in range; NaN and values beyond i32 no longer
// make the conversion undefined.
int32_t truncate(double value)
{
	// Only NaN differs from itself. Past this test, 254.9 gives 254, -3.7 gives -3 and 3e9 gives
	// INT32_MAX.
	if (!(value == value))
		return 0;
	if (value >= 2147483647.0)
		return INT32_MAX;
	if (value <= -2147483648.0)
		return INT32_MIN;
	return static_cast<int32_t>(value);
}

int num_devices(lua_State *L)
{
	if (device == nullptr)
		return 0;
	int32_t count = sdk.CorsairGetDeviceCount();
	report_error("CorsairGetDeviceCount");
	tables._lua->pushinteger(L, count);
	return 1;
}

int request_control(lua_State *L)
{
	if (device == nullptr)
		return 0;
	bool done = sdk.CorsairRequestControl(0);
	report_error("CorsairRequestControl");
	tables._lua->pushinteger(L, done ? 1 : 0);
	return 1;
}

int release_control(lua_State *L)
{
	if (device == nullptr)
		return 0;
	bool done = sdk.CorsairReleaseControl(0);
	report_error("CorsairReleaseControl");
	tables._lua->pushinteger(L, done ? 1 : 0);
	return 1;
}

// Takes a table whose keys are LED ids and whose values hold the colour in components 1 to 3;
// component 0 is not read.
int set_colors(lua_State *L)
{
	if (device == nullptr || tables._lua->istable(L, 1) == 0)
		return 0;
	const engine::EngineLuaApi &lua = *tables._lua;
	plugins::PluginArray<LedColor> colors(&allocator);
	// A nil key starts the traversal. Each step leaves the key at -2 and the value at -1.
	lua.pushnil(L);
	while (lua.next(L, 1) != 0) {
		engine::EngineFloat4 color = lua.to_float4(L, -1);
		LedColor led{static_cast<int32_t>(lua.tointeger(L, -2)), truncate(color.v[1]), truncate(color.v[2]),
			truncate(color.v[3])};
		// A colour that does not fit is left out, and the loop goes on with the rest.
		if (!colors.push_back(led))
			log_error("Out of memory reading colours");
		// Removes the value only; next needs the key to find the following entry.
		lua.pop(L);
	}
	device->queue(colors.data(), colors.size());
	return 0;
}

void set_integer_field(lua_State *L, const char *name, int32_t value)
{
	// The pushed value moves the table from the top of the stack to -2.
	tables._lua->pushinteger(L, value);
	tables._lua->setfield(L, -2, name);
}

int get_led_ids(lua_State *L)
{
	if (device == nullptr)
		return 0;
	const engine::EngineLuaApi &lua = *tables._lua;
	// A numeric argument selects one device by index; otherwise the positions are asked for
	// without an index.
	CorsairLedPositions *positions = lua.isnumber(L, 1) != 0
		? sdk.CorsairGetLedPositionsByDeviceIndex(static_cast<int32_t>(lua.tointeger(L, 1)))
		: sdk.CorsairGetLedPositions();
	if (positions == nullptr)
		return 0;
	// A missing array or a count of 0 or less gives an empty table, while null positions above
	// give no value.
	int32_t count =
		positions->_number_of_leds > 0 && positions->_positions != nullptr ? positions->_number_of_leds : 0;
	lua.createtable(L, count, 0);
	for (int32_t i = 0; i < count; ++i) {
		const CorsairLedPosition &led = positions->_positions[i];
		lua.pushinteger(L, i + 1);
		lua.createtable(L, 0, 5);
		set_integer_field(L, "led_id", led._led_id);
		set_integer_field(L, "left", truncate(led._left));
		set_integer_field(L, "top", truncate(led._top));
		set_integer_field(L, "width", truncate(led._width));
		set_integer_field(L, "height", truncate(led._height));
		// The outer table lies at -3, below the index and the new entry, and both are popped. Lua
		// arrays start at 1, so LED i = 0 is stored at 1.
		lua.settable(L, -3);
	}
	return 1;
}

int led_id(lua_State *L)
{
	if (device == nullptr)
		return 0;
	const char *name = tables._lua->tolstring(L, 1, nullptr);
	if (name == nullptr)
		return 0;
	// Only the first character counts: "Esc" looks up the same LED as "E".
	int32_t id = sdk.CorsairGetLedIdForKeyName(name[0]);
	report_error("CorsairGetLedIdForKeyName");
	tables._lua->pushinteger(L, id);
	return 1;
}

constexpr plugins::ModuleFunction FUNCTIONS[] = {
	{"num_devices", num_devices},
	{"request_control", request_control},
	{"release_control", release_control},
	{"set_colors", set_colors},
	{"get_led_ids", get_led_ids},
	{"led_id", led_id},
};

} // namespace

void register_module() { plugins::add_module_functions(*tables._lua, MODULE, FUNCTIONS); }

} // namespace ledlink
