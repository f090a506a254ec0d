// Meshes, polygons and skin clusters of the stand-in.

#include "corwind/standin.h"

namespace {

// The mesh shape a path or object names: the node itself, or a transform's first
// non-intermediate mesh child.
corwind_standin::Node *mesh_below(corwind_standin::Node *n)
{
	// Whatever is returned has a non-null `mesh`, which is why the classes below test only their
	// node pointer before reading mesh data. A mesh node passed directly is accepted even when it
	// is intermediate; the intermediate test applies only to a transform's children.
	if (!n)
		return nullptr;
	if (n->kind == corwind_standin::NodeKind::Mesh)
		return n->mesh ? n : nullptr;
	if (n->kind == corwind_standin::NodeKind::Transform)
		for (corwind_standin::Node *c : n->children)
			if (c->kind == corwind_standin::NodeKind::Mesh && !c->intermediate && c->mesh)
				return c;
	return nullptr;
}

// A forced answer of an array getter: a failure empties the array; a result keeps that many
// elements of the true answer (applied by `truncate` after the array is filled).
template <class A> bool failed(const char *call, const corwind_standin::Node *n, A &array)
{
	// `fault` is found through the namespace of its Node argument. An entry that carries a result
	// is not a failure here: the caller goes on to fill the array, and `truncate` then applies the
	// result.
	const corwind_standin::Fault *f = fault(call, n);
	if (!f || f->has_result)
		return false;
	array.clear();
	return true;
}

template <class A> CorwindStatus truncate(const char *call, const corwind_standin::Node *n, A &array)
{
	// The result can only shorten the array. With 8 elements, a result of 3 keeps the first 3,
	// while 10 or -1 leaves all 8. The status returned is success in each case.
	const corwind_standin::Fault *f = fault(call, n);
	if (f && f->has_result && f->result >= 0 && unsigned(f->result) < array.length())
		array.set_length(unsigned(f->result));
	return CorwindStatus();
}

// A null name selects the first set, and a name that matches nothing gives null. If two sets share
// a name, the earlier one is found.
const corwind_standin::ColorSet *color_set(const corwind_standin::MeshData &m, const CorwindString *set)
{
	for (const corwind_standin::ColorSet &c : m.color_sets)
		if (!set || c.name == set->text())
			return &c;
	return nullptr;
}

// Follows the same rule as `color_set`: null means the first set.
const corwind_standin::UvSet *uv_set(const corwind_standin::MeshData &m, const CorwindString *set)
{
	for (const corwind_standin::UvSet &u : m.uv_sets)
		if (!set || u.name == set->text())
			return &u;
	return nullptr;
}

// Null means the polygon stores no ids for that set, which `corner_id` answers with vertex ids.
// The pointer refers into the map, so it lasts only as long as that entry.
const std::vector<int> *per_corner(
	const std::map<std::string, std::vector<int>> &sets, const std::string &name)
{
	auto it = sets.find(name);
	return it == sets.end() ? nullptr : &it->second;
}

} // namespace

CorwindMeshFn::CorwindMeshFn(const CorwindDagPath &path, CorwindStatus *status)
{
	// `_node` is assigned only once both the lookup and the fault test have passed.
	corwind_standin::Node *m = mesh_below(path.last());
	if (!m || corwind_standin::fault("CorwindMeshFn", m)) {
		corwind_set_status(status, kCorwindFailure);
		return;
	}
	_node = m;
	corwind_set_status(status, kCorwindSuccess);
}

CorwindMeshFn::CorwindMeshFn(const CorwindObject &mesh, CorwindStatus *status)
{
	corwind_set_status(status, set_object(mesh).code());
}

// Also does the work of the object constructor. A failed call drops the previous mesh, so later
// getters report failure instead of answering for the old shape.
CorwindStatus CorwindMeshFn::set_object(const CorwindObject &mesh)
{
	corwind_standin::Node *m = mesh_below(corwind_standin::node_of(mesh));
	if (!m || corwind_standin::fault("CorwindMeshFn", m)) {
		_node = nullptr;
		return CorwindStatus(kCorwindFailure);
	}
	_node = m;
	return CorwindStatus();
}

