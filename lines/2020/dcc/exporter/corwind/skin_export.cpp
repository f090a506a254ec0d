// A skin cluster into a scene skin and the geometry's two blend streams.

#include "corwind_exporter.h"

#include "corwind_host_codes/host_codes.h"

#include <cstring>

namespace gorvane {

namespace {

const uint32_t MAX_INFLUENCES = 4;

// The kept weights of one vertex and the numbers of their influences (as floats).
struct SkinData
{
	// Entries at or past `count` are never set in either array, so add_blend_stream writes 0 there
	// instead of reading them.
	uint32_t count;
	float weight[MAX_INFLUENCES];
	float influence[MAX_INFLUENCES];
};

bool fail(CorwindExporter &e, const char *message)
{
	*e.log << message;
	return false;
}

// The matrix value of a plug, translation scaled. The matrix starts as zeros, so a failed read
// never leaves a value behind.
bool read_matrix_plug(CorwindExporter &e, const CorwindPlug &plug, float out[16])
{
	std::memset(out, 0, 16 * sizeof(float));
	CorwindObject data;
	if (!plug.get_value(data).ok())
		return false;
	CorwindStatus status;
	CorwindMatrix m = CorwindMatrixDataFn(data, &status).matrix(&status);
	if (!status.ok())
		return false;
	to_float_matrix(m, e.unit_scale, out);
	return true;
}

// Whether the writer leaves the bind matrix out: no element above or below zero.
bool is_left_out(const float m[16])
{
	// A NaN passes neither test, so a matrix of zeros and NaNs counts as left out; an infinity
	// does not.
	for (int i = 0; i < 16; ++i)
		if (m[i] < 0.0f || m[i] > 0.0f)
			return false;
	return true;
}

// Fills skin.joints in influence order, the order read_weights numbers influences in, so a
// BLENDINDICES value of i means joint i.
bool read_joints(CorwindExporter &e, CorwindSkinClusterFn &cluster, const CorwindDagPathArray &influences,
	const CorwindPlug &bind_pre_matrix, scene::Skin &skin, const char *mesh)
{
	skin.joints.resize(influences.length());
	for (unsigned i = 0; i < influences.length(); ++i) {
		scene::Skin::Joint &joint = skin.joints[i];
		CorwindStatus status;
		CorwindString name = CorwindDagNodeFn(influences[i], &status).name(&status);
		if (!status.ok())
			return fail(e, "Failed reading the name of an influence object\n");
		joint.name = name.as_utf8();
		// The matrix array is addressed by the cluster's logical index for the influence, which
		// need not equal i; using i here could pair a joint with another joint's matrix.
		const unsigned logical = cluster.index_for_influence_object(influences[i], &status);
		if (!status.ok())
			return fail(e, "Failed looking up index_for_influence_object\n");
		CorwindPlug element = bind_pre_matrix.element_by_logical_index(logical, &status);
		if (!status.ok() || !read_matrix_plug(e, element, joint.inv_bind_matrix)) {
			*e.log << "Failed reading bindPreMatrix of joint: " << joint.name.c_str() << "\n";
			return false;
		}
		if (!all_finite(joint.inv_bind_matrix, 16)) {
			*e.log << "Non-finite value in the inverse bind matrix of joint " << joint.name.c_str()
				   << " of mesh: " << mesh << "\n";
			return false;
		}
	}
	return true;
}

// The kept weights of every vertex of the input shape; `most` gets the largest count.
bool read_weights(CorwindExporter &e, CorwindSkinClusterFn &cluster, const CorwindDagPath &path,
	const CorwindObject &input_shape, Vector<SkinData> &data, uint32_t &most, const char *mesh)
{
	CorwindStatus status;
	CorwindGeometryIterator vertex(input_shape, &status);
	if (!status.ok())
		return fail(e, "Failed iterating the vertices of the skin's input shape\n");
	CorwindFloatArray weights;
	most = 0;
	// k counts vertices in iterator order, which must match the order of the points, as data[k]
	// becomes element k of the blend streams.
	for (uint32_t k = 0; !vertex.is_done(); ++k, vertex.next()) {
		if (k >= data.size())
			return fail(e, "Skin has more vertices than the mesh has points\n");
		unsigned count = 0;
		if (!cluster.get_weights(path, vertex.component(), weights, count).ok())
			return fail(e, "Failed getting weights from skin cluster\n");
		if (count > weights.length())
			count = weights.length();
		SkinData &d = data[k];
		d.count = 0;
		// Weights stay in influence order and are neither sorted nor normalised: 0, 0.7, 0, 0.3
		// gives count 2, weight {0.7, 0.3} and influence {1, 3}. A fifth weight above zero fails
		// the skin; none is dropped to fit.
		for (unsigned i = 0; i < count; ++i) {
			// NaN is kept (it is not <= 0) and refused below.
			if (weights[i] <= 0.0f)
				continue;
			if (d.count == MAX_INFLUENCES)
				return fail(
					e, "Exporter does not support skins with more than four influencing bones per vertex.\n");
			if (!all_finite(&weights[i], 1)) {
				*e.log << "Non-finite weight in the skin of mesh: " << mesh << "\n";
				return false;
			}
			d.weight[d.count] = weights[i];
			d.influence[d.count] = float(i);
			++d.count;
		}
		most = d.count > most ? d.count : most;
	}
	return true;
}

// Appends one stream of n floats per vertex, padded with 0. export_skin calls it twice with the
// same n, so weight i and index i of a vertex line up.
void add_blend_stream(
	scene::Geometry &g, const char *name, const Vector<SkinData> &data, uint32_t n, bool weights)
{
	g.streams.resize(g.streams.size() + 1);
	// Taken after the resize, which may move the streams; nothing below grows g.streams again.
	scene::Stream &s = g.streams[g.streams.size() - 1];
	s.channels.resize(1);
	s.channels[0].name = name;
	s.channels[0].index = 0;
	// Relies on the channel types of one to four floats being numbered 0 to 3, so n must be at
	// least 1.
	s.channels[0].type = n - 1;
	s.size = data.size();
	s.stride = 4 * n;
	// With n = 3 and 100 vertices the stride is 12 and the data 1200 bytes; export_skin has
	// checked that this product fits 32 bits.
	s.data.resize(s.size * s.stride);
	char *at = s.data.begin();
	for (uint32_t k = 0; k < data.size(); ++k)
		for (uint32_t i = 0; i < n; ++i) {
			const float value =
				i < data[k].count ? (weights ? data[k].weight[i] : data[k].influence[i]) : 0.0f;
			std::memcpy(at, &value, sizeof value);
			at += sizeof value;
		}
	// Each blend stream is indexed as the points are.
	g.indices.streams.resize(g.indices.streams.size() + 1);
	g.indices.streams[g.indices.streams.size() - 1].values = g.indices.streams[0].values;
}

} // namespace

// The first cluster with an output connection to the mesh's shape wins. NONE means the walk ended
// with neither a match nor an error; the two out parameters are meaningful only on FOUND.
CorwindExporter::SkinSearch CorwindExporter::find_skin_cluster(
	const CorwindDagPath &path, CorwindObject &cluster, CorwindObject &input_shape)
{
	CorwindStatus status;
	const CorwindObject shape = CorwindMeshFn(path, &status).object(&status);
	if (!status.ok()) {
		*log << "Failed attaching to the mesh.\n";
		return FAILED;
	}
	CorwindDependNodeIterator it(host_codes::SKIN_CLUSTER_TYPE, &status);
	if (!status.ok()) {
		*log << "Failed iterating skin clusters\n";
		return FAILED;
	}
	for (; !it.is_done(); it.next()) {
		const CorwindObject node = it.item();
		CorwindSkinClusterFn fn(node, &status);
		if (!status.ok()) {
			*log << "Failed constructing CorwindSkinClusterFn from CorwindObject\n";
			return FAILED;
		}
		const unsigned connections = fn.num_output_connections(&status);
		for (unsigned i = 0; status.ok() && i < connections; ++i) {
			const unsigned index = fn.index_for_output_connection(i, &status);
			if (status.ok() && fn.output_shape_at_index(index, &status) == shape && status.ok()) {
				input_shape = fn.input_shape_at_index(index, &status);
				cluster = node;
				if (status.ok())
					return FOUND;
			}
		}
		// A failed call in the connection loop ends it and lands here, so an unreadable cluster is
		// not taken for a mesh without a skin.
		if (!status.ok()) {
			*log << "Failed reading the output connections of a skin cluster\n";
			return FAILED;
		}
	}
	return NONE;
}

bool CorwindExporter::export_skin(scene::SceneDatabase &db, const char *geometry_name,
	scene::Geometry &geometry, const CorwindDagPath &path, const CorwindObject &cluster,
	const CorwindObject &input_shape)
{
	*log << "  - Skin\r\n";
	flush_log(*log);
	CorwindStatus status;
	CorwindSkinClusterFn fn(cluster, &status);
	if (!status.ok())
		return fail(*this, "Failed constructing CorwindSkinClusterFn from CorwindObject\n");
	CorwindDagPathArray influences;
	fn.influence_objects(influences, &status);
	if (!status.ok())
		return fail(*this, "Failed getting influence objects from skin cluster\n");

	DynamicString name(*allocator, geometry_name);
	scene::Skin &skin = db.skins[name];
	CorwindPlug geom_matrix = fn.find_plug("geomMatrix", &status);
	if (!status.ok())
		return fail(*this, "Failed looking up geomMatrix plug from skin cluster\n");
	if (!read_matrix_plug(*this, geom_matrix, skin.bind_matrix))
		return fail(*this, "Failed reading geomMatrix plug from skin cluster\n");
	// A matrix of zeros and NaNs is not written and so passes; one that will be written is refused
	// for a non-finite value, such as a NaN beside a 1.
	if (!is_left_out(skin.bind_matrix) && !all_finite(skin.bind_matrix, 16)) {
		*log << "Non-finite value in the bind matrix of mesh: " << geometry_name << "\n";
		return false;
	}
	CorwindPlug bind_pre_matrix = fn.find_plug("bindPreMatrix", &status);
	if (!status.ok())
		return fail(*this, "Failed looking up bindPreMatrix plug\n");
	if (!read_joints(*this, fn, influences, bind_pre_matrix, skin, geometry_name))
		return false;

	Vector<SkinData> data(*allocator);
	// Needs stream 0 of the geometry to exist, with one element per point. A vertex the iterator
	// does not reach keeps count 0 and gets zeros in both streams.
	data.resize(geometry.streams[0].size);
	for (uint32_t k = 0; k < data.size(); ++k)
		data[k].count = 0;
	uint32_t most = 0;
	if (!read_weights(*this, fn, path, input_shape, data, most, geometry_name))
		return false;
	// Must come before the next check, which divides by `most`.
	if (most == 0)
		return fail(*this, "Skin has no vertex with a weight above zero\n");
	// With most = 4 a vertex takes 16 bytes, so up to 268435455 vertices pass.
	if (data.size() > 0xffffffffu / (4 * most))
		return fail(*this, "Skin has more vertices than a blend stream can hold\n");

	// The geometry is changed only from here on, after the last check, so a refused skin leaves it
	// without blend streams or a skin name.
	add_blend_stream(geometry, "BLENDWEIGHTS", data, most, true);
	add_blend_stream(geometry, "BLENDINDICES", data, most, false);
	geometry.skin = geometry_name;
	return true;
}

} // namespace gorvane
