// A mesh into a geometry: vertex streams, per-stream triangle index streams and material groups.

#include "corwind_exporter.h"

#include "host_codes.h"

#include "foundation/collection/array.h"
#include "foundation/memory/temp_allocator.h"

namespace gorvane {

using namespace scene_tree_sdk;

namespace {

// The triangles of one polygon: first number and count.
struct TriangleRange
{
	uint32_t first;
	uint32_t count;
};

// Appends the three ids to the index stream after checking each against the vertex stream's
// element count (as unsigned: -1 is out of range); false at the first id out of range.
bool append_ids(Indices::Stream &stream, uint32_t element_count, const int ids[3])
{
	for (int c = 0; c < 3; ++c) {
		if (uint32_t(ids[c]) >= element_count)
			return false;
		stream.indices.push_back(uint32_t(ids[c]));
	}
	return true;
}

float *add_float_stream(
	Geometry &geometry, const char *name, uint32_t index, ChannelType type, uint32_t count)
{
	return add_stream<float>(geometry, name, index, type, count);
}

void add_vectors(Geometry &geometry, const char *name, const CorwindFloatVectorArray &v)
{
	float *out = add_float_stream(geometry, name, 0, CT_FLOAT3, v.length());
	for (unsigned i = 0; i < v.length(); ++i) {
		out[3 * i] = v[i].x;
		out[3 * i + 1] = v[i].y;
		out[3 * i + 2] = v[i].z;
	}
}

} // namespace

bool CorwindExporter::export_mesh(SceneDatabase &db, const char *geometry_name, const CorwindDagPath &path)
{
	// A skinned mesh is read in its bind shape, the skin cluster's input.
	CorwindObject cluster, input_shape;
	bool skinned = find_skin_cluster(path, cluster, input_shape);
	CorwindMeshFn mesh(path);
	if (skinned)
		mesh.set_object(input_shape);

	log << " - Mesh\n";
	flush_log(log);
	Geometry geometry(db.allocator);
	geometry.name.assign(geometry_name);
	log << "  - Geometry\n";
	flush_log(log);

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
	float *position = add_float_stream(geometry, "POSITION", 0, CT_FLOAT3, points.length());
	for (unsigned i = 0; i < points.length(); ++i) {
		position[3 * i] = float(points[i].x) * unit_scale;
		position[3 * i + 1] = float(points[i].y) * unit_scale;
		position[3 * i + 2] = float(points[i].z) * unit_scale;
	}

	CorwindFloatVectorArray vectors;
	if (!mesh.get_normals(vectors, host_codes::OBJECT_SPACE).ok()) {
		log << "Failed retrieving normals.\n";
		return false;
	}
	if (vectors.length() == 0) {
		log << "Mesh has no normals.\n";
		return false;
	}
	add_vectors(geometry, "NORMAL", vectors);

	const int none = -1;
	int binormal_stream = none, tangent_stream = none, color_stream = none, alpha_stream = none;
	mesh.get_binormals(vectors, host_codes::OBJECT_SPACE);
	if (vectors.length() >= 1) {
		binormal_stream = int(geometry.streams.size());
		add_vectors(geometry, "BINORMAL", vectors);
	}
	mesh.get_tangents(vectors, host_codes::OBJECT_SPACE);
	if (vectors.length() >= 1) {
		tangent_stream = int(geometry.streams.size());
		add_vectors(geometry, "TANGENT", vectors);
	}

	CorwindStringArray color_sets;
	mesh.get_color_set_names(color_sets);
	CorwindString color_set;
	if (color_sets.length() > 0) {
		color_set = color_sets[0];
		bool has_color = mesh.has_color_channels(color_set);
		bool has_alpha = mesh.has_alpha_channels(color_set);
		CorwindColorArray colors;
		if (has_color)
			mesh.get_colors(colors, &color_set);
		if (has_color && colors.length() > 0) {
			color_stream = int(geometry.streams.size());
			float *rgb = add_float_stream(geometry, "COLOR", 0, CT_FLOAT3, colors.length());
			for (unsigned i = 0; i < colors.length(); ++i) {
				rgb[3 * i] = colors[i].r;
				rgb[3 * i + 1] = colors[i].g;
				rgb[3 * i + 2] = colors[i].b;
			}
			if (has_alpha) {
				alpha_stream = int(geometry.streams.size());
				float *a = add_float_stream(geometry, "ALPHA", 0, CT_FLOAT1, colors.length());
				for (unsigned i = 0; i < colors.length(); ++i)
					a[i] = colors[i].a;
			}
		}
	}

	// One flag per uv set: the index stream of each exported set, or none.
	TempAllocator<1024> ta;
	CorwindStringArray uv_sets;
	mesh.get_uv_set_names(uv_sets);
	Array<int> uv_stream(ta);
	uv_stream.resize(uv_sets.length());
	for (unsigned s = 0; s < uv_sets.length(); ++s) {
		uv_stream[s] = none;
		CorwindFloatArray u, v;
		mesh.get_uvs(u, v, &uv_sets[s]);
		unsigned n = u.length() < v.length() ? u.length() : v.length();
		if (n == 0)
			continue;
		uv_stream[s] = int(geometry.streams.size());
		float *uv = add_float_stream(geometry, "TEXCOORD", s, CT_FLOAT2, n);
		for (unsigned i = 0; i < n; ++i) {
			uv[2 * i] = u[i];
			uv[2 * i + 1] = v[i];
		}
	}

	log << "  - Topology\n";
	flush_log(log);
	geometry.indices.type = TRIANGLE_LIST;
	geometry.indices.streams.resize(geometry.streams.size());
	auto element_count = [&](int stream) { return geometry.streams[uint32_t(stream)].size; };
	auto index_stream = [&](int stream) -> Indices::Stream & {
		return geometry.indices.streams[uint32_t(stream)];
	};

	Array<TriangleRange> triangles_of(ta);
	uint32_t running = 0;
	bool uv_missing = false;
	CorwindIntArray vertices, ids;
	CorwindPointArray corner_points;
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
		triangles_of.push_back({running, uint32_t(count)});
		polygon.get_vertices(vertices);

		for (int t = 0; t < count; ++t) {
			if (!polygon.get_triangle(t, corner_points, ids, host_codes::OBJECT_SPACE).ok() ||
				ids.length() != 3) {
				log << "Failed extracting triangle from polygon\n";
				return false;
			}
			int vertex[3], corner[3], id[3];
			for (int c = 0; c < 3; ++c) {
				vertex[c] = ids[unsigned(c)];
				corner[c] = -1;
				for (unsigned k = 0; k < vertices.length() && corner[c] < 0; ++k)
					if (vertices[k] == vertex[c])
						corner[c] = int(k);
			}

			if (!append_ids(index_stream(0), element_count(0), vertex)) {
				log << "Index out of range for position-channel!\n";
				return false;
			}
			for (int c = 0; c < 3; ++c)
				id[c] = polygon.normal_index(corner[c]);
			if (!append_ids(index_stream(1), element_count(1), id)) {
				log << "Index out of range for normal-channel!\n";
				return false;
			}
			if (binormal_stream != none || tangent_stream != none) {
				for (int c = 0; c < 3; ++c)
					id[c] = polygon.tangent_index(corner[c]);
				if (binormal_stream != none &&
					!append_ids(index_stream(binormal_stream), element_count(binormal_stream), id)) {
					log << "Index out of range for binormal-channel!\n";
					return false;
				}
				if (tangent_stream != none &&
					!append_ids(index_stream(tangent_stream), element_count(tangent_stream), id)) {
					log << "Index out of range for tangent-channel!\n";
					return false;
				}
			}
			if (color_stream != none) {
				for (int c = 0; c < 3; ++c) {
					if (!polygon.get_color_index(corner[c], id[c], &color_set).ok()) {
						log << "Mesh has broken color indices!\n";
						return false;
					}
					if (id[c] == -1)
						id[c] = 0;
				}
				if (!append_ids(index_stream(color_stream), element_count(color_stream), id)) {
					log << "Index out of range for color-channel!\n";
					return false;
				}
				if (alpha_stream != none &&
					!append_ids(index_stream(alpha_stream), element_count(alpha_stream), id)) {
					log << "Index out of range for alpha-channel!\n";
					return false;
				}
			}
			for (unsigned s = 0; s < uv_sets.length(); ++s) {
				for (int c = 0; c < 3; ++c) {
					CorwindStatus status = polygon.get_uv_index(corner[c], id[c], &uv_sets[s]);
					if (status.code() == host_codes::NO_UV_STATUS) {
						id[c] = 0;
						uv_missing = true;
					} else if (!status.ok()) {
						log << "polygon.get_uv_index() Failed for uv-set: " << uv_sets[s].as_utf8() << "!\n";
						return false;
					}
				}
				if (uv_stream[s] != none &&
					!append_ids(index_stream(uv_stream[s]), element_count(uv_stream[s]), id)) {
					log << "Index out of range for uv-channel: " << uv_sets[s].as_utf8() << "!\n";
					return false;
				}
			}
		}
		running += uint32_t(count);
	}
	geometry.indices.size = 3 * running;
	if (uv_missing)
		log << "Mesh is lacking uv-mapping for some polygons! Forcing uv-index to 0.\n";

	log << "  - Materials\n";
	flush_log(log);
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
	geometry.materials.resize(groups.length());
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
		Geometry::Material &slot = geometry.materials[i];
		slot.name.assign(material.name().as_utf8());
		for (unsigned p = 0; p < group_of_polygon.length() && p < triangles_of.size(); ++p) {
			if (group_of_polygon[p] != int(i))
				continue;
			for (uint32_t k = 0; k < triangles_of[p].count; ++k)
				slot.primitives.push_back(triangles_of[p].first + k);
		}
	}

	if (skinned && !export_skin(db, geometry_name, geometry, path, cluster, input_shape)) {
		log << "Failed exporting skin\n";
		return false;
	}

	db.geometries.push_back(static_cast<Geometry &&>(geometry));
	return true;
}

} // namespace gorvane
