// Transforms into nodes, and the sampling of their local matrices into the animation take.

#include "corwind_exporter.h"

#include "host_codes.h"

#include "corwind/corwind_plugin.h"

#include <cstring>

namespace gorvane {

using namespace scene_tree_sdk;

bool CorwindExporter::export_node(SceneDatabase &db, const char *parent_name, const CorwindDagPath &path)
{
	CorwindDagNodeFn node_fn(path);
	CorwindString name_text = node_fn.name();
	const char *name = name_text.as_utf8();

	// A node enters the database only after its subtree, so the ancestors still in progress are
	// checked apart.
	bool duplicate = false;
	if (_node_index) {
		_node_index->update(db.nodes);
		duplicate = _node_index->find(db.nodes, name) != nullptr;
	} else {
		duplicate = find_node(db, name) != nullptr;
	}
	for (uint32_t i = 0; i < _in_progress.size() && !duplicate; ++i)
		duplicate = std::strcmp(_in_progress[i], name) == 0;
	if (duplicate) {
		log << "A node with name: " << name << " already found.\n";
		return false;
	}

	log << "Exporting Node: " << name << "\n";
	flush_log(log);

	Node node(db.allocator);
	node.name.assign(name);
	node.parent.assign(parent_name);
	to_float_matrix(node_fn.transformation_matrix(), unit_scale, node.local);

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
		if (!is_exported(child))
			continue;
		ok = export_node(db, name, child);
		if (ok)
			node.children.push_back(CorwindDagNodeFn(child).name().as_utf8());
	}
	_in_progress.resize(_in_progress.size() - 1);
	if (!ok)
		return false;

	db.nodes.push_back(static_cast<Node &&>(node));
	exported.append(path);
	return true;
}

void CorwindExporter::export_animations(SceneDatabase &db)
{
	if (!settings.has_range)
		return;
	log << "Exporting Animations\n";
	CorwindTime remembered = CorwindAnimControl::current_time();

	double t = settings.start;
	const double dt = 1.0 / settings.rate;
	const uint32_t frames = uint32_t(double(settings.end - settings.start) * settings.rate + 0.5) + 1;
	const uint32_t count = exported.length();

	AnimationTake &take = db.animation_takes.emplace_back();
	take.name.assign("Take 001");
	take.start = settings.start;
	take.end = settings.end;
	take.sample_count = frames;
	take.animations.resize(count);
	for (uint32_t k = 0; k < count; ++k) {
		Animation &a = take.animations[k];
		a.node.assign(CorwindDagNodeFn(exported[k]).name().as_utf8());
		a.parameter.assign("matrix");
		a.times.resize(frames);
		a.stream.channels.resize(1);
		Stream::Channel &channel = a.stream.channels[0];
		channel.index = 0;
		channel.name.assign("local_tm");
		channel.type = CT_MATRIX4x4;
		a.stream.size = frames;
		a.stream.stride = sizeof(Matrix);
		a.stream.data.resize(uint64_t(frames) * sizeof(Matrix));
	}

	for (uint32_t j = 0; j < frames; ++j) {
		CorwindAnimControl::set_current_time(CorwindTime(t, host_codes::SECONDS));
		for (uint32_t k = 0; k < count; ++k) {
			Animation &a = take.animations[k];
			a.times[j] = float(t - settings.start);
			Matrix sample;
			to_float_matrix(CorwindDagNodeFn(exported[k]).transformation_matrix(), unit_scale, sample);
			std::memcpy(&a.stream.data[j * uint32_t(sizeof(Matrix))], sample, sizeof(Matrix));
		}
		t += dt;
	}
	CorwindAnimControl::set_current_time(remembered);
}

} // namespace gorvane
