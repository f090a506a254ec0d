// The hierarchy, dependency nodes, plugs, the selection and the time line of the stand-in.

#include "corwind/standin.h"

using namespace corwind_standin;

namespace {

bool is_dag(const Node *n) { return n->kind == NodeKind::Transform || n->kind == NodeKind::Mesh; }

int own_type(const Node *n)
{
	const TypeIds &t = host().types;
	switch (n->kind) {
	case NodeKind::Transform: return t.transform;
	case NodeKind::Mesh: return t.mesh;
	case NodeKind::ShadingGroup: return t.shading_group;
	case NodeKind::Material: return t.material;
	case NodeKind::SkinCluster: return t.skin_cluster;
	}
	return 0;
}

bool node_has_type(const Node *n, int type)
{
	if (own_type(n) == type)
		return true;
	for (int t : n->extra_types)
		if (t == type)
			return true;
	return false;
}

void walk(std::vector<Node *> &path, Node *n, int type, std::vector<CorwindDagPath> &out)
{
	path.push_back(n);
	if (type == 0 || node_has_type(n, type)) {
		out.emplace_back();
		out.back()._nodes = path;
	}
	for (Node *c : n->children)
		if (is_dag(c))
			walk(path, c, type, out);
	path.pop_back();
}

// Every path of the hierarchy depth-first, keeping those whose node has the type (0: every one).
std::vector<CorwindDagPath> all_paths(int type)
{
	std::vector<CorwindDagPath> out;
	std::vector<Node *> path;
	for (const auto &n : host().scene.nodes)
		if (is_dag(n.get()) && n->parents.empty())
			walk(path, n.get(), type, out);
	return out;
}

bool is_plug_of(const Node *n, const std::string &name)
{
	if (name == "visibility")
		return is_dag(n);
	if (name == "surfaceShader")
		return n->kind == NodeKind::ShadingGroup;
	if (name == "geomMatrix" || name == "bindPreMatrix")
		return n->kind == NodeKind::SkinCluster;
	return false;
}

CorwindObject matrix_object(const Matrix &m)
{
	auto data = std::make_shared<CorwindMatrix>();
	for (int k = 0; k < 16; ++k)
		data->m[k / 4][k % 4] = m[k];
	CorwindObject o;
	o._data = data;
	return o;
}

} // namespace

bool corwind_standin::has_type(const Node *n, int type) { return node_has_type(n, type); }

bool CorwindDagPath::has_type(int type) const
{
	if (_nodes.empty())
		return false;
	const Node *n = _nodes.back();
	if (node_has_type(n, type))
		return true;
	if (n->kind == NodeKind::Transform)
		for (const Node *c : n->children)
			if (c->kind == NodeKind::Mesh && !c->intermediate && node_has_type(c, type))
				return true;
	return false;
}

CorwindObject CorwindDagPath::node(CorwindStatus *status) const
{
	if (_nodes.empty()) {
		corwind_set_status(status, kCorwindFailure);
		return CorwindObject();
	}
	corwind_set_status(status, kCorwindSuccess);
	return object_of(_nodes.back());
}

unsigned CorwindDagPath::child_count(CorwindStatus *status) const
{
	corwind_set_status(status, _nodes.empty() ? kCorwindFailure : kCorwindSuccess);
	return _nodes.empty() ? 0 : unsigned(_nodes.back()->children.size());
}

CorwindObject CorwindDagPath::child(unsigned i, CorwindStatus *status) const
{
	if (_nodes.empty() || i >= _nodes.back()->children.size()) {
		corwind_set_status(status, kCorwindFailure);
		return CorwindObject();
	}
	corwind_set_status(status, kCorwindSuccess);
	return object_of(_nodes.back()->children[i]);
}

CorwindStatus CorwindDagPath::push(const CorwindObject &child)
{
	Node *c = node_of(child);
	if (!c || _nodes.empty())
		return CorwindStatus(kCorwindFailure);
	for (Node *k : _nodes.back()->children)
		if (k == c) {
			_nodes.push_back(c);
			return CorwindStatus();
		}
	return CorwindStatus(kCorwindFailure);
}

CorwindStatus CorwindDagPath::pop()
{
	if (_nodes.empty())
		return CorwindStatus(kCorwindFailure);
	_nodes.pop_back();
	return CorwindStatus();
}

unsigned CorwindDagPath::instance_number(CorwindStatus *status) const
{
	corwind_set_status(status, kCorwindSuccess);
	if (_nodes.empty())
		return 0;
	// Without instancing along the path there is one path only.
	bool instanced = false;
	for (const Node *n : _nodes)
		instanced = instanced || n->parents.size() > 1;
	if (!instanced)
		return 0;
	unsigned number = 0;
	for (const CorwindDagPath &p : all_paths(0)) {
		if (p._nodes.back() != _nodes.back())
			continue;
		if (p._nodes == _nodes)
			return number;
		++number;
	}
	return 0;
}

std::string CorwindDagPath::full_path_name() const
{
	std::string s;
	for (const Node *n : _nodes)
		s += "|" + n->name;
	return s;
}

CorwindStatus CorwindDagPath::get_a_path_to(const CorwindObject &node, CorwindDagPath &path)
{
	Node *n = node_of(node);
	if (!n || !is_dag(n))
		return CorwindStatus(kCorwindFailure);
	path._nodes.clear();
	for (Node *at = n; at; at = at->parents.empty() ? nullptr : at->parents.front())
		path._nodes.insert(path._nodes.begin(), at);
	return CorwindStatus();
}

