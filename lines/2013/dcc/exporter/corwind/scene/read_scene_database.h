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
// A stream is also refused, with a text naming the member, before any of its data is allocated:
// a negative "size" or "stride", a "stride" other than the sum of its channels' element sizes, and
// a "size" whose data would not fit 32 bits. Whatever was read before an assertion stays in the
// database. A root that is not an OBJECT reads nothing.
//
// Given a database that already holds entries, the reader appends the root names, overwrites
// entries read again field by field and resizes the animations to the file's count.

#include "foundation/config/dynamic_config_value.h"
#include "kvx_scene/scene_database.h"

namespace gorvane {

void read_scene_database(SceneDatabase &db, const DynamicConfigValue &root);

void read_node(SceneDatabase &db, const char *parent, const char *name, const DynamicConfigValue &value);
void read_geometry(SceneDatabase &db, const char *name, const DynamicConfigValue &value);
void read_skin(SceneDatabase &db, const char *name, const DynamicConfigValue &value);
void read_animation(Animation &animation, const DynamicConfigValue &value);
void read_stream(Stream &stream, const DynamicConfigValue &value);

} // namespace gorvane
