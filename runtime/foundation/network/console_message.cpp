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

bool refuse(const char *reason, WarningLimit *limit, double now)
{
	if (limit && !limit->allow(now))
		return false;
	// The reason quotes the peer's text: its control bytes and broken sequences go out escaped.
	TempAllocator<1024> ta;
	StringStream text(ta);
	text << "Error parsing console message: ";
	utf8_text::append_escaped(text, reason, uint32_t(std::strlen(reason)));
	logging::warning(SYSTEM, text.c_str());
	return false;
}

bool read_sjson(const char *text, uint32_t size, DynamicConfigValue &out, WarningLimit *limit, double now,
	const ParseBudget *budget)
{
	// The reader only reads; Buffer merely has no const form.
	const Buffer sjson(const_cast<char *>(text), size);
	const char *error = nullptr;
	if (budget) {
		budget->allocator->start(parse_budget(size, budget->beyond_allowance));
		error = parse_simplified_json(sjson, out, *budget->allocator);
	} else {
		error = parse_simplified_json(sjson, out);
	}
	return error ? refuse(error, limit, now) : true;
}

const char *text_member(const DynamicConfigValue &message, const char *key)
{
	if (!message.is_object())
		return nullptr;
	const DynamicConfigValue *v = message.find(key);
	return v && v->is_string() ? v->to_string_unsafe() : nullptr;
}

} // namespace

void WarningLimit::start_window(double now)
{
	_window_start = now;
	_logged = 0;
}

bool WarningLimit::allow(double now)
{
	report_dropped(now);
	if (now - _window_start >= _window_seconds)
		start_window(now);
	if (_logged < _per_window) {
		++_logged;
		return true;
	}
	++_dropped;
	return false;
}

bool WarningLimit::report_dropped(double now)
{
	if (_dropped == 0 || now - _window_start < _window_seconds)
		return false;
	const uint32_t dropped = _dropped;
	_dropped = 0;
	start_window(now);
	logging::warning(SYSTEM,
		error::format("Error parsing console message: %u more messages did not parse; their warnings were "
					  "dropped",
			dropped));
	return true;
}

uint64_t parse_budget(uint32_t size, uint64_t beyond_allowance)
{
	const uint64_t multiple = PARSE_MULTIPLE * size;
	return PARSE_ALLOWANCE + (multiple < beyond_allowance ? multiple : beyond_allowance);
}

bool read_text(const char *text, uint32_t size, DynamicConfigValue &out, WarningLimit *limit, double now,
	const ParseBudget *budget)
{
	return read_sjson(text, size, out, limit, now, budget);
}

bool read_binary(const char *data, uint32_t size, DynamicConfigValue &out, Buffer *binary,
	WarningLimit *limit, double now, const ParseBudget *budget)
{
	const char *zero = size ? static_cast<const char *>(std::memchr(data, 0, size)) : nullptr;
	if (!zero)
		return refuse("binary message without a zero byte after its header", limit, now);
	const uint32_t header = uint32_t(zero - data);
	if (!read_sjson(data, header, out, limit, now, budget))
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
