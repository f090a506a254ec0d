/*
 * Loads shared objects with dlopen, one for good and one only to unload it again, and hands the
 * loader's failure text back.
 */
#include "plugin_reload.h"

#include <dlfcn.h>

namespace recursive_lock_test {

bool keep_host_loaded(const PluginToReload &plugin, std::string &error)
{
	// RTLD_NODELETE keeps the library mapped, so its handle can be dropped.
	if (!*plugin.host || dlopen(plugin.host, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE))
		return true;
	error = dlerror();
	return false;
}

bool load_and_unload(const PluginToReload &plugin, std::string &error)
{
	void *loaded = dlopen(plugin.path, RTLD_NOW | RTLD_LOCAL);
	if (!loaded) {
		error = dlerror();
		return false;
	}
	dlclose(loaded);
	// RTLD_NOLOAD maps nothing: a non-null handle means the plug-in outlived its dlclose.
	if (dlopen(plugin.path, RTLD_NOW | RTLD_NOLOAD)) {
		error = "it stayed loaded after its unload";
		return false;
	}
	return true;
}

} // namespace recursive_lock_test
