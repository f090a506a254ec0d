#pragma once

// The scene database straight into the file's text: the same bytes that write_scene_database
// followed by generate_simplified_json (pretty flag off) give, written into the output buffer as
// they are made. Neither the key tree nor the whole text is ever held, so an export needs no
// memory beyond its database and the buffer's block. A failing buffer keeps its failure (the
// caller asks it when finishing).

#include "foundation/io/output_buffer.h"
#include "scene_model/scene_database.h"

namespace gorvane {
namespace scene {

void write_scene_text(const SceneDatabase &database, OutputBuffer &out);

} // namespace scene
} // namespace gorvane
