#include "tessary_exporter.h"

#include "exporter_plugin.h"
#include "host_text.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/string_stream.h"

namespace gorvane {

namespace {

// Weights below this do not count as influences.
const float INFLUENCE_THRESHOLD = 0.001f;

} // namespace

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

	HashMap<FerrixNode *, uint32_t> bones(_allocator);
	uint32_t width = 0;
	for (int v = 0; v < vertex_count; ++v) {
		uint32_t count = 0;
		for (int k = 0; k < skin->bone_count(v); ++k) {
			if (skin->weight(v, k) >= INFLUENCE_THRESHOLD) {
				++count;
				bones[skin->bone(v, k)];
			}
		}
		if (count > width)
			width = count;
	}
	if (width >= 5) {
		log << "Exporter does not support skins with more than four influencing bones per vertex.\r\n";
		return false;
	}
	if (width == 0) {
		// No channel type fits zero influences: the geometry goes on without its skin.
		log << "  - Warning: Skin has no weights of at least 0.001 - exported without skin\r\n";
		return true;
	}

	scene_tree_sdk::Skin &record = db.skins.emplace_back();
	record.name.assign(geometry_name.c_str());
	{
		FerrixMatrix bind;
		skin->initial_skin_transform(bind);
		Matrix4x4 m = to_matrix4x4(bind);
		translation(m) *= _master_scale;
		for (int i = 0; i < 16; ++i)
			record.bind_matrix[i] = m.v[i];
	}
	record.joints.resize(bones.size());
	DynamicString bone_name(_allocator);
	uint32_t joint = 0;
	for (auto it = bones.begin(); it != bones.end(); ++it, ++joint) {
		FerrixNode *bone = (*it).first;
		(*it).second = joint;
		host_text_to_utf8(bone->name(), bone_name);
		scene_tree_sdk::Skin::Joint &j = record.joints[joint];
		j.name.assign(bone_name.c_str());
		FerrixMatrix bind;
		skin->initial_bone_transform(bone->host_node(), bind);
		Matrix4x4 m = to_matrix4x4(bind.inverse());
		translation(m) *= _master_scale;
		for (int i = 0; i < 16; ++i)
			j.inv_bind_matrix[i] = m.v[i];
	}

	const scene_tree_sdk::ChannelType type =
		scene_tree_sdk::ChannelType(scene_tree_sdk::CT_FLOAT1 + (width - 1));
	float *weights =
		scene_tree_sdk::add_stream<float>(geometry, "BLENDWEIGHTS", 0, type, uint32_t(vertex_count));
	float *indices =
		scene_tree_sdk::add_stream<float>(geometry, "BLENDINDICES", 0, type, uint32_t(vertex_count));
	for (int v = 0; v < vertex_count; ++v) {
		uint32_t written = 0;
		for (int k = 0; k < skin->bone_count(v); ++k) {
			const float w = skin->weight(v, k);
			if (w < INFLUENCE_THRESHOLD)
				continue;
			indices[written] = float(bones[skin->bone(v, k)]);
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

	for (int copy = 0; copy < 2; ++copy) {
		scene_tree_sdk::Indices::Stream positions(geometry.indices.streams[0]);
		geometry.indices.streams.push_back(std::move(positions));
	}
	geometry.skin.assign(geometry_name.c_str());
	return true;
}

} // namespace gorvane
