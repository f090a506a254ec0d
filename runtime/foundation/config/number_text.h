#pragma once

// Number text of the configuration writers: the bytes of printf's "%.17g" in the C locale,
// made without printf (locale-independent and several times faster).

namespace gorvane {

// Room for the longest "%.17g" text ("-2.2250738585072014e-308") and a terminator.
constexpr unsigned NUMBER_TEXT_SIZE = 64;

// Writes the text of v into buf, terminated; returns its length.
unsigned number_text(double v, char (&buf)[NUMBER_TEXT_SIZE]);

} // namespace gorvane
