#pragma once
// A device library that a plug-in loads from its own folder. The path is absolute (the folder
// of the shared library that holds the plug-in's code), so neither the search path nor the
// working folder decides which library is loaded into the game.
#include <cstddef>

namespace plugins {

// The absolute path of `file_name` in the folder of the module holding `address`; false when
// that folder is unknown or the path does not fit in `size` bytes.
bool path_beside_module(const void *address, const char *file_name, char *path, size_t size);

// Opens `file_name` from the folder of the module holding `address`; null when it cannot.
// The library stays loaded for the rest of the process.
void *open_library_beside_module(const void *address, const char *file_name);

// Resolves `name` in `library` into `function`; false when it is missing.
template <typename Function> bool resolve_entry(void *library, const char *name, Function &function);

void *find_entry(void *library, const char *name);

template <typename Function> bool resolve_entry(void *library, const char *name, Function &function)
{
	function = reinterpret_cast<Function>(find_entry(library, name));
	return function != nullptr;
}

} // namespace plugins
