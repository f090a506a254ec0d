#pragma once

// CorwindExporter: one export of the open Corwind scene into an intermediate scene file (.kvx).
// It walks the transform hierarchy depth-first, exports every exportable transform whose parent is
// not exported together with its subtree (nodes, meshes, skins), samples the transforms over the
// playback range, and writes the scene database as SJSON. Every failure ends the export with false
// and a line in the log; then no file is written. The log goes to the host's script output at
// each stage.

#include "export_settings.h"

#include "corwind/corwind_mesh.h"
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

	// One transform with its exportable child transforms; entered after its subtree.
	bool export_node(scene_tree_sdk::SceneDatabase &db, const char *parent_name, const CorwindDagPath &path);
	// Samples every exported transform over the playback range into "Take 001".
	void export_animations(scene_tree_sdk::SceneDatabase &db);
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

private:
	// A skin cluster's output connection, for the shape -> cluster lookup.
	struct SkinLink
	{
		uint32_t hash;
		CorwindObject output, cluster, input;
	};

	// Writes the text under a temporary name beside the path and renames it to the path.
	bool write_file(const char *text, uint32_t size);
	void build_skin_links();

	// The names of the nodes whose export is in progress (the ancestors of the current one).
	Vector<const char *> _in_progress;
	scene_tree_sdk::NodeIndex *_node_index;
	Vector<SkinLink> _skin_links;
	bool _skin_links_built;
};

} // namespace gorvane
