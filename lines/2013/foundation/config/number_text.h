#pragma once

// Number texts of the 2013 writers, spelled as this line's original C library printed them, whatever
// the C library of the build does:
//   "%i"  signed decimal;
//   "%g"  six significant digits, trailing zeros and point dropped, exponent form below 1e-4 and from
//         1e6 on, the exponent signed with at least three digits ("1e+006", "1.23457e-005");
//   "%f"  six decimals of a float; the whole text, however long (no 20-byte buffer cuts it).
// Each writes the text and its zero into buffer (NUMBER_TEXT_SIZE bytes) and answers its length.

#include <cstdint>

namespace gorvane {
namespace number_text {

constexpr uint32_t NUMBER_TEXT_SIZE = 64;

uint32_t format_i(int32_t value, char *buffer);
uint32_t format_g(double value, char *buffer);
uint32_t format_f(float value, char *buffer);

} // namespace number_text
} // namespace gorvane
