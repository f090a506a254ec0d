// Skin clusters into skins with blend weights and indices of at most four influences per vertex.

#include "corwind_exporter.h"

#include "corwind_host_codes/host_codes.h"

#include "foundation/collection/array.h"

#include <algorithm>
#include <cmath>

namespace gorvane {

// Builds the lookup table for find_skin_cluster, once per exporter. The first pass only counts, so
// that the second can fill the table without regrowing it. The flag, not the table's size, records
// that this was done, so a scene without skin clusters is not scanned again for each mesh.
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
				// The position among the connections need not equal the shape index, and both the
				// output and the input shape are looked up by the latter.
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

// Finds the cluster whose output is this mesh, together with the shape that feeds it. False means
// the mesh has no skin, and the two results are left as they were.
bool CorwindExporter::find_skin_cluster(
	const CorwindDagPath &path, CorwindObject &cluster, CorwindObject &input_shape)
{
	CorwindObject mesh = CorwindMeshFn(path).object();
	if (!_skin_links_built)
		build_skin_links();
	uint32_t hash = CorwindObjectHandle(mesh).hash_code();
	// Different objects can share a hash, so each entry with that hash is compared by object. With
	// hashes 3, 7, 7, 9 and a search for 7, the scan starts at the first 7 and stops at 9.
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

namespace {

bool all_finite(const scene_tree_sdk::Matrix &m)
{
	for (float f : m)
		if (!std::isfinite(f))
			return false;
	return true;
}

} // namespace

// Per vertex: the count of weights above 0 and the first four of them with their influences.
struct CorwindExporter::SkinWeights
{
	explicit SkinWeights(Allocator &a) : counts(a), weights(a), numbers(a) {}

	// A count can exceed four even though only four weights are kept; that is how too many
	// influences are noticed.
	Array<uint32_t> counts;
	// Four slots per vertex: slot s of vertex v lies at 4 * v + s. The influence numbers are
	// floats because the blend index stream is one.
	Array<float> weights, numbers;
	// The largest count of any vertex, which sets the number of components in the blend streams.
	uint32_t width = 0;
};

// Reads a matrix attribute through its data object, and writes out only when each step has
// succeeded.
bool CorwindExporter::read_matrix_plug(const CorwindPlug &plug, scene_tree_sdk::Matrix &out)
{
	CorwindObject data;
	CorwindStatus status = plug.get_value(data);
	if (!status.ok())
		return false;
	CorwindMatrixDataFn fn(data, &status);
	if (!status.ok())
		return false;
	const CorwindMatrix m = fn.matrix(&status);
	if (!status.ok())
		return false;
	to_float_matrix(m, unit_scale, out);
	return true;
}

// Joint j of the record is influence j. read_weights stores the same j as the blend index, so the
// order of the joints must not change.
bool CorwindExporter::read_joints(CorwindSkinClusterFn &skin, const CorwindDagPathArray &influences,
	const CorwindPlug &bind_pre_matrix, scene_tree_sdk::Skin &record)
{
	record.joints.resize(influences.length());
	for (unsigned j = 0; j < influences.length(); ++j) {
		scene_tree_sdk::Skin::Joint &joint = record.joints[j];
		CorwindStatus status;
		CorwindDagNodeFn bone(influences[j], &status);
		if (!status.ok()) {
			log << "Failed reading the name of joint " << j << " of skin: " << record.name.c_str() << "\n";
			return false;
		}
		joint.name.assign(bone.name().as_utf8());
		// The bindPreMatrix elements are addressed by the cluster's own logical index, which may
		// differ from j, for instance when the indices have gaps.
		const unsigned logical = skin.index_for_influence_object(influences[j], &status);
		if (!status.ok()) {
			log << "Failed looking up index_for_influence_object\n";
			return false;
		}
		// Every joint reads its own matrix: a failed read never leaves the previous joint's.
		const CorwindPlug element = bind_pre_matrix.element_by_logical_index(logical, &status);
		if (!status.ok() || !read_matrix_plug(element, joint.inv_bind_matrix)) {
			log << "Failed reading bindPreMatrix of joint: " << joint.name.c_str() << "\n";
			return false;
		}
		if (!all_finite(joint.inv_bind_matrix)) {
			log << "Non-finite value in the inverse bind matrix of joint: " << joint.name.c_str() << "\n";
			return false;
		}
	}
	return true;
}

// Collects the positive weights of each vertex in influence order. Slots beyond a vertex's count
// are not written here, so readers must check counts first.
bool CorwindExporter::read_weights(CorwindSkinClusterFn &skin, const CorwindDagPath &path,
	const CorwindObject &input_shape, uint32_t vertex_count, const CorwindDagPathArray &influences,
	SkinWeights &out)
{
	out.counts.resize(vertex_count);
	out.weights.resize(vertex_count * 4);
	out.numbers.resize(vertex_count * 4);
	uint32_t v = 0;
	CorwindFloatArray vertex_weights;
	CorwindStatus status;
	CorwindGeometryIterator it(input_shape, &status);
	for (; status.ok() && !it.is_done(); it.next(), ++v) {
		// Every vertex of the geometry needs its weights, and the skin may not have more vertices.
		if (v >= vertex_count)
			break;
		unsigned influence_count = 0;
		// The host must give one weight per influence, since j below indexes both lists.
		if (!skin.get_weights(path, it.current_item(), vertex_weights, influence_count).ok() ||
			vertex_weights.length() != influences.length()) {
			log << "Failed reading the skin weights of vertex " << v << "\n";
			return false;
		}
		uint32_t n = 0;
		for (unsigned j = 0; j < vertex_weights.length(); ++j) {
			// Tested before the sign, because a NaN compares false with 0 and would be taken for a
			// used weight.
			if (!std::isfinite(vertex_weights[j])) {
				log << "Non-finite skin weight of joint: " << CorwindDagNodeFn(influences[j]).name().as_utf8()
					<< " at vertex " << v << "\n";
				return false;
			}
			if (vertex_weights[j] <= 0)
				continue;
			// Weights 0.5, 0, 0.3, 0.2 are stored as 0.5, 0.3, 0.2 with the numbers 0, 2, 3, and n
			// ends at 3.
			if (n < 4) {
				out.weights[4 * v + n] = vertex_weights[j];
				out.numbers[4 * v + n] = float(j);
			}
			// Counting goes on past four so that export_skin can refuse the skin instead of
			// dropping influences silently.
			++n;
		}
		out.counts[v] = n;
		out.width = std::max(out.width, n);
	}
	if (!status.ok() || v != vertex_count || !it.is_done()) {
		log << "Number of vertices does not match number of skinned vertices.\n";
		return false;
	}
	return true;
}

// Adds a skin named after the geometry and gives the geometry its blend streams. The positions
// must already be in streams[0], whose size is the vertex count. True can also mean that the mesh
// goes without a skin, when no vertex has a positive weight; the geometry is then unchanged.
bool CorwindExporter::export_skin(scene_tree_sdk::SceneDatabase &db, const char *geometry_name,
	scene_tree_sdk::Geometry &geometry, const CorwindDagPath &path, const CorwindObject &cluster,
	const CorwindObject &input_shape)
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

	// Kept so that the new record can be removed again if no vertex turns out to be weighted.
	const uint32_t skin_position = db.skins.size();
	db.skins.emplace_back().name.assign(geometry_name);
	scene_tree_sdk::Skin &record = db.skins[skin_position];

	CorwindPlug geom_matrix = skin.find_plug("geomMatrix", &status);
	if (!status.ok()) {
		log << "Failed looking up geomMatrix plug from skin cluster\n";
		return false;
	}
	if (!read_matrix_plug(geom_matrix, record.bind_matrix)) {
		log << "Failed reading geomMatrix of the skin of node: " << geometry_name << "\n";
		return false;
	}
	if (!all_finite(record.bind_matrix)) {
		log << "Non-finite value in the bind matrix of the skin of node: " << geometry_name << "\n";
		return false;
	}
	CorwindPlug bind_pre_matrix = skin.find_plug("bindPreMatrix", &status);
	if (!status.ok()) {
		log << "Failed looking up bindPreMatrix plug\n";
		return false;
	}
	if (!read_joints(skin, influences, bind_pre_matrix, record))
		return false;

	const uint32_t vertex_count = geometry.streams[0].size;
	SkinWeights weights(allocator);
	if (!read_weights(skin, path, input_shape, vertex_count, influences, weights))
		return false;
	if (weights.width >= 5) {
		log << "Exporter does not support skins with more than four influencing bones per vertex.\n";
		return false;
	}
	if (weights.width == 0) {
		// No blend channel type fits; the mesh goes without its skin.
		log << "Skin has no weighted vertex; exporting the mesh without skin.\n";
		db.skins.resize(skin_position);
		return true;
	}
	// The geometry is touched only from here on, after all reads and checks have passed.
	add_blend_streams(geometry, weights);
	geometry.skin.assign(geometry_name);
	return true;
}

// Packs the four-slot weights into streams of exactly width components. The width must be 1 to 4,
// which export_skin has checked.
void CorwindExporter::add_blend_streams(scene_tree_sdk::Geometry &geometry, const SkinWeights &weights)
{
	const uint32_t vertex_count = geometry.streams[0].size;
	const uint32_t width = weights.width;
	// Relies on the float channel types following one another: width 1 gives CT_FLOAT1, and width
	// 3 the type two after it.
	const scene_tree_sdk::ChannelType type =
		scene_tree_sdk::ChannelType(scene_tree_sdk::CT_FLOAT1 + (width - 1));
	float *blend_weights = scene_tree_sdk::add_stream<float>(geometry, "BLENDWEIGHTS", 0, type, vertex_count);
	float *blend_indices = scene_tree_sdk::add_stream<float>(geometry, "BLENDINDICES", 0, type, vertex_count);
	for (uint32_t i = 0; i < vertex_count; ++i)
		for (uint32_t s = 0; s < width; ++s) {
			// Source and target differ in stride: with width 2, slot 1 of vertex 3 moves from 13
			// to 7. Unused slots get weight 0 and index 0, so they add nothing.
			const bool used = s < weights.counts[i];
			blend_indices[width * i + s] = used ? weights.numbers[4 * i + s] : 0.0f;
			blend_weights[width * i + s] = used ? weights.weights[4 * i + s] : 0.0f;
		}
	// The blend streams are indexed as the positions are.
	const uint32_t first_new = geometry.indices.streams.size();
	// With three streams and three index lists before, the blend streams make five; lists 3 and 4
	// become copies of list 0, and the others stay as they are.
	geometry.indices.streams.resize(geometry.streams.size());
	for (uint32_t k = first_new; k < geometry.indices.streams.size(); ++k)
		geometry.indices.streams[k] = geometry.indices.streams[0];
}

} // namespace gorvane