CorwindStatus CorwindMeshFn::get_points(CorwindPointArray &points, int) const
{
	// The order of the tests decides what the caller's array holds on failure: without a node it
	// is left as it was, while a forced failure empties it. The other array getters that use
	// `failed` behave the same way.
	if (!_node || failed("get_points", _node, points))
		return CorwindStatus(kCorwindFailure);
	// The stored points are copied whole. The unnamed int argument is ignored, so no conversion
	// between spaces takes place.
	points.items() = _node->mesh->points;
	return truncate("get_points", _node, points);
}

CorwindStatus CorwindMeshFn::get_normals(CorwindFloatVectorArray &normals, int) const
{
	if (!_node || failed("get_normals", _node, normals))
		return CorwindStatus(kCorwindFailure);
	// Normals are a list of their own, addressed by the ids from `normal_index`, and need not
	// match the points in number.
	normals.items() = _node->mesh->normals;
	return truncate("get_normals", _node, normals);
}

CorwindStatus CorwindMeshFn::get_binormals(
	CorwindFloatVectorArray &binormals, int, const CorwindString *) const
{
	// The set name is ignored as well as the int, so the same binormals are returned for any name.
	if (!_node || failed("get_binormals", _node, binormals))
		return CorwindStatus(kCorwindFailure);
	binormals.items() = _node->mesh->binormals;
	return truncate("get_binormals", _node, binormals);
}

CorwindStatus CorwindMeshFn::get_tangents(CorwindFloatVectorArray &tangents, int, const CorwindString *) const
{
	// As with binormals, one list serves every set name.
	if (!_node || failed("get_tangents", _node, tangents))
		return CorwindStatus(kCorwindFailure);
	tangents.items() = _node->mesh->tangents;
	return truncate("get_tangents", _node, tangents);
}

CorwindStatus CorwindMeshFn::get_color_set_names(CorwindStringArray &names) const
{
	// Only a forced failure matters here. An entry with a result is ignored, since `truncate` is
	// not called and the full list is returned.
	if (!_node || failed("get_color_set_names", _node, names))
		return CorwindStatus(kCorwindFailure);
	names.clear();
	for (const corwind_standin::ColorSet &c : _node->mesh->color_sets)
		names.append(CorwindString(c.name));
	return CorwindStatus();
}

bool CorwindMeshFn::has_color_channels(const CorwindString &set, CorwindStatus *status) const
{
	// Status and return value answer different questions: status tells whether the set exists, and
	// the return value whether it has rgb. False with success therefore means a set without color
	// channels.
	const corwind_standin::ColorSet *c = _node ? color_set(*_node->mesh, &set) : nullptr;
	corwind_set_status(status, c ? kCorwindSuccess : kCorwindFailure);
	return c && c->rgb;
}

bool CorwindMeshFn::has_alpha_channels(const CorwindString &set, CorwindStatus *status) const
{
	const corwind_standin::ColorSet *c = _node ? color_set(*_node->mesh, &set) : nullptr;
	corwind_set_status(status, c ? kCorwindSuccess : kCorwindFailure);
	return c && c->alpha;
}

CorwindStatus CorwindMeshFn::get_colors(
	CorwindColorArray &colors, const CorwindString *set, const CorwindColor *) const
{
	// A null `set` reads the first color set. An unknown name fails before `failed` runs, so
	// `colors` keeps its old content. The unnamed default color is not used.
	const corwind_standin::ColorSet *c = _node ? color_set(*_node->mesh, set) : nullptr;
	if (!c || failed("get_colors", _node, colors))
		return CorwindStatus(kCorwindFailure);
	colors.items() = c->colors;
	return truncate("get_colors", _node, colors);
}

