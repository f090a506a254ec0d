// libFuzzer target for the 2020 foundation's simplified-JSON parser: any bytes end in a tree or a
// parse error, never a crash, a hang or a leak. A parsed tree written as SJSON reads back to a tree
// that writes the same text.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/collection/array.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/simplified_json_parser.h"
#include "foundation/config/sjson_writer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/system_allocator.h"

using namespace gorvane;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	memory_globals::init();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > (1u << 20))
		return 0;
	static SystemAllocator allocator("parser_fuzz");
	{
		DynamicConfigValue v(allocator);
		if (parse_simplified_json({reinterpret_cast<const char *>(data), uint32_t(size)}, v))
			return 0;
		Array<char> first(allocator);
		generate_simplified_json(v, first, false);
		// Non-finite floats are written as nan and inf, which the parser does not read back.
		first.push_back(0);
		if (std::strstr(first.begin(), "inf") || std::strstr(first.begin(), "nan"))
			return 0;
		first.pop_back();
		DynamicConfigValue back(allocator);
		if (parse_simplified_json({first.begin(), first.size()}, back))
			abort();
		// A float read back from its six digits may differ in the last bit: the text settles after one
		// more round.
		Array<char> second(allocator);
		generate_simplified_json(back, second, false);
		DynamicConfigValue again(allocator);
		if (parse_simplified_json({second.begin(), second.size()}, again))
			abort();
		Array<char> third(allocator);
		generate_simplified_json(again, third, false);
		if (second.size() != third.size() || std::memcmp(second.begin(), third.begin(), second.size()) != 0)
			abort();
	}
	if (allocator.total_allocated() != 0)
		abort();
	return 0;
}
