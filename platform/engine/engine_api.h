#pragma once
// The engine's plug-in interface: the function tables an engine plug-in fetches with
// `lookup_engine_api(id)`. A table is an array of function pointers; a slot is the index of a
// pointer in it, so every struct below is laid out slot by slot (8 bytes a slot) and checked.
// Slots a table leaves unnamed are null. A table the engine does not provide is null.
//
// Sections: ids · Lua · data compiler · allocator · resources · log · ready · window ·
//           profiler · error · thread · crash · the lookup function itself.

#include <cstddef>
#include <cstdint>

extern "C" {
#include <lua.h>
}

namespace engine {

// ---- ids -------------------------------------------------------------------------------------

using EngineApiId = uint32_t;
enum : EngineApiId
{
	ENGINE_API_LUA = 1,
	ENGINE_API_COMPILER = 2,
	ENGINE_API_COMPILE_SOURCE = 3,
	ENGINE_API_ALLOCATOR = 4,
	ENGINE_API_RESOURCE = 5,
	ENGINE_API_LOG = 6,
	ENGINE_API_READY = 13,
	ENGINE_API_WINDOW = 16,
	ENGINE_API_PROFILER = 24,
	ENGINE_API_ERROR = 25,
	ENGINE_API_THREAD = 32,
	ENGINE_API_CRASH = 36,
};

// Ids whose tables exist but carry nothing a plug-in calls.
constexpr EngineApiId ENGINE_OPAQUE_API_IDS[] = {8, 9, 10, 11, 12, 14, 15, 17, 21, 22, 23};

using LookupEngineApi = void *(*)(EngineApiId id);

// ---- 1: Lua ----------------------------------------------------------------------------------

// An engine colour as the script side holds it: element 0 alpha, 1 to 3 red, green, blue.
struct EngineFloat4
{
	float v[4];
};

// Slots 10 to 85 are the functions of lua.h in the order the header declares them.
struct EngineLuaApi
{
	void (*add_module_function)(const char *module, const char *name, lua_CFunction function); // 0
	void *_slot_1;
	void (*set_module_number)(const char *module, const char *name, double value); // 2
	void *_slots_3_to_9[7];
	decltype(&::lua_gettop) gettop; // 10
	decltype(&::lua_settop) settop;
	decltype(&::lua_pushvalue) pushvalue;
	decltype(&::lua_remove) remove;
	decltype(&::lua_insert) insert;
	decltype(&::lua_replace) replace;
	decltype(&::lua_checkstack) checkstack;
	decltype(&::lua_xmove) xmove;
	decltype(&::lua_isnumber) isnumber; // 18
	decltype(&::lua_isstring) isstring;
	decltype(&::lua_iscfunction) iscfunction;
	decltype(&::lua_isuserdata) isuserdata;
	decltype(&::lua_type) type;
	decltype(&::lua_typename) type_name;
	decltype(&::lua_equal) equal;
	decltype(&::lua_rawequal) rawequal;
	decltype(&::lua_lessthan) lessthan;
	decltype(&::lua_tonumber) tonumber;
	decltype(&::lua_tointeger) tointeger; // 28
	decltype(&::lua_toboolean) toboolean; // 29
	decltype(&::lua_tolstring) tolstring; // 30
	decltype(&::lua_objlen) objlen;
	decltype(&::lua_tocfunction) tocfunction;
	decltype(&::lua_touserdata) touserdata;
	decltype(&::lua_tothread) tothread;
	decltype(&::lua_topointer) topointer;
	decltype(&::lua_pushnil) pushnil; // 36
	decltype(&::lua_pushnumber) pushnumber; // 37
	decltype(&::lua_pushinteger) pushinteger; // 38
	decltype(&::lua_pushlstring) pushlstring;
	decltype(&::lua_pushstring) pushstring; // 40
	decltype(&::lua_pushvfstring) pushvfstring;
	decltype(&::lua_pushfstring) pushfstring;
	decltype(&::lua_pushcclosure) pushcclosure;
	decltype(&::lua_pushboolean) pushboolean; // 44
	decltype(&::lua_pushlightuserdata) pushlightuserdata;
	decltype(&::lua_pushthread) pushthread;
	decltype(&::lua_gettable) gettable;
	decltype(&::lua_getfield) getfield; // 48
	decltype(&::lua_rawget) rawget;
	decltype(&::lua_rawgeti) rawgeti;
	decltype(&::lua_createtable) createtable; // 51
	decltype(&::lua_newuserdata) newuserdata;
	decltype(&::lua_getmetatable) getmetatable;
	decltype(&::lua_getfenv) getfenv;
	decltype(&::lua_settable) settable; // 55
	decltype(&::lua_setfield) setfield; // 56
	decltype(&::lua_rawset) rawset; // 57
	decltype(&::lua_rawseti) rawseti;
	decltype(&::lua_setmetatable) setmetatable;
	decltype(&::lua_setfenv) setfenv;
	decltype(&::lua_call) call;
	decltype(&::lua_pcall) pcall;
	decltype(&::lua_cpcall) cpcall;
	decltype(&::lua_load) load;
	decltype(&::lua_dump) dump;
	decltype(&::lua_yield) yield;
	decltype(&::lua_resume) resume;
	decltype(&::lua_status) status;
	decltype(&::lua_gc) gc;
	decltype(&::lua_error) error;
	decltype(&::lua_next) next; // 71
	decltype(&::lua_concat) concat;
	decltype(&::lua_getallocf) getallocf;
	decltype(&::lua_setallocf) setallocf; // 74
	decltype(&::lua_setlevel) setlevel;
	decltype(&::lua_getstack) getstack;
	decltype(&::lua_getinfo) getinfo;
	decltype(&::lua_getlocal) getlocal;
	decltype(&::lua_setlocal) setlocal;
	decltype(&::lua_getupvalue) getupvalue;
	decltype(&::lua_setupvalue) setupvalue;
	decltype(&::lua_sethook) sethook;
	decltype(&::lua_gethook) gethook;
	decltype(&::lua_gethookmask) gethookmask;
	decltype(&::lua_gethookcount) gethookcount; // 85
	void *_slots_86_to_120[35];
	EngineFloat4 (*to_float4)(lua_State *state, int index); // 121
	void *_slots_122_to_125[4];
	int (*istable)(lua_State *state, int index); // 126
	void *_slots_127_to_130[4];
	void (*pop)(lua_State *state); // 131
};

// ---- 2, 3: data compiler ---------------------------------------------------------------------

// What a compile function hands back: the output bytes (from the output allocator) and their
// count. A non-zero `pass_back` word marks a result the engine made itself (for example a
// source it could not read); a compile function returns such a result unchanged.
struct DataCompileResult
{
	void *data;
	uint32_t size;
	uint32_t _reserved_0;
	uint64_t _reserved_1[2];
	uint64_t pass_back;
	uint64_t _reserved_2;
};

struct DataCompileParams; // owned by the engine
struct DataCompileSource; // owned by the engine
struct DataCompileBuffer
{
	void *data;
	uint32_t size;
};

using DataCompileFunction = DataCompileResult (*)(DataCompileParams *params);

struct EngineCompilerApi
{
	void (*register_compiler)(const char *type, uint32_t version, DataCompileFunction compile); // 0
};

struct EngineAllocatorHandleTag;
using EngineAllocatorHandle = EngineAllocatorHandleTag *;

struct EngineCompileSourceApi
{
	DataCompileSource *(*source)(DataCompileParams *params); // 0
	void *_slots_1_to_3[3];
	DataCompileResult (*pre_result)(DataCompileParams *params); // 4
	void *_slot_5;
	EngineAllocatorHandle (*output_allocator)(DataCompileParams *params); // 6
	void *_slots_7_to_9[3];
	// Reads the whole source; the bytes belong to the engine until the compile returns.
	void (*read)(DataCompileParams *params, DataCompileBuffer *out, DataCompileSource *source); // 10
};

// ---- 4: allocator ----------------------------------------------------------------------------

struct EngineAllocatorApi
{
	EngineAllocatorHandle (*make_plugin_allocator)(const char *name); // 0
	void (*destroy_plugin_allocator)(EngineAllocatorHandle handle); // 1
	void *_slot_2;
	void *(*allocate)(EngineAllocatorHandle handle, uint64_t size, uint32_t alignment); // 3
	void (*deallocate)(EngineAllocatorHandle handle, void *block); // 4
};

// ---- 5: resources ----------------------------------------------------------------------------

struct EngineResourceApi
{
	void *_slots_0_to_3[4];
	void (*register_type)(const char *type); // 4
	void *_slot_5;
	int (*has)(const char *type, const char *name); // 6
	void *_slot_7;
	const void *(*get)(const char *type, const char *name); // 8
};

// ---- 6: log ----------------------------------------------------------------------------------

struct EngineLogApi
{
	void (*info)(const char *system, const char *text); // 0
	void (*warning)(const char *system, const char *text); // 1
	void (*error)(const char *system, const char *text); // 2
};

// ---- 13: ready -------------------------------------------------------------------------------

struct EngineReadyApi
{
	void *(*handle)(); // 0
	void *_slots_1_to_5[5];
	int (*is_ready)(void *handle); // 6: non-zero when devices such as the eye tracker may start
};

// ---- 16: window ------------------------------------------------------------------------------

struct EngineWindowApi
{
	void *_slots_0_to_6[7];
	void *(*native_window)(int index); // 7
};

// ---- 24: profiler ----------------------------------------------------------------------------

struct EngineProfilerApi
{
	void *_slots_0_to_1[2];
	void (*begin_scope)(const char *name); // 2
	void (*end_scope)(); // 3
};

// ---- 25: error -------------------------------------------------------------------------------

struct EngineErrorApi
{
	const char *(*report_text)(const char *text); // 0
	void *_slot_1;
	void (*report_assert)(int line, const char *function, const char *file, const char *expression,
		const char *report); // 2
};

// ---- 32: thread ------------------------------------------------------------------------------

struct EngineThread;
struct EngineMutex;
using EngineThreadEntry = void (*)(void *user);

struct EngineThreadApi
{
	void *_slots_0_to_1[2];
	EngineThread *(*create_thread)(const char *name, EngineThreadEntry entry, void *user, int affinity); // 2
	void *_slots_3_to_4[2];
	void (*join_thread)(EngineThread *thread); // 5
	void *_slots_6_to_12[7];
	EngineMutex *(*create_mutex)(EngineAllocatorHandle handle); // 13
	void (*destroy_mutex)(EngineMutex *mutex, EngineAllocatorHandle handle); // 14
	void (*lock)(EngineMutex *mutex); // 15
	void (*unlock)(EngineMutex *mutex); // 16
};

// ---- 36: crash -------------------------------------------------------------------------------

// Kinds: 0 unhandled-exception filter, 1 abort signal, 2 terminate, 3 unexpected, 4 pure call.
// The handler's type depends on the kind; kinds 1 to 4 are `void (*)(int)` / `void (*)()`.
struct EngineCrashApi
{
	void *(*handler)(int kind); // 0
};

#define ENGINE_API_SLOT_CHECK(table, field, slot) \
	static_assert(offsetof(table, field) == (slot) * sizeof(void *), #table "." #field " slot")
ENGINE_API_SLOT_CHECK(EngineLuaApi, set_module_number, 2);
ENGINE_API_SLOT_CHECK(EngineLuaApi, gettop, 10);
ENGINE_API_SLOT_CHECK(EngineLuaApi, isnumber, 18);
ENGINE_API_SLOT_CHECK(EngineLuaApi, tointeger, 28);
ENGINE_API_SLOT_CHECK(EngineLuaApi, toboolean, 29);
ENGINE_API_SLOT_CHECK(EngineLuaApi, tolstring, 30);
ENGINE_API_SLOT_CHECK(EngineLuaApi, pushnil, 36);
ENGINE_API_SLOT_CHECK(EngineLuaApi, pushnumber, 37);
ENGINE_API_SLOT_CHECK(EngineLuaApi, pushinteger, 38);
ENGINE_API_SLOT_CHECK(EngineLuaApi, pushstring, 40);
ENGINE_API_SLOT_CHECK(EngineLuaApi, pushboolean, 44);
ENGINE_API_SLOT_CHECK(EngineLuaApi, getfield, 48);
ENGINE_API_SLOT_CHECK(EngineLuaApi, createtable, 51);
ENGINE_API_SLOT_CHECK(EngineLuaApi, settable, 55);
ENGINE_API_SLOT_CHECK(EngineLuaApi, setfield, 56);
ENGINE_API_SLOT_CHECK(EngineLuaApi, rawset, 57);
ENGINE_API_SLOT_CHECK(EngineLuaApi, next, 71);
ENGINE_API_SLOT_CHECK(EngineLuaApi, setallocf, 74);
ENGINE_API_SLOT_CHECK(EngineLuaApi, gethookcount, 85);
ENGINE_API_SLOT_CHECK(EngineLuaApi, to_float4, 121);
ENGINE_API_SLOT_CHECK(EngineLuaApi, istable, 126);
ENGINE_API_SLOT_CHECK(EngineLuaApi, pop, 131);
ENGINE_API_SLOT_CHECK(EngineCompileSourceApi, pre_result, 4);
ENGINE_API_SLOT_CHECK(EngineCompileSourceApi, output_allocator, 6);
ENGINE_API_SLOT_CHECK(EngineCompileSourceApi, read, 10);
ENGINE_API_SLOT_CHECK(EngineAllocatorApi, allocate, 3);
ENGINE_API_SLOT_CHECK(EngineAllocatorApi, deallocate, 4);
ENGINE_API_SLOT_CHECK(EngineResourceApi, register_type, 4);
ENGINE_API_SLOT_CHECK(EngineResourceApi, has, 6);
ENGINE_API_SLOT_CHECK(EngineResourceApi, get, 8);
ENGINE_API_SLOT_CHECK(EngineReadyApi, is_ready, 6);
ENGINE_API_SLOT_CHECK(EngineWindowApi, native_window, 7);
ENGINE_API_SLOT_CHECK(EngineProfilerApi, begin_scope, 2);
ENGINE_API_SLOT_CHECK(EngineErrorApi, report_assert, 2);
ENGINE_API_SLOT_CHECK(EngineThreadApi, create_thread, 2);
ENGINE_API_SLOT_CHECK(EngineThreadApi, join_thread, 5);
ENGINE_API_SLOT_CHECK(EngineThreadApi, create_mutex, 13);
ENGINE_API_SLOT_CHECK(EngineThreadApi, unlock, 16);
#undef ENGINE_API_SLOT_CHECK
static_assert(sizeof(DataCompileResult) == 48, "compile result is six words");
static_assert(offsetof(DataCompileResult, pass_back) == 32, "the fifth word marks a pass-back result");
static_assert(sizeof(EngineFloat4) == 16, "four floats");

} // namespace engine
