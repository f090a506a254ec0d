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
//
// What a message's parse may take is counted as it is taken, by the allocator its tree is built in
// (a BudgetAllocator): a fixed allowance and a multiple of the bytes parsed. A message whose parse
// passes its budget is refused as one that does not parse, with the reason "Takes more memory than
// its budget". The multiple lets through every shape a tool sends (numbers, strings, scripts,
// ordinary, empty and nested objects and arrays take at most some 45 bytes of tree for each byte of
// text) and stops objects nested to take hundreds of bytes for each.

#include "foundation/collection/buffer.h"
#include "foundation/collection/id_string.h"

#include <cstdint>

namespace gorvane {

class BudgetAllocator;
class DynamicConfigValue;
class StringStream;

namespace console_message {

// Bytes of tree any message's parse may take.
constexpr uint64_t PARSE_ALLOWANCE = 16u * 1024;
// Bytes of tree a parse may take beyond the allowance for each byte parsed.
constexpr uint64_t PARSE_MULTIPLE = 48;
// What the parses of one update of the console server may take together beyond their allowances:
// however many peers send costly messages at once, an update stalls only so long.
constexpr uint64_t UPDATE_PARSE_POOL = 6ull * 1024 * 1024;

// What a message's parse may take: PARSE_ALLOWANCE, and PARSE_MULTIPLE times the bytes parsed but
// no more than `beyond_allowance`. The tree is built in `allocator`, which must be the message's.
struct ParseBudget
{
	BudgetAllocator *allocator;
	uint64_t beyond_allowance;
};

// The budget of a parse of `size` bytes.
uint64_t parse_budget(uint32_t size, uint64_t beyond_allowance);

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
// it does not parse or passes the budget (none: no bound). What a refused parse built stays in out.
bool read_text(const char *text, uint32_t size, DynamicConfigValue &out, WarningLimit *limit = nullptr,
	double now = 0, const ParseBudget *budget = nullptr);

// Reads an incoming binary frame: the SJSON before the first zero byte into out, and the bytes
// after it as *binary (a range inside data, possibly empty). False (and the warning, unless the
// limit drops it) when there is no zero byte or the SJSON does not parse or passes the budget (the
// bytes parsed are the SJSON's).
bool read_binary(const char *data, uint32_t size, DynamicConfigValue &out, Buffer *binary,
	WarningLimit *limit = nullptr, double now = 0, const ParseBudget *budget = nullptr);

// Appends the outgoing frame to out: the indented JSON, and when length > 0 a zero byte and the
// data. out.size() is then the frame's size. The JSON is always valid UTF-8: bytes of no valid
// sequence in its strings are replaced by U+FFFD. False, and out holds no whole frame, once the
// frame passes max_size bytes: the writing stops there.
bool write_frame(const DynamicConfigValue &message, const void *data, uint32_t length, StringStream &out,
	uint32_t max_size = 0xFFFFFFFFu);

// The receiver key: the IdString64 of the "type" text of an object, else the empty id (0).
IdString64 type_key(const DynamicConfigValue &message);

// True for an object whose "command" is the text "reboot"; anything else is no reboot.
bool is_reboot(const DynamicConfigValue &message);

} // namespace console_message
} // namespace gorvane
