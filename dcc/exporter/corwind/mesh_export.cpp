// A mesh into a geometry: vertex streams, per-stream triangle index streams and material groups.

#include "corwind_exporter.h"

#include "corwind_host_codes/host_codes.h"

#include "foundation/memory/temp_allocator.h"
#include "polygon_corners/polygon_corners.h"

#include <cmath>

namespace gorvane {

namespace {

const int NONE = -1;

// Appends the three ids to the index stream after checking each against the vertex stream's
// element count (as unsigned: -1 is out of range); false at the first id out of range.
bool append_ids(scene_tree_sdk::Indices::Stream &stream, uint32_t element_count, const int ids[3])
{
	for (int c = 0; c < 3; ++c) {
		if (uint32_t(ids[c]) >= element_count)
			return false;
		stream.indices.push_back(uint32_t(ids[c]));
	}
	return true;
}

bool all_finite(const float *values, uint64_t count)
{
	for (uint64_t i = 0; i < count; ++i)
		if (!std::isfinite(values[i]))
			return false;
	return true;
}

// Adds a stream of `count` elements of `width` floats that `fill` writes; the mesh has no repair of
// values, so a non-finite one fails it with a line naming the node and the stream.
template <class Fill>
bool add_checked_stream(scene_tree_sdk::Geometry &geometry, StringStream &log, const char *node,
	const char *name, uint32_t index, scene_tree_sdk::ChannelType type, uint32_t width, uint32_t count,
	Fill fill)
{
	float *out = scene_tree_sdk::add_stream<float>(geometry, name, index, type, count);
	for (uint32_t i = 0; i < count; ++i)
		fill(i, out + uint64_t(width) * i);
	if (all_finite(out, uint64_t(width) * count))
		return true;
	log << "Non-finite value in " << name << " of node: " << node << "\n";
	return false;
}

bool add_vectors(scene_tree_sdk::Geometry &geometry, StringStream &log, const char *node, const char *name,
	const CorwindFloatVectorArray &v)
{
	return add_checked_stream(
		geometry, log, node, name, 0, scene_tree_sdk::CT_FLOAT3, 3, v.length(), [&](uint32_t i, float *out) {
			out[0] = v[i].x;
			out[1] = v[i].y;
			out[2] = v[i].z;
		});
}

// The triangles of the polygons that the group holds, so that its list is sized once.
uint32_t triangles_of_group(const CorwindIntArray &group_of_polygon, uint32_t polygons,
	const Array<uint32_t> &first_triangle, unsigned group)
{
	uint32_t count = 0;
	for (unsigned p = 0; p < group_of_polygon.length() && p < polygons; ++p)
		if (group_of_polygon[p] == int(group))
			count += first_triangle[p + 1] - first_triangle[p];
	return count;
}

// Where a triangle's corners sit in the polygon's vertex list (-1 when not found).
void corner_positions(
	const polygon_corners::Polygon<CorwindIntArray> &polygon, const int vertex[3], int corner[3])
{
	for (int c = 0; c < 3; ++c)
		corner[c] = polygon.position(vertex[c]);
}

// The mesh's polygons and triangles, counted before the lists are filled so that each is sized
// once: on the command's temporary allocator an outgrown list stays behind until the export ends.
// Zero when the host fails or the ids would not fit, which the filling walk then meets itself.
struct TriangleCount
{
	uint32_t polygons = 0;
	uint32_t triangles = 0;
};

TriangleCount count_triangles(const CorwindDagPath &path)
{
	TriangleCount count;
	CorwindStatus status;
	CorwindPolygonIterator polygon(path, CorwindObject(), &status);
	for (; status.ok() && !polygon.is_done(); status = polygon.next()) {
		int n = 0;
		if (!polygon.num_triangles(n).ok() || n < 0 ||
			uint64_t(count.triangles) + uint32_t(n) > UINT32_MAX / 3)
			return TriangleCount();
		count.triangles += uint32_t(n);
		++count.polygons;
	}
	return status.ok() ? count : TriangleCount();
}

} // namespace

// Positions in the geometry's streams of the vertex streams beyond POSITION (0) and NORMAL (1).
struct CorwindExporter::MeshStreams
{
	explicit MeshStreams(Allocator &a) : uv(a) {}

