#include "foundation/config/generate_simplified_json.h"

#include "foundation/config/text_output.h"

namespace gorvane {

namespace {

using namespace text_output;

void write_sjson_value(const DynamicConfigValue &value, StringStream &out, int32_t depth, bool multi_line);

void write_key(const char *key, StringStream &out)
{
	if (is_bare_key(key))
		out << key;
	else
		append_quoted(out, key);
	out << " = ";
}

void write_sjson_object(const DynamicConfigValue &value, StringStream &out, int32_t depth, bool multi_line)
{
	out << '{';
	for (const auto &member : value) {
		out << '\n';
		append_tabs(out, depth + 1);
		write_key(member.first.c_str(), out);
		write_sjson_value(member.second, out, depth + 1, multi_line);
	}
	out << '\n';
	append_tabs(out, depth);
	out << '}';
}

void write_sjson_array(const DynamicConfigValue &value, StringStream &out, int32_t depth, bool multi_line)
{
	out << '[';
	const uint32_t n = value.size();
	for (uint32_t i = 0; i < n; ++i) {
		if (multi_line) {
			out << '\n';
			append_tabs(out, depth + 1);
		} else {
			out << ' ';
		}
		write_sjson_value(value[i], out, depth + 1, multi_line);
	}
	if (multi_line) {
		out << '\n';
		append_tabs(out, depth);
	} else {
		out << ' ';
	}
	out << ']';
}

void write_sjson_value(const DynamicConfigValue &value, StringStream &out, int32_t depth, bool multi_line)
{
	switch (value.kind()) {
	case DynamicConfigValue::NIL: out << "null"; break;
	case DynamicConfigValue::BOOL: out << (value.to_bool() ? "true" : "false"); break;
	case DynamicConfigValue::INTEGER: append_integer(out, value.to_integer()); break;
	case DynamicConfigValue::FLOAT: append_float(out, value.to_float()); break;
	case DynamicConfigValue::STRING: append_quoted(out, value.to_string()); break;
	case DynamicConfigValue::DATA: append_quoted(out, value.data().begin(), value.data().size()); break;
	case DynamicConfigValue::ARRAY: write_sjson_array(value, out, depth, multi_line); break;
	case DynamicConfigValue::OBJECT: write_sjson_object(value, out, depth, multi_line); break;
	}
}

void write_sjson_root(const DynamicConfigValue &root, StringStream &out, bool multi_line)
{
	for (const auto &member : root) {
		out << '\n';
		write_key(member.first.c_str(), out);
		write_sjson_value(member.second, out, 0, multi_line);
	}
	out << '\n';
}

} // namespace

void generate_simplified_json(const DynamicConfigValue &root, StringStream &out, bool multi_line_arrays)
{
	write_sjson_root(root, out, multi_line_arrays);
}

} // namespace gorvane
