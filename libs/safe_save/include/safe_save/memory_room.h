#pragma once

// How much content a memory control group lets a save keep in memory (a file in memory, charged to
// the group and every group above it): its limit less what it holds and cannot give back. What it
// holds and can give back, as the kernel counts memory available to the system, is its file cache
// (inactive and active, which the group's memory.stat counts for it and the groups below) and, in
// version 2, its reclaimable slab; the kernel reclaims those before it refuses a charge. Version 1
// counts its whole hierarchy under "total_" names, version 2 under plain ones.

#include <stdint.h>

namespace safe_save {

// The texts of a group's files, as read: its limit (memory.limit_in_bytes, memory.max: a number or
// "max"), what it holds (memory.usage_in_bytes, memory.current) and memory.stat ("" where a file
// could not be read).
struct GroupTexts
{
	const char *limit = "";
	const char *usage = "";
	const char *stat = "";
};

// What the group leaves for content in memory: 0 where it holds its limit or more; INT64_MAX where
// it has no limit, or its limit or usage cannot be read. A memory.stat that cannot be read counts
// nothing as reclaimable.
int64_t room_in_version_1_group(const GroupTexts &texts);
int64_t room_in_version_2_group(const GroupTexts &texts);

} // namespace safe_save
