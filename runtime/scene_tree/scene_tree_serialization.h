#pragma once

// The intermediate scene file (.kvx): a SceneDatabase as a DynamicConfigValue tree, which
// generate_simplified_json (single-line arrays) prints as the file's text.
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

#include "scene_tree_sdk/scene_tree.h"

namespace gorvane {

class DynamicConfigValue;

// Makes `value` an empty object (whatever it held) and fills it from the database, allocating from
// value's allocator.
void write_scene_database(const scene_tree_sdk::SceneDatabase &database, DynamicConfigValue &value);

// Fill one object; `value` is a member or element without content.
void write_node(const scene_tree_sdk::SceneDatabase &database, const scene_tree_sdk::Node &node,
	DynamicConfigValue &value);
void write_geometry(const scene_tree_sdk::SceneDatabase &database, const scene_tree_sdk::Geometry &geometry,
	DynamicConfigValue &value);
void write_stream(const scene_tree_sdk::Stream &stream, DynamicConfigValue &value);
void write_skin(const scene_tree_sdk::Skin &skin, DynamicConfigValue &value);
void write_animation(const scene_tree_sdk::Animation &animation, DynamicConfigValue &value);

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
