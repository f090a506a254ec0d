// Node export: one transform, its local matrix and samples, its mesh, and its exported descendants.

#include "corwind_exporter.h"

#include "corwind_host_codes/host_codes.h"

#include <cstring>

namespace gorvane {

namespace {

// a = a * b, row-vector convention (a's frame inside b's).
void multiply(double a[4][4], const double b[4][4])
{
	// a is both operand and result, so the product is built aside; writing into a directly would
	// spoil elements that the rest of the row still reads.
	double r[4][4];
	for (int i = 0; i < 4; ++i) {
		for (int j = 0; j < 4; ++j)
			r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
	}
	std::memcpy(a, r, sizeof(r));
}

} // namespace

// Gives the node's matrix relative to its nearest exported ancestor at the host's current time.
// The skipped transforms between the two are not in the file, so their matrices are folded in from
// the nearest upwards: with skipped = 2 the result is node * parent * grandparent. The name serves
// only the messages.
bool CorwindExporter::read_local(
	const CorwindDagPath &path, uint32_t skipped, const char *name, float out[16])
{
	CorwindStatus status;
	CorwindDagNodeFn node(path, &status);
	CorwindMatrix m;
	if (status.ok())
		m = node.transformation_matrix(&status);
	if (!status.ok()) {
		log << "Failed reading the transform of node " << name << ".\n";
		return false;
	}
	if (skipped == 0) {
		to_matrix4x4(out, m, unit_scale);
	} else {
		CorwindDagPath above = path;
		for (uint32_t i = 0; i < skipped && status.ok(); ++i) {
			status = above.pop();
			CorwindDagNodeFn ancestor(above, &status);
			if (status.ok())
				multiply(m.m, ancestor.transformation_matrix(&status).m);
		}
		if (!status.ok()) {
			log << "Failed reading the transform of a node above " << name << ".\n";
			return false;
		}
		to_matrix4x4(out, m, unit_scale);
	}
	// Checked after the conversion, so a double too large for a float is refused as well.
	if (!all_finite(out, 16)) {
		log << "Node " << name << " has a transform that is not a finite number.\n";
		return false;
	}
	return true;
}

// Samples the node by moving the host's own current time and calling read_local at each step, so
// the skipped transforms' motion is baked in too. The time is scene-wide state and is put back
// before returning, also after a failed sample.
bool CorwindExporter::sample_animation(
	SceneDatabase &db, const char *name, const CorwindDagPath &path, uint32_t skipped)
{
	const ExportSettings::TimeRange &range = settings.range;
	Animation animation(allocator);
	animation.node = name;
	animation.parameter = "matrix";
	Stream &stream = animation.stream;
	stream.channels.resize(1);
	stream.channels[0].name = "local_tm";
	stream.channels[0].index = 0;
	stream.channels[0].type = CT_MATRIX4x4;
	stream.size = 0;
	// One sample is 16 floats of 4 bytes.
	stream.stride = 64;
	animation.times.reserve(_frames);
	stream.data.reserve(_frames * 64);

	const CorwindTime remembered = CorwindAnimControl::current_time();
	const double step = 1.0 / range.sample_rate;
	const double half = step * 0.5;
	bool ok = true;
	// The half step of slack keeps rounding in the summed t from dropping or doubling the last
	// sample. From 0 to 0.1 s at 30 a second it takes 0, 0.033, 0.067 and 0.1; the next, 0.133 -
	// 0.017 = 0.117, is past the end.
	for (double t = range.start; ok && double(range.end) > t - half; t += step) {
		float local[16];
		if (!CorwindAnimControl::set_current_time(CorwindTime(t, host_codes::SECONDS)).ok()) {
			printf(log, "Failed setting the time to %g s for node %s.\n", t, name);
			ok = false;
		} else if (!read_local(path, skipped, name, local)) {
			printf(log, "Failed sampling node %s at %g s.\n", name, t);
			ok = false;
		} else {
			// Times are stored relative to the range's start, so the first key is at 0.
			animation.times.push_back(float(t - range.start));
			stream.data.insert(stream.data.end(), reinterpret_cast<const char *>(local),
				reinterpret_cast<const char *>(local) + sizeof(local));
			++stream.size;
		}
	}
	// Tried even after a failure, but then not reported, as the sampling error has already been
	// logged.
	if (!CorwindAnimControl::set_current_time(remembered).ok() && ok) {
		log << "Failed setting the time back after sampling node " << name << ".\n";
		ok = false;
	}
	if (!ok || stream.size == 0)
		return ok;
	log << " - Animations\n";
	flush_log(log);
	db.animations.resize(db.animations.size() + 1);
	swap(db.animations.back(), animation);
	return true;
}

// Exports one transform and, through export_children, everything exported below it. The node's
// name ties its entry, geometry and animation together in the database. name_out is written only
// on success.
bool CorwindExporter::export_node(SceneDatabase &db, const char *parent_name, const CorwindDagPath &path,
	uint32_t skipped, uint32_t level, CorwindString *name_out)
{
	CorwindStatus status;
	CorwindDagNodeFn fn(path, &status);
	CorwindString host_name;
	if (status.ok())
		host_name = fn.name(&status);
	if (!status.ok()) {
		log << "Failed reading the name of node " << path.full_path_name().c_str() << ".\n";
		return false;
	}
	const char *name = host_name.as_utf8();
	if (find_node(db, name)) {
		log << "A node with name: " << name << " already found.\n";
		return false;
	}
	if (level > MAX_NODE_DEPTH) {
		printf(log, "Node %s lies more than %u levels below its top node; the file cannot hold it.\n", name,
			MAX_NODE_DEPTH);
		return false;
	}
	log << "Exporting Node: " << name << "\n";
	flush_log(log);

	Node node(db.allocator());
	node.parent = parent_name;
	if (!read_local(path, skipped, name, node.local))
		return false;
	// Sampling comes before the mesh is read and restores the time, so the mesh is read at the
	// time the host was left at.
	if (settings.range.has_animation && !sample_animation(db, name, path, skipped))
		return false;
	if (path.has_type(host_codes::MESH_TYPE)) {
		if (!export_mesh(db, name, path))
			return false;
		node.geometries.push_back(DynamicString(db.allocator(), name));
	}
	if (!export_children(db, name, node, path, level))
		return false;
	// Stored last, once export_children has filled in the children's names; descendants therefore
	// enter the database before their parent.
	find_or_make_node(db, name) = node;
	if (name_out)
		*name_out = host_name;
	return true;
}

bool CorwindExporter::export_children(
	SceneDatabase &db, const char *name, Node &node, const CorwindDagPath &path, uint32_t level)
{
	return export_below(db, name, node, path, 0, level);
}

// Walks the children of path on behalf of node, the nearest exported ancestor. If A is exported, B
// below it is not and C below B is, the walk enters B with skipped = 1, C is exported with A as
// parent and B's matrix folded into its own, and A lists C as a child.
bool CorwindExporter::export_below(SceneDatabase &db, const char *name, Node &node,
	const CorwindDagPath &path, uint32_t skipped, uint32_t level)
{
	// Skipped transforms deepen the walk without deepening the file; both are bounded.
	if (level + skipped > MAX_NODE_DEPTH) {
		printf(log,
			"Node %s has descendants more than %u levels below its top node; the file cannot hold them.\n",
			name, MAX_NODE_DEPTH);
		return false;
	}
	CorwindStatus status;
	CorwindDagNodeFn fn(path, &status);
	const unsigned count = status.ok() ? fn.child_count(&status) : 0;
	if (!status.ok()) {
		log << "Failed reading the children of node " << name << ".\n";
		return false;
	}
	for (unsigned i = 0; i < count; ++i) {
		// A fresh copy for each child, because push extends the path in place.
		CorwindDagPath child_path = path;
		const CorwindObject child = fn.child(i, &status);
		if (status.ok())
			status = child_path.push(child);
		if (!status.ok()) {
			log << "Failed reading a child of node " << name << ".\n";
			return false;
		}
		if (!is_exported(child_path)) {
			// Only skipped grows here; level counts exported nodes and rises in the export_node
			// call below.
			if (!export_below(db, name, node, child_path, skipped + 1, level))
				return false;
			continue;
		}
		CorwindString child_name;
		if (!export_node(db, name, child_path, skipped, level + 1, &child_name))
			return false;
		node.children.push_back(DynamicString(db.allocator(), child_name.as_utf8()));
	}
	return true;
}

} // namespace gorvane
