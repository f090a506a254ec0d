#pragma once

// The process-wide registry of scene database compilers, keyed by the type of the source scene
// file ("fbx", "obj", ...). The exporters link it but nothing in them creates it or registers a
// compiler; it is here for the reading side of the format.
//  - One registry at most: create, use, destroy on one thread; misuse is an assertion.
//  - A new registry knows the source types "fbx", "obj", "dxf", "dae", "3ds", "kvx", "abc" and
//    holds no compiler. Registering a compiler also makes its type known; a type takes one compiler.
//  - The callback is stored and copied, never called here.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/hash_set.h"
#include "foundation/collection/id_string.h"

namespace gorvane {

struct SceneDatabaseCompiler
{
	explicit SceneDatabaseCompiler(Allocator &a) : source_type(a) {}

	// The IdString64 of source_type.
	IdString64 id;
	DynamicString source_type;
	void *callback = nullptr;
};

class SceneDatabaseCallbacks
{
public:
	// Both containers on `allocator`, then every known source type in table order.
	explicit SceneDatabaseCallbacks(Allocator &allocator);
	SceneDatabaseCallbacks(const SceneDatabaseCallbacks &) = delete;
	SceneDatabaseCallbacks &operator=(const SceneDatabaseCallbacks &) = delete;

	// Registers a compiler; a second one for the same type fails
	// "There's already a scene databse comiler for type `%s`".
	void add(const char *source_type, void *callback);
	// Makes the type known (once).
	void add_source_type(const char *source_type);

	HashMap<DynamicString, SceneDatabaseCompiler> _compilers;
	HashSet<DynamicString> _source_types;
	Allocator *_allocator;
};

// Makes the registry from the default allocator; null when that allocation fails.
SceneDatabaseCallbacks *create_scene_database_callbacks();
// The registry; asserts that it exists.
SceneDatabaseCallbacks *scene_database_callbacks();
// Destroys the registry; asserts that it exists.
void destroy_scene_database_callbacks();

} // namespace gorvane
