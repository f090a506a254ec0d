#pragma once

// scene::SceneDatabase: the in-memory scene of one export, filled by the export and read by the
// writer (scene_writer.h). Everything in it lives in the one allocator given to the constructor
// (the export's temporary allocator); the database owns every record by value.
//  - The maps are ordered by key bytes (foundation/collection/map.h) and are only ever added to:
//    `operator[]` inserts a newly made record for an absent name, `find` does not insert.
//  - `roots` names the top-level nodes in export order; every name there and in a node's
//    `children` is a key of `nodes`.
//  - Only the first take (smallest key) of `animation_takes` reaches the file.
//  - Records hold no pointer into themselves, so containers move them by copying their bytes.
//  - Not copyable: one export builds, reads and destroys one database on one thread.

#include <cstdint>

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/map.h"
#include "foundation/collection/vector.h"
#include "scene_model/animation.h"
#include "scene_model/geometry.h"
#include "scene_model/node.h"
#include "scene_model/skin.h"
#include "scene_model/unfilled_records.h"

namespace gorvane {
namespace scene {

struct SceneDatabase
{
	explicit SceneDatabase(Allocator &a);
	SceneDatabase(const SceneDatabase &) = delete;
	SceneDatabase &operator=(const SceneDatabase &) = delete;

	Allocator &allocator() const { return *_allocator; }

	Map<DynamicString, Node> nodes;
	Vector<DynamicString> roots;
	Map<DynamicString, GeometryInstance> geometry_instances;
	Map<DynamicString, Geometry> geometries;
	Map<DynamicString, Light> lights;
	Map<DynamicString, Camera> cameras;
	Map<DynamicString, Skin> skins;
	Map<DynamicString, SurfaceMaterial> surface_materials;
	Map<DynamicString, Texture> textures;
	Vector<LevelOfDetail> levels_of_detail;
	Map<DynamicString, AnimationTake> animation_takes;
	// The host scene file the export came from; empty for an unsaved scene.
	DynamicString source_path;
	uint32_t extra_value = 0;
	bool extra_flag = false;
	Map<DynamicString, DynamicString> string_pairs;

private:
	Allocator *_allocator;
};

} // namespace scene
} // namespace gorvane
