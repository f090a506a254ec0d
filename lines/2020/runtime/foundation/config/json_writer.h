#pragma once

// The JSON writer (console messages): members in ascending key order, nil members included,
// texts with '"', '\\', LF, CR and TAB escaped (no \u escapes), integers "%i", floats "%f".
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
