// The hierarchy, dependency nodes, plugs, the selection and the time line of the stand-in.

#include "corwind/standin.h"

namespace {

// Lets callers walk the scene and query its nodes. A path is a chain of shared PathStep links from
// its last node up to the root, so paths with common ancestors share them, and the iterator hands
// out its current link as a path without copying. Function sets and plugs keep a node pointer and
// read the node's present state. Failure is reported through a status, and many calls first ask
// the fault table whether they should fail. The current time lives in the host's scene, so it has
// to be set before an animated transform is read.
bool is_dag(const corwind_standin::Node *n)
{
	return n->kind == corwind_standin::NodeKind::Transform || n->kind == corwind_standin::NodeKind::Mesh;
}

// Ids come from the host's table, not from constants, because they differ between API versions.
int own_type(const corwind_standin::Node *n)
{
	const corwind_standin::TypeIds &t = corwind_standin::host().types;
	switch (n->kind) {
	case corwind_standin::NodeKind::Transform: return t.transform;
	case corwind_standin::NodeKind::Mesh: return t.mesh;
	case corwind_standin::NodeKind::ShadingGroup: return t.shading_group;
	case corwind_standin::NodeKind::Material: return t.material;
	case corwind_standin::NodeKind::SkinCluster: return t.skin_cluster;
	}
	return 0;
}

// A node can answer to further ids besides that of its own kind, through extra_types.
bool node_has_type(const corwind_standin::Node *n, int type)
{
	if (own_type(n) == type)
		return true;
	for (int t : n->extra_types)
		if (t == type)
			return true;
	return false;
}

// Links to the chain above instead of copying it, so extending a path costs the same at any depth.
std::shared_ptr<const corwind_standin::PathStep> step(
	corwind_standin::Node *n, std::shared_ptr<const corwind_standin::PathStep> above)
{
	return std::make_shared<const corwind_standin::PathStep>(n, std::move(above));
}

// Lists the attributes that find_plug accepts for each kind of node; any other name is refused.
bool is_plug_of(const corwind_standin::Node *n, const std::string &name)
{
	if (name == "visibility")
		return is_dag(n);
	if (name == "surfaceShader")
		return n->kind == corwind_standin::NodeKind::ShadingGroup;
	if (name == "geomMatrix" || name == "bindPreMatrix")
		return n->kind == corwind_standin::NodeKind::SkinCluster;
	return false;
}

CorwindObject matrix_object(const corwind_standin::Matrix &m)
{
	auto data = std::make_shared<CorwindMatrix>();
	// Element k goes to row k / 4 and column k % 4, so 13, the y translation, lands in row 3,
	// column 1.
	for (int k = 0; k < 16; ++k)
		data->m[k / 4][k % 4] = m[k];
	CorwindObject o;
	// An object with data is not a node: node_of returns null for it.
	o._data = data;
	return o;
}

} // namespace

bool corwind_standin::has_type(const Node *n, int type) { return node_has_type(n, type); }

// The root has depth 1. The depth is read from up because above has been moved from by then, so up
// must stay declared before depth.
corwind_standin::PathStep::PathStep(Node *n, std::shared_ptr<const PathStep> above)
	: node(n), up(std::move(above)), depth(up ? up->depth + 1 : 1)
{}

// Frees a long chain in a loop. Left to the shared pointers, each step would destroy the next from
// within its own destructor, and a very deep path could exhaust the stack.
corwind_standin::PathStep::~PathStep()
{
	// Each step above that only this chain holds is let go after its own link was taken.
	std::shared_ptr<const PathStep> next = std::move(up);
	// Stops at the first step that something else still holds, as that holder keeps the rest of
	// the chain alive.
	while (next && next.use_count() == 1) {
		// Empties the step's link before the step dies, so its own destructor finds nothing left
		// to release.
		std::shared_ptr<const PathStep> after = std::move(next->up);
		next = std::move(after);
	}
}

