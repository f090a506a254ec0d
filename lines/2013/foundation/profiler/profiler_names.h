#pragma once

// The 32-bit keys of scope names. An event carries its scope's name in four bytes, so a name text
// (static lifetime, compared by address) gets a small number on first use: 1, 2, 3, ... in the order
// names are first seen, 0 for a null name. Keys are printed as eight upper-case hexadecimal digits
// in "profiler_strings". Each thread keeps a small cache in front of the process-wide table, so a
// recording thread takes the table's lock only the first time it meets a name.

#include <cstdint>

namespace gorvane {
namespace profiler_names {

constexpr uint32_t MAX_NAMES = 16384;

// The key of a name text, registering it when new. Past MAX_NAMES names, the assertion
// "Too many profiler scope names".
uint32_t key(const char *name);
// The text of a key; null for 0 and for keys never handed out. Takes no lock.
const char *text(uint32_t key);
// Keys handed out so far (the largest key).
uint32_t count();

} // namespace profiler_names
} // namespace gorvane
