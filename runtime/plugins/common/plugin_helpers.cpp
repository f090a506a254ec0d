/*
 * Gives plug-ins type names for script arguments, platform name checks, a seed and file paths
 * beside their own library. The functions keep no state between calls. Type naming reads the Lua
 * stack and leaves it at the height it found.
 */
#include "plugin_helpers.h"

#include "murmur/murmur_hash.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace plugins {
namespace {

const char *full_userdata_name(lua_State *L, int index)
{
	if (!lua_getmetatable(L, index))
		return "unknown full userdata";
	// The metatable's absolute position is kept so that every exit can cut the stack to just below
	// it, dropping the walk's key and value too.
	int metatable = lua_gettop(L);
	lua_pushnil(L);
	while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
		// Only text keys name a metatable; reading other keys as text would disturb the walk.
		if (lua_type(L, -2) == LUA_TSTRING && lua_rawequal(L, -1, metatable)) {
			const char *name = lua_tostring(L, -2); // the registry keeps the text alive
			lua_settop(L, metatable - 1);
			return name;
		}
		// Drops the value but keeps the key, which lua_next needs to find the next entry.
		lua_pop(L, 1);
	}
	lua_settop(L, metatable - 1);
	return "unknown full userdata";
}

const char *light_userdata_name(const void *pointer)
{
	if (!pointer)
		return "nullptr";
	// Only the two lowest bits count: an address ending in 5 gives 1, one ending in 7 gives 3.
	switch (reinterpret_cast<uintptr_t>(pointer) & 3) {
	case 1: return "Unit";
	case 3: return "Entity";
	default: return "unknown light userdata";
	}
}

} // namespace

const char *argument_type_name(ScriptCall call, int index)
{
	lua_State *L = call.state;
	if (index >= 0)
		index += call.offset;
	// A relative index would shift once the metatable is pushed; with three values on the stack,
	// -1 becomes 3. Pseudo-indices are left alone.
	if (index < 0 && index > LUA_REGISTRYINDEX)
		index = lua_gettop(L) + index + 1; // stays valid as we push
	switch (lua_type(L, index)) {
	case LUA_TUSERDATA: return full_userdata_name(L, index);
	case LUA_TLIGHTUSERDATA: return light_userdata_name(lua_touserdata(L, index));
	default: return lua_typename(L, lua_type(L, index));
	}
}

bool is_platform_name(const char *text)
{
	if (!text)
		return false;
	for (const char *name : {"win32", "ps4", "xb1", "linux"}) {
		if (std::strcmp(text, name) == 0)
			return true;
	}
	return false;
}

uint32_t random_seed()
{
	const char *path = std::getenv("PATH");
	uint64_t hash = murmur::hash_64(path ? path : "", path ? std::strlen(path) : 0, 0);
	unsigned char block[256] = {};
	size_t at = 0;
	auto append = [&](const void *value, size_t size) {
		std::memcpy(block + at, value, size);
		at += size;
	};
	timespec now{}, counter{};
	clock_gettime(CLOCK_REALTIME, &now);
	clock_gettime(CLOCK_MONOTONIC, &counter);
	int64_t process = getpid();
	int64_t thread = syscall(SYS_gettid);
	// The unfilled rest of the block stays zero, and all 256 bytes are hashed.
	append(&now, sizeof(now));
	append(&process, sizeof(process));
	append(&thread, sizeof(thread));
	append(&counter, sizeof(counter));
	hash ^= murmur::hash_64(block, sizeof(block), 0);
	// Folds both halves together: 0x1234567800000001 gives 0x12345679.
	return static_cast<uint32_t>(hash >> 32) ^ static_cast<uint32_t>(hash);
}

bool path_beside_plugin(const char *file_name, char *path, size_t size)
{
	Dl_info info = {};
	// The function's own address tells dladdr which loaded library to report.
	if (!file_name || !dladdr(reinterpret_cast<void *>(&path_beside_plugin), &info) || !info.dli_fname)
		return false;
	char library[PATH_MAX];
	if (!realpath(info.dli_fname, library))
		return false;
	char *slash = std::strrchr(library, '/');
	if (!slash)
		return false;
	*slash = '\0';
	int written = std::snprintf(path, size, "%s/%s", library, file_name);
	// snprintf returns the length it wanted, so a 10-character path needs a size of at least 11.
	return written > 0 && static_cast<size_t>(written) < size;
}

} // namespace plugins