CorwindSelectionList::~CorwindSelectionList() = default;

bool CorwindSelectionList::has_item(const CorwindDagPath &path, const CorwindObject &component) const
{
	if (!component.is_null() || path._nodes.empty())
		return false;
	for (const Node *n : _nodes)
		if (n == path._nodes.back())
			return true;
	return false;
}

CorwindTime CorwindAnimControl::min_time()
{
	return CorwindTime(host().scene.min_time, CorwindTime::kSeconds);
}

CorwindTime CorwindAnimControl::max_time()
{
	return CorwindTime(host().scene.max_time, CorwindTime::kSeconds);
}

CorwindTime CorwindAnimControl::end_time()
{
	return CorwindTime(host().scene.end_time, CorwindTime::kSeconds);
}

CorwindTime CorwindAnimControl::current_time()
{
	return CorwindTime(host().scene.current_time, CorwindTime::kSeconds);
}

CorwindStatus CorwindAnimControl::set_current_time(const CorwindTime &time)
{
	++host().set_time_calls;
	host().scene.current_time = time.seconds();
	return CorwindStatus();
}

CorwindDagIterator::CorwindDagIterator(int, int type_filter, CorwindStatus *status)
{
	if (fault("CorwindDagIterator", nullptr)) {
		corwind_set_status(status, kCorwindFailure);
		return;
	}
	_paths = all_paths(type_filter);
	corwind_set_status(status, kCorwindSuccess);
}

CorwindStatus CorwindDagIterator::next()
{
	if (is_done())
		return CorwindStatus(kCorwindFailure);
	++_at;
	return CorwindStatus();
}

CorwindStatus CorwindDagIterator::get_path(CorwindDagPath &path) const
{
	if (is_done() || fault("get_path", _paths[_at]._nodes.back()))
		return CorwindStatus(kCorwindFailure);
	path = _paths[_at];
	return CorwindStatus();
}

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
	if (_name == "geomMatrix" && _logical < 0) {
		data = matrix_object(_node->skin->geom_matrix);
		return CorwindStatus();
	}
	if (_name == "bindPreMatrix" && _logical >= 0) {
		auto it = _node->skin->bind_pre.find(unsigned(_logical));
		if (it == _node->skin->bind_pre.end())
			return CorwindStatus(kCorwindFailure);
		data = matrix_object(it->second);
		return CorwindStatus();
	}
	return CorwindStatus(kCorwindFailure);
}

bool CorwindPlug::connected_to(
	CorwindPlugArray &plugs, bool as_destination, bool, CorwindStatus *status) const
{
	plugs.clear();
	if (!_node || fault("connected_to", _node)) {
		corwind_set_status(status, kCorwindFailure);
		return false;
	}
	if (as_destination && _name == "surfaceShader")
		for (Node *m : _node->surface_shader) {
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
	Node *n = node_of(object);
	if (!n || fault("CorwindDependNodeFn", n)) {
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

int CorwindDependNodeFn::type_id() const { return _node ? own_type(_node) : 0; }

CorwindDagNodeFn::CorwindDagNodeFn(const CorwindDagPath &path, CorwindStatus *status)
{
	Node *n = path._nodes.empty() ? nullptr : path._nodes.back();
	if (!n || fault("CorwindDagNodeFn", n)) {
		corwind_set_status(status, kCorwindFailure);
		return;
	}
	_node = n;
	corwind_set_status(status, kCorwindSuccess);
}

CorwindDagNodeFn::CorwindDagNodeFn(const CorwindObject &object, CorwindStatus *status)
{
	Node *n = node_of(object);
	if (!n || !is_dag(n) || fault("CorwindDagNodeFn", n)) {
		corwind_set_status(status, kCorwindFailure);
		return;
	}
	_node = n;
	corwind_set_status(status, kCorwindSuccess);
}

bool CorwindDagNodeFn::is_intermediate_object(CorwindStatus *status) const
{
	corwind_set_status(status, _node ? kCorwindSuccess : kCorwindFailure);
	return _node && _node->intermediate;
}

CorwindMatrix CorwindDagNodeFn::transformation_matrix(CorwindStatus *status) const
{
	CorwindMatrix m;
	if (!_node || _node->kind != NodeKind::Transform) {
		corwind_set_status(status, kCorwindFailure);
		return m;
	}
	Matrix local = _node->local_at(host().scene.current_time);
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

unsigned CorwindDagNodeFn::parent_count(CorwindStatus *status) const
{
	corwind_set_status(status, _node ? kCorwindSuccess : kCorwindFailure);
	return _node ? unsigned(_node->parents.size()) : 0;
}

CorwindObject CorwindDagNodeFn::parent(unsigned i, CorwindStatus *status) const
{
	if (!_node || i >= _node->parents.size()) {
		corwind_set_status(status, kCorwindFailure);
		return CorwindObject();
	}
	corwind_set_status(status, kCorwindSuccess);
	return object_of(_node->parents[i]);
}

CorwindMatrixDataFn::CorwindMatrixDataFn(const CorwindObject &data, CorwindStatus *status) : _data(data)
{
	corwind_set_status(status, data._data ? kCorwindSuccess : kCorwindFailure);
}

CorwindMatrix CorwindMatrixDataFn::matrix(CorwindStatus *status) const
{
	corwind_set_status(status, _data._data ? kCorwindSuccess : kCorwindFailure);
	return _data._data ? *_data._data : CorwindMatrix();
}
