#pragma once

// The JSON writer (console messages): members in ascending key order, nil members included,
// texts with '"', '\\', LF, CR and TAB escaped, the other bytes below 0x20 as \u00XX and every
// byte that starts no valid UTF-8 sequence replaced by U+FFFD (the text is valid UTF-8 and holds
// no control byte), integers "%i", floats "%f".
//  - compact: "{ "a" : 1, "b" : 2}" and "[ 1, 2]"; otherwise one member or element a line,
//    indented by tabs.
// Appends to `out`, without a terminator.

#include "foundation/collection/array.h"
#include "foundation/config/dynamic_config_value.h"

namespace gorvane {

struct JsonWriter
{
	static void write(const DynamicConfigValue &value, Array<char> &out, bool compact);
};

} // namespace gorvane