CorwindStatus CorwindMeshFn::get_uv_set_names(CorwindStringArray &names) const
{
	if (!_node || failed("get_uv_set_names", _node, names))
		return CorwindStatus(kCorwindFailure);
	names.clear();
	for (const corwind_standin::UvSet &u : _node->mesh->uv_sets)
		names.append(CorwindString(u.name));
	return CorwindStatus();
}

CorwindStatus CorwindMeshFn::get_uvs(
	CorwindFloatArray &u, CorwindFloatArray &v, const CorwindString *set) const
{
	const corwind_standin::UvSet *s = _node ? uv_set(*_node->mesh, set) : nullptr;
	// Any entry for this call fails it, even one with a result, because shortening is not
	// supported for the pair. Both arrays are emptied together, so the caller never sees u from
	// one call beside v from another.
	if (!s || fault("get_uvs", _node)) {
		u.clear();
		v.clear();
		return CorwindStatus(kCorwindFailure);
	}
	u.items() = s->u;
	v.items() = s->v;
	return CorwindStatus();
}

CorwindStatus CorwindMeshFn::get_connected_shaders(
	unsigned instance, CorwindObjectArray &groups, CorwindIntArray &per_polygon) const
{
	// Both outputs are cleared first, so they are empty on every failure path.
	groups.clear();
	per_polygon.clear();
	const corwind_standin::Fault *f = _node ? fault("get_connected_shaders", _node) : nullptr;
	if (!_node || (f && !f->has_result))
		return CorwindStatus(kCorwindFailure);
	const corwind_standin::MeshData &m = *_node->mesh;
	bool any = false;
	for (const corwind_standin::Shading &s : m.shading)
		any = any || s.instance == instance;
	// An instance with no shading succeeds with both arrays empty, which differs from an array
	// full of -1. A forced result has no effect in this case, because the loop that applies it is
	// not reached.
	if (!any)
		return CorwindStatus();
	// -1 marks a polygon that no group claims. With 3 polygons, a first group holding {0, 1} and a
	// second holding {1}, the answer is 0, 1, -1: the later group wins for polygon 1.
	per_polygon.items().assign(m.polygons.size(), -1);
	for (const corwind_standin::Shading &s : m.shading) {
		if (s.instance != instance)
			continue;
		// The length is read before the append, so it is the position the group is about to take
		// in `groups`.
		int group = int(groups.length());
		groups.append(object_of(s.group));
		for (int p : s.polygons)
			if (p >= 0 && size_t(p) < m.polygons.size())
				per_polygon[unsigned(p)] = group;
	}
	// A forced result: that many more polygons in the first group, as a shape whose topology
	// differs from the walked one would answer.
	for (int i = 0; f && i < f->result; ++i)
		per_polygon.append(0);
	return CorwindStatus();
}

unsigned CorwindMeshFn::num_vertices(CorwindStatus *status) const
{
	// Without a node the count is 0, the same as for an empty mesh; only the status separates the
	// two.
	corwind_set_status(status, _node ? kCorwindSuccess : kCorwindFailure);
	return _node ? unsigned(_node->mesh->points.size()) : 0;
}

unsigned CorwindMeshFn::num_polygons(CorwindStatus *status) const
{
	corwind_set_status(status, _node ? kCorwindSuccess : kCorwindFailure);
	return _node ? unsigned(_node->mesh->polygons.size()) : 0;
}

CorwindPolygonIterator::CorwindPolygonIterator(
	const CorwindDagPath &path, const CorwindObject &, CorwindStatus *status)
{
	// The component argument is ignored, so the walk covers all polygons of the shape.
	_mesh = mesh_below(path.last());
	if (!_mesh || fault("CorwindPolygonIterator", _mesh)) {
		_mesh = nullptr;
		corwind_set_status(status, kCorwindFailure);
		return;
	}
	corwind_set_status(status, kCorwindSuccess);
}

// A failed constructor leaves `_mesh` null and this returns true. The other methods rely on that:
// once `is_done` is false, both `_mesh` and the current polygon can be read without further tests.
bool CorwindPolygonIterator::is_done() const { return !_mesh || _polygon >= _mesh->mesh->polygons.size(); }

