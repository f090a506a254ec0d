/*
 * Finds plug-ins in the running program's folder, loads them with dlopen and hands out the table
 * of steps each one exports. Every successful load adds a reference, which unload_steps counts on
 * being exactly one.
 */
#include "lock_copies.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

namespace recursive_lock_test {

std::string beside_the_program(const char *name)
{
	char self[4096];
	// readlink adds no terminating null, so the string is built from the returned length.
	const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
	const std::string path = length > 0 ? std::string(self, size_t(length)) : std::string();
	// Without a slash, rfind gives npos, which plus 1 wraps to 0, leaving the bare name.
	return path.substr(0, path.rfind('/') + 1) + name;
}

const LockSteps *load_steps(const char *name, std::string &error)
{
	const std::string path = beside_the_program(name);
	void *plugin = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
	void *entry = plugin ? dlsym(plugin, "recursive_lock_test_steps") : nullptr;
	if (!entry) {
		error = "cannot load " + path + ": " + dlerror();
		return nullptr;
	}
	return reinterpret_cast<const LockSteps *(*)()>(entry)();
}

bool unload_steps(const char *name)
{
	const std::string path = beside_the_program(name);
	// Found again (one more reference), then closed for that and for load_steps.
	void *plugin = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
	if (!plugin)
		return true;
	dlclose(plugin);
	dlclose(plugin);
	// RTLD_NOLOAD never loads anything, so null here means the object is gone.
	return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr;
}

const LockSteps *plugin_steps()
{
	std::string error;
	const LockSteps *steps = load_steps(RECURSIVE_LOCK_TEST_PLUGIN, error);
	if (!steps)
		ADD_FAILURE() << error;
	return steps;
}

} // namespace recursive_lock_test
