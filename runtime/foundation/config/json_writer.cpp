/*
 * Writes a value tree as JSON, appending to a stream through one short-lived JsonWriter per call.
 * write_value chooses the form by type, and arrays and objects call it again with a greater depth.
 * The size limit is polled along the way through over(); once passed, the open levels return
 * normally and still append their closing marks. The caller must therefore go by the returned
 * bool, not by how the text ends.
 */
#include "foundation/config/json_writer.h"

#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/text_output.h"
#include "foundation/config/text_scan.h"

#include <cmath>
#include <cstring>

namespace gorvane {

JsonWriter::JsonWriter(StringStream &out, bool compact, uint32_t max_size)
	: _out(out), _compact(compact), _start(out.size()), _max_size(max_size)
{}

// Counts from the size at construction, so text already in the stream is not charged. Exactly
// max_size bytes still pass: "null" fits a limit of 4.
bool JsonWriter::over() const { return _out.size() - _start > _max_size; }

void JsonWriter::write(const DynamicConfigValue &v, StringStream &out, bool compact)
{
	write(v, out, compact, 0xFFFFFFFFu);
}

bool JsonWriter::write(const DynamicConfigValue &v, StringStream &out, bool compact, uint32_t max_size)
{
	JsonWriter w(out, compact, max_size);
	w.write_value(v, 0);
	// Nothing is taken back from the stream, so one test at the end also catches a limit passed by
	// the last bytes.
	return !w.over();
}

void JsonWriter::write_value(const DynamicConfigValue &v, unsigned depth)
{
	if (over())
		return;
	switch (v.type()) {
	case DynamicConfigValue::NIL: text_output::literal(_out, "null"); break;
	case DynamicConfigValue::BOOL:
		if (v.is_true())
			text_output::literal(_out, "true");
		else
			text_output::literal(_out, "false");
		break;
	case DynamicConfigValue::NUMBER: write_number(v.to_number_unsafe()); break;
	case DynamicConfigValue::STRING: write_string(v.to_string_unsafe()); break;
	case DynamicConfigValue::DATA: write_data(v.to_data_unsafe().begin(), v.to_data_unsafe().size()); break;
	case DynamicConfigValue::ARRAY: write_array(v, depth); break;
	case DynamicConfigValue::OBJECT: write_object(v, depth); break;
	}
}

// JSON has no text for infinities and NaN; clients read null, as browsers' JSON writers give.
void JsonWriter::write_number(double d)
{
	if (std::isfinite(d))
		text_output::number(_out, d);
	else
		text_output::literal(_out, "null");
}

void JsonWriter::write_item_start(unsigned depth)
{
	if (_compact) {
		_out << ' ';
		return;
	}
	text_output::new_line(_out, depth);
}

// Elements 1 and 2 give "[ 1, 2]" in compact form. An empty array gives "[]" there, but a line
// break between the brackets when indented.
void JsonWriter::write_array(const DynamicConfigValue &v, unsigned depth)
{
	_out << '[';
	const unsigned n = v.size();
	for (unsigned i = 0; i < n && !over(); ++i) {
		if (i > 0)
			_out << ',';
		write_item_start(depth + 1);
		write_value(v[i], depth + 1);
	}
	if (!_compact)
		text_output::new_line(_out, depth);
	_out << ']';
}

void JsonWriter::write_object(const DynamicConfigValue &v, unsigned depth)
{
	_out << '{';
	// The iterator has no index, so this flag keeps the comma off the first member.
	bool first = true;
	for (DynamicConfigValue::Iterator it = v.begin(); it != v.end() && !over(); ++it) {
		if (!first)
			_out << ',';
		first = false;
		write_item_start(depth + 1);
		write_data(it.key_string().c_str(), it.key_string().length()); // keys hold no zero byte
		text_output::literal(_out, " : ");
		write_value(it.value(), depth + 1);
	}
	if (!_compact)
		text_output::new_line(_out, depth);
	_out << '}';
}

void JsonWriter::write_string(const char *s) { write_data(s, unsigned(strlen(s))); }

void JsonWriter::write_data(const char *p, unsigned n)
{
	static const char HEX[] = "0123456789abcdef";
	_out << '"';
	const char *end = p + n;
	// Copies the run up to the next special byte in one push, then its escape. The limit is tested
	// after the run, so a long plain text can overshoot it by its whole length.
	for (;;) {
		const char *special = text_scan::find_json_escape(p, end);
		_out.push(p, unsigned(special - p));
		if (special == end || over())
			break;
		p = special + 1;
		const unsigned char c = (unsigned char)*special;
		switch (c) {
		case '"': _out << "\\\""; break;
		case '\\': _out << "\\\\"; break;
		case '\n': _out << "\\n"; break;
		case '\r': _out << "\\r"; break;
		case '\t': _out << "\\t"; break;
		default: {
			// Raw control bytes would make the text invalid JSON for the console's clients.
			char esc[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
			_out.push(esc, 6);
		}
		}
	}
	_out << '"';
}

} // namespace gorvane
