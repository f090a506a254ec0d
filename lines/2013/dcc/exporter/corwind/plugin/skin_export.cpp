// Skin export: the bind matrix, one joint per influence, and per vertex up to four weighted
// influences as the BLENDWEIGHTS and BLENDINDICES streams.

#include "corwind_exporter.h"

#include "corwind_host_codes/host_codes.h"

namespace gorvane {

// Per vertex of the input shape, the influences whose weight is above 0, in influence order.
struct CorwindExporter::SkinWeights
{
	// The fixed row width: entry e of vertex v sits at v * 4 + e, and only the first counts[v]
	// entries of a row carry data.
	static constexpr uint32_t MAX_INFLUENCES = 4;

	explicit SkinWeights(Allocator &a) : weights(a), influences(a), counts(a), most(0) {}
	Vector<float> weights; // MAX_INFLUENCES a vertex
	Vector<float> influences; // the joint numbers, as floats
	Vector<uint32_t> counts; // kept influences a vertex
	uint32_t most; // the largest count
};

// Fetches the plug's data object, opens it as matrix data and converts the matrix with unit_scale.
// The out array is written only when each step succeeded. The values are not checked here; the
// callers run all_finite themselves.
bool CorwindExporter::read_matrix_plug(const CorwindPlug &plug, float out[16])
{
	CorwindObject data;
	CorwindStatus status = plug.get_value(data);
	CorwindMatrix m;
	if (status.ok()) {
		CorwindMatrixDataFn fn(data, &status);
		if (status.ok())
			m = fn.matrix(&status);
	}
	if (!status.ok())
		return false;
	to_matrix4x4(out, m, unit_scale);
	return true;
}

// Fills skin.joints in the order of the influences array, because read_weights stores positions in
// that array as joint numbers. Reordering or skipping an influence here would make BLENDINDICES
// name the wrong joints.
bool CorwindExporter::read_joints(
	const CorwindSkinClusterFn &cluster, const CorwindDagPathArray &influences, Skin &skin)
{
	CorwindStatus status;
	const CorwindPlug bind_pre = cluster.find_plug("bindPreMatrix", &status);
	if (!status.ok()) {
		log << "Failed looking up bindPreMatrix plug\n";
		return false;
	}
	skin.joints.resize(influences.length());
	for (uint32_t i = 0; i < influences.length(); ++i) {
		Skin::Joint &joint = skin.joints[i];
		CorwindDagNodeFn node(influences[i], &status);
		CorwindString name;
		if (status.ok())
			name = node.name(&status);
		if (!status.ok()) {
			log << "Failed reading the name of an influence object\n";
			return false;
		}
		joint.name = name.as_utf8();
		// The elements of bindPreMatrix are addressed by the cluster's logical index, which need
		// not equal the position i.
		const unsigned logical = cluster.index_for_influence_object(influences[i], &status);
		if (!status.ok()) {
			log << "Failed looking up index_for_influence_object\n";
			return false;
		}
		const CorwindPlug element = bind_pre.element_by_logical_index(logical, &status);
		if (!status.ok() || !read_matrix_plug(element, joint.inv_bind_matrix)) {
			log << "Failed reading the bindPreMatrix of joint " << name.as_utf8() << "\n";
			return false;
		}
		if (!all_finite(joint.inv_bind_matrix, 16)) {
			log << "Joint " << name.as_utf8() << " has a bindPreMatrix that is not a finite number.\n";
			return false;
		}
	}
	return true;
}

// Walks the vertices of the input shape and packs the positive weights of each into its row.
// Weights 0.5, 0 and 0.25 for influences 0 to 2 give the row 0.5, 0.25 with joint numbers 0 and 2
// and a count of 2. Weights keep the cluster's values and are not scaled to a sum of 1. The caller
// must have bounded vertex_count, as the row arithmetic is 32 bits wide.
bool CorwindExporter::read_weights(const CorwindSkinClusterFn &cluster, const CorwindDagPath &path,
	const CorwindObject &input_shape, uint32_t vertex_count, uint32_t joint_count, SkinWeights &weights)
{
	CorwindStatus status;
	CorwindGeometryIterator vertex(input_shape, &status);
	if (!status.ok()) {
		log << "Failed walking the vertices of the skin's input shape\n";
		return false;
	}
	weights.weights.resize(vertex_count * SkinWeights::MAX_INFLUENCES);
	weights.influences.resize(vertex_count * SkinWeights::MAX_INFLUENCES);
	weights.counts.resize(vertex_count);
	// A shape with fewer vertices than vertex_count leaves the remaining counts at 0, which
	// export_skin turns into zero weights.
	for (uint32_t i = 0; i < vertex_count; ++i)
		weights.counts[i] = 0;
	uint32_t v = 0;
	for (; !vertex.is_done(); status = vertex.next(), ++v) {
		// The input shape may hold more vertices than the positions read from it.
		if (!status.ok() || v >= vertex_count) {
			log << "The skin's input shape has more vertices than the mesh has positions\n";
			return false;
		}
		const CorwindObject component = vertex.component(&status);
		CorwindFloatArray values;
		unsigned influence_count = 0;
		if (status.ok())
			status = cluster.get_weights(path, component, values, influence_count);
		if (!status.ok()) {
			log << "Failed reading the skin weights of a vertex\n";
			return false;
		}
		uint32_t kept = 0;
		for (uint32_t j = 0; j < values.length() && j < influence_count; ++j) {
			// Not above 0 (not a number included): dropped.
			if (!(values[j] > 0.0f))
				continue;
			// A weight past the joints would name no joint.
			if (j >= joint_count) {
				log << "The skin has a weight for an influence past its joints\n";
				return false;
			}
			// Tested only when a further positive weight turns up, so exactly four are accepted
			// and a fifth refuses the whole skin.
			if (kept == SkinWeights::MAX_INFLUENCES) {
				log << "Exporter does not support skins with more than four influencing bones per vertex.\n";
				return false;
			}
			weights.weights[v * SkinWeights::MAX_INFLUENCES + kept] = values[j];
			weights.influences[v * SkinWeights::MAX_INFLUENCES + kept] = float(j);
			++kept;
		}
		weights.counts[v] = kept;
		if (kept > weights.most)
			weights.most = kept;
	}
	return true;
}

// Reads and checks the whole skin in locals, then appends the two blend streams, and stores the
// skin in the database as the last step, so a failure adds no skin entry. The geometry must
// already hold its positions as stream 0 and their index list as list 0.
bool CorwindExporter::export_skin(SceneDatabase &db, const char *geometry_name, Geometry &geometry,
	const CorwindDagPath &path, const CorwindObject &cluster_object, const CorwindObject &input_shape)
{
	log << "  - Skin\r\n";
	flush_log(log);
	CorwindStatus status;
	CorwindSkinClusterFn cluster(cluster_object, &status);
	if (!status.ok()) {
		log << "Failed constructing CorwindSkinClusterFn from CorwindObject\n";
		return false;
	}
	CorwindDagPathArray influences;
	cluster.influence_objects(influences, &status);
	if (!status.ok()) {
		log << "Failed getting influence objects from skin cluster\n";
		return false;
	}
	if (influences.length() == 0) {
		log << "Skin cluster has no influence objects\n";
		return false;
	}
	Skin skin(db.allocator());
	const CorwindPlug geom_matrix = cluster.find_plug("geomMatrix", &status);
	if (!status.ok()) {
		log << "Failed looking up geomMatrix plug from skin cluster\n";
		return false;
	}
	if (!read_matrix_plug(geom_matrix, skin.bind_matrix) || !all_finite(skin.bind_matrix, 16)) {
		log << "Failed reading a finite geomMatrix from the skin cluster of " << geometry_name << "\n";
		return false;
	}
	if (!read_joints(cluster, influences, skin))
		return false;

	const uint32_t vertex_count = geometry.streams[0].size;
	// The weights take four floats a vertex before the blend streams are sized.
	if (uint64_t(vertex_count) * SkinWeights::MAX_INFLUENCES > Vector<float>::MAX_CAPACITY) {
		log << "The skin of " << geometry_name << " has too many vertices\n";
		return false;
	}
	SkinWeights weights(allocator);
	if (!read_weights(cluster, path, input_shape, vertex_count, influences.length(), weights))
		return false;
	// Without any weight the blend streams would have no type.
	if (weights.most == 0) {
		log << "The skin of " << geometry_name << " has no vertex with a weight above 0\n";
		return false;
	}
	// Weights that are not a number were dropped by read_weights, but an infinite one is above 0
	// and gets this far.
	if (!all_finite(weights.weights.begin(), weights.weights.size())) {
		log << "The skin of " << geometry_name << " has a weight that is not a finite number\n";
		return false;
	}

	const uint32_t n = weights.most;
	// The first four channel types hold one to four floats, so n = 3 gives type 2 with three
	// floats a vertex.
	const ChannelType type = ChannelType(n - 1);
	float *blend_weights = add_stream(geometry.streams, "BLENDWEIGHTS", 0, type, vertex_count);
	float *blend_indices =
		blend_weights ? add_stream(geometry.streams, "BLENDINDICES", 0, type, vertex_count) : nullptr;
	if (!blend_indices) {
		log << "The skin of " << geometry_name << " has too many vertices\n";
		return false;
	}
	// Adding the second stream may have moved the storage of the streams, so the pointer from the
	// first call is fetched again. BLENDWEIGHTS is now the second to last stream.
	blend_weights = reinterpret_cast<float *>(geometry.streams[geometry.streams.size() - 2].data.begin());
	for (uint32_t v = 0; v < vertex_count; ++v) {
		for (uint32_t e = 0; e < n; ++e) {
			const bool kept = e < weights.counts[v];
			// Rows are four wide in the source but n wide in the streams: with n = 3, entry 1 of
			// vertex 5 goes from 21 to 16. Entries past the vertex's count become weight 0 on
			// joint 0.
			const uint32_t at = v * SkinWeights::MAX_INFLUENCES + e;
			blend_weights[v * n + e] = kept ? weights.weights[at] : 0.0f;
			blend_indices[v * n + e] = kept ? weights.influences[at] : 0.0f;
		}
	}
	// The blend data is indexed by vertex number, as the positions are.
	const uint32_t lists = geometry.streams.size();
	geometry.indices.streams.resize(lists);
	geometry.indices.streams[lists - 2] = geometry.indices.streams[0];
	geometry.indices.streams[lists - 1] = geometry.indices.streams[0];
	geometry.skin = geometry_name;
	find_or_make_skin(db, geometry_name) = skin;
	return true;
}

} // namespace gorvane
