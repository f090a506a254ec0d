#pragma once
// A plug-in's script module: a table of its functions by name, added through the engine's Lua
// table under the module's name.

#include "engine_api.h"

#include <cstddef>

namespace plugins {

struct ModuleFunction
{
	const char *_name;
	lua_CFunction _function;
};

// Adds every function of `functions` to `module`, in table order.
template <size_t N>
void add_module_functions(
	const engine::EngineLuaApi &lua, const char *module, const ModuleFunction (&functions)[N])
{
	for (const ModuleFunction &function : functions)
		lua.add_module_function(module, function._name, function._function);
}

} // namespace plugins
