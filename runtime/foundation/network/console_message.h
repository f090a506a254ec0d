#pragma once

// The console server's message forms, apart from the network:
//   out, text frame:   the message as indented JSON;
//   out, binary frame: that JSON, one zero byte, the binary data;
//   in, text frame:    SJSON;
//   in, binary frame:  SJSON up to the first zero byte, the binary part after it.
// Client input is never trusted: a message that does not parse, or a binary frame without a zero
// byte, is refused with the warning "Error parsing console message: %s" under "ConsoleServer",
// naming the peer that sent it ("client 3: Parse error ..."). The reason quotes the peer's bytes, so
// they are escaped (utf8_text::append_escaped) before they reach the terminal, the log file or other
// clients. With a PeerWarnings limit of its own, a peer sending nothing but malformed messages gets a
// bounded number of warnings; the rest are counted and reported, and other peers' warnings are not
// held back by them. A limit all peers share bounds what many peers log together, the counts of
// dropped warnings included (one that connects again and again is a new peer each time); half of it
// is kept for peers' first warnings. A first warning that finds no room is held by its peer and
// logged in a later window, the oldest held first (peer_order/first_warnings.h, the order every
// console server keeps): a flooder that connects again holds its first warning behind every one
// held already, so it cannot keep a newcomer's first warning unheard.
//
// What a message's parse may take is counted as it is taken, by the allocator its tree is built in
// (a BudgetAllocator), against an absolute amount: MESSAGE_BUDGET, what the console's host can build
// and free within an update's time goal. A message past it is refused as one that does not parse,
// with the reason "Takes more memory than its budget". Bytes of tree bound the time whatever the
// shape once the tree is built in memory touched before (the console server's message arena, whose
// blocks stay from message to message); the size of the text says nothing of the cost (a small
// object takes some 1.4 KiB of tree, and a list of them is an ordinary message). A parse given less
// than MESSAGE_BUDGET (what is left of an update's allowance) that passes it is not refused: the
// caller reads the message again later.

#include "foundation/collection/buffer.h"
#include "foundation/collection/id_string.h"
#include "peer_order/first_warnings.h"

#include <cstdint>

namespace gorvane {

class BudgetAllocator;
class DynamicConfigValue;
class StringStream;

namespace console_message {

// Bytes of tree one message's parse may take, counting every byte handed out: 10,000 records or
// one-member objects (some 1.5 KiB of tree each), 1 MiB of numbers, any message of 32 KiB and a
// text as long as the largest message all fit. Memory touched for the first time is what a large
// tree costs most; 16 MiB of it take a tenth of a second to a few tenths on a loaded machine.
constexpr uint64_t MESSAGE_BUDGET = 16ull << 20;
// What the reads of one update of the console server may take together, each counting its tree and
// its text: however many peers send costly messages at once, an update stalls only so long, and the
// messages it has no room for wait for the next. Beside the costliest message there is room for
// cheap ones (a tool's command takes a few KiB): they need not wait behind it.
constexpr uint64_t CHEAP_MESSAGES_BUDGET = 1ull << 20;
constexpr uint64_t UPDATE_BUDGET = MESSAGE_BUDGET + CHEAP_MESSAGES_BUDGET;

// At most `per_window` lines in each window of `window_seconds`, counted as they are logged.
struct WarningWindow
{
	uint32_t per_window;
	double seconds;
	double start = -1e300;
	uint32_t logged = 0;
};

class SharedWarnings;

// One peer's parse warnings: at most `per_window` in each window of `window_seconds`; the ones over
// that are dropped and counted, and the count is logged once the window is over ("Error parsing
// console message: client %u: %u more messages did not parse; their warnings were dropped"). One a
// peer, so that one peer's refusals cannot hide another's. The peer's first warning (the first it
// is ever refused) is held here, with its place in the shared line, when the shared limit has no
// room for it.
class PeerWarnings
{
public:
	explicit PeerWarnings(uint32_t per_window = 10, double window_seconds = 1.0)
		: _window{per_window, window_seconds}
	{}
	// Whether a warning about the client may be logged at `now` (seconds on any steady clock);
	// counts it as dropped when not.
	bool allow(double now, uint32_t client = 0);
	// Logs the count of the client's dropped warnings once their window is over; true when it logged.
	// With the limit all peers share, the line is one of its own; when that has no room, the count
	// goes to it unsaid.
	bool report_dropped(double now, uint32_t client = 0, SharedWarnings *all = nullptr);
	// Logs the count of dropped warnings at once, if there are any (the peer has gone), as
	// report_dropped.
	void report_all_dropped(uint32_t client = 0, SharedWarnings *all = nullptr, double now = 0);
	uint32_t dropped() const { return _dropped; }
	// Whether a warning was logged in the window going on at `now`.
	bool logged_in_window(double now) const
	{
		return _window.logged > 0 && now - _window.start < _window.seconds;
	}
	// Counts a warning another limit dropped: it is reported with this limit's.
	void count_dropped() { ++_dropped; }