// Nodes are given root first. The parent links between them are not checked, and an empty list
// gives an empty path.
CorwindDagPath CorwindDagPath::of(const std::vector<corwind_standin::Node *> &nodes)
{
	CorwindDagPath path;
	for (corwind_standin::Node *n : nodes)
		path._last = step(n, path._last);
	return path;
}

std::vector<corwind_standin::Node *> CorwindDagPath::nodes() const
{
	std::vector<corwind_standin::Node *> out(length());
	// The chain runs from the last node to the root, so the list is filled from its end to come
	// out root first.
	size_t i = out.size();
	for (const corwind_standin::PathStep *s = _last.get(); s; s = s->up.get())
		out[--i] = s->node;
	return out;
}

// Compares from the last node upwards. Reaching a link that both paths share ends the walk early,
// since everything above it is the same; with equal lengths, both sides run out together.
bool CorwindDagPath::operator==(const CorwindDagPath &o) const
{
	if (length() != o.length())
		return false;
	for (const corwind_standin::PathStep *a = _last.get(), *b = o._last.get(); a != b;
		 a = a->up.get(), b = b->up.get())
		if (a->node != b->node)
			return false;
	return true;
}

// A transform also answers for the meshes directly below it, except intermediate ones. The path to
// the strip's transform therefore matches the mesh type as well as the transform type.
bool CorwindDagPath::has_type(int type) const
{
	const corwind_standin::Node *n = last();
	if (!n)
		return false;
	if (node_has_type(n, type))
		return true;
	if (n->kind == corwind_standin::NodeKind::Transform)
		for (const corwind_standin::Node *c : n->children)
			if (c->kind == corwind_standin::NodeKind::Mesh && !c->intermediate && node_has_type(c, type))
				return true;
	return false;
}

CorwindObject CorwindDagPath::node(CorwindStatus *status) const
{
	if (!_last) {
		corwind_set_status(status, kCorwindFailure);
		return CorwindObject();
	}
	corwind_set_status(status, kCorwindSuccess);
	return object_of(last());
}

// Counts every child, intermediate shapes included, and sets the range of indices that child()
// accepts.
unsigned CorwindDagPath::child_count(CorwindStatus *status) const
{
	corwind_set_status(status, _last ? kCorwindSuccess : kCorwindFailure);
	return _last ? unsigned(last()->children.size()) : 0;
}

CorwindObject CorwindDagPath::child(unsigned i, CorwindStatus *status) const
{
	if (!_last || i >= last()->children.size()) {
		corwind_set_status(status, kCorwindFailure);
		return CorwindObject();
	}
	corwind_set_status(status, kCorwindSuccess);
	return object_of(last()->children[i]);
}

// Extends the path only by a real child of its last node. An empty path cannot be extended, and a
// failed call leaves the path as it was.
CorwindStatus CorwindDagPath::push(const CorwindObject &child)
{
	corwind_standin::Node *c = corwind_standin::node_of(child);
	if (!c || !_last)
		return CorwindStatus(kCorwindFailure);
	// A node has few parents but may have a million siblings: ask the child, not the parent.
	for (corwind_standin::Node *p : c->parents)
		if (p == last()) {
			// The old chain is linked, not altered, so copies of this path and an iterator holding
			// it keep their own end.
			_last = step(c, _last);
			return CorwindStatus();
		}
	return CorwindStatus(kCorwindFailure);
}

// Popping the root leaves an empty path, and a further pop fails.
CorwindStatus CorwindDagPath::pop()
{
	if (!_last)
		return CorwindStatus(kCorwindFailure);
	_last = _last->up;
	return CorwindStatus();
}

