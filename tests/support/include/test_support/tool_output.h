#pragma once

// Runs an outside program (a shell command line) with the given bytes on its standard input and
// returns what it wrote on its standard output. For checking our encoders against the system's
// own tools (openssl, base64).

#include <string>

namespace test_support {

// Fails the current test (and returns "") when the command cannot run or exits non-zero.
std::string tool_output(const std::string &command, const std::string &input);

// Runs a shell command line; what it wrote on its standard output and error, and its exit code
// (-1 when it could not run or died of a signal).
std::string command_output(const std::string &command, int &exit_code);

// Put before a host program's command line that loads a plug-in, for a run under AddressSanitizer
// (the test's own ASAN_OPTIONS kept, every check on but one): what the plug-in keeps for the whole
// process (a foundation's page table, a library's start-up buffers) is pointed to by nothing once
// the host unloads it, which would be reported as leaks. In-process tests of the exporters check
// leaks too.
const char *host_sanitizer_options();

} // namespace test_support
