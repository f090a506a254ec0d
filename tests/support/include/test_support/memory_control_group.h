#pragma once

// The process's memory control group, for tests of what a process may keep in memory: the files
// that say its limit and what it uses, and a limit of a test's choosing in their place.

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// The files of this process's memory control group that say its limit and what it uses: version 1
// (memory.limit_in_bytes, memory.usage_in_bytes) where the memory controller is there, else version
// 2 (memory.max, memory.current); empty where neither is found at the usual mount points.
std::vector<std::string> memory_control_files();

// In a mount namespace of the caller's own (root only): the group's limit `room` bytes above what it
// says it uses, none of which is file cache, through files made in `dir` bound over its own; false
// where that could not be.
bool memory_room_in_the_control_group(const std::string &dir, uint64_t room);

// The same with the folder of the group above (or of the group, at the top) mounted at
// `dir`/control group (a name with a space; that group the mount's root) and the hierarchy's mount
// let go, as a container may see it.
bool memory_room_in_the_control_group_moved(const std::string &dir, uint64_t room);

// A memory control group made below this process's (root only), limited to `limit` bytes: its
// folder, or "" where it cannot be made here. A process joins it by join_memory_group; the group
// goes with remove_memory_group once no process is in it.
std::string new_memory_group(const std::string &name, uint64_t limit);
bool join_memory_group(const std::string &folder);
void remove_memory_group(const std::string &folder);

} // namespace test_support
