#pragma once

// Strict JSON writer: keys always quoted, " : " between key and value, commas between items,
// NIL members written as null. Compact form puts one space before each item; the indented form
// puts each item on its own line, indented by tabs. Bytes below 0x20 other than \n \r \t are
// written as \u00XX so that every output is valid JSON.

namespace gorvane {

class DynamicConfigValue;
class StringStream;

class JsonWriter
{
public:
	// Appends the JSON text of v to out, starting at depth 0.
	static void write(const DynamicConfigValue &v, StringStream &out, bool compact);

private:
	explicit JsonWriter(StringStream &out, bool compact) : _out(out), _compact(compact) {}
	void write_value(const DynamicConfigValue &v, unsigned depth);
	void write_array(const DynamicConfigValue &v, unsigned depth);
	void write_object(const DynamicConfigValue &v, unsigned depth);
	void write_string(const char *s);
	void write_data(const char *p, unsigned n);
	void write_item_start(unsigned depth);
	void write_number(double d);

	StringStream &_out;
	bool _compact;
};

} // namespace gorvane