// The number is the position of this path among all paths to the same node, in depth-first order.
// For a shape below transforms A and B, with A walked first, the path through A is 0 and the one
// through B is 1.
unsigned CorwindDagPath::instance_number(CorwindStatus *status) const
{
	corwind_set_status(status, kCorwindSuccess);
	if (!_last)
		return 0;
	// Without instancing along the path there is one path only.
	bool instanced = false;
	for (const corwind_standin::PathStep *s = _last.get(); s; s = s->up.get())
		instanced = instanced || s->node->parents.size() > 1;
	// Spares a walk over the whole scene in the common case.
	if (!instanced)
		return 0;
	unsigned number = 0;
	CorwindDagPath p;
	for (CorwindDagIterator it(CorwindDagIterator::kDepthFirst, 0); !it.is_done(); it.next()) {
		// Paths that cannot be fetched are passed over and do not raise the number.
		if (!it.get_path(p).ok() || p.last() != last())
			continue;
		if (p == *this)
			return number;
		++number;
	}
	// A path that the walk does not meet also gets 0, with a success status.
	return 0;
}

// Every name gets a leading bar, as in "|root|arm|hand"; an empty path gives an empty string.
std::string CorwindDagPath::full_path_name() const
{
	std::string s;
	for (const corwind_standin::Node *n : nodes())
		s += "|" + n->name;
	return s;
}

CorwindStatus CorwindDagPath::get_a_path_to(const CorwindObject &node, CorwindDagPath &path)
{
	corwind_standin::Node *n = corwind_standin::node_of(node);
	if (!n || !is_dag(n))
		return CorwindStatus(kCorwindFailure);
	std::vector<corwind_standin::Node *> chain;
	// Follows the first parent at each level, so an instanced node gets the path through the
	// parent it was linked to first.
	for (corwind_standin::Node *at = n; at; at = at->parents.empty() ? nullptr : at->parents.front())
		chain.push_back(at);
	path._last.reset();
	// The chain was collected from the node upwards, so it is read backwards to start the path at
	// the root.
	for (size_t i = chain.size(); i-- > 0;)
		path._last = step(chain[i], path._last);
	return CorwindStatus();
}

CorwindSelectionList::~CorwindSelectionList() = default;

// Matches by node, not by path, so every instance of a selected node counts as selected. A query
// for a component is answered with false.
bool CorwindSelectionList::has_item(const CorwindDagPath &path, const CorwindObject &component) const
{
	if (!component.is_null() || !path.last())
		return false;
	for (const corwind_standin::Node *n : _nodes)
		if (n == path.last())
			return true;
	return false;
}

CorwindTime CorwindAnimControl::min_time()
{
	return CorwindTime(corwind_standin::host().scene.min_time, CorwindTime::kSeconds);
}

CorwindTime CorwindAnimControl::max_time()
{
	return CorwindTime(corwind_standin::host().scene.max_time, CorwindTime::kSeconds);
}

CorwindTime CorwindAnimControl::end_time()
{
	return CorwindTime(corwind_standin::host().scene.end_time, CorwindTime::kSeconds);
}

CorwindTime CorwindAnimControl::current_time()
{
	return CorwindTime(corwind_standin::host().scene.current_time, CorwindTime::kSeconds);
}

// Each call is counted in the host. The time is stored in seconds and is not limited to the
// scene's range.
CorwindStatus CorwindAnimControl::set_current_time(const CorwindTime &time)
{
	++corwind_standin::host().set_time_calls;
	corwind_standin::host().scene.current_time = time.seconds();
	return CorwindStatus();
}

CorwindDagIterator::CorwindDagIterator(const CorwindDagIterator &other) = default;
CorwindDagIterator &CorwindDagIterator::operator=(const CorwindDagIterator &other) = default;
CorwindDagIterator::~CorwindDagIterator() = default;

CorwindDagIterator::CorwindDagIterator(int, int type_filter, CorwindStatus *status) : _type(type_filter)
{
	// Returning before advance() leaves the iterator without a current step.
	if (corwind_standin::fault("CorwindDagIterator", nullptr)) {
		corwind_set_status(status, kCorwindFailure);
		return;
	}
	advance();
	corwind_set_status(status, kCorwindSuccess);
}

