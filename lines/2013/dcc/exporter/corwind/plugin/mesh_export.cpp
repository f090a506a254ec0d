// Mesh export: vertex streams from the (undeformed) mesh, triangles with one index list per stream,
// material slots, and the skin.

#include "corwind_exporter.h"
#include "memory_room.h"

#include "corwind_host_codes/host_codes.h"
#include "kvx_scene/write_scene_database.h"

#include <algorithm>
#include <vector>

namespace gorvane {

// Where each stream went in the geometry; NONE when it was not made.
struct CorwindExporter::MeshStreams
{
	static constexpr uint32_t NONE = 0xFFFFFFFFu;
	uint32_t binormal = NONE, tangent = NONE, color = NONE, alpha = NONE;
	CorwindString color_set;
	CorwindStringArray uv_sets;
	// Per uv set; NONE for a set without uvs, which no corner can use.
	std::vector<uint32_t> uv;
};

void triangle_corner_indices(const PolygonCorners &polygon, const CorwindIntArray &triangle, int corners[3])
{
	for (unsigned c = 0; c < 3; ++c)
		corners[c] = c < triangle.length() ? polygon.position(triangle[c]) : -1;
}

bool add_triangle_indices(Geometry &geometry, uint32_t k, const int ids[3])
{
	const uint32_t count = geometry.streams[k].size;
	for (int c = 0; c < 3; ++c) {
		if (uint32_t(ids[c]) >= count)
			return false;
	}
	Vector<unsigned> &list = geometry.indices.streams[k];
	for (int c = 0; c < 3; ++c)
		list.push_back(unsigned(ids[c]));
	return true;
}

namespace {

// Fills a three-float stream; false when there is no room or a value is not finite.
template <class Source>
bool fill_float3(Geometry &geometry, const char *semantic, const CorwindArray<Source> &source, float scale,
	float (*get)(const Source &, int))
{
	const uint32_t n = source.length();
	float *out = add_stream(geometry.streams, semantic, 0, CT_FLOAT3, n);
	if (!out)
		return false;
	for (uint32_t i = 0; i < n; ++i) {
		for (int c = 0; c < 3; ++c)
			out[3 * i + c] = get(source[i], c) * scale;
	}
	return all_finite(out, uint64_t(n) * 3);
}

float point_element(const CorwindPoint &p, int c) { return float(c == 0 ? p.x : c == 1 ? p.y : p.z); }
float vector_element(const CorwindFloatVector &v, int c) { return c == 0 ? v.x : c == 1 ? v.y : v.z; }

static_assert(
	MAX_WRITTEN_NUMBERS <= Vector<unsigned>::MAX_CAPACITY, "a list the file can hold can be reserved");

// The mesh's polygons and triangles, counted before the lists are filled so that each list is
// sized once: on the command's temporary allocator every outgrown block stays until the export
// ends. Zero when the host fails or the lists could not be held; the filling walk then meets and
// reports that itself.
CorwindExporter::TriangleCount count_triangles(const CorwindDagPath &path)
{
	CorwindExporter::TriangleCount count;
	CorwindStatus status;
	CorwindPolygonIterator polygon(path, CorwindObject(), &status);
	for (; status.ok() && !polygon.is_done(); status = polygon.next()) {
		int n = 0;
		if (!polygon.num_triangles(n).ok() || n < 0 ||
			3 * (uint64_t(count.triangles) + uint32_t(n)) > MAX_WRITTEN_NUMBERS ||
			count.polygons + uint64_t(2) > Vector<uint32_t>::MAX_CAPACITY)
			return CorwindExporter::TriangleCount();
		count.triangles += uint32_t(n);
		++count.polygons;
	}
	return status.ok() ? count : CorwindExporter::TriangleCount();
}

// The blocks a mesh of that count asks for once its triangles are checked: an index list a stream,
// the polygons' first triangles, and the slots' primitives (taken as one block).
std::vector<uint64_t> triangle_blocks(const CorwindExporter::TriangleCount &count, uint32_t lists)
{
	std::vector<uint64_t> sizes(lists, 3 * uint64_t(count.triangles) * sizeof(unsigned));
	sizes.push_back((uint64_t(count.polygons) + 1) * sizeof(uint32_t));
	sizes.push_back(uint64_t(count.triangles) * sizeof(unsigned));
	return sizes;
}

// Checks one triangle's element numbers against stream k and, on the filling walk, appends them.
bool take_triangle_indices(Geometry &geometry, uint32_t k, const int ids[3], bool fill)
{
	if (fill)
		return add_triangle_indices(geometry, k, ids);
	const uint32_t count = geometry.streams[k].size;
	return uint32_t(ids[0]) < count && uint32_t(ids[1]) < count && uint32_t(ids[2]) < count;
}

} // namespace

bool CorwindExporter::add_vertex_streams(
	const CorwindMeshFn &mesh, const char *name, Geometry &geometry, MeshStreams &streams)
{
	CorwindPointArray points;
	if (!mesh.get_points(points, host_codes::OBJECT_SPACE).ok()) {
		log << "Failed retrieving points.\n";
		return false;
	}
	// Narrowed to float, then scaled.
	if (!fill_float3<CorwindPoint>(geometry, "POSITION", points, unit_scale, point_element)) {
		log << "Mesh " << name << " has positions that are not finite numbers or too many of them.\n";
		return false;
	}
	CorwindFloatVectorArray normals;
	if (!mesh.get_normals(normals, host_codes::OBJECT_SPACE).ok()) {
		log << "Failed retrieving normals.\n";
		return false;
	}
	if (!fill_float3<CorwindFloatVector>(geometry, "NORMAL", normals, 1.0f, vector_element)) {
		log << "Mesh " << name << " has normals that are not finite numbers or too many of them.\n";
		return false;
	}
	// Binormals and tangents the host cannot give are left out.
	CorwindFloatVectorArray binormals, tangents;
	if (mesh.get_binormals(binormals, host_codes::OBJECT_SPACE).ok() && binormals.length() > 0) {
		streams.binormal = geometry.streams.size();
		if (!fill_float3<CorwindFloatVector>(geometry, "BINORMAL", binormals, 1.0f, vector_element)) {
			log << "Mesh " << name << " has binormals that are not finite numbers or too many of them.\n";
			return false;
		}
	}
	if (mesh.get_tangents(tangents, host_codes::OBJECT_SPACE).ok() && tangents.length() > 0) {
		streams.tangent = geometry.streams.size();
		if (!fill_float3<CorwindFloatVector>(geometry, "TANGENT", tangents, 1.0f, vector_element)) {
			log << "Mesh " << name << " has tangents that are not finite numbers or too many of them.\n";
			return false;
		}
	}
	return add_color_streams(mesh, name, geometry, streams) && add_uv_streams(mesh, name, geometry, streams);
}

bool CorwindExporter::add_color_streams(
	const CorwindMeshFn &mesh, const char *name, Geometry &geometry, MeshStreams &streams)
{
	CorwindStringArray sets;
	if (!mesh.get_color_set_names(sets).ok()) {
		log << "Failed retrieving the color sets of mesh " << name << ".\n";
		return false;
	}
	if (sets.length() == 0 || sets[0].length() == 0)
		return true;
	streams.color_set = sets[0];
	CorwindStatus status;
	const bool has_color = mesh.has_color_channels(streams.color_set, &status);
	const bool has_alpha = status.ok() && mesh.has_alpha_channels(streams.color_set, &status);
	CorwindColorArray colors;
	if (status.ok() && has_color)
		status = mesh.get_colors(colors, &streams.color_set, nullptr);
	if (!status.ok()) {
		log << "Failed retrieving the colors of mesh " << name << ".\n";
		return false;
	}
	const uint32_t n = colors.length();
	if (!has_color || n == 0)
		return true;
	streams.color = geometry.streams.size();
	float *rgb = add_stream(geometry.streams, "COLOR", 0, CT_FLOAT3, n);
	float *a = nullptr;
	if (rgb && has_alpha) {
		streams.alpha = geometry.streams.size();
		a = add_stream(geometry.streams, "ALPHA", 0, CT_FLOAT1, n);
		rgb = reinterpret_cast<float *>(geometry.streams[streams.color].data.begin());
	}
	bool ok = rgb && (a || !has_alpha);
	for (uint32_t i = 0; ok && i < n; ++i) {
		rgb[3 * i] = colors[i].r;
		rgb[3 * i + 1] = colors[i].g;
		rgb[3 * i + 2] = colors[i].b;
		if (a)
			a[i] = colors[i].a;
	}
	if (!ok || !all_finite(rgb, uint64_t(n) * 3) || (a && !all_finite(a, n))) {
		log << "Mesh " << name << " has colors that are not finite numbers or too many of them.\n";
		return false;
	}
	return true;
}

bool CorwindExporter::add_uv_streams(
	const CorwindMeshFn &mesh, const char *name, Geometry &geometry, MeshStreams &streams)
{
	if (!mesh.get_uv_set_names(streams.uv_sets).ok()) {
		log << "Failed retrieving the uv-sets of mesh " << name << ".\n";
		return false;
	}
	streams.uv.assign(streams.uv_sets.length(), MeshStreams::NONE);
	for (uint32_t k = 0; k < streams.uv_sets.length(); ++k) {
		CorwindFloatArray u, v;
		if (!mesh.get_uvs(u, v, &streams.uv_sets[k]).ok()) {
			log << "Failed retrieving uvs for uv-set: " << streams.uv_sets[k].as_utf8() << "!\n";
			return false;
		}
		const uint32_t n = std::min(u.length(), v.length());
		// Index 0, forced where a corner has no uv, would name nothing in an empty stream.
		if (n == 0)
			continue;
		streams.uv[k] = geometry.streams.size();
		float *uv = add_stream(geometry.streams, "TEXCOORD", k, CT_FLOAT2, n);
		for (uint32_t i = 0; uv && i < n; ++i) {
			uv[2 * i] = u[i];
			uv[2 * i + 1] = v[i];
		}
		if (!uv || !all_finite(uv, uint64_t(n) * 2)) {
			log << "Mesh " << name << " has uvs that are not finite numbers or too many of them in uv-set: "
				<< streams.uv_sets[k].as_utf8() << "!\n";
			return false;
		}
	}
	return true;
}

bool CorwindExporter::add_corner_ids(const CorwindPolygonIterator &polygon, Geometry &geometry,
	const MeshStreams &streams, const int corners[3], bool fill, bool &uv_missing)
{
	int ids[3];
	for (int c = 0; c < 3; ++c) {
		ids[c] = -1;
		if (!polygon.normal_index(corners[c], ids[c]).ok()) {
			log << "Failed retrieving the normal index of a polygon corner.\n";
			return false;
		}
	}
	if (!take_triangle_indices(geometry, 1, ids, fill)) {
		log << "Index out of range for normal-channel!\n";
		return false;
	}
	if (streams.binormal != MeshStreams::NONE || streams.tangent != MeshStreams::NONE) {
		CorwindStatus status;
		for (int c = 0; c < 3 && status.ok(); ++c)
			ids[c] = polygon.tangent_index(corners[c], &status);
		if (!status.ok()) {
			log << "Failed retrieving the tangent index of a polygon corner.\n";
			return false;
		}
		if (streams.binormal != MeshStreams::NONE &&
			!take_triangle_indices(geometry, streams.binormal, ids, fill)) {
			log << "Index out of range for binormal-channel!\n";
			return false;
		}
		if (streams.tangent != MeshStreams::NONE &&
			!take_triangle_indices(geometry, streams.tangent, ids, fill)) {
			log << "Index out of range for tangent-channel!\n";
			return false;
		}
	}
	if (streams.color != MeshStreams::NONE) {
		for (int c = 0; c < 3; ++c) {
			ids[c] = -1;
			if (!polygon.get_color_index(corners[c], ids[c], &streams.color_set).ok()) {
				log << "Mesh has broken color indices!\n";
				return false;
			}
			if (ids[c] == -1)
				ids[c] = 0;
		}
		if (!take_triangle_indices(geometry, streams.color, ids, fill)) {
			log << "Index out of range for color-channel!\n";
			return false;
		}
		if (streams.alpha != MeshStreams::NONE &&
			!take_triangle_indices(geometry, streams.alpha, ids, fill)) {
			log << "Index out of range for alpha-channel!\n";
			return false;
		}
	}
	for (uint32_t k = 0; k < streams.uv_sets.length(); ++k) {
		if (streams.uv[k] == MeshStreams::NONE)
			continue;
		const CorwindString &set = streams.uv_sets[k];
		for (int c = 0; c < 3; ++c) {
			ids[c] = -1;
			const CorwindStatus status = polygon.get_uv_index(corners[c], ids[c], &set);
			if (status.code() == host_codes::NO_UV_STATUS) {
				uv_missing = true;
				ids[c] = 0;
			} else if (!status.ok()) {
				log << "polygon.get_uv_index() Failed for uv-set: " << set.as_utf8() << "!\n";
				return false;
			}
		}
		if (!take_triangle_indices(geometry, streams.uv[k], ids, fill)) {
			log << "Index out of range for uv-channel: " << set.as_utf8() << "!\n";
			return false;
		}
	}
	return true;
}

bool CorwindExporter::walk_triangles(const CorwindDagPath &path, const char *name, Geometry &geometry,
	const MeshStreams &streams, Vector<uint32_t> *first_triangle, TriangleCount &count)
{
	const bool fill = first_triangle != nullptr;
	CorwindStatus status;
	CorwindPolygonIterator polygon(path, CorwindObject(), &status);
	if (!status.ok()) {
		log << "Failed iterating the polygons of the mesh.\n";
		return false;
	}
	// Where each triangle's corners sit in its polygon: a table over the mesh's vertex ids once a
	// polygon is long enough to need one (on the command's temporary allocator it stays until the
	// export ends, a third of the positions' bytes at most).
	Vector<int32_t> corner_storage(allocator);
	for (; !polygon.is_done(); status = polygon.next()) {
		if (!status.ok()) {
			log << "Failed iterating the polygons of the mesh.\n";
			return false;
		}
		const bool valid = polygon.has_valid_triangulation(&status);
		if (!status.ok() || !valid) {
			log << "Polygon does not have valid triangulation!\n";
			return false;
		}
		int n = 0;
		if (!polygon.num_triangles(n).ok() || n < 0) {
			log << "Failed extracting num_triangles from polygon\n";
			return false;
		}
		// Every index list holds three numbers a triangle, and is written as one array.
		if (3 * (uint64_t(count.triangles) + uint32_t(n)) > MAX_WRITTEN_NUMBERS) {
			log << "Mesh " << name << " has too many triangles.\n";
			return false;
		}
		CorwindIntArray vertices;
		if (!polygon.get_vertices(vertices).ok()) {
			log << "Failed retrieving the vertices of a polygon.\n";
			return false;
		}
		if (fill)
			first_triangle->push_back(count.triangles);
		const PolygonCorners corners_of(
			polygon_corners::table_for(corner_storage, vertices.length(), geometry.streams[0].size), vertices,
			vertices.length());
		for (int t = 0; t < n; ++t) {
			CorwindPointArray points;
			CorwindIntArray vertex_ids;
			if (!polygon.get_triangle(t, points, vertex_ids, host_codes::OBJECT_SPACE).ok() ||
				vertex_ids.length() != 3) {
				log << "Failed retrieving a triangle of a polygon.\n";
				return false;
			}
			const int ids[3] = {vertex_ids[0], vertex_ids[1], vertex_ids[2]};
			if (!take_triangle_indices(geometry, 0, ids, fill)) {
				log << "Index out of range for position-channel!\n";
				return false;
			}
			int corners[3];
			triangle_corner_indices(corners_of, vertex_ids, corners);
			if (!add_corner_ids(polygon, geometry, streams, corners, fill, count.uv_missing))
				return false;
		}
		count.triangles += uint32_t(n);
		++count.polygons;
	}
	if (fill)
		first_triangle->push_back(count.triangles);
	return true;
}

bool CorwindExporter::add_triangles(const CorwindDagPath &path, const char *name, Geometry &geometry,
	const MeshStreams &streams, Vector<uint32_t> &first_triangle)
{
	geometry.indices.type = TRIANGLE_LIST;
	geometry.indices.streams.resize(geometry.streams.size());
	const TriangleCount expected = count_triangles(path);
	if (!blocks_can_be_had(triangle_blocks(expected, geometry.indices.streams.size()))) {
		// Lists that cannot be had would stop the export as a whole (out of memory), so a mesh's
		// large lists are asked for only when they can be had. Without the room every triangle is
		// still checked, so that a broken mesh is told as such; only a sound one is refused for its
		// size, by name.
		TriangleCount checked;
		if (walk_triangles(path, name, geometry, streams, nullptr, checked))
			log << "Mesh " << name << " has more triangles than the memory left can hold.\n";
		return false;
	}
	for (Vector<unsigned> &list : geometry.indices.streams)
		list.reserve(3 * expected.triangles);
	first_triangle.reserve(expected.polygons + 1);
	TriangleCount filled;
	if (!walk_triangles(path, name, geometry, streams, &first_triangle, filled))
		return false;
	geometry.indices.size = 3 * filled.triangles;
	if (filled.uv_missing)
		log << "Mesh is lacking uv-mapping for some polygons! Forcing uv-index to 0.\n";
	return true;
}

namespace {

// Sizes each slot's primitives once, for the triangles of its polygons.
void reserve_primitives(
	Geometry &geometry, const CorwindIntArray &per_polygon, const Vector<uint32_t> &first_triangle)
{
	Vector<uint32_t> counts(geometry.materials.allocator());
	counts.resize(geometry.materials.size());
	for (uint32_t p = 0; p < per_polygon.length(); ++p) {
		const int k = per_polygon[p];
		if (k >= 0 && uint32_t(k) < counts.size())
			counts[uint32_t(k)] += first_triangle[p + 1] - first_triangle[p];
	}
	for (uint32_t k = 0; k < counts.size(); ++k)
		geometry.materials[k].primitives.reserve(counts[k]);
}

} // namespace

bool CorwindExporter::add_materials(const CorwindMeshFn &shaders, const CorwindDagPath &path,
	Geometry &geometry, const Vector<uint32_t> &first_triangle)
{
	CorwindStatus status;
	const unsigned instance = path.instance_number(&status);
	CorwindObjectArray groups;
	CorwindIntArray per_polygon;
	if (status.ok())
		status = shaders.get_connected_shaders(instance, groups, per_polygon);
	// A polygon the walk did not meet (topologies that differ) has no triangles to give.
	const uint32_t polygons = first_triangle.size() - 1;
	if (!status.ok() || per_polygon.length() > polygons) {
		log << "Failed retrieving material mapping\n";
		return false;
	}
	if (per_polygon.length() == 0) {
		log << "No materials assigned to mesh\n";
		return false;
	}
	geometry.materials.resize(groups.length());
	for (uint32_t k = 0; k < groups.length(); ++k) {
		CorwindDependNodeFn group(groups[k], &status);
		CorwindPlug plug;
		if (status.ok())
			plug = group.find_plug("surfaceShader", &status);
		if (!status.ok()) {
			log << "Failed retrieving surface shader\n";
			return false;
		}
		CorwindPlugArray connected;
		plug.connected_to(connected, true, true, &status);
		if (!status.ok()) {
			log << "Failed querying connected materials from shader\n";
			return false;
		}
		if (connected.length() != 1) {
			log << "Number of materials in shader not equal to one\n";
			return false;
		}
		const CorwindObject material_object = connected[0].node(&status);
		CorwindString material_name;
		if (status.ok()) {
			CorwindDependNodeFn material(material_object, &status);
			if (status.ok())
				material_name = material.name(&status);
		}
		if (!status.ok()) {
			log << "Unable to construct dependency node from material.\n";
			return false;
		}
		geometry.materials[k].name = material_name.as_utf8();
	}
	reserve_primitives(geometry, per_polygon, first_triangle);
	// Each slot takes its polygons' triangles in polygon order.
	for (uint32_t p = 0; p < per_polygon.length(); ++p) {
		const int k = per_polygon[p];
		if (k < 0 || uint32_t(k) >= groups.length())
			continue;
		Vector<unsigned> &primitives = geometry.materials[uint32_t(k)].primitives;
		for (uint32_t t = first_triangle[p]; t < first_triangle[p + 1]; ++t)
			primitives.push_back(t);
	}
	return true;
}

CorwindExporter::SkinLookup CorwindExporter::find_skin_cluster(
	const CorwindDagPath &path, CorwindObject &cluster, CorwindObject &input_shape)
{
	if (!find_skin_links())
		return SKIN_FAILED;
	CorwindStatus status;
	CorwindMeshFn mesh(path, &status);
	const CorwindObject shape = mesh.object(&status);
	if (!status.ok()) {
		log << "Failed reading the mesh shape of node " << path.full_path_name().c_str() << ".\n";
		return SKIN_FAILED;
	}
	for (const SkinLink &link : _skin_links) {
		if (link.output == shape) {
			cluster = link.cluster;
			input_shape = link.input;
			return SKIN_FOUND;
		}
	}
	return NO_SKIN;
}

bool CorwindExporter::find_skin_links()
{
	if (_skin_links_found)
		return true;
	CorwindStatus status;
	CorwindDependNodeIterator it(host_codes::SKIN_CLUSTER_TYPE, &status);
	for (; status.ok() && !it.is_done(); status = it.next()) {
		const CorwindObject node = it.item(&status);
		if (!status.ok())
			break;
		CorwindGeometryFilterFn filter(node, &status);
		const unsigned outputs = status.ok() ? filter.num_output_connections(&status) : 0;
		for (unsigned i = 0; status.ok() && i < outputs; ++i) {
			const unsigned c = filter.index_for_output_connection(i, &status);
			SkinLink link;
			link.cluster = node;
			if (status.ok())
				link.output = filter.output_shape_at_index(c, &status);
			if (status.ok())
				link.input = filter.input_shape_at_index(c, &status);
			if (status.ok())
				_skin_links.push_back(link);
		}
	}
	if (!status.ok()) {
		log << "Failed reading the skin clusters of the scene.\n";
		return false;
	}
	_skin_links_found = true;
	return true;
}

bool CorwindExporter::export_mesh(SceneDatabase &db, const char *geometry_name, const CorwindDagPath &path)
{
	CorwindObject cluster, input_shape;
	const SkinLookup skin = find_skin_cluster(path, cluster, input_shape);
	if (skin == SKIN_FAILED)
		return false;
	CorwindStatus status;
	CorwindMeshFn mesh(path, &status);
	if (status.ok() && skin == SKIN_FOUND)
		status = mesh.set_object(input_shape);
	if (!status.ok()) {
		log << "Failed reading the mesh of node " << geometry_name << ".\n";
		return false;
	}
	log << " - Mesh\n";
	flush_log(log);
	Geometry geometry(allocator);
	log << "  - Geometry\n";
	flush_log(log);
	MeshStreams streams;
	if (!add_vertex_streams(mesh, geometry_name, geometry, streams))
		return false;

	log << "  - Topology\n";
	flush_log(log);
	Vector<uint32_t> first_triangle(allocator);
	if (!add_triangles(path, geometry_name, geometry, streams, first_triangle))
		return false;
	log << "  - Materials\n";
	flush_log(log);
	// The shading groups are those of the mesh instance at the path, the one the host shows, also
	// when skinned: the skin's input shape is an intermediate object that holds none.
	CorwindMeshFn shaders(path, &status);
	if (!status.ok()) {
		log << "Failed retrieving material mapping\n";
		return false;
	}
	if (!add_materials(shaders, path, geometry, first_triangle))
		return false;
	if (skin == SKIN_FOUND && !export_skin(db, geometry_name, geometry, path, cluster, input_shape)) {
		log << "Failed exporting skin\n";
		return false;
	}
	swap(find_or_make_geometry(db, geometry_name), geometry);
	return true;
}

} // namespace gorvane
