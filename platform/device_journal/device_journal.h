#pragma once
// Journal of a stand-in device library: every call it receives is appended as one line
// to the file named by an environment variable, so that tests and scripts can read what a
// plug-in asked of the device. Nothing is written while the variable is unset.
// Each line goes out in one append, so lines from several threads never interleave. The
// first line a process writes to a journal file empties the file first.

namespace device_journal {

// Appends one line (printf rules, no line break needed) to the file named by `variable`.
void write_line(const char *variable, const char *format, ...) __attribute__((format(printf, 2, 3)));

} // namespace device_journal
