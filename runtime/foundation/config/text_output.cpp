#include "foundation/config/text_output.h"

#include "foundation/config/dynamic_config_value.h"

namespace gorvane {
namespace text_output {

namespace {

// Longest "%.17g" text: "-2.2250738585072014e-308".
constexpr uint64_t LONGEST_NUMBER = 24;

uint64_t estimated_size(const DynamicConfigValue &v, unsigned depth, Layout layout)
{
	switch (v.type()) {
	case DynamicConfigValue::NIL: return 4;
	case DynamicConfigValue::BOOL: return 5;
	case DynamicConfigValue::NUMBER: return LONGEST_NUMBER;
	case DynamicConfigValue::STRING: // the size counts the terminator: an upper bound of the text
	case DynamicConfigValue::DATA: return v.bytes_unsafe().size() + 2;
	case DynamicConfigValue::ARRAY: {
		// Brackets, separators and the closing line; per element a separator and its line.
		const uint64_t line = layout.array_lines ? depth + 1 : 0;
		uint64_t n = 3 + line;
		for (const DynamicConfigValue &e : v.array_unsafe())
			n += 2 + line + estimated_size(e, depth + 1, layout);
		return n;
	}
	case DynamicConfigValue::OBJECT: {
		// Per member: separator, line, quotes and " = " or " : " around the key.
		const uint64_t line = layout.object_lines ? depth + 1 : 0;
		uint64_t n = 3 + line;
		for (auto it = v.object_unsafe().begin(); it != v.object_unsafe().end(); ++it)
			n += 7 + line + (*it).first.length() + estimated_size((*it).second, depth + 1, layout);
		return n;
	}
	}
	return 0;
}

} // namespace

void reserve_for(StringStream &out, const DynamicConfigValue &root, Layout layout)
{
	uint64_t n = estimated_size(root, 0, layout);
	n += n / 16 + 64; // a few escapes
	n += out.size();
	if (n > 0xFFFFFFFFu)
		return; // the writer's own growth reports what does not fit
	out._data.reserve(uint32_t(n));
}

} // namespace text_output
} // namespace gorvane
