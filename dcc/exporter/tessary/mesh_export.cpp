#include "tessary_exporter.h"

#include "exporter_plugin.h"
#include "host_text.h"

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/string_stream.h"
#include "foundation/math/is_finite.h"
#include "foundation/math/vector.h"

namespace gorvane {

namespace {

using scene_tree_sdk::Geometry;

void append3(scene_tree_sdk::vector<uint32_t> &to, const int ids[3])
{
	for (int c = 0; c < 3; ++c)
		to.push_back(uint32_t(ids[c]));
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
	uint32_t errors = 0;

	{
		Vector3 *out = scene_tree_sdk::add_stream<Vector3>(
			geometry, "POSITION", 0, scene_tree_sdk::CT_FLOAT3, uint32_t(vertex_count));
		for (int i = 0; i < vertex_count; ++i) {
			const TessaryPoint p = mesh->vertex(i);
			out[i] = finite_vector3(&p.x, errors) * _master_scale;
		}
	}
	{
		Vector3 *out = scene_tree_sdk::add_stream<Vector3>(
			geometry, "NORMAL", 0, scene_tree_sdk::CT_FLOAT3, uint32_t(normal_count));
		for (int i = 0; i < normal_count; ++i) {
			const TessaryPoint p = mesh->normal(i);
			out[i] = finite_vector3(&p.x, errors);
		}
	}

	Array<int> channels(_allocator);
	const FerrixIntList active = mesh->active_map_channels();
	for (int k = 0; k < active.count; ++k) {
		const int c = active.items[k];
		if (c != -2 && c < 0)
			continue;
		const int n = mesh->map_vertex_count(c);
		// A channel without map vertices is left out, and its index stream with it.
		if (n <= 0)
			continue;
		if (c == -2) {
			float *out = scene_tree_sdk::add_stream<float>(
				geometry, "ALPHA", 0, scene_tree_sdk::CT_FLOAT1, uint32_t(n));
			for (int i = 0; i < n; ++i) {
				const float a = mesh->map_vertex(c, i).x;
				out[i] = is_finite(a) ? a : (++errors, 0.0f);
			}
		} else if (c == 0) {
			Vector3 *out = scene_tree_sdk::add_stream<Vector3>(
				geometry, "COLOR", 0, scene_tree_sdk::CT_FLOAT3, uint32_t(n));
			for (int i = 0; i < n; ++i) {
				const TessaryPoint p = mesh->map_vertex(c, i);
				out[i] = finite_vector3(&p.x, errors);
			}
		} else {
			Vector2 *out = scene_tree_sdk::add_stream<Vector2>(
				geometry, "TEXCOORD", uint32_t(c - 1), scene_tree_sdk::CT_FLOAT2, uint32_t(n));
			for (int i = 0; i < n; ++i) {
				const TessaryPoint p = mesh->map_vertex(c, i);
				out[i] = finite_vector2(&p.x, errors);
			}
		}
		channels.push_back(c);
	}

	if (errors > 0)
		log << "   - Error: Geometry contains: " << errors << " non finite values - forcing to zero!\r\n";

	log << "  - Topology\r\n";
	_plugin.update_progress(true);
	const int face_count = mesh->face_count();
	// Tangent frames are one per triangle corner: without faces there are none to give.
	const bool tangents = mesh->tangent_count(1) >= 1 && face_count > 0;
	const uint32_t index_streams = geometry.streams.size() + (tangents ? 2 : 0);
	geometry.indices.streams.resize(index_streams);
	for (uint32_t s = 0; s < index_streams; ++s)
		geometry.indices.streams[s].indices.reserve(uint64_t(face_count) * 3);
	geometry.indices.size = uint32_t(face_count) * 3;
	geometry.indices.type = scene_tree_sdk::TRIANGLE_LIST;

	HashMap<DynamicString, Array<uint32_t>> materials(_allocator);
	Array<Vector3> corner_tangents(_allocator);
	Array<Vector3> corner_binormals(_allocator);
	DynamicString material_name(_allocator);
	uint32_t corner = 0;
	for (int f = 0; f < face_count; ++f) {
		const FerrixFace *face = mesh->face(f);
		geometry.smoothing.push_back(face->smoothing_group);
		if (FerrixMaterial *material = mesh->face_material(f))
			host_text_to_utf8(material->name(), material_name);
		else
			material_name = "default_material";
		materials[material_name].push_back(uint32_t(f));

		append3(geometry.indices.streams[0].indices, face->vert);
		append3(geometry.indices.streams[1].indices, face->norm);
		uint32_t k = 2;
		for (uint32_t e = 0; e < channels.size(); ++e, ++k)
			append3(geometry.indices.streams[k].indices, mesh->map_face(channels[e], f)->vert);
		if (tangents) {
			int corners[3];
			for (int j = 0; j < 3; ++j) {
				corners[j] = int(corner++);
				const int t = mesh->face_tangent_index(face->mesh_face_index, j, 1);
				const TessaryPoint tangent = mesh->tangent(t, 1);
				const TessaryPoint binormal = mesh->binormal(t, 1);
				corner_tangents.push_back(vector3(tangent.x, tangent.y, tangent.z));
				corner_binormals.push_back(vector3(binormal.x, binormal.y, binormal.z));
			}
			append3(geometry.indices.streams[k].indices, corners);
			append3(geometry.indices.streams[k + 1].indices, corners);
		}
	}

	if (tangents) {
		Vector3 *b = scene_tree_sdk::add_stream<Vector3>(
			geometry, "BINORMAL", 0, scene_tree_sdk::CT_FLOAT3, corner_binormals.size());
		for (uint32_t i = 0; i < corner_binormals.size(); ++i)
			b[i] = corner_binormals[i];
		Vector3 *t = scene_tree_sdk::add_stream<Vector3>(
			geometry, "TANGENT", 0, scene_tree_sdk::CT_FLOAT3, corner_tangents.size());
		for (uint32_t i = 0; i < corner_tangents.size(); ++i)
			t[i] = corner_tangents[i];
	}

	log << "  - Materials\r\n";
	_plugin.update_progress(true);
	for (auto it = materials.begin(); it != materials.end(); ++it) {
		Geometry::Material &slot = geometry.materials.emplace_back();
		slot.name.assign((*it).first.c_str());
		const Array<uint32_t> &faces = (*it).second;
		for (uint32_t i = 0; i < faces.size(); ++i)
			slot.primitives.push_back(faces[i]);
	}

	if (object->is_skinned() && !export_skin(db, geometry_name, geometry, object->skin()))
		return false;

	db.geometries.push_back(std::move(geometry));
	if (added)
		*added = true;
	return true;
}

} // namespace gorvane
