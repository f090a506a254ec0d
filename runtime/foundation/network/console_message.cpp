#include "foundation/network/console_message.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/error/format.h"
#include "foundation/error/logging.h"
#include "foundation/memory/budget_allocator.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/utf8_text.h"

#include <cstring>

namespace gorvane {
namespace console_message {

namespace {

const char *const SYSTEM = "ConsoleServer";

// "client 3: " before a warning's reason, or nothing for no client.
void name_client(StringStream &text, uint32_t client)
{
	if (client != 0)
		text << "client " << unsigned(client) << ": ";
}

bool read_sjson(const char *text, uint32_t size, DynamicConfigValue &out, Reading *reading)
{
	// The reader only reads; Buffer merely has no const form.
	const Buffer sjson(const_cast<char *>(text), size);
	const char *error = nullptr;
	if (reading && reading->allocator) {
		reading->allocator->start(reading->budget);
		error = parse_simplified_json(sjson, out, *reading->allocator);
		// Only what was left of an update's allowance ran out: the message is read again later.
		if (error && reading->budget < MESSAGE_BUDGET && reading->allocator->spent()) {
			reading->deferred = true;
			return false;
		}
	} else {
		error = parse_simplified_json(sjson, out);
	}
	return error ? refuse(error, reading) : true;
}

const char *text_member(const DynamicConfigValue &message, const char *key)
{
	if (!message.is_object())
		return nullptr;
	const DynamicConfigValue *v = message.find(key);
	return v && v->is_string() ? v->to_string_unsafe() : nullptr;
}

} // namespace

namespace {

// The window going on at `now`, started anew once the last is over.
void follow_window(WarningWindow &window, double now)
{
	if (now - window.start < window.seconds)
		return;
	window.start = now;
	window.logged = 0;
}

uint32_t logged_now(const WarningWindow &window, double now)
{
	return now - window.start >= window.seconds ? 0 : window.logged;
}

bool take_room(WarningWindow &window, double now, uint32_t room)
{
	follow_window(window, now);
	if (window.logged >= room)
		return false;
	++window.logged;
	return true;
}

} // namespace

bool PeerWarnings::allow(double now, uint32_t client)
{
	report_dropped(now, client);
	if (take_room(_window, now, _window.per_window)) {
		_heard = true;
		return true;
	}
	++_dropped;
	return false;
}

void PeerWarnings::hold(SharedWarnings &all, const char *text)
{
	peer_order::hold(all.firsts(), _first, _held, text);
	_heard = true;
}

bool PeerWarnings::report_dropped(double now, uint32_t client, SharedWarnings *all)
{
	if (_dropped == 0 || now - _window.start < _window.seconds)
		return false;
	report_all_dropped(client, all, now);
	_window.start = now;
	_window.logged = 0;
	return true;
}

void PeerWarnings::report_all_dropped(uint32_t client, SharedWarnings *all, double now)
{
	if (_dropped == 0)
		return;
	if (all && !all->allow_other(now)) {
		all->count_unsaid(_dropped);
		_dropped = 0;
		return;
	}
	TempAllocator<256> ta;
	StringStream text(ta);
	text << "Error parsing console message: ";
	name_client(text, client);
	text << unsigned(_dropped) << " more messages did not parse; their warnings were dropped";
	_dropped = 0;
	logging::warning(SYSTEM, text.c_str());
}

bool SharedWarnings::has_first_room(double now) const
{
	return logged_now(_window, now) < _window.per_window;
}

bool SharedWarnings::allow_first(double now) { return take_room(_window, now, _window.per_window); }

bool SharedWarnings::allow_other(double now) { return take_room(_window, now, _window.per_window / 2); }

bool SharedWarnings::report_unsaid(double now)
{
	if (_unsaid == 0 || now - _unsaid_at < _window.seconds)
		return false;
	_unsaid_at = now;
	TempAllocator<256> ta;
	StringStream text(ta);
	text << "Error parsing console message: " << unsigned(_unsaid)
		 << " more messages did not parse; their warnings were dropped";
	_unsaid = 0;
	logging::warning(SYSTEM, text.c_str());
	return true;
}

bool refuse(const char *reason, Reading *reading)
{
	bool hold = false;
	if (reading && reading->limit) {
		// The count of the peer's warnings dropped before is a line like the others: the shared limit
		// bounds it too (its own limit would log it at once).
		reading->limit->report_dropped(reading->now, reading->client, reading->all);
		const bool first = !reading->limit->heard();
		if (!reading->limit->allow(reading->now, reading->client))
			return false;
		SharedWarnings *all = reading->all;
		// A first warning waits behind the ones held before it.
		if (all && first) {
			hold = !peer_order::logs_at_once(all->firsts(), all->has_first_room(reading->now));
			if (!hold)
				all->allow_first(reading->now);
		} else if (all && !all->allow_other(reading->now)) {
			reading->limit->count_dropped();
			return false;
		}
	}
	// The reason quotes the peer's text: its control bytes and broken sequences go out escaped.
	TempAllocator<1024> ta;
	StringStream text(ta);
	text << "Error parsing console message: ";
	name_client(text, reading ? reading->client : 0);
	utf8_text::append_escaped(text, reason, uint32_t(std::strlen(reason)));
	if (hold) {
		reading->limit->hold(*reading->all, text.c_str());
		return false;
	}
	logging::warning(SYSTEM, text.c_str());
	return false;
}

void log_let_go(const PeerWarnings &peer, SharedWarnings &all, double now)
{
	all.allow_first(now);
	logging::warning(SYSTEM, peer.held());
}

void forget_held(PeerWarnings &peer, SharedWarnings &all)
{
	if (!peer.holding())
		return;
	peer_order::let_go(all.firsts(), peer.first());
	all.count_unsaid(1);
}

bool read_text(const char *text, uint32_t size, DynamicConfigValue &out, Reading *reading)
{
	return read_sjson(text, size, out, reading);
}

bool read_binary(const char *data, uint32_t size, DynamicConfigValue &out, Buffer *binary, Reading *reading)
{
	const char *zero = size ? static_cast<const char *>(std::memchr(data, 0, size)) : nullptr;
	if (!zero)
		return refuse("binary message without a zero byte after its header", reading);
	const uint32_t header = uint32_t(zero - data);
	if (!read_sjson(data, header, out, reading))
		return false;
	*binary = Buffer(const_cast<char *>(zero + 1), size - header - 1);
	return true;
}

bool write_frame(const DynamicConfigValue &message, const void *data, uint32_t length, StringStream &out,
	uint32_t max_size)
{
	const uint32_t start = out.size();
	if (length > max_size || !JsonWriter::write(message, out, false, max_size - length))
		return false;
	// The writer escapes control bytes but copies strings' bytes as they are: a peer's text may hold
	// bytes of no UTF-8 sequence, which every client would refuse. JSON's own bytes are ASCII, so
	// repairing the whole text repairs only the strings.
	const uint32_t written = out.size() - start;
	if (!utf8_text::is_valid(out._data.begin() + start, written)) {
		TempAllocator<1024> ta;
		StringStream repaired(ta);
		utf8_text::append_repaired(repaired, out._data.begin() + start, written);
		out._data.resize(start);
		out.push(repaired._data.begin(), repaired.size());
	}
	if (out.size() - start > max_size - length)
		return false;
	if (length == 0)
		return true;
	out << '\0';
	out.push(data, length);
	return true;
}

IdString64 type_key(const DynamicConfigValue &message)
{
	const char *type = text_member(message, "type");
	return type ? IdString64(type) : IdString64();
}

bool is_reboot(const DynamicConfigValue &message)
{
	const char *command = text_member(message, "command");
	return command && std::strcmp(command, "reboot") == 0;
}

} // namespace console_message
} // namespace gorvane
