/*
 * Writes a value tree as SJSON text by recursive descent. The root's members are printed without
 * enclosing braces, and write_sjson_value passes containers to their own writers, which call it
 * again one level deeper. Everything is appended to the stream in SjsonOutput; after each member
 * or element, spill may move that stream's content to the sink. With a null sink the text simply
 * gathers in the caller's stream.
 */
#include "foundation/config/generate_simplified_json.h"

#include "foundation/config/text_output.h"
#include "foundation/io/output_buffer.h"

namespace gorvane {

namespace {

// Where the text goes: `out` alone, or `out` as a block handed on to `sink` whenever it holds
// SJSON_BLOCK_SIZE bytes, so a long text never lives whole in memory.
struct SjsonOutput
{
	StringStream &out;
	OutputBuffer *sink;
	bool multi_line;

	void spill()
	{
		// Tested only between members and elements, so the block can exceed the limit by whatever
		// the last one added.
		if (sink && out.size() >= SJSON_BLOCK_SIZE) {
			sink->write(out.begin(), out.size());
			out.resize(0);
		}
	}
};

void write_sjson_value(const DynamicConfigValue &value, SjsonOutput &o, int32_t depth);

void write_key(const char *key, StringStream &out)
{
	if (text_output::is_bare_key(key))
		out << key;
	else
		text_output::append_quoted(out, key);
	out << " = ";
}

void write_sjson_object(const DynamicConfigValue &value, SjsonOutput &o, int32_t depth)
{
	StringStream &out = o.out;
	out << '{';
	for (const auto &member : value) {
		out << '\n';
		text_output::append_tabs(out, depth + 1);
		write_key(member.first.c_str(), out);
		write_sjson_value(member.second, o, depth + 1);
		o.spill();
	}
	out << '\n';
	text_output::append_tabs(out, depth);
	out << '}';
}

void write_sjson_array(const DynamicConfigValue &value, SjsonOutput &o, int32_t depth)
{
	StringStream &out = o.out;
	out << '[';
	const uint32_t n = value.size();
	for (uint32_t i = 0; i < n; ++i) {
		if (o.multi_line) {
			out << '\n';
			text_output::append_tabs(out, depth + 1);
		} else {
			out << ' ';
		}
		write_sjson_value(value[i], o, depth + 1);
		o.spill();
	}
	if (o.multi_line) {
		out << '\n';
		text_output::append_tabs(out, depth);
	} else {
		// Written even when there are no elements, so an empty array on one line is "[ ]".
		out << ' ';
	}
	out << ']';
}

void write_sjson_value(const DynamicConfigValue &value, SjsonOutput &o, int32_t depth)
{
	StringStream &out = o.out;
	switch (value.kind()) {
	case DynamicConfigValue::NIL: out << "null"; break;
	case DynamicConfigValue::BOOL: out << (value.to_bool() ? "true" : "false"); break;
	case DynamicConfigValue::INTEGER: text_output::append_integer(out, value.to_integer()); break;
	case DynamicConfigValue::FLOAT: text_output::append_float(out, value.to_float()); break;
	case DynamicConfigValue::STRING: text_output::append_quoted(out, value.to_string()); break;
	case DynamicConfigValue::DATA:
		// Data has no ending zero, so its length is passed along.
		text_output::append_quoted(out, value.data().begin(), value.data().size());
		break;
	case DynamicConfigValue::ARRAY: write_sjson_array(value, o, depth); break;
	case DynamicConfigValue::OBJECT: write_sjson_object(value, o, depth); break;
	}
}

void write_sjson_root(const DynamicConfigValue &root, SjsonOutput &o)
{
	for (const auto &member : root) {
		o.out << '\n';
		write_key(member.first.c_str(), o.out);
		// Depth 0 puts a nested object's members one tab in and its closing brace at the line's
		// start.
		write_sjson_value(member.second, o, 0);
		o.spill();
	}
	// For an empty or NIL root this line feed is the whole text.
	o.out << '\n';
}

} // namespace

void generate_simplified_json(const DynamicConfigValue &root, StringStream &out, bool multi_line_arrays)
{
	SjsonOutput o{out, nullptr, multi_line_arrays};
	write_sjson_root(root, o);
}

void generate_simplified_json(
	const DynamicConfigValue &root, OutputBuffer &out, bool multi_line_arrays, Allocator &allocator)
{
	StringStream block(allocator);
	// Reserves 81920 bytes: the extra quarter leaves room for the member that crosses the 65536
	// mark before spill runs.
	block.reserve(SJSON_BLOCK_SIZE + SJSON_BLOCK_SIZE / 4);
	SjsonOutput o{block, &out, multi_line_arrays};
	write_sjson_root(root, o);
	// Hands on what is left since the last spill, which includes at least the final line feed.
	out.write(block.begin(), block.size());
}

} // namespace gorvane
