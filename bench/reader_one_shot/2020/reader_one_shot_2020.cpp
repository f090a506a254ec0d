// The 2020 reader's one-shot parse (see one_shot.h).

#include "../../foundation_2020/plain_allocator.h"
#include "../../support/one_shot.h"

#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/simplified_json_parser.h"
#include "foundation/memory/memory_globals.h"

#include <cstdlib>
#include <malloc.h>

using namespace gorvane;

using config_bench::PlainAllocator;

extern "C" __attribute__((noinline)) bool one_shot_reader(const char *text, size_t size, OneShotHeap heap)
{
	// Lives on the stack and is declared ahead of v, which uses it by reference and so must be
	// destroyed first.
	PlainAllocator plain;
	Allocator &a = heap == OneShotHeap::DEFAULT_ALLOCATOR ? memory_globals::default_allocator() : plain;
	DynamicConfigValue v(a);
	// The parser returns null on success and an error otherwise; the comparison turns that into
	// true for a clean parse.
	return parse_simplified_json({text, uint32_t(size)}, v) == nullptr;
}

int main(int argc, char **argv)
{
	return one_shot::main(argc, argv, memory_globals::init, memory_globals::shutdown);
}
