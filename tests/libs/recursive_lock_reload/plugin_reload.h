#pragma once

// A plug-in as a host without a copy of the lock's code loads and unloads it, beside the host's own
// stand-in library.

#include <string>

namespace recursive_lock_test {

struct PluginToReload
{
	const char *name;
	const char *path;
	// The host stand-in library it is loaded beside; empty for none.
	const char *host;
};

// Loads the host stand-in library of `plugin` for good, as the host has it; true when it is loaded
// (or there is none), else false with the reason in `error`.
bool keep_host_loaded(const PluginToReload &plugin, std::string &error);

// Loads and unloads the plug-in once, as hosts do (locally, every symbol bound at once); true when
// it loaded and is gone after, else false with the reason in `error`.
bool load_and_unload(const PluginToReload &plugin, std::string &error);

} // namespace recursive_lock_test
