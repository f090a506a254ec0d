// A mesh shape into a scene geometry: one stream per kind of vertex data, one index list per
// stream over a triangle list, one material per shading group.

#include "corwind_exporter.h"

#include "corwind_host_codes/host_codes.h"
#include "polygon_corners/polygon_corners.h"

#include <cstring>
#include <utility>

namespace gorvane {

namespace {

// What a vertex stream of the geometry is made from; its position in `kinds` is its position in
// the geometry's streams and index lists.
enum StreamKind : uint32_t
{
	POSITION,
	NORMAL,
	BINORMAL,
	TANGENT,
	COLOR,
	ALPHA,
	TEXCOORD
};

struct StreamInfo
{
	StreamKind kind;
	// The element count, against which every index is checked.
	uint32_t count;
	// TEXCOORD: the uv set's position in the host's list.
	uint32_t uv_set;
};

struct MeshData
{
	explicit MeshData(Allocator &a) : streams(a), uv_sets(a), uv_stream(a) {}
	Vector<StreamInfo> streams;
	CorwindString color_set;
	bool has_color_set = false;
	CorwindStringArray uv_set_names;
	// Per uv set: whether it has a TEXCOORD stream.
	Array<bool> uv_sets;
	// Per uv set: the position of its stream, when it has one.
	Array<uint32_t> uv_stream;
};

// The byte size of a stream's element, by channel type.
uint32_t stride_of(uint32_t type) { return scene::channel_type_size(type); }

// Appends a one-channel stream of `count` elements and sets `at` to the start of its data, which
// the caller fills; false when the stream's bytes would not fit 32 bits. A stream of no elements
// is kept: the index checks then name what the mesh lacks.
bool add_stream(Vector<scene::Stream> &streams, const char *name, uint32_t index, uint32_t type,
	uint32_t count, char *&at)
{
	const uint32_t stride = stride_of(type);
	if (stride == 0 || count > 0xffffffffu / stride)
		return false;
	streams.resize(streams.size() + 1);
	scene::Stream &s = streams[streams.size() - 1];
	s.channels.resize(1);
	s.channels[0].name = name;
	s.channels[0].index = index;
	s.channels[0].type = type;
	s.size = count;
	s.stride = stride;
	s.data.resize(stride * count);
	at = s.data.begin();
	return true;
}

void put(char *&at, float value)
{
	std::memcpy(at, &value, sizeof value);
	at += sizeof value;
}

bool fail(CorwindExporter &e, const char *message)
{
	*e.log << message;
	return false;
}

bool too_large(CorwindExporter &e, const char *stream, const char *mesh)
{
	*e.log << "The " << stream << " stream of mesh " << mesh << " is too large.\n";
	return false;
}

// The values just written into the last stream are finite, or the mesh fails naming it.
bool check_finite(CorwindExporter &e, const scene::Geometry &g, const char *stream, const char *mesh)
{
	const scene::Stream &s = g.streams[g.streams.size() - 1];
	const uint32_t count = s.data.size() / sizeof(float);
	for (uint32_t i = 0; i < count; ++i) {
		float f;
		std::memcpy(&f, s.data.begin() + i * sizeof(float), sizeof f);
		if (!all_finite(&f, 1)) {
			*e.log << "Non-finite value in the " << stream << " stream of mesh: " << mesh << "\n";
			return false;
		}
	}
	return true;
}

bool add_vectors(CorwindExporter &e, scene::Geometry &g, MeshData &m, const CorwindFloatVectorArray &v,
	const char *name, StreamKind kind, const char *mesh)
{
	char *at = nullptr;
	if (!add_stream(g.streams, name, 0, scene::CT_FLOAT3, v.length(), at))
		return too_large(e, name, mesh);
	for (unsigned i = 0; i < v.length(); ++i) {
		put(at, v[i].x);
		put(at, v[i].y);
		put(at, v[i].z);
	}
	m.streams.push_back({kind, v.length(), 0});
	return check_finite(e, g, name, mesh);
}

bool add_points_and_normals(
	CorwindExporter &e, const CorwindMeshFn &fn, scene::Geometry &g, MeshData &m, const char *mesh)
{
	CorwindPointArray points;
	if (!fn.get_points(points, host_codes::OBJECT_SPACE).ok())
		return fail(e, "Failed retrieving points.\n");
	char *at = nullptr;
	if (!add_stream(g.streams, "POSITION", 0, scene::CT_FLOAT3, points.length(), at))
		return too_large(e, "POSITION", mesh);
	for (unsigned i = 0; i < points.length(); ++i) {
		put(at, float(points[i].x) * e.unit_scale);
		put(at, float(points[i].y) * e.unit_scale);
		put(at, float(points[i].z) * e.unit_scale);
	}
	m.streams.push_back({POSITION, points.length(), 0});
	if (!check_finite(e, g, "POSITION", mesh))
		return false;

	CorwindFloatVectorArray normals;
	if (!fn.get_normals(normals, host_codes::OBJECT_SPACE).ok())
		return fail(e, "Failed retrieving normals.\n");
	return add_vectors(e, g, m, normals, "NORMAL", NORMAL, mesh);
}

bool add_tangent_frame(
	CorwindExporter &e, const CorwindMeshFn &fn, scene::Geometry &g, MeshData &m, const char *mesh)
{
	CorwindFloatVectorArray binormals, tangents;
	if (!fn.get_binormals(binormals, host_codes::OBJECT_SPACE).ok())
		return fail(e, "Failed retrieving binormals.\n");
	if (binormals.length() > 0 && !add_vectors(e, g, m, binormals, "BINORMAL", BINORMAL, mesh))
		return false;
	if (!fn.get_tangents(tangents, host_codes::OBJECT_SPACE).ok())
		return fail(e, "Failed retrieving tangents.\n");
	return tangents.length() == 0 || add_vectors(e, g, m, tangents, "TANGENT", TANGENT, mesh);
}

bool add_colors(
	CorwindExporter &e, const CorwindMeshFn &fn, scene::Geometry &g, MeshData &m, const char *mesh)
{
	CorwindStringArray sets;
	if (!fn.get_color_set_names(sets).ok())
		return fail(e, "Failed retrieving color set names.\n");
	if (sets.length() == 0)
		return true;
	m.color_set = sets[0];
	CorwindStatus status;
	const bool rgb = fn.has_color_channels(m.color_set, &status);
	if (!status.ok())
		return fail(e, "Failed retrieving color channels.\n");
	if (!rgb)
		return true;
	CorwindColorArray colors;
	if (!fn.get_colors(colors, &m.color_set, nullptr).ok())
		return fail(e, "Failed retrieving colors.\n");
	if (colors.length() == 0)
		return true;
	m.has_color_set = true;

	char *at = nullptr;
	if (!add_stream(g.streams, "COLOR", 0, scene::CT_FLOAT3, colors.length(), at))
		return too_large(e, "COLOR", mesh);
	for (unsigned i = 0; i < colors.length(); ++i) {
		put(at, colors[i].r);
		put(at, colors[i].g);
		put(at, colors[i].b);
	}
	m.streams.push_back({COLOR, colors.length(), 0});
	if (!check_finite(e, g, "COLOR", mesh))
		return false;

	const bool alpha = fn.has_alpha_channels(m.color_set, &status);
	if (!status.ok())
		return fail(e, "Failed retrieving color channels.\n");
	if (!alpha)
		return true;
	if (!add_stream(g.streams, "ALPHA", 0, scene::CT_FLOAT1, colors.length(), at))
		return too_large(e, "ALPHA", mesh);
	for (unsigned i = 0; i < colors.length(); ++i)
		put(at, colors[i].a);
	m.streams.push_back({ALPHA, colors.length(), 0});
	return check_finite(e, g, "ALPHA", mesh);
}

bool add_uv_sets(
	CorwindExporter &e, const CorwindMeshFn &fn, scene::Geometry &g, MeshData &m, const char *mesh)
{
	if (!fn.get_uv_set_names(m.uv_set_names).ok())
		return fail(e, "Failed retrieving uv set names.\n");
	for (unsigned s = 0; s < m.uv_set_names.length(); ++s) {
		CorwindFloatArray u, v;
		if (!fn.get_uvs(u, v, &m.uv_set_names[s]).ok()) {
			*e.log << "Failed retrieving uvs for uv-set: " << m.uv_set_names[s].as_utf8() << "!\n";
			return false;
		}
		const uint32_t count = u.length() < v.length() ? u.length() : v.length();
		m.uv_sets.push_back(count > 0);
		m.uv_stream.push_back(g.streams.size());
		if (count == 0)
			continue;
		char *at = nullptr;
		if (!add_stream(g.streams, "TEXCOORD", s, scene::CT_FLOAT2, count, at))
			return too_large(e, "TEXCOORD", mesh);
		for (uint32_t i = 0; i < count; ++i) {
			put(at, u[i]);
			put(at, v[i]);
		}
		m.streams.push_back({TEXCOORD, count, s});
		if (!check_finite(e, g, "TEXCOORD", mesh))
			return false;
	}
	return true;
}

// The corner ids of one triangle, per stream kind, checked and appended to the index lists.
struct Triangle
{
	int vertex[3];
	int corner[3];
};

bool out_of_range(CorwindExporter &e, const char *channel)
{
	*e.log << "Index out of range for " << channel << "-channel!\n";
	return false;
}

// Appends the three ids to list `stream` after checking them against its element count.
bool append_ids(CorwindExporter &e, scene::Geometry &g, const MeshData &m, uint32_t stream, const int id[3],
	const char *channel)
{
	for (int c = 0; c < 3; ++c)
		if (uint32_t(id[c]) >= m.streams[stream].count)
			return out_of_range(e, channel);
	Array<unsigned> &values = g.indices.streams[stream].values;
	for (int c = 0; c < 3; ++c)
		values.push_back(unsigned(id[c]));
	return true;
}

bool append_uv_ids(CorwindExporter &e, CorwindPolygonIterator &polygon, scene::Geometry &g, const MeshData &m,
	const Triangle &t, bool &uv_missing)
{
	for (unsigned s = 0; s < m.uv_set_names.length(); ++s) {
		int id[3];
		for (int c = 0; c < 3; ++c) {
			id[c] = 0;
			const CorwindStatus status = polygon.get_uv_index(t.corner[c], id[c], &m.uv_set_names[s]);
			if (status.code() == host_codes::NO_UV_STATUS) {
				id[c] = 0;
				uv_missing = true;
			} else if (!status.ok()) {
				*e.log << "polygon.get_uv_index() Failed for uv-set: " << m.uv_set_names[s].as_utf8()
					   << "!\n";
				return false;
			}
		}
		if (!m.uv_sets[s])
			continue;
		const uint32_t stream = m.uv_stream[s];
		for (int c = 0; c < 3; ++c)
			if (uint32_t(id[c]) >= m.streams[stream].count) {
				*e.log << "Index out of range for uv-channel: " << m.uv_set_names[s].as_utf8() << "!\n";
				return false;
			}
		Array<unsigned> &values = g.indices.streams[stream].values;
		for (int c = 0; c < 3; ++c)
			values.push_back(unsigned(id[c]));
	}
	return true;
}

bool append_triangle(CorwindExporter &e, CorwindPolygonIterator &polygon, scene::Geometry &g,
	const MeshData &m, const Triangle &t, bool &uv_missing)
{
	int normal[3], tangent[3], color[3];
	for (int c = 0; c < 3; ++c) {
		CorwindStatus status;
		normal[c] = polygon.normal_index(t.corner[c], &status);
		if (!status.ok())
			return fail(e, "Failed retrieving normal index!\n");
	}
	for (uint32_t i = 0; i < m.streams.size(); ++i) {
		switch (m.streams[i].kind) {
		case POSITION:
			if (!append_ids(e, g, m, i, t.vertex, "position"))
				return false;
			break;
		case NORMAL:
			if (!append_ids(e, g, m, i, normal, "normal"))
				return false;
			break;
		case BINORMAL:
		case TANGENT:
			for (int c = 0; c < 3; ++c) {
				CorwindStatus status;
				tangent[c] = polygon.tangent_index(t.corner[c], &status);
				if (!status.ok())
					return fail(e, "Failed retrieving tangent index!\n");
			}
			if (!append_ids(e, g, m, i, tangent, m.streams[i].kind == BINORMAL ? "binormal" : "tangent"))
				return false;
			break;
		case COLOR:
			for (int c = 0; c < 3; ++c) {
				color[c] = 0;
				if (!polygon.get_color_index(t.corner[c], color[c], &m.color_set).ok())
					return fail(e, "Mesh has broken color indices!\n");
				// A corner without a colour takes the first.
				if (color[c] == -1)
					color[c] = 0;
			}
			if (!append_ids(e, g, m, i, color, "color"))
				return false;
			break;
		case ALPHA:
			if (!append_ids(e, g, m, i, color, "alpha"))
				return false;
			break;
		case TEXCOORD: break;
		}
	}
	return append_uv_ids(e, polygon, g, m, t, uv_missing);
}

// The mesh's polygons and triangles, counted before the lists are filled so that each list is
// sized once: on the export's allocator an outgrown list would stay behind. Zero triangles when
// the host fails, whose failure the filling walk then reports.
struct TriangleCount
{
	uint32_t polygons = 0;
	uint32_t triangles = 0;
};

TriangleCount count_triangles(const CorwindDagPath &path)
{
	TriangleCount count;
	CorwindStatus status;
	CorwindPolygonIterator polygon(path, CorwindObject::null(), &status);
	for (; status.ok() && !polygon.is_done(); status = polygon.next()) {
		int n = 0;
		if (!polygon.num_triangles(n).ok() || n < 0 ||
			uint64_t(count.triangles) + uint32_t(n) > 0xffffffffu / 3)
			return TriangleCount();
		count.triangles += uint32_t(n);
		++count.polygons;
	}
	return status.ok() ? count : TriangleCount();
}

// Walks the polygons into the index lists; `first` gets each polygon's first triangle number and
// finally the triangle count.
bool add_triangles(CorwindExporter &e, const CorwindDagPath &path, scene::Geometry &g, const MeshData &m,
	Array<uint32_t> &first)
{
	g.indices.streams.resize(g.streams.size());
	const TriangleCount expected = count_triangles(path);
	for (scene::Indices::Stream &list : g.indices.streams)
		list.values.reserve(3 * expected.triangles);
	first.reserve(expected.polygons + 1);
	CorwindStatus status;
	CorwindPolygonIterator polygon(path, CorwindObject::null(), &status);
	if (!status.ok())
		return fail(e, "Failed iterating polygons.\n");
	uint32_t triangles = 0;
	bool uv_missing = false;
	CorwindIntArray vertices, ids;
	CorwindPointArray points;
	// A table of corner positions over the mesh's vertex ids, made at the first polygon long enough
	// to need one.
	Array<int32_t> corner_storage(first.allocator());
	for (; !polygon.is_done(); status = polygon.next()) {
		if (!status.ok())
			return fail(e, "Failed iterating polygons.\n");
		if (!polygon.has_valid_triangulation())
			return fail(e, "Polygon does not have valid triangulation!\n");
		int n = 0;
		if (!polygon.num_triangles(n).ok() || n < 0)
			return fail(e, "Failed extracting num_triangles from polygon\n");
		if (uint64_t(triangles) + uint32_t(n) > 0xffffffffu / 3)
			return fail(e, "Mesh has more triangles than an index list can hold.\n");
		if (!polygon.get_vertices(vertices).ok())
			return fail(e, "Failed retrieving polygon vertices.\n");
		first.push_back(triangles);
		const polygon_corners::Polygon<CorwindIntArray> corners_of(
			polygon_corners::table_for(corner_storage, vertices.length(), m.streams[0].count), vertices,
			vertices.length());
		for (int k = 0; k < n; ++k) {
			if (!polygon.get_triangle(k, points, ids, host_codes::OBJECT_SPACE).ok() || ids.length() != 3)
				return fail(e, "Failed retrieving triangle.\n");
			Triangle t;
			for (int c = 0; c < 3; ++c) {
				t.vertex[c] = ids[c];
				t.corner[c] = corners_of.position(ids[c]);
				if (t.corner[c] < 0)
					return fail(e, "Triangle vertex not found in its polygon!\n");
			}
			if (!append_triangle(e, polygon, g, m, t, uv_missing))
				return false;
		}
		triangles += uint32_t(n);
	}
	first.push_back(triangles);
	g.indices.size = 3 * triangles;
	if (uv_missing)
		*e.log << "Mesh is lacking uv-mapping for some polygons! Forcing uv-index to 0.\n";
	return true;
}

bool add_materials(CorwindExporter &e, const CorwindMeshFn &fn, const CorwindDagPath &path,
	scene::Geometry &g, const Array<uint32_t> &first)
{
	CorwindObjectArray groups;
	CorwindIntArray per_polygon;
	CorwindStatus status;
	const unsigned instance = path.instance_number(&status);
	if (!status.ok() || !fn.get_connected_shaders(instance, groups, per_polygon).ok())
		return fail(e, "Failed retrieving material mapping\n");
	if (per_polygon.length() == 0)
		return fail(e, "No materials assigned to mesh\n");
	g.materials.resize(groups.length());
	for (unsigned i = 0; i < groups.length(); ++i) {
		CorwindDependNodeFn group(groups[i], &status);
		CorwindPlug plug;
		if (status.ok())
			plug = group.find_plug("surfaceShader", &status);
		if (!status.ok())
			return fail(e, "Failed retrieving surface shader\n");
		CorwindPlugArray connected;
		plug.connected_to(connected, true, true, &status);
		if (!status.ok())
			return fail(e, "Failed querying connected materials from shader\n");
		if (connected.length() != 1)
			return fail(e, "Number of materials in shader not equal to one\n");
		CorwindDependNodeFn material(connected[0].node(&status), &status);
		CorwindString name;
		if (status.ok())
			name = material.name(&status);
		if (!status.ok())
			return fail(e, "Unable to construct dependency node from material.\n");
		g.materials[i].name = name.as_utf8();
	}
	// One pass over the polygons, in order, gives each material its triangles ascending; each
	// list is sized first.
	const uint32_t polygons = first.size() - 1;
	Array<uint32_t> counts(*e.allocator);
	counts.resize(groups.length());
	for (uint32_t &c : counts)
		c = 0;
	for (uint32_t p = 0; p < polygons && p < per_polygon.length(); ++p) {
		const int group = per_polygon[p];
		if (group >= 0 && unsigned(group) < groups.length())
			counts[unsigned(group)] += first[p + 1] - first[p];
	}
	for (unsigned i = 0; i < groups.length(); ++i)
		g.materials[i].primitives.reserve(counts[i]);
	for (uint32_t p = 0; p < polygons && p < per_polygon.length(); ++p) {
		const int group = per_polygon[p];
		if (group < 0 || unsigned(group) >= groups.length())
			continue;
		Array<unsigned> &primitives = g.materials[unsigned(group)].primitives;
		for (uint32_t t = first[p]; t < first[p + 1]; ++t)
			primitives.push_back(t);
	}
	return true;
}

} // namespace

bool CorwindExporter::export_mesh(
	scene::SceneDatabase &db, const char *geometry_name, const CorwindDagPath &path)
{
	CorwindStatus status;
	CorwindMeshFn fn(path, &status);
	if (!status.ok())
		return fail(*this, "Failed attaching to the mesh.\n");
	CorwindObject cluster, input_shape;
	const SkinSearch skin = find_skin_cluster(path, cluster, input_shape);
	if (skin == FAILED)
		return false;
	if (skin == FOUND && !fn.set_object(input_shape).ok())
		return fail(*this, "Failed attaching to the skin's input shape.\n");

	*log << " - Mesh\n";
	flush_log(*log);
	scene::Geometry geometry(*allocator);
	*log << "  - Geometry\n";
	flush_log(*log);
	MeshData mesh(*allocator);
	if (!add_points_and_normals(*this, fn, geometry, mesh, geometry_name) ||
		!add_tangent_frame(*this, fn, geometry, mesh, geometry_name) ||
		!add_colors(*this, fn, geometry, mesh, geometry_name) ||
		!add_uv_sets(*this, fn, geometry, mesh, geometry_name))
		return false;

	*log << "  - Topology\n";
	flush_log(*log);
	Array<uint32_t> first(*allocator);
	if (!add_triangles(*this, path, geometry, mesh, first))
		return false;

	*log << "  - Materials\n";
	flush_log(*log);
	// The shading groups are those of the visible shape, also for a skinned mesh.
	CorwindMeshFn visible(path, &status);
	if (!status.ok() || !add_materials(*this, skin == FOUND ? visible : fn, path, geometry, first))
		return status.ok() ? false : fail(*this, "Failed retrieving material mapping\n");

	if (skin == FOUND && !export_skin(db, geometry_name, geometry, path, cluster, input_shape))
		return fail(*this, "Failed exporting skin\n");

	// Moved, not copied: the lists stay where they are.
	DynamicString name(*allocator, geometry_name);
	db.geometries[name] = std::move(geometry);
	return true;
}

} // namespace gorvane
