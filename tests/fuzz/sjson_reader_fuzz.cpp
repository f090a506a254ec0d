// libFuzzer target for the SJSON reader, plain and with positions: any bytes end in a value or a
// parse error, never a crash, a hang or a leak (the tree and the reader's scratch texts all go
// back to the allocator). Both forms agree on the outcome and the tree; every position the reader
// reports lies in the text, and a value's position is the byte its kind starts with.

#include "foundation/collection/buffer.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/system_allocator.h"

#include "tree_compare.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace gorvane;

struct Text
{
	const char *start;
	size_t size;
};

unsigned checked_offset(const char *text, const char *begin, const char *end, void *user)
{
	const Text &t = *static_cast<const Text *>(user);
	if (text != t.start || begin < text || end < begin || end > text + t.size)
		abort();
	return unsigned(begin - text);
}

// The first byte of every value but the root (which may be an object without braces).
void check_starts(const DynamicConfigValue &v, const Text &t, bool root)
{
	unsigned offset = v.source_info();
	if (offset > t.size)
		abort();
	if (!root) {
		char c = offset < t.size ? t.start[offset] : 0;
		bool fits = false;
		switch (v.type()) {
		case DynamicConfigValue::NIL: fits = c == 'n'; break;
		case DynamicConfigValue::BOOL: fits = c == (v.is_true() ? 't' : 'f'); break;
		case DynamicConfigValue::NUMBER: fits = c == '-' || (c >= '0' && c <= '9'); break;
		case DynamicConfigValue::STRING: fits = c == '"'; break;
		case DynamicConfigValue::DATA: fits = false; break;
		case DynamicConfigValue::ARRAY: fits = c == '['; break;
		case DynamicConfigValue::OBJECT: fits = c == '{'; break;
		}
		if (!fits)
			abort();
	}
	if (v.is_array()) {
		for (unsigned i = 0; i < v.size(); ++i)
			check_starts(v[i], t, false);
	} else if (v.is_object()) {
		for (DynamicConfigValue::Iterator it = v.begin(); it != v.end(); ++it)
			check_starts(it.value(), t, false);
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	SystemAllocator a;
	{
		Buffer text((char *)data, uint32_t(size));
		Text t{(const char *)data, size};
		DynamicConfigValue plain(a), positioned(a);
		const char *e = parse_simplified_json(text, plain);
		std::string plain_error = e ? e : "";
		e = parse_simplified_json(text, positioned, checked_offset, &t);
		std::string positioned_error = e ? e : "";
		if (plain_error != positioned_error)
			abort();
		std::string where;
		// The plain reader leaves an empty document's target alone; the other makes it an object.
		if (plain_error.empty() && !plain.is_nil() && !test::same_tree(plain, positioned, where, false))
			abort();
		if (positioned_error.empty())
			check_starts(positioned, t, true);

		DynamicConfigValue named(a);
		SourceInfo s = parse_simplified_json("fuzz.sjson", text, named);
		if ((s.error != nullptr) != !positioned_error.empty())
			abort();
		if (!s.error && named.is_object() && named.begin() != named.end())
			sjson_line_of(named.begin().value(), text);
	}
	if (a.total_allocated() != 0)
		abort();
	return 0;
}
