// The 2013 reader's one-shot parse (see one_shot.h).

#include "../../foundation_2013/plain_allocator.h"
#include "../../support/one_shot.h"

#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/memory_globals.h"

#include <cstdlib>

using namespace gorvane;

using config_bench::PlainAllocator;

// C linkage and noinline keep this a real call under a plain symbol name, so a profiler can pick
// it out.
extern "C" __attribute__((noinline)) bool one_shot_reader(const char *text, size_t size, OneShotHeap heap)
{
	// Declared before v, so that v is destroyed while its allocator still exists.
	PlainAllocator plain;
	Allocator &a = heap == OneShotHeap::DEFAULT_ALLOCATOR ? *memory_globals::default_allocator() : plain;
	DynamicConfigValue v(a);
	parse_simplified_json(text, uint32_t(size), v); // a parse error ends the process
	// True only when the root of the parsed text is an object.
	return v.is_object();
}

int main(int argc, char **argv)
{
	return one_shot::main(argc, argv, memory_globals::init, memory_globals::shutdown);
}
