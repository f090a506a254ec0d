// The 2018 reader's one-shot parse (see one_shot.h).

#include "../../support/one_shot.h"

#include "foundation/collection/buffer.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/memory.h"

#include <cstdlib>
#include <malloc.h>

using namespace gorvane;

namespace {

// The C heap without the fill of fresh blocks, as the configuration benchmark's.
class PlainAllocator : public Allocator
{
public:
	AllocationResult alloc(uint64_t size, uint32_t) override
	{
		AllocationResult r;
		r.p = malloc(size);
		r.size = r.p ? malloc_usable_size(r.p) : 0;
		return r;
	}
	uint64_t dealloc(void *p) override
	{
		uint64_t n = p ? malloc_usable_size(p) : 0;
		free(p);
		return n;
	}
	uint64_t allocated_size(void *p) override { return p ? malloc_usable_size(p) : 0; }
};

} // namespace

extern "C" __attribute__((noinline)) bool one_shot_reader(const char *text, size_t size, OneShotHeap heap)
{
	PlainAllocator plain;
	Allocator &a = heap == OneShotHeap::DEFAULT_ALLOCATOR ? memory_globals::default_allocator() : plain;
	DynamicConfigValue v(a);
	return parse_simplified_json(Buffer(const_cast<char *>(text), uint32_t(size)), v) == nullptr;
}

int main(int argc, char **argv)
{
	return one_shot::main(argc, argv, memory_globals::init, memory_globals::shutdown);
}
