#pragma once

// The intermediate-file writer of the 2013 line: SceneDatabase -> DynamicConfigValue tree in the
// key tree of the intermediate scene file, which generate_simplified_json (single-line arrays)
// turns into the file's text. The export writes the same text without the tree (write_scene_text.h).
//
// Members come out in ascending key order (the value tree sorts them). Integers are set with
// set_integer (a count of 2^31 or more prints negative), floats with set_float. Members the writer
// makes and leaves empty stay null: "nodes" without root names, a skin's "joints", a stream's
// "channels" and "data", an empty index list, a material's "primitives". A skin's "bind_matrix"
// is always written, an animation's "times" only when it has samples, a geometry's "smoothing"
// only when it has smoothing groups, a node's "parent" only when not empty.
//
// Preconditions (fatal assertions): the relations of scene_database.h that the writer follows (every
// root and child name is a key of nodes, the hierarchy has no loop), named channel types and the
// one primitive type; the output value keeps an allocator through its reset (a NIL value made with
// one, or a container), else "_allocator".

#include "foundation/config/dynamic_config_value.h"
#include "kvx_scene/scene_database.h"

namespace gorvane {

// The most numbers one array of the written tree holds (a stream's "data", an index list): its
// values take one block of the allocator's 32-bit size. What fills a database checks its counts
// against it first, since a database past it cannot be written.
constexpr uint32_t MAX_WRITTEN_NUMBERS = Vector<DynamicConfigValue>::MAX_CAPACITY;

// Resets `out` to an empty OBJECT and fills it with the whole database.
void write_scene_database(const SceneDatabase &db, DynamicConfigValue &out);

// Each fills a fresh (NIL) member or element as an object.
void write_node(const SceneDatabase &db, const Node &node, DynamicConfigValue &out);
void write_geometry(const SceneDatabase &db, const Geometry &geometry, DynamicConfigValue &out);
void write_skin(const Skin &skin, DynamicConfigValue &out);
void write_animation(const Animation &animation, DynamicConfigValue &out);
void write_stream(const Stream &stream, DynamicConfigValue &out);

// "CT_FLOAT1" ... "CT_QUATERNION"; a type without a name is a fatal assertion.
const char *channel_type_name(uint32_t type);
// "TRIANGLE_LIST"; any other value is a fatal assertion.
const char *primitive_type_name(uint32_t type);

} // namespace gorvane
