// engine_host --plugin PATH [--script FILE.lua] [--updates N] [--dt SECONDS]
//             [--compile TYPE SRC DST] [--resource TYPE NAME FILE]... [--not-ready] [--info]
//
// Loads an engine plug-in and runs it the way the engine does: data-compiler setup, an optional
// compile, run-time setup, the script (with the plug-in's module loaded), N updates, shutdown.
// A script may define `on_update(index, dt)` (called after each update) and `on_shutdown()`
// (called after the plug-in's shutdown). Exit status 0 when everything ran cleanly.

#include "engine.h"
#include "plugin_loader.h"

extern "C" {
#include <lauxlib.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns the command line into one complete engine run and an exit status. main answers --help,
// parse_arguments fills an Arguments, and run starts the engine, loads the plug-in and calls its
// entry points around the compile, the script and the updates. The script hooks share the engine's
// Lua state and go through protected_call, so a Lua error becomes a message and a false result.
// After a failed step the later work is skipped, but the plug-in is still shut down and the engine
// stopped.
struct Resource
{
	std::string type, name, file;
};

// The initial values are the defaults for options not given; parse_arguments insists only on the
// plug-in path.
struct Arguments
{
	std::string plugin;
	std::string script;
	long updates = 0;
	float dt = 1.0f / 60.0f;
	bool compile = false;
	std::string compile_type, compile_source, compile_target;
	std::vector<Resource> resources;
	bool ready = true;
	bool info = false;
};

const char *const USAGE =
	"usage: engine_host --plugin PATH [--script FILE.lua] [--updates N] [--dt SECONDS]\n"
	"                   [--compile TYPE SRC DST] [--resource TYPE NAME FILE]... [--not-ready] [--info]\n";

const char *const HELP =
	"Loads an engine plug-in and runs it as the engine does: data-compiler setup, an optional compile,\n"
	"run-time setup, the script with the plug-in's module loaded, the updates, shutdown.\n"
	"\n"
	"  --plugin PATH               the plug-in's shared object (required)\n"
	"  --script FILE.lua           a Lua script to run after setup; it may define on_update(index, dt)\n"
	"                              (called after each update) and on_shutdown()\n"
	"  --updates N                 run N updates (default 0)\n"
	"  --dt SECONDS                the frame time of each update (default 1/60)\n"
	"  --compile TYPE SRC DST      compile SRC of resource type TYPE into DST with the plug-in's compiler\n"
	"  --resource TYPE NAME FILE   offer FILE to the plug-in as resource NAME of type TYPE (repeatable)\n"
	"  --not-ready                 start the engine in its not-ready state\n"
	"  --info                      print the plug-in's entry points and name, then stop\n"
	"  --help                      print this text\n"
	"\n"
	"Example: engine_host --plugin build/default/runtime/plugins/lorekeep_plugin/lorekeep_plugin.so \\\n"
	"           --script scripts/demos/lorekeep_dialogue.lua\n"
	"The exit status is 0 when everything ran cleanly.\n";

bool parse_number(const char *text, double *value)
{
	char *end = nullptr;
	*value = std::strtod(text, &end);
	// The whole text must be a number: "5x" stops at the x and fails, and an empty text fails
	// because nothing was consumed.
	return end != text && *end == '\0';
}

bool parse_arguments(int argc, char **argv, Arguments *args, std::string *error)
{
	for (int i = 1; i < argc; ++i) {
		std::string option = argv[i];
		// Checks that the values exist before argv is read past the option. With argc 5 and
		// --compile at index 3, 3 + 3 is not below 5, so it is an error.
		auto need = [&](int count) {
			if (i + count < argc)
				return true;
			*error = "option " + option + " needs " + std::to_string(count) + " value(s)";
			return false;
		};
		double number = 0;
		if (option == "--plugin") {
			if (!need(1))
				return false;
			args->plugin = argv[++i];
		} else if (option == "--script") {
			if (!need(1))
				return false;
			args->script = argv[++i];
		} else if (option == "--updates") {
			if (!need(1))
				return false;
			// The upper limit keeps the count within a 32-bit long. A fraction is cut off below,
			// so 2.7 gives 2 updates.
			if (!parse_number(argv[++i], &number) || number < 0 || number > 1e9) {
				*error = std::string("bad update count: ") + argv[i];
				return false;
			}
			args->updates = static_cast<long>(number);
		} else if (option == "--dt") {
			if (!need(1))
				return false;
			if (!parse_number(argv[++i], &number)) {
				*error = std::string("bad frame time: ") + argv[i];
				return false;
			}
			args->dt = static_cast<float>(number);
		} else if (option == "--compile") {
			if (!need(3))
				return false;
			args->compile = true;
			args->compile_type = argv[++i];
			args->compile_source = argv[++i];
			args->compile_target = argv[++i];
		} else if (option == "--resource") {
			if (!need(3))
				return false;
			Resource resource{argv[i + 1], argv[i + 2], argv[i + 3]};
			args->resources.push_back(resource);
			// Skips the three values just read; the loop's own step then moves to the next option.
			// With --resource at index 3, the values are 4 to 6 and parsing goes on at 7.
			i += 3;
		} else if (option == "--not-ready") {
			args->ready = false;
		} else if (option == "--info") {
			args->info = true;
		} else {
			*error = "unknown option " + option;
			return false;
		}
	}
	if (args->plugin.empty()) {
		*error = "no --plugin given";
		return false;
	}
	return true;
}

const char *present(const void *entry) { return entry ? "present" : "null"; }

// Only plugin_id and plugin_name are called, and only when present; the other entry points are
// just tested for null, so no setup takes place.
void print_info(const engine::LoadedPlugin &plugin)
{
	std::printf("api_tag %u\napi_variant %u\n", plugin.api_tag, plugin.api_variant);
	std::printf("setup_compiler %s\nregister_resources %s\nsetup_runtime %s\n",
		present(reinterpret_cast<const void *>(plugin.setup_compiler)),
		present(reinterpret_cast<const void *>(plugin.register_resources)),
		present(reinterpret_cast<const void *>(plugin.setup_runtime)));
	std::printf("update_runtime %s\nshutdown_runtime %s\nplugin_id %s\nplugin_name %s\n",
		present(reinterpret_cast<const void *>(plugin.update_runtime)),
		present(reinterpret_cast<const void *>(plugin.shutdown_runtime)),
		present(reinterpret_cast<const void *>(plugin.plugin_id)),
		present(reinterpret_cast<const void *>(plugin.plugin_name)));
	if (plugin.plugin_id)
		std::printf("id 0x%08x\n", plugin.plugin_id());
	if (plugin.plugin_name)
		std::printf("name %s\n", plugin.plugin_name());
}

// Runs the function on top of the stack with a traceback; false (error printed) when it raised.
bool protected_call(lua_State *L, int arguments, const char *what)
{
	lua_getglobal(L, "debug");
	lua_getfield(L, -1, "traceback");
	lua_remove(L, -2);
	// The handler must sit below the function and its arguments. With two arguments on an
	// otherwise empty stack, the function is at 1 and traceback at 4, so 4 - 2 - 1 gives 1. The
	// insert moves traceback there and shifts the function up to 2.
	int handler = lua_gettop(L) - arguments - 1;
	lua_insert(L, handler);
	int status = lua_pcall(L, arguments, 0, handler);
	// lua_pcall has removed the function and arguments, so on success this leaves the stack as it
	// was before the function was pushed. On failure the message slides down and stays on top.
	lua_remove(L, handler);
	if (status == 0)
		return true;
	// Null when a script raised something other than a string or number, such as a table.
	const char *message = lua_tostring(L, -1);
	std::fprintf(stderr, "engine_host: %s: %s\n", what, message ? message : "(error object is not a string)");
	lua_pop(L, 1);
	return false;
}

bool run_script(lua_State *L, const std::string &path)
{
	// A failed load leaves its message on the stack, a good one the compiled chunk, which
	// protected_call then uses up.
	if (luaL_loadfile(L, path.c_str()) != 0) {
		std::fprintf(stderr, "engine_host: %s\n", lua_tostring(L, -1));
		lua_pop(L, 1);
		return false;
	}
	return protected_call(L, 0, "script error");
}

// Calls a global script function when the script defined one.
bool call_hook(lua_State *L, const char *name, const std::vector<double> &arguments)
{
	lua_getglobal(L, name);
	if (!lua_isfunction(L, -1)) {
		lua_pop(L, 1);
		// A hook the script did not define counts as success, since hooks are optional.
		return true;
	}
	for (double value : arguments)
		lua_pushnumber(L, value);
	return protected_call(L, static_cast<int>(arguments.size()), name);
}

int run(const Arguments &args)
{
	engine::EngineOptions options;
	options.ready = args.ready;
	// Has to come before resources are added, because starting the engine empties the resource
	// registry.
	engine::engine_start(options);
	bool ok = true;
	for (const Resource &resource : args.resources) {
		std::string error;
		if (!engine::engine_add_resource(
				resource.type.c_str(), resource.name.c_str(), resource.file.c_str(), &error)) {
			std::fprintf(stderr, "engine_host: %s\n", error.c_str());
			// A missing resource does not end the run here, but it keeps the compile, script and
			// updates from running.
			ok = false;
		}
	}
	engine::LoadedPlugin plugin;
	std::string error;
	if (!engine::load_plugin(args.plugin.c_str(), &plugin, &error)) {
		std::fprintf(stderr, "engine_host: %s\n", error.c_str());
		// The engine stops before the plug-in is unloaded, on this path and the ones below,
		// because the Lua state may still hold functions from the plug-in's code when it closes.
		engine::engine_stop();
		unload_plugin(&plugin);
		return 1;
	}
	// Leaves before any setup function is called.
	if (args.info) {
		print_info(plugin);
		engine::engine_stop();
		unload_plugin(&plugin);
		return 0;
	}
	lua_State *L = engine::engine_lua_state();
	if (plugin.setup_compiler)
		plugin.setup_compiler(engine::lookup_engine_api);
	if (plugin.register_resources)
		plugin.register_resources(engine::lookup_engine_api);
	if (ok && args.compile &&
		!engine::engine_compile(
			args.compile_type.c_str(), args.compile_source.c_str(), args.compile_target.c_str(), &error)) {
		std::fprintf(stderr, "engine_host: compile failed: %s\n", error.c_str());
		ok = false;
	}
	// Runs even after a failed compile, so that setup and shutdown stay paired.
	if (plugin.setup_runtime)
		plugin.setup_runtime(engine::lookup_engine_api);
	if (ok && !args.script.empty())
		ok = run_script(L, args.script);
	// The first hook that raises an error ends the loop. The index passed to on_update starts at
	// 1: with two updates it sees 1 and 2.
	for (long i = 0; ok && i < args.updates; ++i) {
		if (plugin.update_runtime)
			plugin.update_runtime(args.dt);
		ok = call_hook(L, "on_update", {static_cast<double>(i + 1), args.dt});
	}
	if (plugin.shutdown_runtime)
		plugin.shutdown_runtime();
	// The Lua state is still open here, so the script can check what the plug-in left behind after
	// its shutdown.
	if (!call_hook(L, "on_shutdown", {}))
		ok = false;
	engine::engine_stop();
	unload_plugin(&plugin);
	// Read only after engine_stop, since stopping can itself report failures such as unjoined
	// threads or open profiler scopes.
	if (engine::engine_failure_count() != 0) {
		std::fprintf(
			stderr, "engine_host: the engine reported %d failure(s)\n", engine::engine_failure_count());
		ok = false;
	}
	return ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
	// Searched for ahead of normal parsing, so --help works even beside incomplete or unknown
	// options.
	for (int i = 1; i < argc; ++i) {
		if (std::strcmp(argv[i], "--help") == 0) {
			std::printf("%s\n%s", USAGE, HELP);
			return 0;
		}
	}
	Arguments args;
	std::string error;
	if (!parse_arguments(argc, argv, &args, &error)) {
		std::fprintf(stderr, "engine_host: %s\n%s", error.c_str(), USAGE);
		// Status 2 marks a bad command line, while a run that failed gives 1.
		return 2;
	}
	return run(args);
}