CorwindStatus CorwindPolygonIterator::next()
{
	if (is_done())
		return CorwindStatus(kCorwindFailure);
	++_polygon;
	return CorwindStatus();
}

bool CorwindPolygonIterator::has_valid_triangulation(CorwindStatus *status) const
{
	if (is_done()) {
		corwind_set_status(status, kCorwindFailure);
		return false;
	}
	corwind_set_status(status, kCorwindSuccess);
	// Any entry for this call turns the answer to false, with or without a result, while the
	// status stays success.
	return _mesh->mesh->polygons[_polygon].valid && !fault("has_valid_triangulation", _mesh);
}

CorwindStatus CorwindPolygonIterator::num_triangles(int &count) const
{
	// On failure `count` is left untouched, so the caller has to look at the status before using
	// it.
	if (is_done() || fault("num_triangles", _mesh))
		return CorwindStatus(kCorwindFailure);
	count = int(_mesh->mesh->polygons[_polygon].triangles.size());
	return CorwindStatus();
}

CorwindStatus CorwindPolygonIterator::get_triangle(
	int t, CorwindPointArray &points, CorwindIntArray &vertex_ids, int) const
{
	points.clear();
	vertex_ids.clear();
	if (is_done())
		return CorwindStatus(kCorwindFailure);
	// Triangles hold corner positions within the polygon, not mesh vertex ids. With vertices {4,
	// 5, 6, 7}, the triangle {0, 2, 3} gives the ids 4, 6, 7.
	const corwind_standin::Polygon &p = _mesh->mesh->polygons[_polygon];
	if (t < 0 || size_t(t) >= p.triangles.size())
		return CorwindStatus(kCorwindFailure);
	// A forced failure passes on the status stored in the entry, not a fixed code. A forced result
	// is applied after the loop, so the first id changes while its point still holds the position
	// of the original vertex.
	const corwind_standin::Fault *f = fault("get_triangle", _mesh);
	if (f && !f->has_result)
		return CorwindStatus(f->status);
	for (int corner : p.triangles[size_t(t)]) {
		int id = p.vertices[size_t(corner)];
		// The id is reported even when it lies outside the mesh's points. A negative id becomes a
		// huge size_t, so the one comparison below covers both ends, and such a corner gets a
		// default point.
		vertex_ids.append(id);
		points.append(
			size_t(id) < _mesh->mesh->points.size() ? _mesh->mesh->points[size_t(id)] : CorwindPoint());
	}
	// A forced result replaces the first corner's vertex id.
	if (f)
		vertex_ids[0] = f->result;
	return CorwindStatus();
}

CorwindStatus CorwindPolygonIterator::get_vertices(CorwindIntArray &vertex_ids) const
{
	if (is_done())
		return CorwindStatus(kCorwindFailure);
	vertex_ids.items() = _mesh->mesh->polygons[_polygon].vertices;
	return CorwindStatus();
}

// A per-corner id: forced by the fault table, or read from `ids` (the vertex id when absent).
static CorwindStatus corner_id(const char *call, const corwind_standin::Node *mesh,
	const corwind_standin::Polygon &p, const std::vector<int> *ids, int corner, int &id)
{
	// Set before any test, so each failure without a result leaves -1 in `id`.
	id = -1;
	if (corner < 0 || size_t(corner) >= p.vertices.size())
		return CorwindStatus(kCorwindFailure);
	// The entry is consulted before the polygon's data, and its result is handed back without a
	// range check. This lets a forced id point outside the array it indexes.
	if (const corwind_standin::Fault *f = fault(call, mesh)) {
		if (f->has_result)
			id = f->result;
		return CorwindStatus(f->has_result ? kCorwindSuccess : f->status);
	}
	// The fallback is decided for each corner. With ids {9, 8} and vertices {4, 5, 6}, corner 1
	// gives 8, but corner 2 is past the end of the ids and gives its vertex id 6.
	id = ids && size_t(corner) < ids->size() ? (*ids)[size_t(corner)] : p.vertices[size_t(corner)];
	return CorwindStatus();
}

