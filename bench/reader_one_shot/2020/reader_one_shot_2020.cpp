// The 2020 reader's one-shot parse (see one_shot.h).

#include "../../support/one_shot.h"

#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/simplified_json_parser.h"
#include "foundation/memory/memory_globals.h"

#include <cstdlib>
#include <malloc.h>

using namespace gorvane;

namespace {

// The C heap without the fills, as the configuration benchmark's.
class PlainAllocator : public Allocator
{
public:
	PlainAllocator() : Allocator(nullptr, ThreadSafety::SAFE) {}
	AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		void *p = align > 16 ? aligned_alloc(align, (size + align - 1) / align * align) : malloc(size);
		return {p, p ? malloc_usable_size(p) : 0};
	}
	uint64_t dealloc(void *p) override
	{
		const uint64_t n = p ? malloc_usable_size(p) : 0;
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
	return parse_simplified_json({text, uint32_t(size)}, v) == nullptr;
}

int main(int argc, char **argv)
{
	return one_shot::main(argc, argv, memory_globals::init, memory_globals::shutdown);
}
