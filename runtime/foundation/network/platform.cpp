/*
 * Answers name and index questions from one fixed table. An index is a position in that table and
 * the count is derived from its size, so inserting a name shifts the later indices.
 */
#include "foundation/network/platform.h"

#include <cstring>

namespace gorvane {

namespace {

const char *const PLATFORM_NAMES[] = {
	"win32", "android", "macosx", "ios", "ps4", "xb1", "web", "linux", "uwp"};
const uint32_t PLATFORM_COUNT = sizeof(PLATFORM_NAMES) / sizeof(PLATFORM_NAMES[0]);

} // namespace

uint32_t platform_count() { return PLATFORM_COUNT; }

const char *platform_name(uint32_t index) { return index < PLATFORM_COUNT ? PLATFORM_NAMES[index] : nullptr; }

bool is_platform_name(const char *text)
{
	for (const char *name : PLATFORM_NAMES) {
		if (std::strcmp(name, text) == 0)
			return true;
	}
	return false;
}

} // namespace gorvane
