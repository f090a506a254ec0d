#pragma once
// The data compiler of "chroma" sources (version 1): the output is an exact copy of the source.
#include "engine_api.h"

namespace keyglow {

constexpr const char *CHROMA_TYPE = "chroma";
constexpr uint32_t CHROMA_COMPILER_VERSION = 1;

// Copies the source into a block of the output allocator. A result the engine marks for passing
// back is returned unchanged; when no block can be had the result is empty (no data, size 0)
// and an error is logged.
engine::DataCompileResult compile_chroma(engine::DataCompileParams *params);

} // namespace keyglow
