// Data compiler (registered compilers, compile sources) and resources.

#include "engine_internal.h"

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

// Runs a plug-in's data compilers on source files and answers its lookups of resources held in
// memory. engine_compile finds the function registered for a type, loads the source into a
// DataCompileParams and passes that on; the function can reach the bytes through the compile
// source table, and its result is written to the target file. engine_add_resource loads files,
// which has and get can see once their type is registered. One mutex guards these registries, and
// compiler_reset empties them.
struct engine::DataCompileSource
{
	std::vector<char> bytes;
};

// Lives on the stack of engine_compile for one call, so the pointers that source and read hand out
// end with that call.
struct engine::DataCompileParams
{
	std::string path;
	bool readable = false;
	DataCompileSource source;
	EngineAllocatorHandle output = nullptr;
};

namespace engine {
namespace {

struct Compiler
{
	uint32_t version;
	DataCompileFunction compile;
};

struct CompilerState
{
	std::mutex mutex;
	std::map<std::string, Compiler> compilers;
	std::set<std::string> resource_types;
	std::map<std::pair<std::string, std::string>, std::vector<char>> resources;
};
CompilerState &compiler_state()
{
	static CompilerState s;
	return s;
}

bool read_file(const char *path, std::vector<char> *bytes)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		return false;
	bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
	return !in.bad();
}

void register_compiler(const char *type, uint32_t version, DataCompileFunction compile)
{
	if (!type || !compile) {
		engine_report_failure("register_compiler without a type or a function");
		return;
	}
	std::lock_guard<std::mutex> lock(compiler_state().mutex);
	// Registering a type again replaces its earlier version and function.
	compiler_state().compilers[type] = {version, compile};
}

DataCompileSource *source(DataCompileParams *params) { return &params->source; }

DataCompileResult pre_result(DataCompileParams *params)
{
	DataCompileResult result = {};
	if (!params->readable)
		result.pass_back = 1; // the engine answers for an unreadable source
	return result;
}

EngineAllocatorHandle output_allocator(DataCompileParams *params) { return params->output; }

void read(DataCompileParams *, DataCompileBuffer *out, DataCompileSource *source)
{
	out->data = source->bytes.data();
	out->size = static_cast<uint32_t>(source->bytes.size());
}

void register_type(const char *type)
{
	if (!type)
		return;
	std::lock_guard<std::mutex> lock(compiler_state().mutex);
	compiler_state().resource_types.insert(type);
}

// The caller must hold the mutex, since this takes no lock itself. A resource whose type was never
// registered counts as absent even when its bytes are loaded, so files can be added before the
// plug-in registers its types.
const std::vector<char> *find_resource(const char *type, const char *name)
{
	if (!type || !name || !compiler_state().resource_types.count(type))
		return nullptr;
	auto it = compiler_state().resources.find({type, name});
	return it == compiler_state().resources.end() ? nullptr : &it->second;
}

int has(const char *type, const char *name)
{
	std::lock_guard<std::mutex> lock(compiler_state().mutex);
	return find_resource(type, name) ? 1 : 0;
}

const void *get(const char *type, const char *name)
{
	std::lock_guard<std::mutex> lock(compiler_state().mutex);
	// The pointer outlives the lock: it stays good until the same resource is added again or
	// compiler_reset runs. Adding other resources does not move it, because map nodes stay in
	// place.
	const std::vector<char> *bytes = find_resource(type, name);
	return bytes ? bytes->data() : nullptr;
}

EngineCompilerApi g_compiler = {register_compiler};
// Filled by position, so the entries must keep the order of the struct's fields.
EngineCompileSourceApi g_source = {source, {}, pre_result, nullptr, output_allocator, {}, read};
EngineResourceApi g_resource = {{}, register_type, nullptr, has, nullptr, get};

// Returns false in every case, so a caller can set the message and its result in one expression.
bool fail(std::string *error, const std::string &text)
{
	if (error)
		*error = text;
	return false;
}

} // namespace

namespace detail {
EngineCompilerApi *compiler_table() { return &g_compiler; }
EngineCompileSourceApi *compile_source_table() { return &g_source; }
EngineResourceApi *resource_table() { return &g_resource; }
void compiler_reset()
{
	std::lock_guard<std::mutex> lock(compiler_state().mutex);
	compiler_state().compilers.clear();
	compiler_state().resource_types.clear();
	compiler_state().resources.clear();
}
} // namespace detail

bool engine_compile(const char *type, const char *source_path, const char *target_path, std::string *error)
{
	Compiler compiler;
	{
		// The entry is copied out and the lock dropped before the compiler runs. The mutex is not
		// recursive, so a compiler that called has, get or register_compiler would otherwise
		// deadlock.
		std::lock_guard<std::mutex> lock(compiler_state().mutex);
		auto it = compiler_state().compilers.find(type);
		if (it == compiler_state().compilers.end())
			return fail(error, std::string("no data compiler for type `") + type + "`");
		compiler = it->second;
	}
	DataCompileParams params;
	params.path = source_path;
	params.readable = read_file(source_path, &params.source.bytes);
	EngineAllocatorApi *allocators = detail::allocator_table();
	params.output = allocators->make_plugin_allocator("data_compiler_output");
	DataCompileResult result = compiler.compile(&params);
	bool ok = true;
	if (result.pass_back) {
		// Nothing is written here, so an existing target file keeps its content.
		ok = fail(error, std::string("cannot read source `") + source_path + "`");
	} else if (!result.data && !params.source.bytes.empty()) {
		ok = fail(error, std::string("compiler for `") + type + "` produced no output");
	} else {
		std::ofstream out(target_path, std::ios::binary);
		out.write(static_cast<const char *>(result.data), result.size);
		if (!out)
			ok = fail(error, std::string("cannot write `") + target_path + "`");
	}
	// The output block belongs to the allocator made above, so it is given back before that
	// allocator is destroyed.
	allocators->deallocate(params.output, result.data);
	allocators->destroy_plugin_allocator(params.output);
	return ok;
}

bool engine_add_resource(const char *type, const char *name, const char *file, std::string *error)
{
	std::vector<char> bytes;
	if (!read_file(file, &bytes))
		return fail(error, std::string("cannot read resource file `") + file + "`");
	std::lock_guard<std::mutex> lock(compiler_state().mutex);
	compiler_state().resources[{type, name}] = std::move(bytes);
	return true;
}

} // namespace engine
