// Transforms into scene nodes, with their sampled local matrices.

#include "corwind_exporter.h"

#include "corwind_host_codes/host_codes.h"

#include "corwind/corwind_plugin.h"

#include <cstring>

namespace gorvane {

namespace {

// a × b in the host's row-vector order: a child's matrix times its parent's.
CorwindMatrix product(const CorwindMatrix &a, const CorwindMatrix &b)
{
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

// The local matrix at the host's current time (`sample` of the sampling loop, or NOW), times the
// matrices of the `skipped` ancestors; false, with a line naming the node and `what`, when a host
// call fails or a value is not finite.
bool read_local_matrix(CorwindExporter &e, const CorwindDagPath &path, SkippedChain *skipped, uint32_t sample,
	const char *name, const char *what, float out[16])
{
	CorwindStatus status;
	CorwindMatrix m = CorwindDagNodeFn(path, &status).transformation_matrix(&status);
	bool ok = status.ok();
	if (ok && skipped && !skipped->links.empty()) {
		CorwindMatrix above;
		ok = skipped->fold(uint32_t(skipped->links.size() - 1), sample, above);
		if (ok)
			m = product(m, above);
	}
	if (!ok) {
		*e.log << "Failed reading the " << what << " of node: " << name << "\n";
		return false;
	}
	to_float_matrix(m, e.unit_scale, out);
	if (!all_finite(out, 16)) {
		*e.log << "Non-finite value in the " << what << " of node: " << name << "\n";
		return false;
	}
	return true;
}

// Samples the node's local matrix 30 times a second over the playback range into the take
// "Take 001"; the host's time is put back whatever happens.
bool sample_node(CorwindExporter &e, scene::SceneDatabase &db, const CorwindDagPath &path,
	SkippedChain *skipped, const char *name)
{
	const TimeRange &range = e.settings->range;
	scene::Animation animation(*e.allocator);
	animation.node = name;
	animation.parameter = "matrix";
	scene::Stream &stream = animation.stream;
	stream.channels.resize(1);
	stream.channels[0].name = "local_tm";
	stream.channels[0].index = 0;
	stream.channels[0].type = scene::CT_MATRIX4x4;
	stream.stride = 64;

	const CorwindTime remembered = CorwindAnimControl::current_time();
	const double step = 1.0 / range.sample_rate;
	const double half = step * 0.5;
	// Sized once for the range (the export checked that every node's samples fit): outgrown
	// arrays would stay behind on the export's allocator.
	const double expected = (double(range.end) - double(range.start)) * range.sample_rate + 2.0;
	if (expected > 0 && expected < double(CorwindExporter::MAX_SAMPLE_BYTES / 64)) {
		animation.times.reserve(uint32_t(expected));
		stream.data.reserve(uint32_t(expected) * 64);
	}
	bool ok = true;
	uint32_t sample = 0;
	for (double t = range.start; ok && t - half < range.end; t += step, ++sample) {
		if (!CorwindAnimControl::set_current_time(CorwindTime(t, host_codes::SECONDS)).ok()) {
			*e.log << "Failed setting the time to " << t << " s for node: " << name << "\n";
			ok = false;
			break;
		}
		float matrix[16];
		ok = read_local_matrix(e, path, skipped, sample, name, "animation samples", matrix);
		if (!ok)
			break;
		animation.times.push_back(float(t - range.start));
		const uint32_t at = stream.data.size();
		stream.data.resize(at + 64);
		std::memcpy(stream.data.begin() + at, matrix, 64);
		++stream.size;
	}
	if (!CorwindAnimControl::set_current_time(remembered).ok() && ok) {
		*e.log << "Failed restoring the time after sampling node: " << name << "\n";
		ok = false;
	}
	if (!ok || stream.size == 0)
		return ok;

	*e.log << " - Animations\n";
	flush_log(*e.log);
	DynamicString take_name(*e.allocator, "Take 001");
	const bool first = db.animation_takes.size() == 0;
	scene::AnimationTake &take = db.animation_takes[take_name];
	if (first) {
		take.start = range.start;
		take.end = range.end;
		take.sample_count = stream.size;
	}
	take.animations.push_back(animation);
	return true;
}

// The name of the node at `path` into `out`; false, with a line, when it cannot be read.
bool read_name(CorwindExporter &e, const CorwindDagPath &path, DynamicString &out)
{
	CorwindStatus status;
	CorwindString name = CorwindDagNodeFn(path, &status).name(&status);
	if (!status.ok()) {
		*e.log << "Failed reading the name of node: " << path.full_path_name().c_str() << "\n";
		return false;
	}
	out = name.as_utf8();
	return true;
}

bool already_found(CorwindExporter &e, scene::SceneDatabase &db, const DynamicString &name)
{
	if (!db.nodes.has(name))
		return false;
	*e.log << "A node with name: " << name.c_str() << " already found.\n";
	return true;
}

// The exported transforms below `child`, which is not exported, through any number of such:
// they hang under `node`, their matrices folded with those of the transforms in between. Walks
// with a stack of its own, so a long chain of skipped transforms costs no recursion.
bool export_below_skipped(CorwindExporter &e, scene::SceneDatabase &db, const DynamicString &parent,
	scene::Node &node, const CorwindDagPath &child, uint32_t level)
{
	struct Pending
	{
		CorwindDagPath path;
		uint32_t skipped;
	};
	std::vector<Pending> stack{{child, 0}};
	SkippedChain chain;
	while (!stack.empty()) {
		Pending at = stack.back();
		stack.pop_back();
		if (at.skipped > 0 && is_exported(e, at.path)) {
			DynamicString name(*e.allocator);
			chain.truncate(at.skipped);
			if (!read_name(e, at.path, name) ||
				!e.export_node(db, parent.c_str(), at.path, &chain, level + 1))
				return false;
			node.children.push_back(name);
			continue;
		}
		chain.enter(at.skipped, at.path);
		CorwindStatus status;
		CorwindDagNodeFn fn(at.path, &status);
		const unsigned count = status.ok() ? fn.child_count(&status) : 0;
		if (!status.ok()) {
			*e.log << "Failed reading the children of node: " << at.path.full_path_name().c_str() << "\n";
			return false;
		}
		for (unsigned i = count; i-- > 0;) {
			CorwindDagPath below = at.path;
			if (!below.push(fn.child(i, &status)).ok() || !status.ok()) {
				*e.log << "Failed reading the children of node: " << at.path.full_path_name().c_str() << "\n";
				return false;
			}
			if (below.has_type(host_codes::TRANSFORM_TYPE))
				stack.push_back({below, at.skipped + 1});
		}
	}
	return true;
}

} // namespace

void SkippedChain::truncate(uint32_t count)
{
	for (size_t i = count; i < links.size(); ++i)
		kept_bytes -= links[i].samples.size() * sizeof(CorwindMatrix);
	if (count < links.size())
		links.resize(count);
}

void SkippedChain::enter(uint32_t depth, const CorwindDagPath &path)
{
	truncate(depth);
	links.push_back(Link());
	links.back().path = path;
}

bool SkippedChain::fold(uint32_t depth, uint32_t sample, CorwindMatrix &out)
{
	auto kept = [&](const Link &link) {
		return sample == NOW ? link.has_now : sample < link.has_sample.size() && link.has_sample[sample];
	};
	// From the deepest link whose fold is kept (none: from the top) down to `depth`.
	uint32_t from = depth + 1;
	while (from > 0 && !kept(links[from - 1]))
		--from;
	CorwindMatrix m;
	if (from > 0)
		m = sample == NOW ? links[from - 1].now : links[from - 1].samples[sample];
	for (uint32_t i = from; i <= depth; ++i) {
		Link &link = links[i];
		CorwindStatus status;
		const CorwindMatrix own = CorwindDagNodeFn(link.path, &status).transformation_matrix(&status);
		if (!status.ok())
			return false;
		m = i == 0 ? own : product(own, m);
		if (sample == NOW) {
			link.now = m;
			link.has_now = true;
		} else if (sample < link.samples.size() ||
			kept_bytes + (sample + 1 - link.samples.size()) * sizeof(CorwindMatrix) <= MAX_KEPT_BYTES) {
			if (sample >= link.samples.size()) {
				kept_bytes += (sample + 1 - link.samples.size()) * sizeof(CorwindMatrix);
				link.samples.resize(sample + 1);
				link.has_sample.resize(sample + 1, false);
			}
			link.samples[sample] = m;
			link.has_sample[sample] = true;
		}
	}
	out = m;
	return true;
}

bool CorwindExporter::export_node(scene::SceneDatabase &db, const char *parent_name,
	const CorwindDagPath &path, SkippedChain *skipped, uint32_t level)
{
	DynamicString name(*allocator);
	if (!read_name(*this, path, name) || already_found(*this, db, name))
		return false;
	// The file's reader refuses deeper nesting; stopping here also bounds this recursion.
	if (level > MAX_NODE_DEPTH) {
		*log << "Node " << name.c_str() << " lies deeper than " << MAX_NODE_DEPTH
			 << " levels, more than the scene file's reader accepts.\n";
		return false;
	}
	*log << "Exporting Node: " << name.c_str() << "\n";
	flush_log(*log);

	scene::Node node(*allocator);
	node.parent = parent_name;
	if (!read_local_matrix(*this, path, skipped, SkippedChain::NOW, name.c_str(), "local matrix", node.local))
		return false;
	if (settings->range.has_animation && !sample_node(*this, db, path, skipped, name.c_str()))
		return false;
	if (!settings->animations && path.has_type(host_codes::MESH_TYPE)) {
		if (!export_mesh(db, name.c_str(), path))
			return false;
		node.geometries.push_back(name);
	}

	CorwindStatus status;
	CorwindDagNodeFn fn(path, &status);
	const unsigned count = status.ok() ? fn.child_count(&status) : 0;
	for (unsigned i = 0; status.ok() && i < count; ++i) {
		CorwindDagPath child = path;
		const CorwindObject object = fn.child(i, &status);
		if (status.ok())
			status = child.push(object);
		if (!status.ok())
			break;
		if (!child.has_type(host_codes::TRANSFORM_TYPE))
			continue;
		if (!is_exported(*this, child)) {
			if (!export_below_skipped(*this, db, name, node, child, level))
				return false;
			continue;
		}
		DynamicString child_name(*allocator);
		if (!read_name(*this, child, child_name) || !export_node(db, name.c_str(), child, nullptr, level + 1))
			return false;
		node.children.push_back(child_name);
	}
	if (!status.ok()) {
		*log << "Failed reading the children of node: " << name.c_str() << "\n";
		return false;
	}

	// A descendant of the same name was filed while this node's subtree was exported: filing
	// this one over it would make the node its own descendant.
	if (already_found(*this, db, name))
		return false;
	db.nodes[name] = node;
	return true;
}

} // namespace gorvane
