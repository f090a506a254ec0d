#pragma once

// The simplified-JSON writer: the text form of the 2020 scene file, byte for byte.
//  - The root object is written without braces: each member on its own line after a line feed,
//    then a final line feed; a root that is no object gives a single line feed.
//  - Object members come in ascending key order, one a line, indented by tabs; nil members are
//    left out. Arrays are on one line ("[ 1 2 ]") unless `multi_line_arrays`.
//  - Keys of letters, digits and '_' are bare; other keys and all texts are quoted with only '"'
//    and '\' escaped. Integers "%i", floats "%g".
// Appends to `out`, without a terminator.

#include "foundation/collection/array.h"
#include "foundation/config/dynamic_config_value.h"

namespace gorvane {

void generate_simplified_json(const DynamicConfigValue &root, Array<char> &out, bool multi_line_arrays);

} // namespace gorvane
