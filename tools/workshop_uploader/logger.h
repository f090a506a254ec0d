// Console logger of the uploader: every message is formatted into one program-wide ring of text
// and, while echo is on, written to standard output with its decoration and copied to the
// debugger output. The ring keeps a message alive only while it is written out; it is never read
// back. Invariant: the ring position is always below kRingWrap, so at least
// kRingSize - kRingWrap + 1 bytes of room are left for the next message.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

namespace workshop_uploader {

constexpr size_t kRingSize = 5120;
constexpr uint32_t kRingWrap = 4096;
constexpr size_t kDebugLineSize = 255; // terminator included; longer debugger lines are cut

void set_echo(bool flag);

// Formats at the ring position (cut short when longer than the room left) and returns the text.
const char *format_message(const char *format, va_list arguments);

// Plain: the text. Info: "dd/mm/yy HH:MM [Info]: text". Error: "<%X>[ERROR]: text".
void log_plain(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_info(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// --- seams for tests ---
uint32_t ring_position();
void set_ring_position(uint32_t position); // position < kRingWrap
using LogClock = std::time_t (*)();
void set_log_clock(LogClock clock); // null restores the system clock
using DebugOutput = void (*)(const char *line);
void set_debug_output(DebugOutput output); // null restores the default (stderr while traced)

} // namespace workshop_uploader
