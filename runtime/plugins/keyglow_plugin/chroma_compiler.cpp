/*
 * Turns a chroma source into compiled data by reading its bytes through the compile-source table
 * and copying them into memory from the request's output allocator.
 */
#include "chroma_compiler.h"

#include "keyglow_state.h"
#include "plugin_allocator.h"

#include <cstring>

namespace keyglow {

engine::DataCompileResult compile_chroma(engine::DataCompileParams *params)
{
	const engine::EngineCompileSourceApi *source_api = tables._compile_source;
	engine::DataCompileResult result = source_api->pre_result(params);
	if (result.pass_back != 0)
		return result;
	engine::DataCompileSource *source = source_api->source(params);
	engine::DataCompileBuffer bytes{};
	source_api->read(params, &bytes, source);
	plugins::EngineAllocator output(source_api->output_allocator(params), tables._allocator);
	void *block = output.allocate(bytes.size, 4);
	// Drops whatever pre_result filled in, so that the failure return below carries no data.
	result = engine::DataCompileResult{};
	// A null block is a failure only when there are bytes to copy; an empty source succeeds with
	// size 0.
	if (block == nullptr && bytes.size > 0) {
		log_error("Out of memory compiling a chroma source of %u bytes", bytes.size);
		return result;
	}
	if (bytes.size > 0)
		std::memcpy(block, bytes.data, bytes.size);
	result.data = block;
	result.size = bytes.size;
	return result;
}

} // namespace keyglow
