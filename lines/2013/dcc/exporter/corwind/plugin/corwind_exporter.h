#pragma once

// CorwindExporter: one export of the open scene into an intermediate scene file of the 2013 form.
//
// It reads the playback range, walks the transform hierarchy depth-first and exports every
// exported transform that no exported ancestor holds, with its subtree (nodes, meshes, skins, and
// 30 samples a second of each local transform over the playback range), into a SceneDatabase; then
// writes the database as SJSON text. Every failure ends the export with false and a line in the
// log, and then no file is touched. The log goes to the host's script output at each stage.
//
// Beyond the plain walk:
// - A transform whose parent is not exported is written under its nearest exported ancestor (at
//   the top when there is none), its matrices multiplied by those of the transforms in between,
//   so that it stays where the host shows it.
// - What the line's own reader would refuse fails the export, naming the node: a value that is not
//   a finite number, a hierarchy deeper than MAX_NODE_DEPTH below its top node, a playback range
//   with more samples than MAX_FRAMES a node or MAX_SAMPLES in all (checked before sampling).
// - A mesh's triangle lists are asked for only when the address space has room for them all; a mesh
//   without that room fails, by its broken index when it has one, else for its size. Any other
//   block the export cannot have ends it as a whole (export_command.h).
// - The file is written beside its target and renamed over it only once complete, so a failed
//   write keeps whatever file was there.

#include "export_settings.h"

#include "corwind/corwind_mesh.h"
#include "foundation/collection/string_stream.h"
#include "foundation/collection/vector.h"
#include "foundation/config/parse_simplified_json.h"
#include "kvx_scene/scene_database.h"
#include "polygon_corners/polygon_corners.h"

#include <cstdint>
#include <vector>

namespace gorvane {

class Allocator;

// The host matrix as floats, row by row, the translation (elements 12 to 14) times scale.
void to_matrix4x4(float out[16], const CorwindMatrix &m, float scale);

// Shows the log's text in the host's script output and empties it (its capacity stays).
void flush_log(StringStream &log);

// Whether a stream of `count` elements of the type can be held and written: its bytes fit the
// allocator's 32-bit size and its numbers one array of the written tree (MAX_WRITTEN_NUMBERS).
bool stream_fits(uint32_t count, ChannelType type);

// Appends a stream of one channel (name, index, type) with `count` elements, its stride the type's
// size; the data is sized, not cleared: the caller fills every element. Returns the elements'
// floats (with no elements, a pointer not to be used), or null, adding nothing and allocating
// nothing, when the stream does not fit (stream_fits).
float *add_stream(
	Vector<Stream> &streams, const char *name, uint32_t index, ChannelType type, uint32_t count);

// Whether every one of the n floats is a finite number.
bool all_finite(const float *values, uint64_t n);

// A polygon's vertex list, entered into its mesh's corner table while its triangles are walked.
typedef polygon_corners::Polygon<CorwindIntArray> PolygonCorners;

// Per triangle vertex, its position in the polygon's vertex list (the first match), or -1.
void triangle_corner_indices(const PolygonCorners &polygon, const CorwindIntArray &triangle, int corners[3]);

// Appends one triangle's three element numbers to index list k; false, appending nothing, when one
// (as unsigned, so -1 too) is not below stream k's element count.
bool add_triangle_indices(Geometry &geometry, uint32_t k, const int ids[3]);

class CorwindExporter
{
public:
	// Levels below a top node: the file nests two objects a level, and the reader refuses nesting
	// deeper than MAX_SJSON_NESTING.
	static constexpr uint32_t MAX_NODE_DEPTH = (MAX_SJSON_NESTING - 4) / 2;
	// Samples of one node (its stream data stays within 32 bits), and of all nodes together.
	static constexpr uint32_t MAX_FRAMES = 0xFFFFFFFFu / 64;
	static constexpr uint64_t MAX_SAMPLES = uint64_t(4) << 20;

	CorwindExporter(Allocator &allocator, StringStream &log, ExportSettings &settings);
	// Releases the selection list.
	~CorwindExporter();
	CorwindExporter(const CorwindExporter &) = delete;
	CorwindExporter &operator=(const CorwindExporter &) = delete;

	// True when the file was written.
	bool export_scene();

	// The node filter.
	bool is_exported(const CorwindDagPath &path) const;
	// Transforms that pass the filter; -1 when the hierarchy cannot be walked.
	int32_t count_exported_nodes() const;

