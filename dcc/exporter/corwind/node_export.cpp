// Transforms into nodes, and the sampling of their local matrices into the animation take.

#include "corwind_exporter.h"

#include "corwind_host_codes/host_codes.h"

#include "corwind/corwind_plugin.h"
#include "scene_tree/scene_tree_serialization.h"

#include <cmath>
#include <cstring>

namespace gorvane {

namespace {

// a × b in the host's row-vector order: a child's matrix times its parent's.
CorwindMatrix product(const CorwindMatrix &a, const CorwindMatrix &b)
{
	// The sums run in double into a separate matrix, so neither operand changes while it is still
	// being read.
	CorwindMatrix p;
	for (int i = 0; i < 4; ++i)
		for (int j = 0; j < 4; ++j) {
			double sum = 0;
			for (int k = 0; k < 4; ++k)
				sum += a.m[i][k] * b.m[k][j];
			p.m[i][j] = sum;
		}
	return p;
}

bool is_finite(const scene_tree_sdk::Matrix &m)
{
	for (float f : m)
		if (!std::isfinite(f))
			return false;
	return true;
}

} // namespace

// Gives the node's transform relative to its nearest exported ancestor. It starts with the node's
// own matrix, then pops the path once per skipped transform and multiplies that parent's matrix on
// the right. With skipped = 2 the result is own × parent × grandparent; with 0 it is the node's
// matrix alone. The text in what only words the log messages.
bool CorwindExporter::read_local_matrix(const CorwindDagPath &path, uint32_t skipped, const char *name,
	const char *what, scene_tree_sdk::Matrix &out)
{
	CorwindStatus status;
	CorwindMatrix m = CorwindDagNodeFn(path, &status).transformation_matrix(&status);
	CorwindDagPath above = path;
	for (uint32_t i = 0; i < skipped && status.ok(); ++i) {
		status = above.pop();
		if (status.ok())
			m = product(m, CorwindDagNodeFn(above, &status).transformation_matrix(&status));
	}
	if (!status.ok()) {
		log << "Failed reading the " << what << " of node: " << name << "\n";
		return false;
	}
	to_float_matrix(m, unit_scale, out);
	// The test runs on the converted floats, not on the doubles, so it judges the very values that
	// will be stored.
	if (!is_finite(out)) {
		log << "Non-finite value in the " << what << " of node: " << name << "\n";
		return false;
	}
	return true;
}

// Exports one transform and its whole subtree, depth-first. False means that something below or
// here failed and was logged; callers pass it straight up, so one failure ends the export. The
// skipped count says how many unexported transforms lie directly above this one and must be folded
// into its matrix.
bool CorwindExporter::export_node(scene_tree_sdk::SceneDatabase &db, const char *parent_name,
	const CorwindDagPath &path, uint32_t skipped, uint32_t level)
{
	CorwindDagNodeFn node_fn(path);
	CorwindString name_text = node_fn.name();
	const char *name = name_text.as_utf8();

	// The file's reader refuses deeper nesting; stopping here also bounds this recursion.
	if (level > MAX_NODE_DEPTH) {
		log << "Node " << name << " lies deeper than " << MAX_NODE_DEPTH
			<< " levels, more than the scene file's reader accepts.\n";
		return false;
	}

	// A node enters the database only after its subtree, so the ancestors still in progress are
	// checked apart.
	bool duplicate = false;
	if (_node_index) {
		_node_index->update(db.nodes);
		duplicate = _node_index->find(db.nodes, name) != nullptr;
	} else {
		duplicate = find_node(db, name) != nullptr;
	}
	// For example, an "arm" nested somewhere below another "arm" is caught only here, because the
	// outer one is not in db.nodes yet.
	for (uint32_t i = 0; i < _in_progress.size() && !duplicate; ++i)
		duplicate = std::strcmp(_in_progress[i], name) == 0;
	if (duplicate) {
		log << "A node with name: " << name << " already found.\n";
		return false;
	}

	log << "Exporting Node: " << name << "\n";
	flush_log(log);

	// Built as a local because the recursion appends to db.nodes; the node joins the database only
	// once its subtree has succeeded.
	scene_tree_sdk::Node node(db.allocator);
	node.name.assign(name);
	node.parent.assign(parent_name);
	if (!read_local_matrix(path, skipped, name, "local matrix", node.local))
		return false;

	// The name comes from name_text, which has to stay alive until the entry is removed after the
	// child loop.
	_in_progress.push_back(name);
	bool ok = true;
	if (path.has_type(host_codes::MESH_TYPE)) {
		ok = export_mesh(db, name, path);
		if (ok)
			node.geometries.push_back(name);
	}
	for (unsigned i = 0, n = node_fn.child_count(); ok && i < n; ++i) {
		CorwindDagPath child = path;
		child.push(node_fn.child(i));
		// An unexported child is not written itself, but exported transforms further down still
		// become children of this node.
		if (!is_exported(child)) {
			ok = export_below_skipped(db, node, child, level);
			continue;
		}
		ok = export_node(db, name, child, 0, level + 1);
		if (ok)
			node.children.push_back(CorwindDagNodeFn(child).name().as_utf8());
	}
	// Reached on failure too, since the loop ends through ok and not by a return; each push is
	// thus matched by one removal.
	_in_progress.resize(_in_progress.size() - 1);
	if (!ok)
		return false;

	db.nodes.push_back(static_cast<scene_tree_sdk::Node &&>(node));
	// These two lists grow together: export_animations pairs exported[k] with _skipped[k] to fold
	// the same parents into each sample.
	exported.append(path);
	_skipped.push_back(skipped);
	return true;
}

// Finds the first exported transform on each branch below an unexported child and exports it as a
// child of node. For A > B > C > D with B and C unexported, B enters the stack with 0, C with 1
// and D with 2, so D hangs under A with the matrix D × C × B. Skipped transforms do not add to the
// nesting level.
bool CorwindExporter::export_below_skipped(scene_tree_sdk::SceneDatabase &db, scene_tree_sdk::Node &node,
	const CorwindDagPath &skipped_child, uint32_t level)
{
	// Depth-first in child order with a stack of its own: a long chain of skipped transforms
	// costs no recursion.
	struct Pending
	{
		CorwindDagPath path;
		uint32_t skipped;
	};
	Vector<Pending> stack(allocator);
	stack.push_back({skipped_child, 0});
	while (stack.size() > 0) {
		Pending at = stack[stack.size() - 1];
		stack.resize(stack.size() - 1);
		// The starting transform has count 0 and was already found unexported by the caller, so it
		// is only expanded.
		if (at.skipped > 0 && is_exported(at.path)) {
			// Exported below skipped ones: it hangs under this node, its matrices folded with theirs.
			if (!export_node(db, node.name.c_str(), at.path, at.skipped, level + 1))
				return false;
			node.children.push_back(CorwindDagNodeFn(at.path).name().as_utf8());
			continue;
		}
		CorwindStatus status;
		CorwindDagNodeFn fn(at.path, &status);
		if (!status.ok())
			continue;
		// Pushed last to first, so the first child is popped first and the order of the children
		// is kept.
		for (unsigned i = fn.child_count(); i-- > 0;) {
			CorwindDagPath child = at.path;
			if (child.push(fn.child(i)).ok())
				stack.push_back({child, at.skipped + 1});
		}
	}
	return true;
}

// Samples each exported transform over the playback range. It needs the lists that export_node
// fills, so the nodes must be exported first.
bool CorwindExporter::export_animations(scene_tree_sdk::SceneDatabase &db)
{
	if (!settings.has_range)
		return true;
	log << "Exporting Animations\n";

	// The range was checked to give a frame count that fits; the samples of every transform must
	// fit too, before anything is allocated.
	const uint32_t frames = uint32_t(double(settings.end - settings.start) * settings.rate + 0.5) + 1;
	const uint32_t count = exported.length();
	// Widening frames first makes the whole product 64-bit, so a huge request cannot wrap round
	// and pass the limit.
	const uint64_t bytes = uint64_t(frames) * count * (sizeof(scene_tree_sdk::Matrix) + sizeof(float));
	if (bytes > MAX_SAMPLE_BYTES) {
		log << "The playback range needs " << frames << " frames of " << count
			<< " transforms; their samples would take more than " << uint32_t(MAX_SAMPLE_BYTES >> 20)
			<< " MiB.\n";
		return false;
	}

	// Sampling moves the host's current time, so the user's time is kept and put back at the end.
	CorwindTime remembered = CorwindAnimControl::current_time();
	double t = settings.start;
	const double dt = 1.0 / settings.rate;

	scene_tree_sdk::AnimationTake &take = db.animation_takes.emplace_back();
	take.name.assign("Take 001");
	take.start = settings.start;
	take.end = settings.end;
	take.sample_count = frames;
	take.animations.resize(count);
	// All arrays get their full size here, because the sampling loop writes by frame index.
	for (uint32_t k = 0; k < count; ++k) {
		scene_tree_sdk::Animation &a = take.animations[k];
		a.node.assign(CorwindDagNodeFn(exported[k]).name().as_utf8());
		a.parameter.assign("matrix");
		a.times.resize(frames);
		a.stream.channels.resize(1);
		scene_tree_sdk::Stream::Channel &channel = a.stream.channels[0];
		channel.index = 0;
		channel.name.assign("local_tm");
		channel.type = scene_tree_sdk::CT_MATRIX4x4;
		a.stream.size = frames;
		a.stream.stride = sizeof(scene_tree_sdk::Matrix);
		a.stream.data.resize(frames * uint32_t(sizeof(scene_tree_sdk::Matrix)));
	}

	bool ok = true;
	// Frames form the outer loop so that the host's time is set once per frame, not once per
	// transform.
	for (uint32_t j = 0; j < frames && ok; ++j) {
		CorwindAnimControl::set_current_time(CorwindTime(t, host_codes::SECONDS));
		for (uint32_t k = 0; k < count && ok; ++k) {
			scene_tree_sdk::Animation &a = take.animations[k];
			// Times count from the start of the take: for a range starting at 2 seconds, the first
			// sample has time 0.
			a.times[j] = float(t - settings.start);
			scene_tree_sdk::Matrix sample;
			ok = read_local_matrix(exported[k], _skipped[k], a.node.c_str(), "animation samples", sample);
			if (ok)
				std::memcpy(&a.stream.data[j * uint32_t(sizeof(scene_tree_sdk::Matrix))], sample,
					sizeof(scene_tree_sdk::Matrix));
		}
		t += dt;
	}
	// Also reached when a sample failed, as the loops stop through ok.
	CorwindAnimControl::set_current_time(remembered);
	return ok;
}

} // namespace gorvane
