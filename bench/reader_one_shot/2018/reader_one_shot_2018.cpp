// The 2018 reader's one-shot parse (see one_shot.h).

#include "../../config/plain_allocator.h"
#include "../../support/one_shot.h"

#include "foundation/collection/buffer.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/memory.h"

#include <cstdlib>
#include <malloc.h>

using namespace gorvane;

using config_bench::PlainAllocator;

// The default allocator is fetched on each call, so with that heap the call must fall between
// memory_globals::init and shutdown.
extern "C" __attribute__((noinline)) bool one_shot_reader(const char *text, size_t size, OneShotHeap heap)
{
	PlainAllocator plain;
	Allocator &a = heap == OneShotHeap::DEFAULT_ALLOCATOR ? memory_globals::default_allocator() : plain;
	DynamicConfigValue v(a);
	// Buffer takes a non-const pointer, hence the cast. A null result means no parse error, so
	// true says the text parsed, whatever its root is.
	return parse_simplified_json(Buffer(const_cast<char *>(text), uint32_t(size)), v) == nullptr;
}

int main(int argc, char **argv)
{
	return one_shot::main(argc, argv, memory_globals::init, memory_globals::shutdown);
}
