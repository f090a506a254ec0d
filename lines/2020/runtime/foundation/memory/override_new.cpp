/*
 * Keeps one process-wide switch in an atomic; relaxed order means a flip makes no other write
 * visible with it.
 */
#include "foundation/memory/override_new.h"

#include <atomic>

namespace gorvane {
namespace new_delete_trap {

namespace {
std::atomic<bool> assert_on_new_delete{false};
}

bool enabled() { return assert_on_new_delete.load(std::memory_order_relaxed); }

void set_enabled(bool on) { assert_on_new_delete.store(on, std::memory_order_relaxed); }

} // namespace new_delete_trap
} // namespace gorvane
