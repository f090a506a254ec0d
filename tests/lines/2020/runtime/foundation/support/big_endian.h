#pragma once

// The console frame header's words as bytes on the wire: big-endian.

#include <cstdint>
#include <string>

namespace gorvane_test {

inline std::string be32(uint32_t v)
{
	return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

} // namespace gorvane_test