	// Whether the limit ever let a warning through (or held one): the peer's next is no first.
	bool heard() const { return _heard; }
	// Holds the peer's first warning (a copy of `text`) at the end of the shared line.
	void hold(SharedWarnings &all, const char *text);
	bool holding() const { return _first.holding(); }
	// Its place in the shared line; the line lets it go when the warning is logged or the peer goes.
	peer_order::HeldFirst &first() { return _first; }
	const char *held() const { return _held; }

private:
	// The longest held warning kept whole; a longer one is cut (at a character's start).
	static const uint32_t HELD_TEXT = 512;

	WarningWindow _window;
	uint32_t _dropped = 0;
	bool _heard = false;
	peer_order::HeldFirst _first;
	char _held[HELD_TEXT] = {};
};

// The limit all peers share: at most `per_window` lines about peers a window, their first warnings
// taking from the whole and any other line (a repeat, a count of dropped ones) from half, so a crowd
// of repeats leaves room for a newcomer. First warnings it had no room for wait in its line of
// held ones (peer_order/first_warnings.h), which go before any later first.
class SharedWarnings
{
public:
	explicit SharedWarnings(uint32_t per_window, double window_seconds = 1.0)
		: _window{per_window, window_seconds}
	{}
	// Whether a peer's first warning may be logged at `now`; has_first_room asks without taking.
	bool has_first_room(double now) const;
	bool allow_first(double now);
	// Whether any other line about a peer may be logged at `now`.
	bool allow_other(double now);

	// The first warnings peers hold.
	peer_order::FirstWarnings &firsts() { return _firsts; }
	uint32_t held_count() const { return _firsts.held; }
	// Counts warnings no line named a peer for (there was no room for the count of a peer's dropped
	// warnings, or a peer left with its first warning held).
	void count_unsaid(uint32_t n) { _unsaid += n; }
	// Logs the count of those once a window at most ("Error parsing console message: %u more
	// messages did not parse; their warnings were dropped"); true when it logged.
	bool report_unsaid(double now);

private:
	WarningWindow _window;
	peer_order::FirstWarnings _firsts;
	uint32_t _unsaid = 0;
	double _unsaid_at = -1e300;
};

// Who sent a message, and what reading it may take.
struct Reading
{
	// Named in warnings ("client %u: "); 0 names no one.
	uint32_t client = 0;
	// The peer's limit of warnings; none: every warning is logged.
	PeerWarnings *limit = nullptr;
	// The limit all peers share (with `limit`); none: only the peer's own.
	SharedWarnings *all = nullptr;
	// Seconds on any steady clock, for the limit.
	double now = 0;
	// The tree's allocator (out's), counting what the parse takes; none: no bound.
	BudgetAllocator *allocator = nullptr;
	// What the parse may take; below MESSAGE_BUDGET, what is left of an update's allowance.
	uint64_t budget = MESSAGE_BUDGET;
	// Set when the parse passed a budget below MESSAGE_BUDGET: the message is not refused (nothing
	// is said) and may be read again with more.
	bool deferred = false;
};

// Reads an incoming text frame into out; false when it does not parse or passes its budget (with
// the warning, unless the limit drops it), or when it passed what was left of an update's
// (deferred, silently). What a refused parse built stays in out.
bool read_text(const char *text, uint32_t size, DynamicConfigValue &out, Reading *reading = nullptr);

// Reads an incoming binary frame: the SJSON before the first zero byte into out, and the bytes
// after it as *binary (a range inside data, possibly empty). False as read_text, and when there is
// no zero byte (the bytes parsed are the SJSON's).
bool read_binary(
	const char *data, uint32_t size, DynamicConfigValue &out, Buffer *binary, Reading *reading = nullptr);

// Logs the refusal of a message ("Error parsing console message: client %u: <reason>", the reason
// escaped) unless the reading's limit drops it or holds it (a first warning the shared limit has no
// room for, or one that comes while others are held); false, as a refused read returns.
bool refuse(const char *reason, Reading *reading);

// Logs the first warnings `peers` hold, oldest first, while the shared limit has room for them;
// returns how many went. `warnings_of(peer)` is the peer's PeerWarnings.
template <class Peers, class WarningsOf>
uint32_t log_held(SharedWarnings &all, const Peers &peers, WarningsOf warnings_of, double now);
// A peer that goes with its warning held: the warning is counted with the shared limit's unsaid.
void forget_held(PeerWarnings &peer, SharedWarnings &all);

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

// The peer's held warning, which the shared line let go of, logged in a first warning's room.
void log_let_go(const PeerWarnings &peer, SharedWarnings &all, double now);

template <class Peers, class WarningsOf>
uint32_t log_held(SharedWarnings &all, const Peers &peers, WarningsOf warnings_of, double now)
{
	return peer_order::log_oldest_first(
		all.firsts(), peers,
		[&](const auto &peer) -> peer_order::HeldFirst & { return warnings_of(peer).first(); },
		[&](const auto &) { return all.has_first_room(now); },
		[&](const auto &peer) { log_let_go(warnings_of(peer), all, now); });
}

} // namespace console_message
} // namespace gorvane