int CorwindPolygonIterator::normal_index(int corner, CorwindStatus *status) const
{
	int id = -1;
	// An exhausted iterator has no current polygon, so it has to be ruled out before the polygon
	// is indexed. An empty normals list is passed as null, which makes the vertex id serve as the
	// normal id.
	CorwindStatus s = is_done()
		? CorwindStatus(kCorwindFailure)
		: corner_id("normal_index", _mesh, _mesh->mesh->polygons[_polygon],
			  _mesh->mesh->polygons[_polygon].normals.empty() ? nullptr
															  : &_mesh->mesh->polygons[_polygon].normals,
			  corner, id);
	if (status)
		*status = s;
	return id;
}

CorwindStatus CorwindPolygonIterator::normal_index(int corner, int &id) const
{
	// Calls the overload that returns the id, and so shares its fallback and its -1 on failure.
	CorwindStatus s;
	id = normal_index(corner, &s);
	return s;
}

int CorwindPolygonIterator::tangent_index(int corner, CorwindStatus *status) const
{
	int id = -1;
	// Works like `normal_index`, with the polygon's tangent ids and a fault name of its own.
	CorwindStatus s = is_done()
		? CorwindStatus(kCorwindFailure)
		: corner_id("tangent_index", _mesh, _mesh->mesh->polygons[_polygon],
			  _mesh->mesh->polygons[_polygon].tangents.empty() ? nullptr
															   : &_mesh->mesh->polygons[_polygon].tangents,
			  corner, id);
	if (status)
		*status = s;
	return id;
}

CorwindStatus CorwindPolygonIterator::get_color_index(int corner, int &id, const CorwindString *set) const
{
	id = -1;
	if (is_done())
		return CorwindStatus(kCorwindFailure);
	// The set is looked up on the mesh first, which turns a null name into a real one. The
	// polygon's ids are then fetched by that name; a polygon without an entry for the set uses its
	// vertex ids.
	const corwind_standin::ColorSet *c = color_set(*_mesh->mesh, set);
	if (!c)
		return CorwindStatus(kCorwindFailure);
	const corwind_standin::Polygon &p = _mesh->mesh->polygons[_polygon];
	return corner_id("get_color_index", _mesh, p, per_corner(p.colors, c->name), corner, id);
}

CorwindStatus CorwindPolygonIterator::get_uv_index(int corner, int &id, const CorwindString *set) const
{
	id = -1;
	if (is_done())
		return CorwindStatus(kCorwindFailure);
	const corwind_standin::UvSet *u = uv_set(*_mesh->mesh, set);
	if (!u)
		return CorwindStatus(kCorwindFailure);
	const corwind_standin::Polygon &p = _mesh->mesh->polygons[_polygon];
	CorwindStatus s = corner_id("get_uv_index", _mesh, p, per_corner(p.uvs, u->name), corner, id);
	// `kCorwindNoUv` separates an unmapped corner from a real failure. It applies when the set has
	// no coordinates or the stored id is negative. A forced answer skips this test, so a forced
	// negative id is returned with success. An invalid corner has already failed in `corner_id`
	// and keeps that status.
	if (s.ok() && !fault("get_uv_index", _mesh) && (u->u.empty() || id < 0)) {
		// The corner has no uv in this set.
		id = -1;
		return CorwindStatus(kCorwindNoUv);
	}
	return s;
}

// Memberwise copies carry the position along, so a copy continues from the same place and then
// advances independently. The scene nodes themselves are shared.
CorwindDependNodeIterator::CorwindDependNodeIterator(const CorwindDependNodeIterator &other) = default;
CorwindDependNodeIterator &CorwindDependNodeIterator::operator=(
	const CorwindDependNodeIterator &other) = default;
CorwindDependNodeIterator::~CorwindDependNodeIterator() = default;

