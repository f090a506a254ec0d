#pragma once
// Script of a stand-in device: a text file named by an environment variable that says what
// the device is and how it answers. One directive a line, words separated by blanks, a word
// in double quotes may hold blanks, '#' starts a comment line. A missing variable or file
// gives no lines, and the stand-in keeps its built-in device.
#include <string>
#include <vector>

namespace device_script {

using Line = std::vector<std::string>;

// The directives of the file named by `variable`, blank and comment lines left out.
std::vector<Line> read(const char *variable);

// Splits one line into words (quoted words keep their blanks, without the quotes).
Line split(const std::string &text);

// The word as a number, or `fallback` when it is missing or no number.
double number(const Line &line, size_t index, double fallback);

} // namespace device_script
