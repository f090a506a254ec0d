#include "foundation/network/console_message.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/error/format.h"
#include "foundation/error/logging.h"

#include <cstring>

namespace gorvane {
namespace console_message {

namespace {

const char *const SYSTEM = "ConsoleServer";

bool refuse(const char *reason)
{
	logging::warning(SYSTEM, error::format("Error parsing console message: %s", reason));
	return false;
}

bool read_sjson(const char *text, uint32_t size, DynamicConfigValue &out)
{
	// The reader only reads; Buffer merely has no const form.
	const char *error = parse_simplified_json(Buffer(const_cast<char *>(text), size), out);
	return error ? refuse(error) : true;
}

const char *text_member(const DynamicConfigValue &message, const char *key)
{
	if (!message.is_object())
		return nullptr;
	const DynamicConfigValue *v = message.find(key);
	return v && v->is_string() ? v->to_string_unsafe() : nullptr;
}

} // namespace

bool read_text(const char *text, uint32_t size, DynamicConfigValue &out)
{
	return read_sjson(text, size, out);
}

bool read_binary(const char *data, uint32_t size, DynamicConfigValue &out, Buffer *binary)
{
	const char *zero = size ? static_cast<const char *>(std::memchr(data, 0, size)) : nullptr;
	if (!zero)
		return refuse("binary message without a zero byte after its header");
	const uint32_t header = uint32_t(zero - data);
	if (!read_sjson(data, header, out))
		return false;
	*binary = Buffer(const_cast<char *>(zero + 1), size - header - 1);
	return true;
}

void write_frame(const DynamicConfigValue &message, const void *data, uint32_t length, StringStream &out)
{
	JsonWriter::write(message, out, false);
	if (length == 0)
		return;
	out << '\0';
	out.push(data, length);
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
