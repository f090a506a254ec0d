// The Lua side of the engine: one Lua 5.1 state, the Lua table (module registration, the
// C API in header order, colours) and the `EngineHost` helpers scripts use in tests.
// Functions here that may raise a Lua error hold no C++ object with a destructor at that point
// (Debian's Lua unwinds with longjmp).

#include "engine_internal.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include <cstdint>

namespace engine {
namespace {

// Owns the single Lua state that plug-ins and scripts share, and fills the table through which a
// plug-in reaches it. lua_start opens the state and installs Color and the EngineHost functions;
// lua_stop closes it and clears the pointer. Plug-ins add functions and numbers to named modules,
// which push_module creates when needed. Colours are plain four-element tables marked by a common
// metatable, made by color_new and recognised by is_color. The EngineHost functions let a script
// read the engine's log, counters and other test state.
lua_State *g_state = nullptr;
// The registry name of the metatable that marks a colour; lua_start must create it before
// color_new or is_color can use it.
const char *const COLOR_METATABLE = "EngineColor";

// Pushes the module's table, made on first use and kept in the registry and as a global.
void push_module(lua_State *L, const char *module)
{
	// Leaves exactly one value, the module table, for the caller to pop. The lookup uses the
	// registry, so a script that overwrites the global does not cut the module off from later
	// additions.
	lua_getfield(L, LUA_REGISTRYINDEX, module);
	if (lua_istable(L, -1))
		return;
	lua_pop(L, 1);
	lua_newtable(L);
	// lua_setfield pops the value it stores, so a copy is pushed for each of the two stores and
	// the original stays on top.
	lua_pushvalue(L, -1);
	lua_setfield(L, LUA_REGISTRYINDEX, module);
	lua_pushvalue(L, -1);
	lua_setfield(L, LUA_GLOBALSINDEX, module);
}

void add_module_function(const char *module, const char *name, lua_CFunction function)
{
	// The state is null before lua_start and after lua_stop, so a call outside that span is
	// reported instead of reaching Lua.
	if (!g_state || !module || !name || !function) {
		engine_report_failure("add_module_function without a state, module, name or function");
		return;
	}
	push_module(g_state, module);
	lua_pushcfunction(g_state, function);
	lua_setfield(g_state, -2, name);
	// Pops the module table, so a plug-in calling this from inside a Lua function finds its stack
	// unchanged.
	lua_pop(g_state, 1);
}

void set_module_number(const char *module, const char *name, double value)
{
	if (!g_state || !module || !name) {
		engine_report_failure("set_module_number without a state, module or name");
		return;
	}
	push_module(g_state, module);
	lua_pushnumber(g_state, value);
	lua_setfield(g_state, -2, name);
	lua_pop(g_state, 1);
}

bool is_color(lua_State *L, int index)
{
	// lua_getmetatable pushes nothing when there is no metatable, so this early return leaves the
	// stack balanced.
	if (!lua_istable(L, index) || !lua_getmetatable(L, index))
		return false;
	luaL_getmetatable(L, COLOR_METATABLE);
	// Compares identity without running metamethods; a table with the same fields but another
	// metatable is no colour.
	bool same = lua_rawequal(L, -1, -2) != 0;
	lua_pop(L, 2);
	return same;
}

EngineFloat4 to_float4(lua_State *L, int index)
{
	// A value that is not a colour yields four zeros, not an error.
	EngineFloat4 color = {{0.0f, 0.0f, 0.0f, 0.0f}};
	if (!is_color(L, index))
		return color;
	// Turns an index relative to the top into a fixed one: with 5 values on the stack, -2 becomes
	// 5 - 2 + 1 = 4. Pseudo-indices such as the registry are kept as they are.
	int absolute = index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(L) + index + 1;
	for (int i = 0; i < 4; ++i) {
		lua_rawgeti(L, absolute, i + 1);
		// An element that is missing or not a number reads as 0.
		color.v[i] = static_cast<float>(lua_tonumber(L, -1));
		lua_pop(L, 1);
	}
	return color;
}

// Lua 5.1 has these two as macros, which have no address to store in a table, so they are wrapped
// in functions.
int istable(lua_State *L, int index) { return lua_istable(L, index) ? 1 : 0; }
void pop(lua_State *L) { lua_pop(L, 1); }

EngineLuaApi make_table()
{
	// Zeroed first, so a slot not assigned below is null.
	EngineLuaApi t = {};
	t.add_module_function = add_module_function;
	t.set_module_number = set_module_number;
	t.gettop = lua_gettop;
	t.settop = lua_settop;
	t.pushvalue = lua_pushvalue;
	t.remove = lua_remove;
	t.insert = lua_insert;
	t.replace = lua_replace;
	t.checkstack = lua_checkstack;
	t.xmove = lua_xmove;
	t.isnumber = lua_isnumber;
	t.isstring = lua_isstring;
	t.iscfunction = lua_iscfunction;
	t.isuserdata = lua_isuserdata;
	t.type = lua_type;
	t.type_name = lua_typename;
	t.equal = lua_equal;
	t.rawequal = lua_rawequal;
	t.lessthan = lua_lessthan;
	t.tonumber = lua_tonumber;
	t.tointeger = lua_tointeger;
	t.toboolean = lua_toboolean;
	t.tolstring = lua_tolstring;
	t.objlen = lua_objlen;
	t.tocfunction = lua_tocfunction;
	t.touserdata = lua_touserdata;
	t.tothread = lua_tothread;
	t.topointer = lua_topointer;
	t.pushnil = lua_pushnil;
	t.pushnumber = lua_pushnumber;
	t.pushinteger = lua_pushinteger;
	t.pushlstring = lua_pushlstring;
	t.pushstring = lua_pushstring;
	t.pushvfstring = lua_pushvfstring;
	t.pushfstring = lua_pushfstring;
	t.pushcclosure = lua_pushcclosure;
	t.pushboolean = lua_pushboolean;
	t.pushlightuserdata = lua_pushlightuserdata;
	t.pushthread = lua_pushthread;
	t.gettable = lua_gettable;
	t.getfield = lua_getfield;
	t.rawget = lua_rawget;
	t.rawgeti = lua_rawgeti;
	t.createtable = lua_createtable;
	t.newuserdata = lua_newuserdata;
	t.getmetatable = lua_getmetatable;
	t.getfenv = lua_getfenv;
	t.settable = lua_settable;
	t.setfield = lua_setfield;
	t.rawset = lua_rawset;
	t.rawseti = lua_rawseti;
	t.setmetatable = lua_setmetatable;
	t.setfenv = lua_setfenv;
	t.call = lua_call;
	t.pcall = lua_pcall;
	t.cpcall = lua_cpcall;
	t.load = lua_load;
	t.dump = lua_dump;
	t.yield = lua_yield;
	t.resume = lua_resume;
	t.status = lua_status;
	t.gc = lua_gc;
	t.error = lua_error;
	t.next = lua_next;
	t.concat = lua_concat;
	t.getallocf = lua_getallocf;
	t.setallocf = lua_setallocf;
	t.setlevel = lua_setlevel;
	t.getstack = lua_getstack;
	t.getinfo = lua_getinfo;
	t.getlocal = lua_getlocal;
	t.setlocal = lua_setlocal;
	t.getupvalue = lua_getupvalue;
	t.setupvalue = lua_setupvalue;
	t.sethook = lua_sethook;
	t.gethook = lua_gethook;
	t.gethookmask = lua_gethookmask;
	t.gethookcount = lua_gethookcount;
	t.to_float4 = to_float4;
	t.istable = istable;
	t.pop = pop;
	return t;
}

EngineLuaApi g_lua_table = make_table();

// ---- script helpers --------------------------------------------------------------------------

// Color(a, r, g, b): an engine colour; missing parts are 0.
int color_new(lua_State *L)
{
	lua_createtable(L, 4, 0);
	for (int i = 1; i <= 4; ++i) {
		// Missing arguments read as 0, so Color(1, 0.5) gives {1, 0.5, 0, 0}. There index 3 is the
		// new table itself, which also reads as 0 because it is not a number.
		lua_pushnumber(L, lua_tonumber(L, i));
		lua_rawseti(L, -2, i);
	}
	luaL_getmetatable(L, COLOR_METATABLE);
	lua_setmetatable(L, -2);
	return 1;
}

// EngineHost.log() -> { {level=, system=, text=}, ... } since the start or the last clear_log.
int host_log(lua_State *L)
{
	lua_newtable(L);
	int index = 0;
	// Walks a copy of the log, so the log's mutex is not held while Lua allocates.
	for (const EngineLogLine &line : engine_log_lines()) {
		lua_createtable(L, 0, 3);
		lua_pushstring(L, engine_log_level_name(line.level));
		lua_setfield(L, -2, "level");
		lua_pushlstring(L, line.system.data(), line.system.size());
		lua_setfield(L, -2, "system");
		lua_pushlstring(L, line.text.data(), line.text.size());
		lua_setfield(L, -2, "text");
		lua_rawseti(L, -2, ++index);
	}
	return 1;
}

int host_clear_log(lua_State *)
{
	engine_clear_log();
	return 0;
}

// EngineHost.light_userdata(address): a light userdata holding any address (forged handles).
int host_light_userdata(lua_State *L)
{
	lua_Number address = luaL_checknumber(L, 1);
	// The range is checked because converting a double that does not fit the integer type is
	// undefined; NaN fails the first comparison. Doubles hold whole numbers exactly only up to
	// 2^53, so larger addresses may be rounded.
	luaL_argcheck(L, address >= 0 && address < 18446744073709551616.0, 1, "no address");
	lua_pushlightuserdata(L, reinterpret_cast<void *>(static_cast<uintptr_t>(address)));
	return 1;
}

int host_fail_allocations(lua_State *L)
{
	engine_fail_next_allocations(static_cast<int>(luaL_checkinteger(L, 1)));
	return 0;
}

int host_outstanding(lua_State *L)
{
	lua_pushnumber(L, static_cast<lua_Number>(engine_outstanding_bytes(luaL_checkstring(L, 1))));
	return 1;
}

int host_crash_kinds(lua_State *L)
{
	lua_newtable(L);
	int index = 0;
	// Kinds appear in the order they were requested, with repeats kept.
	for (int kind : engine_crash_kinds_requested()) {
		lua_pushinteger(L, kind);
		lua_rawseti(L, -2, ++index);
	}
	return 1;
}

int host_scope_count(lua_State *L)
{
	lua_pushinteger(L, engine_profiler_scope_count(luaL_checkstring(L, 1)));
	return 1;
}

int host_profiler_depth(lua_State *L)
{
	// The depth is kept per thread, so this is the depth of the thread running the script.
	lua_pushinteger(L, engine_profiler_depth());
	return 1;
}

int host_failures(lua_State *L)
{
	lua_pushinteger(L, engine_failure_count());
	return 1;
}

const luaL_Reg HOST_FUNCTIONS[] = {
	{"log", host_log},
	{"clear_log", host_clear_log},
	{"light_userdata", host_light_userdata},
	{"fail_allocations", host_fail_allocations},
	{"outstanding", host_outstanding},
	{"crash_kinds", host_crash_kinds},
	{"scope_count", host_scope_count},
	{"profiler_depth", host_profiler_depth},
	{"failures", host_failures},
	{nullptr, nullptr},
};

} // namespace

namespace detail {

EngineLuaApi *lua_table() { return &g_lua_table; }

void lua_start()
{
	g_state = luaL_newstate();
	luaL_openlibs(g_state);
	luaL_register(g_state, "EngineHost", HOST_FUNCTIONS);
	// luaL_register and luaL_newmetatable both leave their table on the stack, so each is popped
	// to start scripts on an empty one.
	lua_pop(g_state, 1);
	luaL_newmetatable(g_state, COLOR_METATABLE);
	lua_pop(g_state, 1);
	lua_register(g_state, "Color", color_new);
}

void lua_stop()
{
	if (g_state)
		lua_close(g_state);
	// Cleared so that a late add_module_function reports a failure instead of using a closed
	// state.
	g_state = nullptr;
}

} // namespace detail

// The state stays owned by this file: callers must not close it, and the pointer is good only
// until lua_stop.
lua_State *engine_lua_state() { return g_state; }

} // namespace engine
