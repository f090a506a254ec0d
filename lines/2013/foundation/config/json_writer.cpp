/*
 * Turns a value tree into JSON text with one recursive function, write_json, which switches on the
 * kind. Containers call separate before each child and close after the last, and these two hold
 * the layout difference between pretty and compact output; append_json_quoted writes keys, strings
 * and data alike.
 */
#include "foundation/config/json_writer.h"

#include "foundation/config/number_text.h"
#include "foundation/config/text_output.h"

#include <cstring>

namespace gorvane {

namespace {

void append_json_quoted(StringStream &out, const char *bytes, uint32_t n, bool compact)
{
	out.push_back('"');
	// Start of the plain bytes not yet copied. For a"b the quote at index 1 flushes "a", the
	// escape follows, run becomes 2, and the tail "b" is copied after the loop.
	uint32_t run = 0;
	for (uint32_t i = 0; i < n; ++i) {
		const char c = bytes[i];
		const char *escape = nullptr;
		if (c == '"')
			escape = "\\\"";
		else if (c == '\\')
			escape = "\\\\";
		else if (compact && c == '\n')
			escape = "\\n";
		else if (compact && c == '\r')
			escape = "\\r";
		if (escape) {
			out.push(bytes + run, i - run);
			// Each escape is exactly two characters long.
			out.push(escape, 2);
			run = i + 1;
		}
	}
	out.push(bytes + run, n - run);
	out.push_back('"');
}

void separate(StringStream &out, bool first, int32_t depth, bool compact)
{
	// The comma belongs to the child that follows, so none trails the last one. Compact output of
	// two members reads { "a" : 1, "b" : 2}.
	if (!first)
		out << ',';
	if (compact) {
		out << ' ';
	} else {
		out << '\n';
		text_output::append_tabs(out, depth + 1);
	}
}

void close(StringStream &out, int32_t depth, bool compact, char bracket)
{
	if (!compact) {
		out << '\n';
		text_output::append_tabs(out, depth);
	}
	// Compact output puts no blank before the bracket, which is why empty containers come out as
	// "{}" and "[]".
	out << bracket;
}

void write_json(const DynamicConfigValue &value, StringStream &out, int32_t depth, bool compact)
{
	switch (value.kind()) {
	case DynamicConfigValue::NIL: out << "null"; break;
	case DynamicConfigValue::BOOL: out << (value.to_bool() ? "true" : "false"); break;
	case DynamicConfigValue::INTEGER: text_output::append_integer(out, value.to_integer()); break;
	case DynamicConfigValue::FLOAT: {
		char buffer[number_text::NUMBER_TEXT_SIZE];
		out.push(buffer, number_text::format_f(value.to_float(), buffer));
		break;
	}
	case DynamicConfigValue::STRING: {
		const char *text = value.to_string();
		// Measured up to the zero, because the stored bytes include it and it must not be printed.
		append_json_quoted(out, text, uint32_t(std::strlen(text)), compact);
		break;
	}
	case DynamicConfigValue::DATA:
		append_json_quoted(out, value.data().begin(), value.data().size(), compact);
		break;
	case DynamicConfigValue::ARRAY: {
		out << '[';
		const uint32_t n = value.size();
		for (uint32_t i = 0; i < n; ++i) {
			separate(out, i == 0, depth, compact);
			write_json(value[i], out, depth + 1, compact);
		}
		close(out, depth, compact, ']');
		break;
	}
	case DynamicConfigValue::OBJECT: {
		out << '{';
		// Map iteration gives no index, so the first member is tracked by hand.
		bool first = true;
		for (const auto &member : value) {
			separate(out, first, depth, compact);
			first = false;
			const char *key = member.first.c_str();
			append_json_quoted(out, key, member.first.length(), compact);
			out << " : ";
			write_json(member.second, out, depth + 1, compact);
		}
		close(out, depth, compact, '}');
		break;
	}
	}
}

} // namespace

void JsonWriter::write(const DynamicConfigValue &value, StringStream &out, bool compact)
{
	write_json(value, out, 0, compact);
}

} // namespace gorvane
