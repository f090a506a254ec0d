#pragma once

// Test bodies run in the child of a fork: as the lock runs there, and as it runs where glibc's place
// of a thread's id is not known.

#include <functional>
#include <string>

namespace recursive_lock_test {

// Runs `body` in the child of a fork made by the calling thread; what it answers (its faults, one
// a line), or why it answered nothing.
std::string in_forked_child(const std::function<std::string()> &body);

// in_forked_child, where the lock takes glibc's place of a thread's id for unknown, as on a kernel
// or emulator that does not tell it: every thread then asks the kernel once and keeps its number
// in its thread-specific data.
std::string where_the_thread_id_place_is_unknown(const std::function<std::string()> &body);

} // namespace recursive_lock_test
