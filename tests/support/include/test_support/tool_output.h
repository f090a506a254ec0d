#pragma once

// Runs an outside program (a shell command line) with the given bytes on its standard input and
// returns what it wrote on its standard output. For checking our encoders against the system's
// own tools (openssl, base64).

#include <string>

namespace test_support {

// Fails the current test (and returns "") when the command cannot run or exits non-zero.
std::string tool_output(const std::string &command, const std::string &input);

} // namespace test_support
