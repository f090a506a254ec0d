// A test-only engine plug-in that exercises the common layer from inside a loaded library:
// record, table slots, logging, allocator and crash-handler installation.

#include "crash_handlers.h"
#include "engine_plugin_record.h"
#include "plugin_allocator.h"
#include "plugin_helpers.h"
#include "plugin_log.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

engine::EngineLuaApi *g_lua = nullptr;
engine::EngineLogApi *g_log = nullptr;
engine::EngineAllocatorApi *g_allocators = nullptr;
plugins::EngineAllocator g_allocator;
engine::LookupEngineApi g_lookup = nullptr;
plugins::EnginePluginRecord g_record;
engine::EngineCompileSourceApi *g_source = nullptr;
engine::EngineResourceApi *g_resources = nullptr;
engine::EngineThreadApi *g_threads = nullptr;
int g_updates = 0;

// The "probe" data compiler: copies the source bytes into a block of the output allocator.
engine::DataCompileResult compile_probe(engine::DataCompileParams *params)
{
	engine::DataCompileResult pre = g_source->pre_result(params);
	if (pre.pass_back)
		return pre;
	engine::DataCompileBuffer buffer = {};
	g_source->read(params, &buffer, g_source->source(params));
	plugins::EngineAllocator output(
		g_source->output_allocator(params), static_cast<engine::EngineAllocatorApi *>(g_allocators));
	engine::DataCompileResult result = {};
	result.data = output.allocate(buffer.size, 4);
	if (!result.data)
		return result;
	std::memcpy(result.data, buffer.data, buffer.size);
	result.size = buffer.size;
	return result;
}

void setup_compiler(engine::LookupEngineApi lookup)
{
	g_source = static_cast<engine::EngineCompileSourceApi *>(lookup(engine::ENGINE_API_COMPILE_SOURCE));
	g_allocators = static_cast<engine::EngineAllocatorApi *>(lookup(engine::ENGINE_API_ALLOCATOR));
	static_cast<engine::EngineCompilerApi *>(lookup(engine::ENGINE_API_COMPILER))
		->register_compiler("probe", 1, compile_probe);
}

void register_resources(engine::LookupEngineApi lookup)
{
	g_resources = static_cast<engine::EngineResourceApi *>(lookup(engine::ENGINE_API_RESOURCE));
	g_resources->register_type("probe");
}

void update_runtime(float) { ++g_updates; }

// Probe.log_long(n): logs n characters through the 512-byte stack wrapper.
int log_long(lua_State *L)
{
	int count = static_cast<int>(g_lua->tointeger(L, 1));
	std::string text(count > 0 ? static_cast<size_t>(count) : 0, 'x');
	plugins::log_stack(g_log, plugins::LogLevel::warning, "Probe", "%s", text.c_str());
	return 0;
}

// Probe.sum(a, b): numbers through the table's slots.
int sum(lua_State *L)
{
	g_lua->pushnumber(L, g_lua->tonumber(L, 1) + g_lua->tonumber(L, 2));
	return 1;
}

// Probe.color(c): the four floats of an engine colour.
int color(lua_State *L)
{
	engine::EngineFloat4 c = g_lua->to_float4(L, 1);
	for (float v : c.v)
		g_lua->pushnumber(L, v);
	return 4;
}

// Probe.make_table(): {answer = 42, [1] = "one", flag = true} built through the table's slots.
int make_table(lua_State *L)
{
	g_lua->createtable(L, 1, 2);
	g_lua->pushinteger(L, 42);
	g_lua->setfield(L, -2, "answer");
	g_lua->pushinteger(L, 1);
	g_lua->pushstring(L, "one");
	g_lua->settable(L, -3);
	g_lua->pushstring(L, "flag");
	g_lua->pushboolean(L, 1);
	g_lua->rawset(L, -3);
	return 1;
}

// Probe.count_pairs(t): walks a table with next; nil for a non-table.
int count_pairs(lua_State *L)
{
	if (!g_lua->istable(L, 1)) {
		g_lua->pushnil(L);
		return 1;
	}
	int count = 0;
	g_lua->pushnil(L);
	while (g_lua->next(L, 1)) {
		++count;
		g_lua->pop(L);
	}
	g_lua->pushinteger(L, count);
	return 1;
}

// Probe.allocate(n): true when n bytes could be taken and handed back.
int allocate(lua_State *L)
{
	void *block = g_allocator.allocate(static_cast<uint64_t>(g_lua->tointeger(L, 1)), 16);
	g_allocator.deallocate(block);
	g_lua->pushboolean(L, block != nullptr);
	return 1;
}

// Probe.resource(name): the resource's first byte as a number, or nil when there is none.
int resource(lua_State *L)
{
	const char *name = g_lua->tolstring(L, 1, nullptr);
	if (!name || !g_resources->has("probe", name))
		return 0;
	g_lua->pushnumber(L, *static_cast<const unsigned char *>(g_resources->get("probe", name)));
	return 1;
}

