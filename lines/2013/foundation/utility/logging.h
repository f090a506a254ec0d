#pragma once

// The log. Every line has a level ("info", "warning", "error", "command"), a system and a message,
// and goes, under the logging lock (re-entrant):
//   1. to stderr for "error", stdout otherwise, as "[system] message\n";
//   2. to an attached debugger as level, " [", system, "] ", message, "\n";
//   3. to the file log when one exists, as "HH:MM:SS.mmm [system] message\n";
//   4. to the console server's tools when one exists.
// Formatted messages are cut to 32767 characters.

#include <cstddef>

namespace gorvane {
namespace logging {

void log(const char *level, const char *system, const char *message);

void info(const char *system, const char *format, ...) __attribute__((format(printf, 2, 3)));
void warning(const char *system, const char *format, ...) __attribute__((format(printf, 2, 3)));
void error(const char *system, const char *format, ...) __attribute__((format(printf, 2, 3)));
void command(const char *format, ...) __attribute__((format(printf, 1, 2)));

void info_text(const char *system, const char *message);
void warning_text(const char *system, const char *message);
void error_text(const char *system, const char *message);
void command_text(const char *message);

// Only the file step.
void write_file_line(const char *system, const char *message);
void write_file_linef(const char *system, const char *format, ...) __attribute__((format(printf, 2, 3)));

// "%02u:%02u:%02u.%03u" of the local time; the buffer holds at least 13 bytes.
void time_stamp(char *buffer);

} // namespace logging
} // namespace gorvane
