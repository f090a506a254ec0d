#pragma once

// The texts with which the scene file's writers refuse a database (scene_tree_serialization.h,
// scene_text_writer.h): one wording, whichever writer finds the fault. Each is a formatted text,
// valid for 16 further formatted messages.

#include "scene_tree/scene_tree_serialization.h"

#include "foundation/error/format.h"

namespace gorvane {
namespace write_refusals {

inline const char *non_finite(const char *owner, const char *name, const char *key)
{
	return error::format("%s \"%s\" holds a non-finite number in \"%s\"", owner, name, key);
}

inline const char *too_deep(const char *node, uint32_t level)
{
	return error::format(
		"Node \"%s\" lies %u levels deep; the reader accepts at most %u", node, level, MAX_NODE_DEPTH);
}

inline const char *own_descendant(const char *node)
{
	return error::format("Node \"%s\" is its own descendant", node);
}

inline const char *two_parents(const char *node)
{
	return error::format("Node \"%s\" is listed under more than one parent", node);
}

// A refusal found inside a record: "Geometry", "Skin", "Animation of node".
inline const char *inside(const char *record, const char *name, const char *failure)
{
	return error::format("%s \"%s\": %s", record, name, failure);
}

} // namespace write_refusals
} // namespace gorvane
