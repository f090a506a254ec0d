/*
 * Hands the one allocator to every container and keeps its address, so the allocator must outlive
 * the database.
 */
#include "scene_model/scene_database.h"

namespace gorvane {
namespace scene {

SceneDatabase::SceneDatabase(Allocator &a)
	: nodes(a), roots(a), geometry_instances(a), geometries(a), lights(a), cameras(a), skins(a),
	  surface_materials(a), textures(a), levels_of_detail(a), animation_takes(a), source_path(a),
	  string_pairs(a), _allocator(&a)
{}

} // namespace scene
} // namespace gorvane