CorwindDependNodeIterator::CorwindDependNodeIterator(int type, CorwindStatus *status)
{
	// No node is involved yet, so the fault is looked up with null.
	if (corwind_standin::fault("CorwindDependNodeIterator", nullptr)) {
		corwind_set_status(status, kCorwindFailure);
		return;
	}
	// The matches are collected once, in scene order, as plain pointers. The scene keeps
	// ownership, so its nodes must outlive the iterator, and nodes added later are not visited.
	for (const auto &n : corwind_standin::host().scene.nodes)
		if (corwind_standin::has_type(n.get(), type))
			_nodes.push_back(n.get());
	corwind_set_status(status, kCorwindSuccess);
}

CorwindStatus CorwindDependNodeIterator::next()
{
	if (is_done())
		return CorwindStatus(kCorwindFailure);
	++_at;
	return CorwindStatus();
}

CorwindObject CorwindDependNodeIterator::this_node(CorwindStatus *status) const
{
	// Past the end the caller gets a default object together with a failure status.
	corwind_set_status(status, is_done() ? kCorwindFailure : kCorwindSuccess);
	return is_done() ? CorwindObject() : object_of(_nodes[_at]);
}

CorwindGeometryFilterFn::CorwindGeometryFilterFn(const CorwindObject &deformer, CorwindStatus *status)
{
	corwind_standin::Node *n = corwind_standin::node_of(deformer);
	// A node without skin data is refused here, so the methods below read `_node->skin` after
	// testing only `_node`.
	if (!n || !n->skin || corwind_standin::fault("CorwindGeometryFilterFn", n)) {
		corwind_set_status(status, kCorwindFailure);
		return;
	}
	_node = n;
	corwind_set_status(status, kCorwindSuccess);
}

unsigned CorwindGeometryFilterFn::num_output_connections(CorwindStatus *status) const
{
	corwind_set_status(status, _node ? kCorwindSuccess : kCorwindFailure);
	return _node ? unsigned(_node->skin->outputs.size()) : 0;
}

unsigned CorwindGeometryFilterFn::index_for_output_connection(unsigned i, CorwindStatus *status) const
{
	// `i` is a position in the list, and the value returned is the connection's own index, which
	// may have gaps. With outputs indexed 0 and 3, position 1 returns 3. Since 0 can be a real
	// index, failure shows only in the status.
	if (!_node || i >= _node->skin->outputs.size()) {
		corwind_set_status(status, kCorwindFailure);
		return 0;
	}
	corwind_set_status(status, kCorwindSuccess);
	return _node->skin->outputs[i].index;
}

static const corwind_standin::SkinOutput *output_at(const corwind_standin::Node *n, unsigned index)
{
	if (!n)
		return nullptr;
	// Searches by the connection's index, not by position, so callers pass what
	// `index_for_output_connection` returned. The first match wins.
	for (const corwind_standin::SkinOutput &o : n->skin->outputs)
		if (o.index == index)
			return &o;
	return nullptr;
}

CorwindObject CorwindGeometryFilterFn::output_shape_at_index(unsigned index, CorwindStatus *status) const
{
	// `output_at` also covers a missing node, so one null test handles both failures.
	const corwind_standin::SkinOutput *o = output_at(_node, index);
	corwind_set_status(status, o ? kCorwindSuccess : kCorwindFailure);
	return o ? corwind_standin::object_of(o->output) : CorwindObject();
}

CorwindObject CorwindGeometryFilterFn::input_shape_at_index(unsigned index, CorwindStatus *status) const
{
	// Uses the same entry as `output_shape_at_index`, so one index gives the shapes before and
	// after the deformer.
	const corwind_standin::SkinOutput *o = output_at(_node, index);
	corwind_set_status(status, o ? kCorwindSuccess : kCorwindFailure);
	return o ? corwind_standin::object_of(o->input) : CorwindObject();
}

CorwindSkinClusterFn::CorwindSkinClusterFn(const CorwindObject &cluster, CorwindStatus *status)
	: CorwindGeometryFilterFn(cluster, status)
{
	// The base constructor has already set `_node` and the status. Its failure is kept as it is,
	// and a forced failure here has to undo its success by clearing the node too.
	if (_node && fault("CorwindSkinClusterFn", _node)) {
		_node = nullptr;
		corwind_set_status(status, kCorwindFailure);
	}
}

