#pragma once
// Small helpers of the plug-in layer: naming a script argument's type for messages, platform
// names, and a process seed.

#include <cstddef>
#include <cstdint>

extern "C" {
#include <lua.h>
}

namespace plugins {

// A script call: the state and an offset added to non-negative stack indices.
struct ScriptCall
{
	lua_State *state;
	int offset;
};

// The type name of argument `index`: the script type name; for a full userdata the registry key
// of its metatable (or "unknown full userdata"); for a light userdata "nullptr", or by its two
// lowest bits "Unit" (1), "Entity" (3), else "unknown light userdata".
const char *argument_type_name(ScriptCall call, int index);

// True for "win32", "ps4", "xb1" and "linux".
bool is_platform_name(const char *text);

// MurmurHash64A of PATH xor MurmurHash64A of a block that starts with the time, the process and
// thread ids and a high-resolution counter, folded to 32 bits.
uint32_t random_seed();

// The absolute path of `file_name` in the folder of the shared library this copy of the layer is
// linked into (the calling plug-in), so that a plug-in loads its libraries from its own folder and
// never through the search path or the working folder. False when the folder is unknown or the
// path does not fit `size` bytes.
bool path_beside_plugin(const char *file_name, char *path, size_t size);

} // namespace plugins
