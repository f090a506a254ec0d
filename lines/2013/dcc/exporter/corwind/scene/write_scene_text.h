#pragma once

// The intermediate file's text straight from a SceneDatabase: the same bytes as write_scene_database
// followed by generate_simplified_json with single-line arrays, without the value tree.
//
// The text is made in one block of SCENE_TEXT_BLOCK_SIZE bytes from the database's allocator and
// handed to `out` each time the block fills, so an export holds neither the tree nor the whole
// text. What the tree writer would make of the database is what comes out, also where it merges:
// a name listed twice among the roots or among one node's children is one member, its node written
// as often as it is listed (its geometries repeated as many times).
//
// The caller flushes `out` and checks out.failed(): a destination that refused bytes keeps its
// failure. The preconditions are those of write_scene_database (fatal assertions, with the same
// messages); one that fails stops the text where it stands.

#include "foundation/io/output_buffer.h"
#include "kvx_scene/scene_database.h"

#include <cstdint>

namespace gorvane {

constexpr uint32_t SCENE_TEXT_BLOCK_SIZE = 64 * 1024;

void write_scene_text(const SceneDatabase &db, OutputBuffer &out);

} // namespace gorvane
