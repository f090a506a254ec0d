#pragma once

// The intermediate scene file (.kvx) written straight from a SceneDatabase: the same bytes that
// write_scene_database followed by generate_simplified_json (single-line arrays) give, without
// the value tree or the whole text. The text goes out in blocks of a fixed size through a sink,
// so a mesh of any size needs its database and one block.
//
// Member order is the value tree's: the fixed-key objects in the order their keys' slots give
// (see scene_tree_serialization.h); the objects keyed by name (nodes, children, geometries,
// skins) in the slot order of a map of the same kind filled with the names in the tree writer's
// order. Where that writer would fill one member twice (two geometries or two skins of one name,
// which the database's invariants rule out) the text holds what it would: the lists of both, and
// the last of the single values.

#include "scene_tree_sdk/scene_tree.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace gorvane {

class Allocator;

// Where the text goes: called with each full block in turn, then once with the rest (never with
// 0 bytes). Returning false stops the writing. Wraps any callable bool(const char *, size_t),
// which must outlive the sink.
class TextSink
{
public:
	template <class Function,
		class = std::enable_if_t<!std::is_same<std::decay_t<Function>, TextSink>::value>>
	TextSink(Function &function)
		: _function(const_cast<void *>(static_cast<const void *>(&function))),
		  _call([](void *f, const char *data, size_t size) {
			  return bool((*static_cast<Function *>(f))(data, size));
		  })
	{}

	bool operator()(const char *data, size_t size) const { return _call(_function, data, size); }

private:
	void *_function;
	bool (*_call)(void *, const char *, size_t);
};

constexpr uint32_t SCENE_TEXT_BLOCK_SIZE = 64 * 1024;

// What write_scene_database would refuse, with its text (deepest nodes, a node listed twice, a
// non-finite number, found in the order that writer fills the tree), or null. Reads every number
// once and allocates only the node marks and index.
const char *check_scene_database(const scene_tree_sdk::SceneDatabase &database);

// Checks the database, then writes its text through the sink in blocks of block_size bytes
// (at least 1), from one block taken from `scratch` with the name maps. Null when the whole text
// went out; the check's text when refused (nothing written); SCENE_TEXT_SINK_REFUSED when the
// sink returned false (the text stops there).
const char *write_scene_text(const scene_tree_sdk::SceneDatabase &database, const TextSink &sink,
	Allocator &scratch, uint32_t block_size = SCENE_TEXT_BLOCK_SIZE);

extern const char *const SCENE_TEXT_SINK_REFUSED;

} // namespace gorvane
