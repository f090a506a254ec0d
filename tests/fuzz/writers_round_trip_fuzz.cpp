// libFuzzer target for the writers: whatever tree the reader makes of the bytes, the SJSON writer
// (both layouts) and the JSON writer (both layouts) write a text that the reader reads back into
// the same tree. Non-finite numbers are the exception: SJSON has no text for them and JSON writes
// null; numbers near the ends of the double range are not compared, as the reader's number rule
// is not correctly rounded there.

#include "foundation/collection/buffer.h"
#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/system_allocator.h"

#include "tree_compare.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace gorvane;

bool has_edge_numbers(const DynamicConfigValue &v)
{
	if (v.is_number()) {
		double d = v.to_number_unsafe();
		return !std::isfinite(d) || (d != 0 && std::fabs(d) < 1e-290) || std::fabs(d) > 1e300;
	}
	if (v.is_array()) {
		for (unsigned i = 0; i < v.size(); ++i)
			if (has_edge_numbers(v[i]))
				return true;
	} else if (v.is_object()) {
		for (DynamicConfigValue::Iterator it = v.begin(); it != v.end(); ++it)
			if (has_edge_numbers(it.value()))
				return true;
	}
	return false;
}

// JSON's null for every non-finite number.
bool json_nulls_match(const DynamicConfigValue &written, const DynamicConfigValue &read)
{
	if (written.is_number() && !std::isfinite(written.to_number_unsafe()))
		return read.is_nil();
	if (written.type() != read.type())
		return false;
	if (written.is_array()) {
		for (unsigned i = 0; i < written.size(); ++i)
			if (!json_nulls_match(written[i], read[i]))
				return false;
	} else if (written.is_object()) {
		for (DynamicConfigValue::Iterator it = written.begin(); it != written.end(); ++it) {
			const DynamicConfigValue *m = read.find(it.key());
			if (!m || !json_nulls_match(it.value(), *m))
				return false;
		}
	}
	return true;
}

void round_trip(Allocator &a, const DynamicConfigValue &tree, int form, bool edge_numbers)
{
	StringStream s(a);
	if (form < 2)
		generate_simplified_json(tree, s, form == 1);
	else
		JsonWriter::write(tree, s, form == 3);
	DynamicConfigValue back(a);
	back.set_empty_object(0);
	const char *e = parse_simplified_json(Buffer((char *)s.c_str(), s.size()), back);
	const bool sjson = form < 2;
	if (sjson && edge_numbers)
		return; // the text may hold inf or nan, which no reader reads
	if (e)
		abort();
	if (edge_numbers) {
		if (!json_nulls_match(tree, back))
			abort();
		return;
	}
	std::string where;
	if (!test::same_tree(tree, back, where, sjson))
		abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	SystemAllocator a;
	{
		DynamicConfigValue tree(a);
		if (parse_simplified_json(Buffer((char *)data, uint32_t(size)), tree) == nullptr &&
			tree.is_object()) {
			bool edge_numbers = has_edge_numbers(tree);
			for (int form = 0; form < 4; ++form)
				round_trip(a, tree, form, edge_numbers);
		}
	}
	if (a.total_allocated() != 0)
		abort();
	return 0;
}
