#pragma once

// The scene database as the key tree of the intermediate scene file, 2020 form.
// write_scene_database fills a DynamicConfigValue; generate_simplified_json (pretty flag off)
// then gives the file's text, members in ascending key-byte order, ints "%i", floats "%g".
//  - Members without a value are not made (they would be left out of the text anyway); a nil
//    array element (an empty index list) prints as null.
//  - Counts are written as 32-bit ints: a count of 2^31 or more prints negative.
//  - Only the first take's animations are written, and no take data; a skin's "bind_matrix" only
//    when some element is above or below zero (zeros, negative zeros and NaNs are left out).
//  - A channel type without a name (above 5) gets no "type" member and contributes no "data"
//    values; "data" never reads past the stream's bytes.
//  - A root or child name that is not a key of `nodes` is skipped (the export never makes one).
// Every function turns the given value (nil, carrying the allocator for its containers) into an
// object; write_scene_database first resets its value to nil, keeping the value's allocator.

#include "foundation/config/dynamic_config_value.h"
#include "scene_model/scene_database.h"

namespace gorvane {
namespace scene {

void write_scene_database(const SceneDatabase &database, DynamicConfigValue &out);
void write_node(const SceneDatabase &database, const Node &node, DynamicConfigValue &out);
void write_geometry(const SceneDatabase &database, const Geometry &geometry, DynamicConfigValue &out);
void write_skin(const Skin &skin, DynamicConfigValue &out);
void write_animation(const Animation &animation, DynamicConfigValue &out);
void write_stream(const Stream &stream, DynamicConfigValue &out);

} // namespace scene
} // namespace gorvane
