/*
 * Finds a library beside the module that holds a given address, opens it and looks up its entries
 * by name.
 */
#include "device_library.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace plugins {

bool path_beside_module(const void *address, const char *file_name, char *path, size_t size)
{
	Dl_info info{};
	if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
		return false;
	char module[PATH_MAX];
	// Resolves links first, so the folder is that of the real file.
	if (::realpath(info.dli_fname, module) == nullptr)
		return false;
	const char *slash = std::strrchr(module, '/');
	if (slash == nullptr)
		return false;
	// For "/game/plugins/a.so" the length is 13, which keeps "/game/plugins".
	int folder_length = static_cast<int>(slash - module);
	int written = std::snprintf(path, size, "%.*s/%s", folder_length, module, file_name);
	return written > 0 && static_cast<size_t>(written) < size;
}

void *open_library_beside_module(const void *address, const char *file_name)
{
	char path[PATH_MAX];
	if (!path_beside_module(address, file_name, path, sizeof path))
		return nullptr;
	// RTLD_NOW makes unresolved symbols fail here instead of at a later call.
	return ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void *find_entry(void *library, const char *name)
{
	return library != nullptr ? ::dlsym(library, name) : nullptr;
}

} // namespace plugins
