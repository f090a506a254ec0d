#pragma once

// The target platforms the engine's tools know by short name, by index:
//   0 "win32"  1 "android"  2 "macosx"  3 "ios"  4 "ps4"  5 "xb1"  6 "web"  7 "linux"  8 "uwp"

#include <cstdint>

namespace gorvane {

// 9.
uint32_t platform_count();
// The name of the index; null for an index of platform_count() or more.
const char *platform_name(uint32_t index);
// True when text equals one of the names exactly (case matters).
bool is_platform_name(const char *text);

} // namespace gorvane
