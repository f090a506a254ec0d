#pragma once

// The switch of the global new/delete traps. While it is on, the operators of the traps target
// (linked only into deliverables) report "Don't use new!" / "Don't use delete!". Nothing in the
// library turns it on; the fatal road turns it off, so that code running during the exit may
// use new and delete.

namespace gorvane {
namespace new_delete_trap {

bool enabled();
void set_enabled(bool on);

} // namespace new_delete_trap
} // namespace gorvane