// Steps to the next match in depth-first order, parents before children. Each stack frame holds a
// path step and the index of its next child, so no recursion is needed. For build_hierarchy the
// order is root, arm, hand, leg. A node with two parents is met once below each.
void CorwindDagIterator::advance()
{
	const auto &all = corwind_standin::host().scene.nodes;
	for (;;) {
		if (_stack.empty()) {
			// Roots are parentless nodes of the hierarchy. Materials and skin clusters have no
			// parents either, so the kind has to be checked too.
			while (_next_root < all.size() &&
				!(is_dag(all[_next_root].get()) && all[_next_root]->parents.empty()))
				++_next_root;
			if (_next_root == all.size()) {
				// With all roots walked, clearing the current step marks the end.
				_current.reset();
				return;
			}
			_stack.push_back({step(all[_next_root++].get(), nullptr), 0});
		} else {
			Frame &top = _stack.back();
			const std::vector<corwind_standin::Node *> &children = top.step->node->children;
			while (top.next_child < children.size() && !is_dag(children[top.next_child]))
				++top.next_child;
			if (top.next_child == children.size()) {
				_stack.pop_back();
				continue;
			}
			// The new step is made and the child index moved on before the push, because the push
			// can move the frames in memory and leave top dangling.
			std::shared_ptr<const corwind_standin::PathStep> below =
				step(children[top.next_child++], top.step);
			_stack.push_back({std::move(below), 0});
		}
		corwind_standin::Node *n = _stack.back().step->node;
		// The filter decides only what is reported. A node that does not match is already on the
		// stack, so its children are still visited.
		if (_type == 0 || node_has_type(n, _type)) {
			_current = _stack.back().step;
			return;
		}
	}
}

CorwindStatus CorwindDagIterator::next()
{
	if (is_done())
		return CorwindStatus(kCorwindFailure);
	advance();
	return CorwindStatus();
}

// A fault on the current node's name makes just that path fail, and the walk can still go on with
// next(). The caller's path is left unchanged on failure.
CorwindStatus CorwindDagIterator::get_path(CorwindDagPath &path) const
{
	if (is_done() || fault("get_path", _current->node))
		return CorwindStatus(kCorwindFailure);
	path._last = _current;
	return CorwindStatus();
}

CorwindPlug::CorwindPlug() = default;
CorwindPlug::CorwindPlug(const CorwindPlug &other) = default;
CorwindPlug &CorwindPlug::operator=(const CorwindPlug &other) = default;
CorwindPlug::~CorwindPlug() = default;

// Only visibility can be read as a bool. On failure the caller's value is not touched.
CorwindStatus CorwindPlug::get_value(bool &value) const
{
	if (!_node || _name != "visibility" || fault("get_value", _node))
		return CorwindStatus(kCorwindFailure);
	value = _node->visible;
	return CorwindStatus();
}

CorwindStatus CorwindPlug::get_value(CorwindObject &data) const
{
	if (!_node || !_node->skin || fault("get_value", _node))
		return CorwindStatus(kCorwindFailure);
	// geomMatrix is a single value, so it is read without a logical index.
	if (_name == "geomMatrix" && _logical < 0) {
		data = matrix_object(_node->skin->geom_matrix);
		return CorwindStatus();
	}
	// bindPreMatrix is read one element at a time, through element_by_logical_index. Indices can
	// have gaps: a skinned strip has 0, 2, 4 and so on, and asking for 1 fails.
	if (_name == "bindPreMatrix" && _logical >= 0) {
		auto it = _node->skin->bind_pre.find(unsigned(_logical));
		if (it == _node->skin->bind_pre.end())
			return CorwindStatus(kCorwindFailure);
		data = matrix_object(it->second);
		return CorwindStatus();
	}
	return CorwindStatus(kCorwindFailure);
}