// Probe.updates(): also after shutdown, so it uses the Lua library directly.
int updates(lua_State *L)
{
	lua_pushinteger(L, g_updates);
	return 1;
}

// Probe.ready(): what the ready table says; Probe.window(): whether there is a window.
int ready(lua_State *L)
{
	auto *table = static_cast<engine::EngineReadyApi *>(g_lookup(engine::ENGINE_API_READY));
	g_lua->pushboolean(L, table->is_ready(table->handle()));
	return 1;
}

int window(lua_State *L)
{
	auto *table = static_cast<engine::EngineWindowApi *>(g_lookup(engine::ENGINE_API_WINDOW));
	g_lua->pushboolean(L, table->native_window(0) != nullptr);
	return 1;
}

struct Counter
{
	engine::EngineMutex *mutex;
	int value;
};

void add_thousand(void *user)
{
	auto *counter = static_cast<Counter *>(user);
	for (int i = 0; i < 1000; ++i) {
		g_threads->lock(counter->mutex);
		++counter->value;
		g_threads->unlock(counter->mutex);
	}
}

// Probe.threads(): two engine threads count to 2000 under an engine mutex.
int threads(lua_State *L)
{
	g_threads = static_cast<engine::EngineThreadApi *>(g_lookup(engine::ENGINE_API_THREAD));
	Counter counter = {g_threads->create_mutex(g_allocator.handle()), 0};
	engine::EngineThread *a = g_threads->create_thread("probe_a", add_thousand, &counter, -2);
	engine::EngineThread *b = g_threads->create_thread("probe_b", add_thousand, &counter, -2);
	g_threads->join_thread(a);
	g_threads->join_thread(b);
	g_threads->destroy_mutex(counter.mutex, g_allocator.handle());
	g_lua->pushinteger(L, counter.value);
	return 1;
}

// Probe.report_assert(): an assertion report, which the engine counts as a failure.
int report_assert(lua_State *)
{
	auto *table = static_cast<engine::EngineErrorApi *>(g_lookup(engine::ENGINE_API_ERROR));
	table->report_assert(39, "probe::report_assert", "tests/plugins/common/probe_plugin", "false",
		table->report_text("Assertion failed"));
	return 0;
}

// Probe.beside(file): the absolute path of `file` in the probe's folder.
int beside(lua_State *L)
{
	char path[4096];
	const char *file = g_lua->tolstring(L, 1, nullptr);
	if (!plugins::path_beside_plugin(file, path, sizeof(path)))
		return 0;
	g_lua->pushstring(L, path);
	return 1;
}

int type_name(lua_State *L)
{
	g_lua->pushstring(L, plugins::argument_type_name({L, 0}, 1));
	return 1;
}

void setup_runtime(engine::LookupEngineApi lookup)
{
	g_lookup = lookup;
	g_lua = static_cast<engine::EngineLuaApi *>(lookup(engine::ENGINE_API_LUA));
	g_log = static_cast<engine::EngineLogApi *>(lookup(engine::ENGINE_API_LOG));
	g_allocators = static_cast<engine::EngineAllocatorApi *>(lookup(engine::ENGINE_API_ALLOCATOR));
	g_allocator.reset(g_allocators->make_plugin_allocator("probe_plugin"), g_allocators);
	plugins::install_crash_handlers(lookup);
	g_lua->add_module_function("Probe", "log_long", log_long);
	g_lua->add_module_function("Probe", "sum", sum);
	g_lua->add_module_function("Probe", "color", color);
	g_lua->add_module_function("Probe", "make_table", make_table);
	g_lua->add_module_function("Probe", "count_pairs", count_pairs);
	g_lua->add_module_function("Probe", "allocate", allocate);
	g_lua->add_module_function("Probe", "type_name", type_name);
	g_lua->add_module_function("Probe", "resource", resource);
	g_lua->add_module_function("Probe", "beside", beside);
	g_lua->add_module_function("Probe", "updates", updates);
	g_lua->add_module_function("Probe", "ready", ready);
	g_lua->add_module_function("Probe", "window", window);
	g_lua->add_module_function("Probe", "threads", threads);
	g_lua->add_module_function("Probe", "report_assert", report_assert);
	g_lua->set_module_number("Probe", "ANSWER", 42);
}

void shutdown_runtime()
{
	g_allocators->destroy_plugin_allocator(g_allocator.handle());
	g_allocator.reset(nullptr, nullptr);
	g_lua = nullptr;
	g_log = nullptr;
	g_allocators = nullptr;
}

const char *plugin_name() { return "probe"; }

} // namespace

GV_PLUGIN_EXPORT void *get_plugin_api(uint32_t id)
{
	plugins::EnginePluginRecord entries = {};
	entries.setup_compiler = setup_compiler;
	entries.register_resources = register_resources;
	entries.setup_runtime = setup_runtime;
	entries.update_runtime = update_runtime;
	entries.shutdown_runtime = shutdown_runtime;
	entries.plugin_name = plugin_name;
	return plugins::plugin_record_for(id, &g_record, 7, entries);
}
