/*
 * Turns a value tree into SJSON text by depth-first recursion, appending straight to the caller's
 * stream. The root step writes the top-level members, then sjson_write_value picks a form by type,
 * and the object and array steps call it again one level deeper. The State made at the entry
 * passes by reference through these steps and carries the array layout choice. Bytes, quoting and
 * number text come from text_output.
 */
#include "foundation/config/generate_simplified_json.h"

#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/text_output.h"

#include <cstring>

namespace gorvane {

namespace {

typedef generate_simplified_json_internal State;

void sjson_write_value(const State &s, const DynamicConfigValue &v, StringStream &out, unsigned depth);

// One tab per depth level.
void sjson_write_indent(StringStream &out, unsigned depth) { text_output::indent(out, depth); }

void sjson_write_quoted(StringStream &out, const char *p, unsigned n) { text_output::quoted(out, p, n); }

// Takes the length from the terminator, so text ends at its first zero byte; DATA goes by its
// stored size instead.
void sjson_write_string(StringStream &out, const char *s) { sjson_write_quoted(out, s, unsigned(strlen(s))); }

void sjson_write_data(StringStream &out, const Array<char> &data)
{
	sjson_write_quoted(out, data.begin(), data.size());
}

void sjson_write_key(StringStream &out, const DynamicString &key)
{
	// Members are inserted by C string, so a key holds no zero byte before its end.
	const char *s = key.c_str();
	const unsigned n = key.length();
	if (text_output::is_bare_key(s, n))
		out.push(s, n);
	else
		sjson_write_quoted(out, s, n);
}

void sjson_write_object(const State &s, const DynamicConfigValue &v, StringStream &out, unsigned depth)
{
	out << '{';
	for (DynamicConfigValue::Iterator it = v.begin(); it != v.end(); ++it) {
		// Tested before the line break, so a skipped member leaves no blank line behind.
		if (it.value().is_nil())
			continue;
		out << '\n';
		sjson_write_indent(out, depth + 1);
		sjson_write_key(out, it.key_string());
		text_output::literal(out, " = ");
		sjson_write_value(s, it.value(), out, depth + 1);
	}
	out << '\n';
	sjson_write_indent(out, depth);
	out << '}';
}

// No commas: white space alone parts the elements, so 1 and 2 give "[ 1 2 ]" on one line. A NIL
// element is written as null, because dropping it would shift the index of those after it.
void sjson_write_array(const State &s, const DynamicConfigValue &v, StringStream &out, unsigned depth)
{
	out << '[';
	const unsigned n = v.size();
	for (unsigned i = 0; i < n; ++i) {
		if (s.multiline_arrays) {
			out << '\n';
			sjson_write_indent(out, depth + 1);
		} else {
			out << ' ';
		}
		sjson_write_value(s, v[i], out, depth + 1);
	}
	if (s.multiline_arrays) {
		out << '\n';
		sjson_write_indent(out, depth);
	} else {
		out << ' ';
	}
	out << ']';
}

void sjson_write_value(const State &s, const DynamicConfigValue &v, StringStream &out, unsigned depth)
{
	switch (v.type()) {
	case DynamicConfigValue::NIL: text_output::literal(out, "null"); break;
	case DynamicConfigValue::BOOL:
		if (v.is_true())
			text_output::literal(out, "true");
		else
			text_output::literal(out, "false");
		break;
	case DynamicConfigValue::NUMBER: text_output::number(out, v.to_number_unsafe()); break;
	case DynamicConfigValue::STRING: sjson_write_string(out, v.to_string_unsafe()); break;
	case DynamicConfigValue::DATA: sjson_write_data(out, v.to_data_unsafe()); break;
	case DynamicConfigValue::ARRAY: sjson_write_array(s, v, out, depth); break;
	case DynamicConfigValue::OBJECT: sjson_write_object(s, v, out, depth); break;
	}
}

void sjson_write_root(const State &s, const DynamicConfigValue &root, StringStream &out)
{
	// A root that is not an object has no members to walk, so only the final line break comes out.
	for (DynamicConfigValue::Iterator it = root.begin(); it != root.end(); ++it) {
		if (it.value().is_nil())
			continue;
		out << '\n';
		sjson_write_key(out, it.key_string());
		text_output::literal(out, " = ");
		// Depth 0 puts a nested object's closing brace at the line start and its members one tab
		// in.
		sjson_write_value(s, it.value(), out, 0);
	}
	out << '\n';
}

} // namespace

void generate_simplified_json(const DynamicConfigValue &root, StringStream &out, bool multiline_arrays)
{
	State s = {multiline_arrays};
	sjson_write_root(s, root, out);
}

} // namespace gorvane
