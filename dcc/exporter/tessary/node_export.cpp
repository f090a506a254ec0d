/*
 * Writes a node and its exported descendants into the scene database, depth first. export_node
 * checks name and depth, computes the transform relative to the exported parent, samples the
 * animation, exports the mesh and then recurses into the children. A node's record is added only
 * after its children's, and a failure anywhere ends the whole recursion with false. Name, depth
 * and exported parent are kept in members for the length of a call, and scope objects restore them
 * on every return.
 */
#include "tessary_exporter.h"

#include "exporter_plugin.h"
#include "host_text.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/string_stream.h"
#include "foundation/math/is_finite.h"

namespace gorvane {

Matrix4x4 to_matrix4x4(const TessaryMatrix &m)
{
	Matrix4x4 r;
	for (int row = 0; row < 4; ++row) {
		for (int c = 0; c < 3; ++c)
			r.v[row * 4 + c] = m.m[row][c];
		// The host matrix has four rows of three; the added column 0, 0, 0, 1 makes it affine,
		// with the translation in row 3.
		r.v[row * 4 + 3] = row == 3 ? 1.0f : 0.0f;
	}
	return r;
}

Matrix4x4 to_matrix4x4(const FerrixMatrix &m)
{
	Matrix4x4 r;
	for (int row = 0; row < 4; ++row)
		for (int c = 0; c < 4; ++c)
			r.v[row * 4 + c] = m.m[row][c];
	return r;
}

bool finite_matrix(const Matrix4x4 &m)
{
	for (int i = 0; i < 16; ++i)
		if (!is_finite(m.v[i]))
			return false;
	return true;
}

Matrix4x4 TessaryExporter::local_transform(FerrixNode *node, float scale, int ticks)
{
	TessaryNode *host = node->host_node();
	TessaryMatrix m = host->node_transform(ticks);
	// Relative to the nearest exported ancestor, which is where the file puts the node.
	if (host->parent() && host->parent() == _exported_parent)
		m = m * host->parent_transform(ticks).inverse();
	else if (_exported_parent)
		m = m * _exported_parent->node_transform(ticks).inverse();
	TessaryMatrix offset;
	offset.pre_translate(host->object_offset_position());
	pre_rotate_matrix(offset, host->object_offset_rotation());
	apply_scaling(offset, host->object_offset_scale());
	// Vectors are rows here, so the left factor acts first: a point passes through the object
	// offset and then through the node's transform.
	m = offset * m;
	Matrix4x4 r = to_matrix4x4(m);
	// Only the translation is scaled, by the factor export_mesh applies to vertex positions. At
	// 0.01 an offset of 250 becomes 2.5, while the rotation rows stay as they are.
	translation(r) *= scale;
	return r;
}

namespace {

// Marks a name as being exported for the scope's life.
class InProgress
{
public:
	InProgress(HashSet<DynamicString> &set, const DynamicString &name) : _set(set), _name(name)
	{
		_set.insert(name);
	}
	~InProgress() { _set.erase(_name); }
	InProgress(const InProgress &) = delete;
	InProgress &operator=(const InProgress &) = delete;

private:
	HashSet<DynamicString> &_set;
	// Held by reference, so the name must outlive this object and stay unchanged, or the
	// destructor would erase the wrong entry.
	const DynamicString &_name;
};

// Sets a value for the scope's life and puts the old one back after.
template <class T> class Scoped
{
public:
	Scoped(T &place, T value) : _place(place), _old(place) { _place = value; }
	~Scoped() { _place = _old; }
	Scoped(const Scoped &) = delete;
	Scoped &operator=(const Scoped &) = delete;

private:
	T &_place;
	T _old;
};

// Samples the node's local transform over the range into `animation`; `animated` tells whether it
// ever differs from `local`. False when a sample is not finite.
bool sample_animation(TessaryExporter &e, FerrixNode *node, const AnimationExportSettings &settings,
	const Matrix4x4 &local, scene_tree_sdk::Animation &animation, bool &animated)
{
	animated = false;
	const double dt = 1.0 / double(settings.rate);
	// Size the storage once: the same steps as the sampling loop give the sample count.
	uint32_t samples = 0;
	// The half step of slack keeps the end sample despite rounding in the repeated addition. From
	// 0 to 0.2 at rate 10 it takes 0, 0.1 and 0.2, and stops at 0.3 because 0.25 is not below 0.2.
	// The rate must be above zero.
	for (double t = settings.start; t - dt * 0.5 < settings.end; t = t + dt)
		++samples;
	animation.times.reserve(samples);
	animation.stream.data.reserve(uint64_t(samples) * sizeof(scene_tree_sdk::Matrix));
	double t = settings.start;
	while (t - dt * 0.5 < settings.end) {
		const Matrix4x4 m = e.local_transform(node, e._master_scale, seconds_to_ticks(t));
		if (!finite_matrix(m))
			return false;
		// A node that holds still through the range, but away from `local`, counts as animated
		// too.
		if (m != local)
			animated = true;
		animation.times.push_back(float(t - settings.start));
		scene_tree_sdk::append_bytes(animation.stream.data, m.v);
		++animation.stream.size;
		t = t + dt;
	}
	return true;
}

} // namespace

bool TessaryExporter::export_node(scene_tree_sdk::SceneDatabase &db, const DynamicString &parent_name,
	FerrixNode *node, const AnimationExportSettings &settings)
{
	StringStream &log = _plugin.log();
	DynamicString name(_allocator);
	host_text_to_utf8(node->name(), name);

	// The index knows finished nodes only. Ancestors are not in db.nodes yet, so a child named
	// like one of them is caught by the in-progress set.
	if (_node_index->find(db.nodes, name.c_str()) || _in_progress->has(name)) {
		log << "A node with name: " << name.c_str() << " already found.\r\n";
		return false;
	}
	// The reader of the file refuses nesting deeper than this; nothing is written that it cannot read.
	if (_depth >= MAX_NODE_DEPTH) {
		log << "Node: " << name.c_str() << " lies deeper than " << MAX_NODE_DEPTH
			<< " levels, which the scene file cannot hold.\r\n";
		return false;
	}
	Scoped<uint32_t> depth(_depth, _depth + 1);
	InProgress in_progress(*_in_progress, name);

	log << "Exporting Node: " << name.c_str() << "\r\n";
	_plugin.update_progress(true);

	scene_tree_sdk::Node record(db.allocator);
	record.parent.assign(parent_name.c_str());
	const Matrix4x4 local = local_transform(node, _master_scale);
	if (!finite_matrix(local))
		return refuse_non_finite(name, "transform");
	for (int i = 0; i < 16; ++i)
		record.local[i] = local.v[i];

	if (settings.animate) {
		scene_tree_sdk::Animation animation(db.allocator);
		animation.node.assign(name.c_str());
		animation.parameter.assign("matrix");
		scene_tree_sdk::Stream::Channel &channel = animation.stream.channels.emplace_back();
		channel.name.assign("local_tm");
		channel.index = 0;
		channel.type = scene_tree_sdk::CT_MATRIX4x4;
		animation.stream.stride = scene_tree_sdk::channel_type_size(scene_tree_sdk::CT_MATRIX4x4);
		animation.stream.size = 0;

		bool animated = false;
		if (!sample_animation(*this, node, settings, local, animation, animated))
			return refuse_non_finite(name, "animation");
		if (animated || _options->animations_only) {
			if (!animated) {
				// A static node of an animations-only export keeps its first sample.
				animation.stream.size = 1;
				animation.stream.data.resize(animation.stream.stride);
				animation.times.resize(1);
			}
			log << " - Animations\r\n";
			// The first animation kept creates the single take and later ones join it, so an
			// export that keeps none has no take.
			if (db.animation_takes.empty()) {
				scene_tree_sdk::AnimationTake &take = db.animation_takes.emplace_back();
				take.name.assign("Take 001");
				take.start = settings.start;
				take.end = settings.end;
				take.sample_count = animation.stream.size;
			}
			db.animation_takes.front().animations.push_back(std::move(animation));
		}
	}

	if (FerrixObject *object = node->object()) {
		if (!_options->animations_only && object->type() == FERRIX_MESH) {
			const DynamicString geometry_name(name);
			bool added = false;
			// Success and `added` are separate: a mesh without positions or normals succeeds, and
			// the node is then written without a geometry.
			if (!export_mesh(db, geometry_name, object, &added))
				return false;
			if (added)
				record.geometries.push_back(geometry_name.c_str());
		}
	}

	DynamicString child_name(_allocator);
	// Set only now, because this node's own transforms above had to be taken relative to its
	// parent; from here on the children are measured against this node.
	Scoped<TessaryNode *> exported_parent(_exported_parent, node->host_node());
	for (int i = 0; i < node->child_count(); ++i) {
		FerrixNode *child = node->child(i);
		if (!should_export(child))
			continue;
		if (!export_node(db, name, child, settings))
			return false;
		host_text_to_utf8(child->name(), child_name);
		record.children.push_back(child_name.c_str());
	}

	record.name.assign(name.c_str());
	// The record stayed local until now, so records added by the recursion could not move it. The
	// index is updated at once, so that the next sibling's name check sees this node.
	db.nodes.push_back(std::move(record));
	_node_index->update(db.nodes);
	_plugin.step();
	_plugin.update_progress(true);
	return true;
}

} // namespace gorvane
