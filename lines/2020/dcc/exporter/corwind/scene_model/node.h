#pragma once

// scene::Node: one exported transform, filed in the database's `nodes` under its name.
//  - `parent` names the parent node; empty for a root (the roots are listed in the database).
//  - `children` names the exported children in the host's order; every name is a key of `nodes`.
//  - `local` is the local transform row by row; elements 12..14 hold the translation in metres.
//  - `geometries` names the geometries hanging under the node; `flag` is never written.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"

namespace gorvane {
namespace scene {

struct Node
{
	explicit Node(Allocator &a) : parent(a), children(a), geometries(a) {}
	Node(Allocator &a, const Node &other) : Node(a) { *this = other; }

	DynamicString parent;
	Vector<DynamicString> children;
	float local[16] = {};
	Vector<DynamicString> geometries;
	bool flag = true;
};

} // namespace scene
} // namespace gorvane
