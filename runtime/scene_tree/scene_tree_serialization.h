#pragma once

// The intermediate scene file (.kvx): a SceneDatabase as a DynamicConfigValue tree, which
// generate_simplified_json (single-line arrays) prints as the file's text. The exporters write the
// same bytes without the tree (scene_text_writer.h).
//
// Every number is a double: f32 widened exactly, u32 read as the signed 32-bit value with the same
// bits (all bits set prints -1). Members come in the slot order of each object's HashMap, so for
// the fixed-key objects:
//   root      animations, geometries, nodes, skins, source_path
//   node      geometries, local, children, parent
//   geometry  streams, skin, materials, indices, smoothing
//   indices   type, streams, size        material  name, primitives
//   stream    data, channels, size, stride
//   channel   type, name, index          skin      bind_matrix, joints
//   joint     name, inv_bind_matrix      animation node, stream, times, parameter
// A member that is accessed but never filled stays NIL and is not printed: an empty geometry is
// left out of "geometries"; an empty index stream prints as null. Only the first take is written.
// Names in root_nodes or children without a node are skipped; a stream whose data is shorter than
// size * (its channel sizes) gets no "data".
//
// The writer refuses what the foundation's reader would refuse or what would not end: a node
// deeper than MAX_NODE_DEPTH levels, a node listed twice (its own descendant, or under two
// parents), and a non-finite number (NaN or an infinity prints as text the reader rejects). The
// writing functions then return the reason (a formatted text, valid for 16 further formatted
// messages) and the tree holds whatever was written before; null means the tree is complete.

#include "foundation/config/parse_simplified_json.h"

#include "scene_tree_sdk/scene_tree.h"

namespace gorvane {

class DynamicConfigValue;

// The deepest node level the reader accepts: a node of level L (a root node is level 1) is an
// object nested 2L deep ("nodes", then a "children" object per level) and its arrays 2L + 1 deep.
constexpr uint32_t MAX_NODE_DEPTH = (SJSON_MAX_NESTING - 1) / 2;

// Makes `value` an empty object (whatever it held) and fills it from the database, allocating from
// value's allocator. Null, or why the database cannot be written.
const char *write_scene_database(const scene_tree_sdk::SceneDatabase &database, DynamicConfigValue &value);

// Fill one object; `value` is a member or element without content. Null, or why it cannot be
// written. write_node takes the node as a root (level 1).
const char *write_node(const scene_tree_sdk::SceneDatabase &database, const scene_tree_sdk::Node &node,
	DynamicConfigValue &value);
const char *write_geometry(const scene_tree_sdk::SceneDatabase &database,
	const scene_tree_sdk::Geometry &geometry, DynamicConfigValue &value);
const char *write_stream(const scene_tree_sdk::Stream &stream, DynamicConfigValue &value);
const char *write_skin(const scene_tree_sdk::Skin &skin, DynamicConfigValue &value);
const char *write_animation(const scene_tree_sdk::Animation &animation, DynamicConfigValue &value);

// "CT_FLOAT1" ... "CT_QUATERNION" for 0-5, else "<Unknown ChannelType>".
const char *channel_type_name(uint32_t type);
// "TRIANGLE_LIST" for 0, else "<Unknown PrimitiveType>".
const char *primitive_type_name(uint32_t type);

// How a compiler gets tangents: taken from the file, or computed.
enum TangentMethod : uint32_t
{
	TANGENT_METHOD_IMPORT = 0,
	TANGENT_METHOD_MIKKTSPACE = 1
};

// Names back to values: exact, case-sensitive; a text that names no value gives 0.
scene_tree_sdk::ChannelType parse_channel_type(const char *text);
// Always TRIANGLE_LIST, the only primitive type.
scene_tree_sdk::PrimitiveType parse_primitive_type(const char *text);
// "MikkTSpace" gives 1; anything else ("Import" included) 0.
TangentMethod parse_tangent_method(const char *text);

} // namespace gorvane
