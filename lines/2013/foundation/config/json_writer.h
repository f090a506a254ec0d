#pragma once

// The JSON writer: appends the text of a value of any kind to a StringStream.
// Keys always quoted, " : " between key and value, "," between members and elements, members in
// ascending key order. Pretty: each member or element on its own line, tabs one deeper, the closing
// bracket on a new line at the parent's depth (so an empty array is "[\n]"). Compact: one line, a
// blank before each member or element, "{}" and "[]" when empty, line feeds and carriage returns in
// strings escaped as \n and \r. Integers "%i", floats "%f" of the value (2.5 is 2.500000, in full
// however large); strings escape '"' and '\'.

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"

namespace gorvane {

struct JsonWriter
{
	static void write(const DynamicConfigValue &value, StringStream &out, bool compact);
};

} // namespace gorvane
