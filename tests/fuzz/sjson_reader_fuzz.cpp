// libFuzzer target for the SJSON reader: any bytes end in a value or a parse error, never a crash,
// a hang or a leak (the tree and the reader's scratch texts all go back to the allocator).

#include "foundation/collection/buffer.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/system_allocator.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	using namespace gorvane;
	SystemAllocator a;
	{
		DynamicConfigValue out(a);
		parse_simplified_json(Buffer((char *)data, uint32_t(size)), out, sjson_source_offset, nullptr);
	}
	if (a.total_allocated() != 0)
		abort();
	return 0;
}
