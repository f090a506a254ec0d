#pragma once

// The console server's message forms, apart from the network:
//   out, text frame:   the message as indented JSON;
//   out, binary frame: that JSON, one zero byte, the binary data;
//   in, text frame:    SJSON;
//   in, binary frame:  SJSON up to the first zero byte, the binary part after it.
// Client input is never trusted: a message that does not parse, or a binary frame without a zero
// byte, is refused with the warning "Error parsing console message: %s" under "ConsoleServer". The
// reason quotes the peer's bytes, so they are escaped (utf8_text::append_escaped) before they reach
// the terminal, the log file or other clients. With a WarningLimit, a peer sending nothing but
// malformed messages gets a bounded number of warnings; the rest are counted and reported.

#include "foundation/collection/buffer.h"
#include "foundation/collection/id_string.h"

#include <cstdint>

namespace gorvane {

class DynamicConfigValue;
class StringStream;

namespace console_message {

// At most `per_window` parse warnings in each window of `window_seconds`; the ones over that are
// dropped and counted, and the count is logged once the window is over ("Error parsing console
// message: %u more messages did not parse; their warnings were dropped").
class WarningLimit
{
public:
	explicit WarningLimit(uint32_t per_window = 10, double window_seconds = 1.0)
		: _per_window(per_window), _window_seconds(window_seconds)
	{}
	// Whether a warning may be logged at `now` (seconds on any steady clock); counts it as dropped
	// when not.
	bool allow(double now);
	// Logs the count of dropped warnings once their window is over; true when it logged.
	bool report_dropped(double now);
	uint32_t dropped() const { return _dropped; }

private:
	void start_window(double now);

	uint32_t _per_window;
	double _window_seconds;
	double _window_start = -1e300;
	uint32_t _logged = 0;
	uint32_t _dropped = 0;
};

// Reads an incoming text frame into out; false (and the warning, unless the limit drops it) when
// it does not parse.
bool read_text(
	const char *text, uint32_t size, DynamicConfigValue &out, WarningLimit *limit = nullptr, double now = 0);

// Reads an incoming binary frame: the SJSON before the first zero byte into out, and the bytes
// after it as *binary (a range inside data, possibly empty). False (and the warning, unless the
// limit drops it) when there is no zero byte or the SJSON does not parse.
bool read_binary(const char *data, uint32_t size, DynamicConfigValue &out, Buffer *binary,
	WarningLimit *limit = nullptr, double now = 0);

// Appends the outgoing frame to out: the indented JSON, and when length > 0 a zero byte and the
// data. out.size() is then the frame's size. The JSON is always valid UTF-8: bytes of no valid
// sequence in its strings are replaced by U+FFFD.
void write_frame(const DynamicConfigValue &message, const void *data, uint32_t length, StringStream &out);

// The receiver key: the IdString64 of the "type" text of an object, else the empty id (0).
IdString64 type_key(const DynamicConfigValue &message);

// True for an object whose "command" is the text "reboot"; anything else is no reboot.
bool is_reboot(const DynamicConfigValue &message);

} // namespace console_message
} // namespace gorvane
