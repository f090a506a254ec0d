/*
 * Appends a value tree as simplified JSON by recursion. generate_simplified_json writes the root's
 * members itself and hands each value on at depth 0; write_sjson_value picks the form by kind, and
 * the object and array writers call it again one level deeper. Depth matters only for tabs: a
 * container indents its contents by depth + 1 and its closing bracket by depth.
 */
#include "foundation/config/sjson_writer.h"

#include "foundation/config/text_output.h"

namespace gorvane {

namespace {

using text_output::append;

// '0'..'_' as a 64-bit mask of the bytes allowed there: digits, upper-case letters and '_'.
constexpr uint64_t bare_mask()
{
	uint64_t m = 0;
	// 'A' is 65, so its bit is 17; '_' is 95 and takes bit 47, the highest used.
	for (int c = '0'; c <= '_'; ++c)
		if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_')
			m |= uint64_t(1) << (c - '0');
	return m;
}

bool is_bare_key(const char *key, uint32_t length)
{
	constexpr uint64_t mask = bare_mask();
	for (uint32_t i = 0; i < length; ++i) {
		const unsigned char c = static_cast<unsigned char>(key[i]);
		const unsigned offset = unsigned(c) - '0';
		// The range test comes first because a shift by 64 or more is undefined. Bytes below '0'
		// wrap to huge offsets and fail it too: '-' (45) gives 4294967293.
		if (offset < 48 && (mask >> offset) & 1)
			continue;
		if (c >= 'a' && c <= 'z')
			continue;
		return false;
	}
	return true;
}

void write_sjson_quoted(Array<char> &out, const char *bytes, uint32_t n)
{
	append(out, '"');
	uint32_t run = 0;
	for (uint32_t i = 0; i < n; ++i) {
		if (bytes[i] == '"' || bytes[i] == '\\') {
			append(out, bytes + run, i - run);
			append(out, '\\');
			// The next run starts at the escaped byte itself, so that byte follows its backslash:
			// a"b goes out as a, then \, then "b.
			run = i;
		}
	}
	append(out, bytes + run, n - run);
	append(out, '"');
}

void write_key(Array<char> &out, const DynamicString &key)
{
	if (is_bare_key(key.c_str(), key.length()))
		append(out, key.c_str(), key.length());
	else
		write_sjson_quoted(out, key.c_str(), key.length());
}

struct SjsonWriter
{
	Array<char> &out;
	bool multi_line_arrays;

	void write_sjson_value(const DynamicConfigValue &v, uint32_t depth);

	void write_sjson_object(const DynamicConfigValue &v, uint32_t depth)
	{
		append(out, '{');
		const DynamicConfigValue::ObjectRecord &m = v.object();
		for (auto i = m.begin(); i != m.end(); ++i) {
			// Nil is dropped only as an object member; as an array element it is written as null,
			// so later elements keep their positions.
			if (i->value.is_nil())
				continue;
			append(out, '\n');
			text_output::append_repeated(out, '\t', depth + 1);
			write_key(out, i->key);
			append(out, " = ", 3);
			write_sjson_value(i->value, depth + 1);
		}
		append(out, '\n');
		text_output::append_repeated(out, '\t', depth);
		append(out, '}');
	}

	void write_sjson_array(const DynamicConfigValue &v, uint32_t depth)
	{
		append(out, '[');
		const uint32_t n = v.size();
		for (uint32_t i = 0; i < n; ++i) {
			separate(depth + 1);
			write_sjson_value(v[i], depth + 1);
		}
		// The separator also precedes the closing bracket, so an empty array on one line gives "[
		// ]".
		separate(depth);
		append(out, ']');
	}

	void separate(uint32_t tabs)
	{
		if (!multi_line_arrays) {
			append(out, ' ');
			return;
		}
		append(out, '\n');
		text_output::append_repeated(out, '\t', tabs);
	}
};

void SjsonWriter::write_sjson_value(const DynamicConfigValue &v, uint32_t depth)
{
	switch (v.kind()) {
	case DynamicConfigValue::NIL: append(out, "null", 4); break;
	case DynamicConfigValue::BOOL:
		if (v.to_bool())
			append(out, "true", 4);
		else
			append(out, "false", 5);
		break;
	case DynamicConfigValue::INTEGER: text_output::append_integer(out, v.to_integer()); break;
	case DynamicConfigValue::FLOAT: text_output::append_float_g(out, v.to_float()); break;
	// The last byte of a STRING record, its terminator, is left out; a DATA record is written
	// whole.
	case DynamicConfigValue::STRING:
		write_sjson_quoted(out, v.text_record().begin(), v.text_record().size() - 1);
		break;
	case DynamicConfigValue::DATA:
		write_sjson_quoted(out, v.text_record().begin(), v.text_record().size());
		break;
	case DynamicConfigValue::ARRAY: write_sjson_array(v, depth); break;
	case DynamicConfigValue::OBJECT: write_sjson_object(v, depth); break;
	}
}

} // namespace

void generate_simplified_json(const DynamicConfigValue &root, Array<char> &out, bool multi_line_arrays)
{
	SjsonWriter w{out, multi_line_arrays};
	if (root.is_object()) {
		const DynamicConfigValue::ObjectRecord &m = root.object();
		for (auto i = m.begin(); i != m.end(); ++i) {
			if (i->value.is_nil())
				continue;
			append(out, '\n');
			write_key(out, i->key);
			append(out, " = ", 3);
			w.write_sjson_value(i->value, 0);
		}
	}
	append(out, '\n');
}

} // namespace gorvane
