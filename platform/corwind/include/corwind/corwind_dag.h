#pragma once

// The transform hierarchy (DAG), dependency nodes, plugs, the selection and the time line.

#include "corwind/corwind_types.h"

namespace corwind_standin {

// One step of a DAG path: a node below the steps before it. Steps are shared between paths and
// never change, so copying, extending or shortening a path costs the same at any depth.
struct CORWIND_API PathStep
{
	PathStep(Node *n, std::shared_ptr<const PathStep> above);
	// Lets go of the steps above one by one: a long chain must not unwind recursively.
	~PathStep();
	PathStep(const PathStep &) = delete;
	PathStep &operator=(const PathStep &) = delete;

	Node *node;
	mutable std::shared_ptr<const PathStep> up;
	unsigned depth;
};

} // namespace corwind_standin

// A path from a top-level node down to a node. Instanced nodes have one path per parent chain.
class CORWIND_API CorwindDagPath
{
public:
	CorwindDagPath() = default;
	// Stand-in side: the path through these nodes, top first.
	static CorwindDagPath of(const std::vector<corwind_standin::Node *> &nodes);
	// Stand-in side: the nodes from the top down.
	std::vector<corwind_standin::Node *> nodes() const;
	// Stand-in side: the path's own node, or null for an empty path.
	corwind_standin::Node *last() const { return _last ? _last->node : nullptr; }
	unsigned length() const { return _last ? _last->depth : 0; }

	// True for the node's own type chain and, on a transform, for the type of any of its
	// non-intermediate shape children.
	bool has_type(int type) const;
	CorwindObject node(CorwindStatus *status = nullptr) const;
	unsigned child_count(CorwindStatus *status = nullptr) const;
	CorwindObject child(unsigned i, CorwindStatus *status = nullptr) const;
	// Extends the path by a child of its last node.
	CorwindStatus push(const CorwindObject &child);
	CorwindStatus pop();
	// Which path of the node this is, among all paths to it in walk order.
	unsigned instance_number(CorwindStatus *status = nullptr) const;
	std::string full_path_name() const;
	bool operator==(const CorwindDagPath &o) const;
	// The first path to a DAG node.
	static CorwindStatus get_a_path_to(const CorwindObject &node, CorwindDagPath &path);
	static CorwindStatus path_to(const CorwindObject &node, CorwindDagPath &path)
	{
		return get_a_path_to(node, path);
	}

	std::shared_ptr<const corwind_standin::PathStep> _last;
};

typedef CorwindArray<CorwindDagPath> CorwindDagPathArray;

class CORWIND_API CorwindSelectionList
{
public:
	CorwindSelectionList() = default;
	virtual ~CorwindSelectionList();
	// True when the path's node is selected; a non-null component is never held.
	bool has_item(const CorwindDagPath &path, const CorwindObject &component = CorwindObject()) const;
	unsigned length() const { return unsigned(_nodes.size()); }
	void clear() { _nodes.clear(); }

	std::vector<const corwind_standin::Node *> _nodes;
};

class CORWIND_API CorwindAnimControl
{
public:
	// The playback range.
	static CorwindTime min_time();
	static CorwindTime max_time();
	// The animation range's end (may differ from the playback range).
	static CorwindTime end_time();
	static CorwindTime current_time();
	static CorwindStatus set_current_time(const CorwindTime &time);
};

// Walks every path of the hierarchy depth-first, in child order, keeping the nodes of one type. It
// finds each path as it goes (nothing is built up front), holding only the path to where it is.
class CORWIND_API CorwindDagIterator
{
public:
	enum Traversal
	{
		kDepthFirst = 1,
		kBreadthFirst = 2
	};
	CorwindDagIterator(int traversal, int type_filter, CorwindStatus *status = nullptr);
	CorwindDagIterator(const CorwindDagIterator &other);
	CorwindDagIterator &operator=(const CorwindDagIterator &other);
	~CorwindDagIterator();
	bool is_done() const { return !_current; }
	CorwindStatus next();
	CorwindStatus get_path(CorwindDagPath &path) const;

private:
	struct Frame
	{
		std::shared_ptr<const corwind_standin::PathStep> step;
		size_t next_child;
	};
	// Moves to the next path whose node has the type.
	void advance();

	int _type = 0;
	size_t _next_root = 0;
	std::vector<Frame> _stack;
	std::shared_ptr<const corwind_standin::PathStep> _current;
};

class CorwindPlug;
typedef CorwindArray<CorwindPlug> CorwindPlugArray;

// A named attribute of a node, possibly one element of an array attribute.
class CORWIND_API CorwindPlug
{
public:
	CorwindPlug();
	CorwindPlug(const CorwindPlug &other);
	CorwindPlug &operator=(const CorwindPlug &other);
	~CorwindPlug();
	bool is_null() const { return !_node; }
	CorwindStatus get_value(bool &value) const;
	// Matrix attributes give a data object read with CorwindMatrixDataFn.
	CorwindStatus get_value(CorwindObject &data) const;
	// The plugs connected to this one; returns whether there is any.
	bool connected_to(
		CorwindPlugArray &plugs, bool as_destination, bool as_source, CorwindStatus *status = nullptr) const;
	CorwindObject node(CorwindStatus *status = nullptr) const;
	CorwindPlug element_by_logical_index(unsigned index, CorwindStatus *status = nullptr) const;
	const std::string &name() const { return _name; }

	corwind_standin::Node *_node = nullptr;
	std::string _name;
	int _logical = -1;
};

class CORWIND_API CorwindDependNodeFn
{
public:
	CorwindDependNodeFn() = default;
	explicit CorwindDependNodeFn(const CorwindObject &object, CorwindStatus *status = nullptr);
	virtual ~CorwindDependNodeFn();
	CorwindStatus set_object(const CorwindObject &object);
	CorwindObject object(CorwindStatus *status = nullptr) const;
	// The node's short name, UTF-8.
	CorwindString name(CorwindStatus *status = nullptr) const;
	bool is_default_node(CorwindStatus *status = nullptr) const;
	bool is_shared(CorwindStatus *status = nullptr) const;
	CorwindPlug find_plug(const char *name, CorwindStatus *status = nullptr) const;
	int type_id() const;

protected:
	corwind_standin::Node *_node = nullptr;
};

class CORWIND_API CorwindDagNodeFn : public CorwindDependNodeFn
{
public:
	CorwindDagNodeFn() = default;
	explicit CorwindDagNodeFn(const CorwindDagPath &path, CorwindStatus *status = nullptr);
	explicit CorwindDagNodeFn(const CorwindObject &object, CorwindStatus *status = nullptr);
	bool is_intermediate_object(CorwindStatus *status = nullptr) const;
	// The local transform at the host's current time.
	CorwindMatrix transformation_matrix(CorwindStatus *status = nullptr) const;
	unsigned child_count(CorwindStatus *status = nullptr) const;
	CorwindObject child(unsigned i, CorwindStatus *status = nullptr) const;
	unsigned parent_count(CorwindStatus *status = nullptr) const;
	CorwindObject parent(unsigned i, CorwindStatus *status = nullptr) const;
};

class CORWIND_API CorwindMatrixDataFn
{
public:
	explicit CorwindMatrixDataFn(const CorwindObject &data, CorwindStatus *status = nullptr);
	CorwindMatrix matrix(CorwindStatus *status = nullptr) const;

private:
	CorwindObject _data;
};