	// One transform and, below it, its exported descendants. `skipped` ancestors right above the
	// path's node are not exported and their matrices go into its own; `level` counts from 1 at the
	// top node.
	// The node's name goes to `name` when not null.
	bool export_node(SceneDatabase &db, const char *parent_name, const CorwindDagPath &path,
		uint32_t skipped = 0, uint32_t level = 1, CorwindString *name = nullptr);
	bool export_mesh(SceneDatabase &db, const char *geometry_name, const CorwindDagPath &path);
	enum SkinLookup
	{
		SKIN_FAILED = -1, // a host call failed; the log says which
		NO_SKIN = 0,
		SKIN_FOUND = 1,
	};
	// The skin cluster deforming the mesh at the path, and the cluster's input shape; the first
	// cluster in the host's node order wins.
	SkinLookup find_skin_cluster(
		const CorwindDagPath &path, CorwindObject &cluster, CorwindObject &input_shape);
	bool export_skin(SceneDatabase &db, const char *geometry_name, Geometry &geometry,
		const CorwindDagPath &path, const CorwindObject &cluster, const CorwindObject &input_shape);

	// What a walk over a mesh's polygons met.
	struct TriangleCount
	{
		uint32_t polygons = 0;
		uint32_t triangles = 0;
		bool uv_missing = false;
	};

	Allocator &allocator;
	StringStream &log;
	ExportSettings &settings;
	float unit_scale;
	CorwindSelectionList *selection;

private:
	bool read_playback_range(int32_t exported_nodes);
	// The export of the transform at the path as a top node, unless an ancestor is exported.
	bool export_top_node(SceneDatabase &db, const CorwindDagPath &path, Vector<uint32_t> &exported_above);
	// The exported children of the node at the path (at `level`), into `node`.
	bool export_children(
		SceneDatabase &db, const char *name, Node &node, const CorwindDagPath &path, uint32_t level);
	// The exported transforms below `path`, through any number that are not: `skipped` of them lie
	// between the path's node and `node` (the node at `level`, named `name`).
	bool export_below(SceneDatabase &db, const char *name, Node &node, const CorwindDagPath &path,
		uint32_t skipped, uint32_t level);
	// The local matrix at the current time times the matrices of `skipped` ancestors, scaled; false,
	// with a line naming the node, when a host call fails or a number is not finite.
	bool read_local(const CorwindDagPath &path, uint32_t skipped, const char *name, float out[16]);
	bool sample_animation(SceneDatabase &db, const char *name, const CorwindDagPath &path, uint32_t skipped);
	// The database's SJSON text into the output file, through a partial file beside it.
	bool write_file(const SceneDatabase &db);
	// The output shapes of every skin cluster, made at the first mesh.
	bool find_skin_links();

	// Mesh export steps.
	struct MeshStreams;
	bool add_vertex_streams(
		const CorwindMeshFn &mesh, const char *name, Geometry &geometry, MeshStreams &streams);
	bool add_color_streams(
		const CorwindMeshFn &mesh, const char *name, Geometry &geometry, MeshStreams &streams);
	bool add_uv_streams(
		const CorwindMeshFn &mesh, const char *name, Geometry &geometry, MeshStreams &streams);
	bool add_triangles(const CorwindDagPath &path, const char *name, Geometry &geometry,
		const MeshStreams &streams, Vector<uint32_t> &first_triangle);
	// One walk over the polygons' triangles, every index fetched and checked and the polygons and
	// triangles counted; the filling walk (first_triangle not null) also appends the indices to the
	// lists and each polygon's first triangle, then the count of all, to first_triangle.
	bool walk_triangles(const CorwindDagPath &path, const char *name, Geometry &geometry,
		const MeshStreams &streams, Vector<uint32_t> *first_triangle, TriangleCount &count);
	bool add_corner_ids(const CorwindPolygonIterator &polygon, Geometry &geometry, const MeshStreams &streams,
		const int corners[3], bool fill, bool &uv_missing);
	bool add_materials(const CorwindMeshFn &shaders, const CorwindDagPath &path, Geometry &geometry,
		const Vector<uint32_t> &first_triangle);

	// Skin export steps.
	struct SkinWeights;
	bool read_joints(const CorwindSkinClusterFn &cluster, const CorwindDagPathArray &influences, Skin &skin);
	bool read_weights(const CorwindSkinClusterFn &cluster, const CorwindDagPath &path,
		const CorwindObject &input_shape, uint32_t vertex_count, uint32_t joint_count, SkinWeights &weights);
	// The matrix of a plug's value, converted and scaled; false when a host call fails.
	bool read_matrix_plug(const CorwindPlug &plug, float out[16]);

	struct SkinLink
	{
		CorwindObject output, cluster, input;
	};
	// Host objects hold shared handles: a std::vector moves them properly.
	std::vector<SkinLink> _skin_links;
	bool _skin_links_found;
	// Samples a node gets over the playback range (an upper bound, for reserving).
	uint32_t _frames;
};

} // namespace gorvane
