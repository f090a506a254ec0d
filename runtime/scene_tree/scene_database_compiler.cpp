/*
 * Holds the one registry pointer and the functions that make, hand out and destroy it; the
 * registry itself pairs a map of compilers with a set of known source types. Registering a
 * compiler fills both containers, so a type with a compiler is also a known type, while a known
 * type need not have a compiler.
 */
#include "scene_tree/scene_database_compiler.h"

#include "foundation/error/assert.h"
#include "foundation/memory/memory.h"

namespace gorvane {

namespace {

SceneDatabaseCallbacks *_scene_database_callbacks = nullptr;

// The null entry ends the constructor's loop, so a new type goes in before it.
const char *const KNOWN_SOURCE_TYPES[] = {"fbx", "obj", "dxf", "dae", "3ds", "kvx", "abc", nullptr};

} // namespace

SceneDatabaseCallbacks::SceneDatabaseCallbacks(Allocator &allocator)
	: _compilers(allocator), _source_types(allocator), _allocator(&allocator)
{
	for (const char *const *type = KNOWN_SOURCE_TYPES; *type; ++type)
		add_source_type(*type);
}

void SceneDatabaseCallbacks::add(const char *source_type, void *callback)
{
	SceneDatabaseCompiler c(*_allocator);
	c.callback = callback;
	c.source_type = source_type;
	c.id = IdString64(source_type);
	GV_ASSERT_MESSAGE(!_compilers.has(c.source_type), "There's already a scene databse comiler for type `%s`",
		c.source_type.c_str());
	// Indexing creates the entry, so the duplicate assertion has to come first.
	SceneDatabaseCompiler &stored = _compilers[c.source_type];
	stored.callback = c.callback;
	stored.source_type = c.source_type;
	stored.id = c.id;
	add_source_type(source_type);
}

void SceneDatabaseCallbacks::add_source_type(const char *source_type)
{
	if (!_source_types.has(source_type))
		_source_types.insert(source_type);
}

SceneDatabaseCallbacks *create_scene_database_callbacks()
{
	GV_ASSERT(_scene_database_callbacks == nullptr);
	Allocator &a = memory_globals::default_allocator();
	_scene_database_callbacks = new_object<SceneDatabaseCallbacks>(a, a);
	return _scene_database_callbacks;
}

SceneDatabaseCallbacks *scene_database_callbacks()
{
	GV_ASSERT(_scene_database_callbacks != nullptr);
	return _scene_database_callbacks;
}

void destroy_scene_database_callbacks()
{
	GV_ASSERT(_scene_database_callbacks);
	delete_object(memory_globals::default_allocator(), _scene_database_callbacks);
	// Clearing the pointer lets a later create pass its assertion.
	_scene_database_callbacks = nullptr;
}

} // namespace gorvane
