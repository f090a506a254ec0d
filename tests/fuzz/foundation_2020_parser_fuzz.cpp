// libFuzzer target for the 2020 foundation's simplified-JSON parser: any bytes end in a tree or a
// parse error, never a crash, a hang or a leak. A parsed tree written as SJSON reads back to a tree
// that writes the same text, up to the smallest floats (below).

#include <cfloat>
#include <cmath>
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

namespace {

// The parser reads a number as powf(10, exponent) times its digits. A subnormal float has fewer
// bits than six digits carry and the power of ten it is read with is subnormal too, so such a float
// may move a little on every round (3e-41, 2.9999e-41, 2.99976e-41, ...) while staying subnormal
// (or becoming zero); every normal float settles after one round.
bool subnormal_or_zero(float f) { return std::fabs(f) < FLT_MIN; }

bool same_bytes(const Array<char> &a, const Array<char> &b)
{
	return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.begin(), b.begin(), a.size()) == 0);
}

// Whether `a` and `b` are the same tree, apart from floats that the rule above may move.
bool settled(const DynamicConfigValue &a, const DynamicConfigValue &b)
{
	if (a.kind() != b.kind())
		return false;
	switch (a.kind()) {
	case DynamicConfigValue::NIL: return true;
	case DynamicConfigValue::BOOL: return a.to_bool() == b.to_bool();
	case DynamicConfigValue::INTEGER: return a.to_integer() == b.to_integer();
	case DynamicConfigValue::FLOAT: {
		const float x = a.to_float(), y = b.to_float();
		if (std::memcmp(&x, &y, sizeof(x)) == 0)
			return true;
		return subnormal_or_zero(x) && subnormal_or_zero(y) &&
			(x == 0 || y == 0 || std::signbit(x) == std::signbit(y));
	}
	case DynamicConfigValue::STRING:
	case DynamicConfigValue::DATA: return same_bytes(a.text_record(), b.text_record());
	case DynamicConfigValue::ARRAY:
		if (a.size() != b.size())
			return false;
		for (uint32_t i = 0; i < a.size(); ++i)
			if (!settled(a[i], b[i]))
				return false;
		return true;
	case DynamicConfigValue::OBJECT: {
		auto i = a.object().begin(), j = b.object().begin();
		for (; i != a.object().end() && j != b.object().end(); ++i, ++j)
			if (std::strcmp(i->key.c_str(), j->key.c_str()) != 0 || !settled(i->value, j->value))
				return false;
		return !(i != a.object().end()) && !(j != b.object().end());
	}
	}
	return false;
}

} // namespace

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
		// more round (but see settled for the smallest floats).
		Array<char> second(allocator);
		generate_simplified_json(back, second, false);
		DynamicConfigValue again(allocator);
		if (parse_simplified_json({second.begin(), second.size()}, again))
			abort();
		Array<char> third(allocator);
		generate_simplified_json(again, third, false);
		if (!same_bytes(second, third) && !settled(back, again))
			abort();
	}
	if (allocator.total_allocated() != 0)
		abort();
	return 0;
}