// Only a shading group's surfaceShader, asked for as a destination, has connections. False with a
// success status means that nothing is connected; false with a failure status means that the query
// itself failed.
bool CorwindPlug::connected_to(
	CorwindPlugArray &plugs, bool as_destination, bool, CorwindStatus *status) const
{
	// Cleared first, so a failed call does not leave old plugs behind.
	plugs.clear();
	if (!_node || fault("connected_to", _node)) {
		corwind_set_status(status, kCorwindFailure);
		return false;
	}
	if (as_destination && _name == "surfaceShader")
		for (corwind_standin::Node *m : _node->surface_shader) {
			CorwindPlug p;
			p._node = m;
			p._name = "outColor";
			plugs.append(p);
		}
	corwind_set_status(status, kCorwindSuccess);
	return plugs.length() > 0;
}

CorwindObject CorwindPlug::node(CorwindStatus *status) const
{
	corwind_set_status(status, _node ? kCorwindSuccess : kCorwindFailure);
	return object_of(_node);
}

// Returns a copy and leaves this plug as it is. Whether the element exists is not checked here but
// when its value is read.
CorwindPlug CorwindPlug::element_by_logical_index(unsigned index, CorwindStatus *status) const
{
	CorwindPlug p = *this;
	p._logical = int(index);
	corwind_set_status(status, _node ? kCorwindSuccess : kCorwindFailure);
	return p;
}

CorwindDependNodeFn::CorwindDependNodeFn(const CorwindObject &object, CorwindStatus *status)
{
	corwind_set_status(status, set_object(object).code());
}

CorwindDependNodeFn::~CorwindDependNodeFn() = default;

CorwindStatus CorwindDependNodeFn::set_object(const CorwindObject &object)
{
	corwind_standin::Node *n = corwind_standin::node_of(object);
	if (!n || corwind_standin::fault("CorwindDependNodeFn", n)) {
		// Drops the earlier node, so later calls report failure instead of answering for the wrong
		// node.
		_node = nullptr;
		return CorwindStatus(kCorwindFailure);
	}
	_node = n;
	return CorwindStatus();
}

CorwindObject CorwindDependNodeFn::object(CorwindStatus *status) const
{
	corwind_set_status(status, _node ? kCorwindSuccess : kCorwindFailure);
	return object_of(_node);
}

CorwindString CorwindDependNodeFn::name(CorwindStatus *status) const
{
	corwind_set_status(status, _node ? kCorwindSuccess : kCorwindFailure);
	return _node ? CorwindString(_node->name) : CorwindString();
}

bool CorwindDependNodeFn::is_default_node(CorwindStatus *status) const
{
	corwind_set_status(status, _node ? kCorwindSuccess : kCorwindFailure);
	return _node && _node->default_node;
}

bool CorwindDependNodeFn::is_shared(CorwindStatus *status) const
{
	corwind_set_status(status, _node ? kCorwindSuccess : kCorwindFailure);
	return _node && _node->shared;
}

CorwindPlug CorwindDependNodeFn::find_plug(const char *name, CorwindStatus *status) const
{
	CorwindPlug p;
	// The null test must come before is_plug_of, which turns the name into a string. Two fault
	// entries are asked: "find_plug" hits every attribute, while one such as
	// "find_plug:visibility" hits that attribute alone.
	if (!_node || !name || !is_plug_of(_node, name) || fault("find_plug", _node) ||
		fault(("find_plug:" + std::string(name)).c_str(), _node)) {
		corwind_set_status(status, kCorwindFailure);
		return p;
	}
	p._node = _node;
	p._name = name;
	corwind_set_status(status, kCorwindSuccess);
	return p;
}

// Gives the id of the node's own kind only; extra_types are left out. Without a node it is 0.
int CorwindDependNodeFn::type_id() const { return _node ? own_type(_node) : 0; }

