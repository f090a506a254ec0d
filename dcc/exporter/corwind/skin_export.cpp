// Skin clusters into skins with blend weights and indices of at most four influences per vertex.

#include "corwind_exporter.h"

#include "host_codes.h"

#include "foundation/collection/array.h"

#include <algorithm>

namespace gorvane {

using namespace scene_tree_sdk;

void CorwindExporter::build_skin_links()
{
	// Every output connection of every skin cluster, in cluster and connection order, then sorted
	// by the output shape's hash; the stable sort keeps the first match first.
	_skin_links_built = true;
	uint32_t count = 0;
	for (int pass = 0; pass < 2; ++pass) {
		if (pass == 1)
			_skin_links.reserve(count);
		for (CorwindDependNodeIterator it(host_codes::SKIN_CLUSTER_TYPE); !it.is_done(); it.next()) {
			CorwindObject cluster = it.this_node();
			CorwindStatus status;
			CorwindGeometryFilterFn filter(cluster, &status);
			if (!status.ok())
				continue;
			for (unsigned i = 0, n = filter.num_output_connections(); i < n; ++i) {
				if (pass == 0) {
					++count;
					continue;
				}
				unsigned index = filter.index_for_output_connection(i);
				SkinLink link;
				link.output = filter.output_shape_at_index(index);
				link.hash = CorwindObjectHandle(link.output).hash_code();
				link.cluster = cluster;
				link.input = filter.input_shape_at_index(index);
				_skin_links.push_back(link);
			}
		}
	}
	std::stable_sort(_skin_links.begin(), _skin_links.end(),
		[](const SkinLink &a, const SkinLink &b) { return a.hash < b.hash; });
}

bool CorwindExporter::find_skin_cluster(
	const CorwindDagPath &path, CorwindObject &cluster, CorwindObject &input_shape)
{
	CorwindObject mesh = CorwindMeshFn(path).object();
	if (!_skin_links_built)
		build_skin_links();
	uint32_t hash = CorwindObjectHandle(mesh).hash_code();
	const SkinLink *link = std::lower_bound(_skin_links.begin(), _skin_links.end(), hash,
		[](const SkinLink &l, uint32_t h) { return l.hash < h; });
	for (; link != _skin_links.end() && link->hash == hash; ++link) {
		if (link->output == mesh) {
			cluster = link->cluster;
			input_shape = link->input;
			return true;
		}
	}
	return false;
}

bool CorwindExporter::export_skin(SceneDatabase &db, const char *geometry_name, Geometry &geometry,
	const CorwindDagPath &path, const CorwindObject &cluster, const CorwindObject &input_shape)
{
	log << "  - Skin\r\n";
	flush_log(log);

	CorwindStatus status;
	CorwindSkinClusterFn skin(cluster, &status);
	if (!status.ok()) {
		log << "Failed constructing CorwindSkinClusterFn from CorwindObject\n";
		return false;
	}
	CorwindDagPathArray influences;
	skin.influence_objects(influences, &status);
	if (!status.ok()) {
		log << "Failed getting influence objects from skin cluster\n";
		return false;
	}

	const uint32_t skin_position = db.skins.size();
	db.skins.emplace_back().name.assign(geometry_name);
	Skin &record = db.skins[skin_position];

	CorwindPlug geom_matrix = skin.find_plug("geomMatrix", &status);
	if (!status.ok()) {
		log << "Failed looking up geomMatrix plug from skin cluster\n";
		return false;
	}
	CorwindObject data;
	geom_matrix.get_value(data);
	to_float_matrix(CorwindMatrixDataFn(data).matrix(), unit_scale, record.bind_matrix);

	CorwindPlug bind_pre_matrix = skin.find_plug("bindPreMatrix", &status);
	if (!status.ok()) {
		log << "Failed looking up bindPreMatrix plug\n";
		return false;
	}

	record.joints.resize(influences.length());
	for (unsigned j = 0; j < influences.length(); ++j) {
		Skin::Joint &joint = record.joints[j];
		joint.name.assign(CorwindDagNodeFn(influences[j]).name().as_utf8());
		unsigned logical = skin.index_for_influence_object(influences[j], &status);
		if (!status.ok()) {
			log << "Failed looking up index_for_influence_object\n";
			return false;
		}
		bind_pre_matrix.element_by_logical_index(logical).get_value(data);
		to_float_matrix(CorwindMatrixDataFn(data).matrix(), unit_scale, joint.inv_bind_matrix);
	}

	// Per vertex: the count of weights above 0 and the first four of them with their influences.
	const uint32_t vertex_count = geometry.streams[0].size;
	Array<uint32_t> counts(allocator);
	Array<float> weights(allocator), numbers(allocator);
	counts.resize(vertex_count);
	weights.resize(vertex_count * 4);
	numbers.resize(vertex_count * 4);
	uint32_t width = 0;
	uint32_t v = 0;
	bool too_many = false;
	CorwindFloatArray vertex_weights;
	for (CorwindGeometryIterator it(input_shape); !it.is_done(); it.next(), ++v) {
		if (v >= vertex_count) {
			too_many = true;
			break;
		}
		unsigned influence_count = 0;
		skin.get_weights(path, it.current_item(), vertex_weights, influence_count);
		uint32_t n = 0;
		for (unsigned j = 0; j < vertex_weights.length(); ++j) {
			if (vertex_weights[j] <= 0)
				continue;
			if (n < 4) {
				weights[4 * v + n] = vertex_weights[j];
				numbers[4 * v + n] = float(j);
			}
			++n;
		}
		counts[v] = n;
		width = std::max(width, n);
	}
	// Every vertex of the geometry needs its weights, and the skin may not have more vertices.
	if (too_many || v != vertex_count) {
		log << "Number of vertices does not match number of skinned vertices.\n";
		return false;
	}
	if (width >= 5) {
		log << "Exporter does not support skins with more than four influencing bones per vertex.\n";
		return false;
	}
	if (width == 0) {
		// No blend channel type fits; the mesh goes without its skin.
		log << "Skin has no weighted vertex; exporting the mesh without skin.\n";
		db.skins.resize(skin_position);
		return true;
	}

	const ChannelType type = ChannelType(CT_FLOAT1 + (width - 1));
	float *blend_weights = add_stream<float>(geometry, "BLENDWEIGHTS", 0, type, vertex_count);
	float *blend_indices = add_stream<float>(geometry, "BLENDINDICES", 0, type, vertex_count);
	for (uint32_t i = 0; i < vertex_count; ++i)
		for (uint32_t s = 0; s < width; ++s) {
			bool used = s < counts[i];
			blend_indices[width * i + s] = used ? numbers[4 * i + s] : 0.0f;
			blend_weights[width * i + s] = used ? weights[4 * i + s] : 0.0f;
		}

	const uint32_t first_new = geometry.indices.streams.size();
	geometry.indices.streams.resize(geometry.streams.size());
	for (uint32_t k = first_new; k < geometry.indices.streams.size(); ++k)
		geometry.indices.streams[k] = geometry.indices.streams[0];
	geometry.skin.assign(geometry_name);
	return true;
}

} // namespace gorvane
