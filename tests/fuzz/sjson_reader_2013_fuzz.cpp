// libFuzzer target for the 2013 SJSON reader's logging entry: any bytes end in a tree or a logged
// parse error, never a crash, a hang or a leak; the SJSON text of a tree that was read reads back.

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/utility/logging.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace gorvane;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	memory_globals::init();
	// The parse warnings would drown the fuzzer's own output.
	if (!std::freopen("/dev/null", "w", stdout))
		std::abort();
	return 0;
}

namespace {

// Writes the tree and keeps only trees whose text the reader can take back (no non-finite floats).
bool sjson(const DynamicConfigValue &root, StringStream &out)
{
	if (!root.is_object() && !root.is_nil())
		return false;
	generate_simplified_json(root, out, false);
	return !std::strstr(out.c_str(), "inf") && !std::strstr(out.c_str(), "nan");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size > (1u << 20))
		return 0;
	Allocator &a = *memory_globals::default_allocator();
	DynamicConfigValue root(a);
	if (!try_parse_simplified_json(reinterpret_cast<const char *>(data), uint32_t(size), root))
		return 0;
	StringStream first(a);
	if (!sjson(root, first))
		return 0;
	DynamicConfigValue again(a);
	if (!try_parse_simplified_json(first.begin(), first.size(), again))
		std::abort();
	return 0;
}
