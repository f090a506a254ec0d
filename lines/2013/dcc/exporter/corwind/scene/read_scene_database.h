#pragma once

// The scene-database reader of the 2013 line: the inverse of write_scene_database. It fills an
// empty SceneDatabase from a value tree of the intermediate scene file's shape (as the SJSON parser
// gives it for a file the writer wrote), so that the writer's text reads back into an equal database
// (root names and children in key order, floats with the text's six digits).
//
// Members the writer may leave out or write as null read as empty. Every other deviation is a fatal
// assertion of DynamicConfigValue: an integer field that is not an INTEGER, or a float field that is
// neither FLOAT nor INTEGER, "is_integer()"; a text field that is not a STRING "is_string()"; an
// object walked that is neither OBJECT nor NIL "is_object() || is_nil()". Mandatory: a node's
// "local" (16 numbers), a stream's "size", "stride" and, per channel, "index", "type" and "name",
// an indices object's "size" and "type", a material's "name", a joint's "name" and its 16-number
// "inv_bind_matrix", a skin's 16-number "bind_matrix", an animation's "node", "parameter" and
// "stream", and as many "data" numbers as size elements of the channels need.
//
// A stream is also refused, with a text naming the member and where the stream sits, before any of
// its data is allocated: a negative "size" or "stride", a "stride" below the sum of its channels'
// element sizes, a "size" whose data would not fit 32 bits and, once its numbers are there, data of
// more than STREAM_DATA_BYTES_PER_NUMBER bytes per "data" number its elements read plus
// STREAM_DATA_ALLOWANCE (padding the file does not pay for; numbers past the elements' are neither
// read nor written back, so they pay for nothing). Whatever was read before an assertion
// stays in the database. A root that is not an OBJECT reads nothing.
//
// Lists of records (streams, channels, materials, joints, animations) grow as their elements are
// read, so a list of elements that fail costs no more records than were tried.
//
// So every allocation follows what the text holds. On a 64-bit build, a text of n bytes parsed and
// read takes at most 192 n bytes plus 64 KiB, of which the reader adds at most 96 n to the value
// tree; the tree is most of it (a nested object of one member, "{={}}", takes some 480 bytes for
// its 3 bytes). The element walk runs only over numbers that are there.
//
// Given a database that already holds entries, the reader appends the root names, overwrites
// entries read again field by field and ends with the animations at the file's count.

#include "foundation/config/dynamic_config_value.h"
#include "kvx_scene/scene_database.h"

#include <cstdint>

namespace gorvane {

// A stream's data may take 32 bytes per number of its "data" array (each number fills 4: a stride
// may pad its channels to eight times their size) and 64 bytes more (one padded element, or a few
// elements without channels). Exported scenes never pad.
constexpr uint32_t STREAM_DATA_BYTES_PER_NUMBER = 32;
constexpr uint32_t STREAM_DATA_ALLOWANCE = 64;

void read_scene_database(SceneDatabase &db, const DynamicConfigValue &root);

void read_node(SceneDatabase &db, const char *parent, const char *name, const DynamicConfigValue &value);
void read_geometry(SceneDatabase &db, const char *name, const DynamicConfigValue &value);
void read_skin(SceneDatabase &db, const char *name, const DynamicConfigValue &value);
void read_animation(Animation &animation, const DynamicConfigValue &value);
void read_stream(Stream &stream, const DynamicConfigValue &value);

} // namespace gorvane
