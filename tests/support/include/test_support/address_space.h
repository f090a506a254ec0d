#pragma once

// The process's address space, for tests that must run out of memory: what it has mapped, and a cap
// on it (RLIMIT_AS) a little above that. A cap set cannot be lifted by an unprivileged process, so
// set it in a child process that ends with the test (EXPECT_EXIT, a forked body).

#include <cstdint>

namespace test_support {

// Whether this build can cap its address space and run on: a sanitizer's shadow memory takes more of
// it than any cap a test could set, and a 32-bit build may run inside an emulator whose own mappings
// would count.
bool address_space_can_be_capped();

// The bytes mapped now, as /proc/self/status tells them (VmSize); 0 when it cannot be read.
uint64_t address_space_in_use();

// Caps the address space at what is mapped now and `room` bytes more; false when it could not be.
bool cap_address_space(uint64_t room);

} // namespace test_support