	int binormal = NONE, tangent = NONE, color = NONE, alpha = NONE;
	CorwindString color_set;
	CorwindStringArray uv_sets;
	// Per uv set: its stream, or NONE when the set is empty.
	Array<int> uv;
};

bool CorwindExporter::add_vertex_streams(
	const CorwindMeshFn &mesh, const char *name, scene_tree_sdk::Geometry &geometry, MeshStreams &streams)
{
	CorwindPointArray points;
	if (!mesh.get_points(points, host_codes::OBJECT_SPACE).ok()) {
		log << "Failed retrieving points.\n";
		return false;
	}
	// A stream needs at least one element.
	if (points.length() == 0) {
		log << "Mesh has no points.\n";
		return false;
	}
	const float scale = unit_scale;
	if (!add_checked_stream(geometry, log, name, "POSITION", 0, scene_tree_sdk::CT_FLOAT3, 3, points.length(),
			[&](uint32_t i, float *out) {
				out[0] = float(points[i].x) * scale;
				out[1] = float(points[i].y) * scale;
				out[2] = float(points[i].z) * scale;
			}))
		return false;

	CorwindFloatVectorArray vectors;
	if (!mesh.get_normals(vectors, host_codes::OBJECT_SPACE).ok()) {
		log << "Failed retrieving normals.\n";
		return false;
	}
	if (vectors.length() == 0) {
		log << "Mesh has no normals.\n";
		return false;
	}
	if (!add_vectors(geometry, log, name, "NORMAL", vectors))
		return false;

	// A tangent frame that cannot be read is left out, as one the mesh does not have.
	if (!mesh.get_binormals(vectors, host_codes::OBJECT_SPACE).ok())
		vectors.clear();
	if (vectors.length() >= 1) {
		streams.binormal = int(geometry.streams.size());
		if (!add_vectors(geometry, log, name, "BINORMAL", vectors))
			return false;
	}
	if (!mesh.get_tangents(vectors, host_codes::OBJECT_SPACE).ok())
		vectors.clear();
	if (vectors.length() >= 1) {
		streams.tangent = int(geometry.streams.size());
		if (!add_vectors(geometry, log, name, "TANGENT", vectors))
			return false;
	}
	return add_color_set(mesh, name, geometry, streams) && add_uv_sets(mesh, name, geometry, streams);
}

bool CorwindExporter::add_color_set(
	const CorwindMeshFn &mesh, const char *name, scene_tree_sdk::Geometry &geometry, MeshStreams &streams)
{
	CorwindStringArray color_sets;
	if (!mesh.get_color_set_names(color_sets).ok() || color_sets.length() == 0)
		return true;
	streams.color_set = color_sets[0];
	const bool has_color = mesh.has_color_channels(streams.color_set);
	const bool has_alpha = mesh.has_alpha_channels(streams.color_set);
	CorwindColorArray colors;
	if (!has_color || !mesh.get_colors(colors, &streams.color_set).ok() || colors.length() == 0)
		return true;
	streams.color = int(geometry.streams.size());
	if (!add_checked_stream(geometry, log, name, "COLOR", 0, scene_tree_sdk::CT_FLOAT3, 3, colors.length(),
			[&](uint32_t i, float *out) {
				out[0] = colors[i].r;
				out[1] = colors[i].g;
				out[2] = colors[i].b;
			}))
		return false;
	if (!has_alpha)
		return true;
	streams.alpha = int(geometry.streams.size());
	return add_checked_stream(geometry, log, name, "ALPHA", 0, scene_tree_sdk::CT_FLOAT1, 1, colors.length(),
		[&](uint32_t i, float *out) { out[0] = colors[i].a; });
}

bool CorwindExporter::add_uv_sets(
	const CorwindMeshFn &mesh, const char *name, scene_tree_sdk::Geometry &geometry, MeshStreams &streams)
{
	if (!mesh.get_uv_set_names(streams.uv_sets).ok())
		streams.uv_sets.clear();
	// One flag per uv set: the index stream of each exported set, or none.
	streams.uv.resize(streams.uv_sets.length());
	for (unsigned s = 0; s < streams.uv_sets.length(); ++s) {
		streams.uv[s] = NONE;
		CorwindFloatArray u, v;
		if (!mesh.get_uvs(u, v, &streams.uv_sets[s]).ok())
			continue;
		const unsigned n = u.length() < v.length() ? u.length() : v.length();
		if (n == 0)
			continue;
		streams.uv[s] = int(geometry.streams.size());
		if (!add_checked_stream(geometry, log, name, "TEXCOORD", s, scene_tree_sdk::CT_FLOAT2, 2, n,
				[&](uint32_t i, float *out) {
					out[0] = u[i];
					out[1] = v[i];
				}))
			return false;
	}
	return true;
}

bool CorwindExporter::append_corner_ids(CorwindPolygonIterator &polygon, scene_tree_sdk::Geometry &geometry,
	const MeshStreams &streams, const int vertex[3], const int corner[3], bool &uv_missing)
{
	auto append = [&](int stream, const int id[3]) {
		return append_ids(
			geometry.indices.streams[uint32_t(stream)], geometry.streams[uint32_t(stream)].size, id);
	};
	int id[3];
	if (!append(0, vertex)) {
		log << "Index out of range for position-channel!\n";
		return false;
	}
	for (int c = 0; c < 3; ++c)
		id[c] = polygon.normal_index(corner[c]);
	if (!append(1, id)) {
		log << "Index out of range for normal-channel!\n";
		return false;
	}
	if (streams.binormal != NONE || streams.tangent != NONE) {
		for (int c = 0; c < 3; ++c)
			id[c] = polygon.tangent_index(corner[c]);
		if (streams.binormal != NONE && !append(streams.binormal, id)) {
			log << "Index out of range for binormal-channel!\n";
			return false;
		}
		if (streams.tangent != NONE && !append(streams.tangent, id)) {
			log << "Index out of range for tangent-channel!\n";
			return false;
		}
	}
	if (streams.color != NONE) {
		for (int c = 0; c < 3; ++c) {
			if (!polygon.get_color_index(corner[c], id[c], &streams.color_set).ok()) {
				log << "Mesh has broken color indices!\n";
				return false;
			}
			if (id[c] == -1)
				id[c] = 0;
		}
		if (!append(streams.color, id)) {
			log << "Index out of range for color-channel!\n";
			return false;
		}
		if (streams.alpha != NONE && !append(streams.alpha, id)) {
			log << "Index out of range for alpha-channel!\n";
			return false;
		}
	}
	return append_uv_ids(polygon, geometry, streams, corner, uv_missing);
}

bool CorwindExporter::append_uv_ids(CorwindPolygonIterator &polygon, scene_tree_sdk::Geometry &geometry,
	const MeshStreams &streams, const int corner[3], bool &uv_missing)
{
	int id[3];
	for (unsigned s = 0; s < streams.uv_sets.length(); ++s) {
		for (int c = 0; c < 3; ++c) {
			CorwindStatus status = polygon.get_uv_index(corner[c], id[c], &streams.uv_sets[s]);
			if (status.code() == host_codes::NO_UV_STATUS) {
				id[c] = 0;
				uv_missing = true;
			} else if (!status.ok()) {
				log << "polygon.get_uv_index() Failed for uv-set: " << streams.uv_sets[s].as_utf8() << "!\n";
				return false;
			}
		}
		// A set without uvs has no index stream; its ids are still read, so a failing read fails the mesh.
		const int stream = streams.uv[s];
		if (stream != NONE &&
			!append_ids(
				geometry.indices.streams[uint32_t(stream)], geometry.streams[uint32_t(stream)].size, id)) {
			log << "Index out of range for uv-channel: " << streams.uv_sets[s].as_utf8() << "!\n";
			return false;
		}
	}
	return true;
}

bool CorwindExporter::add_triangles(const CorwindDagPath &path, scene_tree_sdk::Geometry &geometry,
	const MeshStreams &streams, Array<uint32_t> &first_triangle)
{
	geometry.indices.type = scene_tree_sdk::TRIANGLE_LIST;
	geometry.indices.streams.resize(geometry.streams.size());
	const TriangleCount expected = count_triangles(path);
	for (scene_tree_sdk::Indices::Stream &stream : geometry.indices.streams)
		stream.indices.reserve(3 * uint64_t(expected.triangles));
	first_triangle.reserve(expected.polygons + 1);
	uint32_t running = 0;
	bool uv_missing = false;
	CorwindIntArray vertices, ids;
	CorwindPointArray corner_points;
	// A table of corner positions over the mesh's vertex ids, made at the first polygon long enough
	// to need one.
	Array<int32_t> corner_storage(first_triangle.allocator());
	for (CorwindPolygonIterator polygon(path); !polygon.is_done(); polygon.next()) {
		if (!polygon.has_valid_triangulation()) {
			log << "Polygon does not have valid triangulation!\n";
			return false;
		}
		int count = 0;
		if (!polygon.num_triangles(count).ok()) {
			log << "Failed extracting num_triangles from polygon\n";
			return false;
		}
		first_triangle.push_back(running);
		polygon.get_vertices(vertices);
		const polygon_corners::Polygon<CorwindIntArray> corners_of(
			polygon_corners::table_for(corner_storage, vertices.length(), geometry.streams[0].size), vertices,
			vertices.length());
		for (int t = 0; t < count; ++t) {
			if (!polygon.get_triangle(t, corner_points, ids, host_codes::OBJECT_SPACE).ok() ||
				ids.length() != 3) {
				log << "Failed extracting triangle from polygon\n";
				return false;
			}
			const int vertex[3] = {ids[0], ids[1], ids[2]};
			int corner[3];
			corner_positions(corners_of, vertex, corner);
			if (!append_corner_ids(polygon, geometry, streams, vertex, corner, uv_missing))
				return false;
		}
		running += uint32_t(count);
	}
	// The end of the last polygon's triangles.
	first_triangle.push_back(running);
	geometry.indices.size = 3 * running;
	if (uv_missing)
		log << "Mesh is lacking uv-mapping for some polygons! Forcing uv-index to 0.\n";
	return true;
}

bool CorwindExporter::add_materials(
	const CorwindDagPath &path, scene_tree_sdk::Geometry &geometry, const Array<uint32_t> &first_triangle)
{
	CorwindMeshFn shaded(path);
	CorwindObjectArray groups;
	CorwindIntArray group_of_polygon;
	if (!shaded.get_connected_shaders(path.instance_number(), groups, group_of_polygon).ok()) {
		log << "Failed retrieving material mapping\n";
		return false;
	}
	if (group_of_polygon.length() == 0) {
		log << "No materials assigned to mesh\n";
		return false;
	}
	const uint32_t polygons = first_triangle.size() - 1;
	geometry.materials.resize(groups.length());
	for (unsigned i = 0; i < groups.length(); ++i)
		geometry.materials[i].primitives.reserve(
			triangles_of_group(group_of_polygon, polygons, first_triangle, i));
	for (unsigned i = 0; i < groups.length(); ++i) {
		CorwindStatus status;
		CorwindDependNodeFn group(groups[i]);
		CorwindPlug shader = group.find_plug("surfaceShader", &status);
		if (!status.ok()) {
			log << "Failed retrieving surface shader\n";
			return false;
		}
		CorwindPlugArray connections;
		shader.connected_to(connections, true, true, &status);
		if (!status.ok()) {
			log << "Failed querying connected materials from shader\n";
			return false;
		}
		if (connections.length() != 1) {
			log << "Number of materials in shader not equal to one\n";
			return false;
		}
		CorwindDependNodeFn material(connections[0].node(), &status);
		if (!status.ok()) {
			log << "Unable to construct dependency node from material.\n";
			return false;
		}
		scene_tree_sdk::Geometry::Material &slot = geometry.materials[i];
		slot.name.assign(material.name().as_utf8());
		for (unsigned p = 0; p < group_of_polygon.length() && p < polygons; ++p) {
			if (group_of_polygon[p] != int(i))
				continue;
			for (uint32_t k = first_triangle[p]; k < first_triangle[p + 1]; ++k)
				slot.primitives.push_back(k);
		}
	}
	return true;
}

bool CorwindExporter::export_mesh(
	scene_tree_sdk::SceneDatabase &db, const char *geometry_name, const CorwindDagPath &path)
{
	// A skinned mesh is read in its bind shape, the skin cluster's input.
	CorwindObject cluster, input_shape;
	const bool skinned = find_skin_cluster(path, cluster, input_shape);
	CorwindMeshFn mesh(path);
	if (skinned)
		mesh.set_object(input_shape);

	log << " - Mesh\n";
	flush_log(log);
	scene_tree_sdk::Geometry geometry(db.allocator);
	geometry.name.assign(geometry_name);
	log << "  - Geometry\n";
	flush_log(log);
	TempAllocator<1024> ta;
	MeshStreams streams(ta);
	if (!add_vertex_streams(mesh, geometry_name, geometry, streams))
		return false;

	log << "  - Topology\n";
	flush_log(log);
	Array<uint32_t> first_triangle(ta);
	if (!add_triangles(path, geometry, streams, first_triangle))
		return false;

	log << "  - Materials\n";
	flush_log(log);
	if (!add_materials(path, geometry, first_triangle))
		return false;

	if (skinned && !export_skin(db, geometry_name, geometry, path, cluster, input_shape)) {
		log << "Failed exporting skin\n";
		return false;
	}
	db.geometries.push_back(static_cast<scene_tree_sdk::Geometry &&>(geometry));
	return true;
}

} // namespace gorvane
