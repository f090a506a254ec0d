#pragma once

// Test bodies run as the lock runs where glibc's place of a thread's id is not known.

#include <functional>
#include <string>

namespace recursive_lock_test {

// Runs `body` in the child of a fork where the program's copy of the lock's code and the plug-in's
// (plugin_steps) take glibc's place of a thread's id for unknown, as on a kernel or emulator that
// does not tell it: every take and leave then asks the kernel.
std::string where_the_thread_id_place_is_unknown(const std::function<std::string()> &body);

} // namespace recursive_lock_test