CorwindDagNodeFn::CorwindDagNodeFn(const CorwindDagPath &path, CorwindStatus *status)
{
	corwind_standin::Node *n = path.last();
	if (!n || corwind_standin::fault("CorwindDagNodeFn", n)) {
		corwind_set_status(status, kCorwindFailure);
		return;
	}
	_node = n;
	corwind_set_status(status, kCorwindSuccess);
}

CorwindDagNodeFn::CorwindDagNodeFn(const CorwindObject &object, CorwindStatus *status)
{
	corwind_standin::Node *n = corwind_standin::node_of(object);
	// An object can wrap any kind of node, so materials and the like are turned away here.
	if (!n || !is_dag(n) || corwind_standin::fault("CorwindDagNodeFn", n)) {
		corwind_set_status(status, kCorwindFailure);
		return;
	}
	_node = n;
	corwind_set_status(status, kCorwindSuccess);
}

// False can also mean that there is no node; only the status tells the two apart.
bool CorwindDagNodeFn::is_intermediate_object(CorwindStatus *status) const
{
	corwind_set_status(status, _node ? kCorwindSuccess : kCorwindFailure);
	return _node && _node->intermediate;
}

// Gives the local matrix, without the parents' transforms, at the scene's current time. After
// set_current_time with 0.5 s, the arm of build_hierarchy has y = 10. For a mesh or a missing
// node, the status is failure and the matrix stays identity.
CorwindMatrix CorwindDagNodeFn::transformation_matrix(CorwindStatus *status) const
{
	CorwindMatrix m;
	if (!_node || _node->kind != corwind_standin::NodeKind::Transform) {
		corwind_set_status(status, kCorwindFailure);
		return m;
	}
	corwind_standin::Matrix local = _node->local_at(corwind_standin::host().scene.current_time);
	for (int k = 0; k < 16; ++k)
		m.m[k / 4][k % 4] = local[k];
	corwind_set_status(status, kCorwindSuccess);
	return m;
}

unsigned CorwindDagNodeFn::child_count(CorwindStatus *status) const
{
	corwind_set_status(status, _node ? kCorwindSuccess : kCorwindFailure);
	return _node ? unsigned(_node->children.size()) : 0;
}

CorwindObject CorwindDagNodeFn::child(unsigned i, CorwindStatus *status) const
{
	if (!_node || i >= _node->children.size()) {
		corwind_set_status(status, kCorwindFailure);
		return CorwindObject();
	}
	corwind_set_status(status, kCorwindSuccess);
	return object_of(_node->children[i]);
}

// More than one parent means that the node is instanced.
unsigned CorwindDagNodeFn::parent_count(CorwindStatus *status) const
{
	corwind_set_status(status, _node ? kCorwindSuccess : kCorwindFailure);
	return _node ? unsigned(_node->parents.size()) : 0;
}

// Parents come in the order they were linked, so parent(0) is the one that get_a_path_to follows.
CorwindObject CorwindDagNodeFn::parent(unsigned i, CorwindStatus *status) const
{
	if (!_node || i >= _node->parents.size()) {
		corwind_set_status(status, kCorwindFailure);
		return CorwindObject();
	}
	corwind_set_status(status, kCorwindSuccess);
	return object_of(_node->parents[i]);
}

// Takes objects that carry a matrix, such as those from CorwindPlug::get_value; one that wraps a
// node gives a failure status.
CorwindMatrixDataFn::CorwindMatrixDataFn(const CorwindObject &data, CorwindStatus *status) : _data(data)
{
	corwind_set_status(status, data._data ? kCorwindSuccess : kCorwindFailure);
}

// Without data, the result is the identity matrix and the status is failure.
CorwindMatrix CorwindMatrixDataFn::matrix(CorwindStatus *status) const
{
	corwind_set_status(status, _data._data ? kCorwindSuccess : kCorwindFailure);
	return _data._data ? *_data._data : CorwindMatrix();
}