unsigned CorwindSkinClusterFn::influence_objects(CorwindDagPathArray &paths, CorwindStatus *status) const
{
	paths.clear();
	if (!_node || fault("influence_objects", _node)) {
		corwind_set_status(status, kCorwindFailure);
		return 0;
	}
	for (const corwind_standin::Influence &i : _node->skin->influences) {
		CorwindDagPath p;
		// The result of the lookup is not tested and a path is appended either way. That keeps
		// position i in `paths` in step with influence i, which is also the order `get_weights`
		// uses.
		CorwindDagPath::get_a_path_to(object_of(i.node), p);
		paths.append(p);
	}
	corwind_set_status(status, kCorwindSuccess);
	return paths.length();
}

unsigned CorwindSkinClusterFn::index_for_influence_object(
	const CorwindDagPath &path, CorwindStatus *status) const
{
	// Nodes are compared by identity. The value returned is the influence's logical index, which
	// need not equal its position in `paths`; a 0 is meaningful only when the status is success.
	if (_node && path.last() && !fault("index_for_influence_object", _node))
		for (const corwind_standin::Influence &i : _node->skin->influences)
			if (i.node == path.last()) {
				corwind_set_status(status, kCorwindSuccess);
				return i.logical;
			}
	corwind_set_status(status, kCorwindFailure);
	return 0;
}

CorwindStatus CorwindSkinClusterFn::get_weights(const CorwindDagPath &, const CorwindObject &component,
	CorwindFloatArray &weights, unsigned &influence_count) const
{
	weights.clear();
	influence_count = 0;
	// A negative component number means the object names no single vertex, so there is no row to
	// read. The path argument is ignored.
	if (!_node || component._component < 0 || fault("get_weights", _node))
		return CorwindStatus(kCorwindFailure);
	influence_count = unsigned(_node->skin->influences.size());
	weights.set_length(influence_count);
	size_t v = size_t(component._component);
	// The copy stops at the shorter of the row and the influence list, so extra weights are
	// dropped. Where the row is short or absent, the elements stay as `set_length` left them, and
	// the call still succeeds.
	if (v < _node->skin->weights.size())
		for (unsigned i = 0; i < influence_count && i < _node->skin->weights[v].size(); ++i)
			weights[i] = _node->skin->weights[v][i];
	return CorwindStatus();
}

CorwindGeometryIterator::CorwindGeometryIterator(const CorwindObject &shape, CorwindStatus *status)
{
	_shape = mesh_below(corwind_standin::node_of(shape));
	// An entry with a result keeps the shape and replaces only the count. For a mesh of 10 points,
	// a result of 12 makes the walk produce items 0 to 11, the last two beyond the mesh's points.
	const corwind_standin::Fault *f = _shape ? fault("CorwindGeometryIterator", _shape) : nullptr;
	if (!_shape || (f && !f->has_result)) {
		_shape = nullptr;
		corwind_set_status(status, kCorwindFailure);
		return;
	}
	// A forced result changes the number of vertices walked.
	_count = f ? unsigned(f->result) : unsigned(_shape->mesh->points.size());
	corwind_set_status(status, kCorwindSuccess);
}

CorwindStatus CorwindGeometryIterator::next()
{
	// The end is set by the count taken in the constructor, not by the mesh's current number of
	// points.
	if (is_done())
		return CorwindStatus(kCorwindFailure);
	++_at;
	return CorwindStatus();
}

CorwindObject CorwindGeometryIterator::current_item(CorwindStatus *status) const
{
	if (is_done()) {
		corwind_set_status(status, kCorwindFailure);
		return CorwindObject();
	}
	corwind_set_status(status, kCorwindSuccess);
	CorwindObject o;
	o._p = _shape;
	// The vertex number travels in the object next to its shape. This is the value `get_weights`
	// reads to choose a row of weights.
	o._component = int(_at);
	return o;
}
