#pragma once

// The copies of the lock's code a test meets a lock through: the program's own and those of the
// shared objects beside the test program, loaded as hosts load plug-ins.

#include "lock_steps.h"

#include <string>

namespace recursive_lock_test {

// A copy of the lock's code, named for the messages.
struct Copy
{
	const char *name;
	const LockSteps *steps;
};

// The path of the file `name` in the test program's folder.
std::string beside_the_program(const char *name);

// The steps of the shared object `name` beside the test program (loaded with dlopen, locally);
// null when it cannot be loaded, with the reason in `error`.
const LockSteps *load_steps(const char *name, std::string &error);

// Unloads the shared object `name` beside the test program, loaded once by load_steps; true when it
// is gone from the process.
bool unload_steps(const char *name);

// The plug-in any test may load; null (and a test failure) when it cannot be loaded.
const LockSteps *plugin_steps();

} // namespace recursive_lock_test
