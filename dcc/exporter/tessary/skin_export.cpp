#include "tessary_exporter.h"

#include "exporter_plugin.h"
#include "host_text.h"

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/string_stream.h"
#include "foundation/math/is_finite.h"

namespace gorvane {

namespace {

// Weights below this do not count as influences.
const float INFLUENCE_THRESHOLD = 0.001f;

// The one rule both passes follow, so that the influences written are exactly those counted; a NaN
// weight is no influence.
bool counts_as_influence(float weight) { return weight >= INFLUENCE_THRESHOLD; }

// The bones of a skin in the skin's own order (first influence first), each with its joint number:
// the joints come out the same for every export of one scene.
struct Bones
{
	explicit Bones(Allocator &a) : order(a), joint(a) {}
	Array<FerrixNode *> order;
	HashMap<FerrixNode *, uint32_t> joint;

	void add(FerrixNode *bone)
	{
		if (joint.has(bone))
			return;
		joint[bone] = order.size();
		order.push_back(bone);
	}
};

// First pass: the bones that carry influences, and the largest count of influences of a vertex.
// Infinite weights count and are refused; false then.
bool count_influences(FerrixSkin *skin, int vertex_count, Bones &bones, uint32_t &width)
{
	width = 0;
	for (int v = 0; v < vertex_count; ++v) {
		uint32_t count = 0;
		for (int k = 0; k < skin->bone_count(v); ++k) {
			const float w = skin->weight(v, k);
			if (!counts_as_influence(w))
				continue;
			if (!is_finite(w))
				return false;
			++count;
			bones.add(skin->bone(v, k));
		}
		if (count > width)
			width = count;
	}
	return true;
}

// Second pass: each vertex's influences in the host's order, padded with zeros to the width.
void write_influences(
	FerrixSkin *skin, int vertex_count, Bones &bones, uint32_t width, float *weights, float *indices)
{
	for (int v = 0; v < vertex_count; ++v) {
		uint32_t written = 0;
		for (int k = 0; k < skin->bone_count(v) && written < width; ++k) {
			const float w = skin->weight(v, k);
			if (!counts_as_influence(w))
				continue;
			indices[written] = float(bones.joint[skin->bone(v, k)]);
			weights[written] = w;
			++written;
		}
		for (; written < width; ++written) {
			indices[written] = 0.0f;
			weights[written] = 0.0f;
		}
		indices += width;
		weights += width;
	}
}

} // namespace

bool TessaryExporter::refuse_non_finite(const DynamicString &node, const char *what)
{
	_plugin.log() << "   - Error: Node " << node.c_str() << " holds non finite values in its " << what
				  << "!\r\n";
	return false;
}

bool TessaryExporter::refuse_unread(const DynamicString &node, const char *what)
{
	_plugin.log() << "   - Error: Node " << node.c_str() << " could not read its " << what << "!\r\n";
	return false;
}

Matrix4x4 TessaryExporter::skin_matrix(const FerrixMatrix &m) const
{
	Matrix4x4 r = to_matrix4x4(m);
	translation(r) *= _master_scale;
	return r;
}

bool TessaryExporter::add_joints(scene_tree_sdk::Skin &record, const DynamicString &geometry_name,
	FerrixSkin *skin, const Array<FerrixNode *> &bones)
{
	record.joints.resize(bones.size());
	DynamicString bone_name(_allocator);
	for (uint32_t i = 0; i < bones.size(); ++i) {
		host_text_to_utf8(bones[i]->name(), bone_name);
		scene_tree_sdk::Skin::Joint &joint = record.joints[i];
		joint.name.assign(bone_name.c_str());
		FerrixMatrix bind;
		bind.set_identity(); // the host's matrix class need not initialise itself
		DynamicString what(_allocator);
		if (!skin->initial_bone_transform(bones[i]->host_node(), bind)) {
			what = "bind transform of joint ";
			what += bone_name.c_str();
			return refuse_unread(geometry_name, what.c_str());
		}
		const Matrix4x4 m = skin_matrix(bind.inverse());
		if (!finite_matrix(m)) {
			what = "inverse bind matrix of joint ";
			what += bone_name.c_str();
			return refuse_non_finite(geometry_name, what.c_str());
		}
		for (int k = 0; k < 16; ++k)
			joint.inv_bind_matrix[k] = m.v[k];
	}
	return true;
}

bool TessaryExporter::export_skin(scene_tree_sdk::SceneDatabase &db, const DynamicString &geometry_name,
	scene_tree_sdk::Geometry &geometry, FerrixSkin *skin)
{
	StringStream &log = _plugin.log();
	log << "  - Skin\r\n";
	_plugin.update_progress(true);

	if (skin->skin_type() == FERRIX_SKIN_SINEWRAP) {
		log << "Sinewrap skinning not supported!\r\n";
		return false;
	}
	const int vertex_count = skin->skinned_vertex_count();
	if (uint32_t(vertex_count) != geometry.streams[0].size) {
		log << "Number of vertices does not match number of skinned vertices.\r\n";
		return false;
	}

	Bones bones(_allocator);
	uint32_t width = 0;
	if (!count_influences(skin, vertex_count, bones, width))
		return refuse_non_finite(geometry_name, "skin weights");
	if (width >= 5) {
		log << "Exporter does not support skins with more than four influencing bones per vertex.\r\n";
		return false;
	}
	if (width == 0) {
		// No channel type fits zero influences: the geometry goes on without its skin.
		log << "  - Warning: Skin has no weights of at least 0.001 - exported without skin\r\n";
		return true;
	}

	FerrixMatrix bind;
	bind.set_identity(); // the host's matrix class need not initialise itself
	if (!skin->initial_skin_transform(bind))
		return refuse_unread(geometry_name, "skin bind transform");
	const Matrix4x4 bind_matrix = skin_matrix(bind);
	if (!finite_matrix(bind_matrix))
		return refuse_non_finite(geometry_name, "skin bind matrix");
	scene_tree_sdk::Skin record(db.allocator);
	record.name.assign(geometry_name.c_str());
	for (int i = 0; i < 16; ++i)
		record.bind_matrix[i] = bind_matrix.v[i];
	if (!add_joints(record, geometry_name, skin, bones.order))
		return false;

	const scene_tree_sdk::ChannelType type =
		scene_tree_sdk::ChannelType(scene_tree_sdk::CT_FLOAT1 + (width - 1));
	float *weights =
		scene_tree_sdk::add_stream<float>(geometry, "BLENDWEIGHTS", 0, type, uint32_t(vertex_count));
	float *indices =
		scene_tree_sdk::add_stream<float>(geometry, "BLENDINDICES", 0, type, uint32_t(vertex_count));
	write_influences(skin, vertex_count, bones, width, weights, indices);

	for (int copy = 0; copy < 2; ++copy) {
		scene_tree_sdk::Indices::Stream positions(geometry.indices.streams[0]);
		geometry.indices.streams.push_back(std::move(positions));
	}
	geometry.skin.assign(geometry_name.c_str());
	db.skins.push_back(std::move(record));
	return true;
}

} // namespace gorvane
