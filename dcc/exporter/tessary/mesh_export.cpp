#include "tessary_exporter.h"

#include "exporter_plugin.h"
#include "host_text.h"

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/string_stream.h"
#include "foundation/math/is_finite.h"
#include "foundation/math/vector.h"

#include <cstdio>

namespace gorvane {

namespace {

using scene_tree_sdk::Geometry;

// One mesh on its way into a geometry: what every step reads and adds to.
struct MeshExport
{
	FerrixMesh *mesh;
	Geometry &geometry;
	const DynamicString &name;
	StringStream &log;
	// Non-finite components set to zero.
	uint32_t repaired;
	// Map channels that got a stream, in stream order.
	Array<int> channels;
};

void add_positions(MeshExport &m, int count, float scale)
{
	Vector3 *out = scene_tree_sdk::add_stream<Vector3>(
		m.geometry, "POSITION", 0, scene_tree_sdk::CT_FLOAT3, uint32_t(count));
	for (int i = 0; i < count; ++i) {
		const TessaryPoint p = m.mesh->vertex(i);
		out[i] = finite_vector3(&p.x, m.repaired) * scale;
	}
}

void add_normals(MeshExport &m, int count)
{
	Vector3 *out = scene_tree_sdk::add_stream<Vector3>(
		m.geometry, "NORMAL", 0, scene_tree_sdk::CT_FLOAT3, uint32_t(count));
	for (int i = 0; i < count; ++i) {
		const TessaryPoint p = m.mesh->normal(i);
		out[i] = finite_vector3(&p.x, m.repaired);
	}
}

// Channel -2 is alpha, 0 colour, 1 and up texture coordinates; each keeps as many floats of its map
// vertices as its stream type holds.
void add_map_channel(MeshExport &m, int c, int count)
{
	if (c == -2) {
		float *out = scene_tree_sdk::add_stream<float>(
			m.geometry, "ALPHA", 0, scene_tree_sdk::CT_FLOAT1, uint32_t(count));
		for (int i = 0; i < count; ++i) {
			const float a = m.mesh->map_vertex(c, i).x;
			out[i] = is_finite(a) ? a : (++m.repaired, 0.0f);
		}
	} else if (c == 0) {
		Vector3 *out = scene_tree_sdk::add_stream<Vector3>(
			m.geometry, "COLOR", 0, scene_tree_sdk::CT_FLOAT3, uint32_t(count));
		for (int i = 0; i < count; ++i) {
			const TessaryPoint p = m.mesh->map_vertex(c, i);
			out[i] = finite_vector3(&p.x, m.repaired);
		}
	} else {
		Vector2 *out = scene_tree_sdk::add_stream<Vector2>(
			m.geometry, "TEXCOORD", uint32_t(c - 1), scene_tree_sdk::CT_FLOAT2, uint32_t(count));
		for (int i = 0; i < count; ++i) {
			const TessaryPoint p = m.mesh->map_vertex(c, i);
			out[i] = finite_vector2(&p.x, m.repaired);
		}
	}
	m.channels.push_back(c);
}

void add_map_channels(MeshExport &m)
{
	const FerrixIntList active = m.mesh->active_map_channels();
	for (int k = 0; k < active.count; ++k) {
		const int c = active.items[k];
		if (c != -2 && c < 0)
			continue;
		// A channel without map vertices is left out, and its index stream with it.
		const int count = m.mesh->map_vertex_count(c);
		if (count > 0)
			add_map_channel(m, c, count);
	}
}

// Ids from the host are used as element numbers of the streams: one out of range would make the
// engine read past a stream.
bool ids_in_range(MeshExport &m, int face, const int ids[3], int count, const char *what)
{
	for (int c = 0; c < 3; ++c) {
		if (ids[c] < 0 || ids[c] >= count) {
			char id[16];
			std::snprintf(id, sizeof id, "%d", ids[c]);
			m.log << "   - Error: Mesh " << m.name.c_str() << ": face " << unsigned(face) << " names " << what
				  << " " << id << " of " << unsigned(count) << "!\r\n";
			return false;
		}
	}
	return true;
}

void append3(scene_tree_sdk::vector<uint32_t> &to, const int ids[3])
{
	for (int c = 0; c < 3; ++c)
		to.push_back(uint32_t(ids[c]));
}

// The tangent frames of one face, one per corner (frames are not shared between faces).
struct TangentFrames
{
	Array<Vector3> tangents;
	Array<Vector3> binormals;
};

bool add_face_tangents(MeshExport &m, const FerrixFace &face, int f, TangentFrames &frames, uint32_t stream)
{
	int t[3];
	for (int j = 0; j < 3; ++j)
		t[j] = m.mesh->face_tangent_index(face.mesh_face_index, j, 1);
	if (!ids_in_range(m, f, t, m.mesh->tangent_count(1), "tangent"))
		return false;
	int corners[3];
	for (int j = 0; j < 3; ++j) {
		corners[j] = int(frames.tangents.size());
		const TessaryPoint tangent = m.mesh->tangent(t[j], 1);
		const TessaryPoint binormal = m.mesh->binormal(t[j], 1);
		frames.tangents.push_back(vector3(tangent.x, tangent.y, tangent.z));
		frames.binormals.push_back(vector3(binormal.x, binormal.y, binormal.z));
	}
	append3(m.geometry.indices.streams[stream].indices, corners);
	append3(m.geometry.indices.streams[stream + 1].indices, corners);
	return true;
}

// The face's corners in every index stream, in the order of the vertex streams.
bool add_face_indices(MeshExport &m, int f, TangentFrames *frames)
{
	const FerrixFace &face = *m.mesh->face(f);
	if (!ids_in_range(m, f, face.vert, m.mesh->vertex_count(), "position") ||
		!ids_in_range(m, f, face.norm, m.mesh->normal_count(), "normal"))
		return false;
	append3(m.geometry.indices.streams[0].indices, face.vert);
	append3(m.geometry.indices.streams[1].indices, face.norm);
	uint32_t k = 2;
	for (uint32_t e = 0; e < m.channels.size(); ++e, ++k) {
		const int c = m.channels[e];
		const FerrixMapFace &map = *m.mesh->map_face(c, f);
		if (!ids_in_range(m, f, map.vert, m.mesh->map_vertex_count(c), "map vertex"))
			return false;
		append3(m.geometry.indices.streams[k].indices, map.vert);
	}
	return !frames || add_face_tangents(m, face, f, *frames, k);
}

void add_material_face(
	FerrixMesh *mesh, int f, HashMap<DynamicString, Array<uint32_t>> &materials, DynamicString &name)
{
	if (FerrixMaterial *material = mesh->face_material(f))
		host_text_to_utf8(material->name(), name);
	else
		name = "default_material";
	materials[name].push_back(uint32_t(f));
}

void add_materials(Geometry &geometry, const HashMap<DynamicString, Array<uint32_t>> &materials)
{
	for (auto it = materials.begin(); it != materials.end(); ++it) {
		Geometry::Material &slot = geometry.materials.emplace_back();
		slot.name.assign((*it).first.c_str());
		const Array<uint32_t> &faces = (*it).second;
		for (uint32_t i = 0; i < faces.size(); ++i)
			slot.primitives.push_back(faces[i]);
	}
}

bool add_frame_stream(MeshExport &m, const char *name, const Array<Vector3> &values)
{
	// Tangent frames are not repaired: a non-finite one fails the mesh.
	for (uint32_t i = 0; i < values.size(); ++i) {
		if (!is_finite(values[i].x) || !is_finite(values[i].y) || !is_finite(values[i].z)) {
			m.log << "   - Error: Node " << m.name.c_str() << " holds non finite values in its " << name
				  << " stream!\r\n";
			return false;
		}
	}
	Vector3 *out =
		scene_tree_sdk::add_stream<Vector3>(m.geometry, name, 0, scene_tree_sdk::CT_FLOAT3, values.size());
	for (uint32_t i = 0; i < values.size(); ++i)
		out[i] = values[i];
	return true;
}

void size_index_streams(Geometry &geometry, uint32_t count, int face_count)
{
	geometry.indices.streams.resize(count);
	for (uint32_t s = 0; s < count; ++s)
		geometry.indices.streams[s].indices.reserve(uint64_t(face_count) * 3);
	geometry.indices.size = uint32_t(face_count) * 3;
	geometry.indices.type = scene_tree_sdk::TRIANGLE_LIST;
}

// Index streams, smoothing groups, materials and tangent frames, face by face.
bool add_topology(MeshExport &m, Allocator &a)
{
	const int face_count = m.mesh->face_count();
	// Tangent frames are one per triangle corner: without faces there are none to give.
	const bool tangents = m.mesh->tangent_count(1) >= 1 && face_count > 0;
	size_index_streams(m.geometry, m.geometry.streams.size() + (tangents ? 2 : 0), face_count);

	HashMap<DynamicString, Array<uint32_t>> materials(a);
	TangentFrames frames{Array<Vector3>(a), Array<Vector3>(a)};
	DynamicString material_name(a);
	for (int f = 0; f < face_count; ++f) {
		m.geometry.smoothing.push_back(m.mesh->face(f)->smoothing_group);
		add_material_face(m.mesh, f, materials, material_name);
		if (!add_face_indices(m, f, tangents ? &frames : nullptr))
			return false;
	}
	if (tangents &&
		(!add_frame_stream(m, "BINORMAL", frames.binormals) ||
			!add_frame_stream(m, "TANGENT", frames.tangents)))
		return false;
	m.log << "  - Materials\r\n";
	add_materials(m.geometry, materials);
	return true;
}

} // namespace

bool TessaryExporter::export_mesh(
	scene_tree_sdk::SceneDatabase &db, const DynamicString &geometry_name, FerrixObject *object, bool *added)
{
	if (added)
		*added = false;
	StringStream &log = _plugin.log();
	FerrixMesh *mesh = static_cast<FerrixMesh *>(object);
	log << " - Mesh\r\n";
	_plugin.update_progress(true);
	mesh->prepare();
	mesh->initialize_data();

	const int vertex_count = mesh->vertex_count();
	const int normal_count = mesh->normal_count();
	if (vertex_count <= 0 || normal_count <= 0) {
		// A stream needs at least one element: such a mesh has no geometry to give.
		log << "  - Warning: Mesh has no " << (vertex_count <= 0 ? "positions" : "normals")
			<< " - exported without geometry\r\n";
		return true;
	}

	Geometry geometry(db.allocator);
	geometry.name.assign(geometry_name.c_str());
	log << "  - Geometry\r\n";
	_plugin.update_progress(true);
	MeshExport m{mesh, geometry, geometry_name, log, 0, Array<int>(_allocator)};
	add_positions(m, vertex_count, _master_scale);
	add_normals(m, normal_count);
	add_map_channels(m);
	if (m.repaired > 0)
		log << "   - Error: Geometry contains: " << m.repaired << " non finite values - forcing to zero!\r\n";

	log << "  - Topology\r\n";
	_plugin.update_progress(true);
	if (!add_topology(m, _allocator))
		return false;
	_plugin.update_progress(true);

	if (object->is_skinned() && !export_skin(db, geometry_name, geometry, object->skin()))
		return false;

	db.geometries.push_back(std::move(geometry));
	if (added)
		*added = true;
	return true;
}

} // namespace gorvane
