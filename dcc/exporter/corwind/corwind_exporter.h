#pragma once

// CorwindExporter: one export of the open Corwind scene into an intermediate scene file (.kvx).
// It walks the transform hierarchy depth-first, exports every exportable transform whose parent is
// not exported together with its subtree (nodes, meshes, skins), samples the transforms over the
// playback range, and writes the scene database as SJSON. Every failure ends the export with false
// and a line in the log; then no file is written. The log goes to the host's script output at
// each stage.
//
// What the file's reader would refuse fails the export instead of being written: a node deeper
// than MAX_NODE_DEPTH levels, a non-finite number (named with its node and what held it), and a
// playback range whose samples cannot be held. A transform whose parent is not exported is written
// under its nearest exported ancestor (at top level when there is none), its matrices multiplied
// by those of the transforms skipped in between, so it stays where the host shows it.

#include "export_settings.h"

#include "corwind/corwind_mesh.h"
#include "foundation/collection/array.h"
#include "foundation/collection/string_stream.h"
#include "foundation/collection/vector.h"
#include "scene_tree_sdk/scene_tree.h"

namespace gorvane {

class Allocator;

// The host matrix as floats, row by row, with the translation (elements 12 to 14) times scale.
void to_float_matrix(const CorwindMatrix &m, float scale, scene_tree_sdk::Matrix &out);

// Shows the log's text in the host's script output and empties it.
void flush_log(StringStream &log);

class CorwindExporter
{
public:
	CorwindExporter(Allocator &allocator, StringStream &log, ExportSettings &settings);
	~CorwindExporter();
	CorwindExporter(const CorwindExporter &) = delete;
	CorwindExporter &operator=(const CorwindExporter &) = delete;

	bool export_scene();

	// The node filter.
	bool is_exported(const CorwindDagPath &path) const;
	// Exportable transforms; -1 when the hierarchy cannot be walked.
	int32_t count_exportable_nodes() const;

	// One transform with its exportable child transforms; entered after its subtree. `skipped`
	// ancestors above the path's node are not exported and their matrices go into its own; `level`
	// is its depth in the file (1 at top level).
	bool export_node(scene_tree_sdk::SceneDatabase &db, const char *parent_name, const CorwindDagPath &path,
		uint32_t skipped = 0, uint32_t level = 1);
	// Samples every exported transform over the playback range into "Take 001". False, with a
	// line, when the samples would not fit or a sample is not finite.
	bool export_animations(scene_tree_sdk::SceneDatabase &db);
	bool export_mesh(
		scene_tree_sdk::SceneDatabase &db, const char *geometry_name, const CorwindDagPath &path);
	// The skin cluster deforming the mesh at the path, and its input (bind) shape.
	bool find_skin_cluster(const CorwindDagPath &path, CorwindObject &cluster, CorwindObject &input_shape);
	bool export_skin(scene_tree_sdk::SceneDatabase &db, const char *geometry_name,
		scene_tree_sdk::Geometry &geometry, const CorwindDagPath &path, const CorwindObject &cluster,
		const CorwindObject &input_shape);

	Allocator &allocator;
	StringStream &log;
	ExportSettings &settings;
	float unit_scale;
	CorwindDagPathArray exported;
	CorwindSelectionList *selection;

	// The most frames a take may have (one animation's data stays addressable by 32 bits), and the
	// most bytes all the samples of an export may take.
	static const uint32_t MAX_FRAMES = 0xFFFFFFFFu / 64;
	static const uint64_t MAX_SAMPLE_BYTES = uint64_t(256) << 20;

private:
	// A skin cluster's output connection, for the shape -> cluster lookup.
	struct SkinLink
	{
		uint32_t hash;
		CorwindObject output, cluster, input;
	};

	// Writes the database's text under a temporary name beside the path, block by block, and
	// renames it to the path.
	bool write_file(const scene_tree_sdk::SceneDatabase &db);
	void build_skin_links();

	// The playback range read into the settings; false, with a line, when it has no frame count.
	bool read_playback_range();
	// Exports the transform at the path as a root of the export when it is exported and no
	// ancestor on the path is; true when there was nothing to do.
	bool export_if_root(scene_tree_sdk::SceneDatabase &db, const CorwindDagPath &path);
	// The exported transforms below a child that is not exported, through any number of such.
	bool export_below_skipped(scene_tree_sdk::SceneDatabase &db, scene_tree_sdk::Node &node,
		const CorwindDagPath &skipped_child, uint32_t level);
	// The local matrix at the host's current time, multiplied by the matrices of `skipped`
	// ancestors; false, with a line naming the node and `what`, when it cannot be read or is not
	// finite.
	bool read_local_matrix(const CorwindDagPath &path, uint32_t skipped, const char *name, const char *what,
		scene_tree_sdk::Matrix &out);
	// Logs a warning naming the joints whose bones are not exported.
	void warn_about_missing_bones(const scene_tree_sdk::SceneDatabase &db);

	// Mesh export steps.
	struct MeshStreams;
	bool add_vertex_streams(const CorwindMeshFn &mesh, const char *name, scene_tree_sdk::Geometry &geometry,
		MeshStreams &streams);
	bool add_color_set(const CorwindMeshFn &mesh, const char *name, scene_tree_sdk::Geometry &geometry,
		MeshStreams &streams);
	bool add_uv_sets(const CorwindMeshFn &mesh, const char *name, scene_tree_sdk::Geometry &geometry,
		MeshStreams &streams);
	// One triangle's ids into every index stream, each checked against its vertex stream.
	bool append_corner_ids(CorwindPolygonIterator &polygon, scene_tree_sdk::Geometry &geometry,
		const MeshStreams &streams, const int vertex[3], const int corner[3], bool &uv_missing);
	bool append_uv_ids(CorwindPolygonIterator &polygon, scene_tree_sdk::Geometry &geometry,
		const MeshStreams &streams, const int corner[3], bool &uv_missing);
	// Triangles into the index streams; first_triangle gets each polygon's first triangle number and
	// then the total.
	bool add_triangles(const CorwindDagPath &path, scene_tree_sdk::Geometry &geometry,
		const MeshStreams &streams, Array<uint32_t> &first_triangle);
	bool add_materials(const CorwindDagPath &path, scene_tree_sdk::Geometry &geometry,
		const Array<uint32_t> &first_triangle);

	// Skin export steps.
	struct SkinWeights;
	bool read_joints(CorwindSkinClusterFn &skin, const CorwindDagPathArray &influences,
		const CorwindPlug &bind_pre_matrix, scene_tree_sdk::Skin &record);
	bool read_weights(CorwindSkinClusterFn &skin, const CorwindDagPath &path,
		const CorwindObject &input_shape, uint32_t vertex_count, const CorwindDagPathArray &influences,
		SkinWeights &weights);
	void add_blend_streams(scene_tree_sdk::Geometry &geometry, const SkinWeights &weights);
	// The matrix value of a plug, converted and scaled; false when a host call fails.
	bool read_matrix_plug(const CorwindPlug &plug, scene_tree_sdk::Matrix &out);

	// The names of the nodes whose export is in progress (the ancestors of the current one).
	Vector<const char *> _in_progress;
	// Per entry of `exported`: how many ancestors above it are folded into its matrices.
	Vector<uint32_t> _skipped;
	scene_tree_sdk::NodeIndex *_node_index;
	Vector<SkinLink> _skin_links;
	bool _skin_links_built;
};

} // namespace gorvane
