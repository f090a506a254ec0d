#pragma once

// Strict JSON writer: keys always quoted, " : " between key and value, commas between items,
// NIL members written as null. Compact form puts one space before each item; the indented form
// puts each item on its own line, indented by tabs. Bytes below 0x20 other than \n \r \t are
// written as \u00XX so that every output is valid JSON.

#include <cstdint>

namespace gorvane {

class DynamicConfigValue;
class StringStream;

class JsonWriter
{
public:
	// Appends the JSON text of v to out, starting at depth 0.
	static void write(const DynamicConfigValue &v, StringStream &out, bool compact);
	// The same, stopping once it has appended more than max_size bytes (it asks before every value
	// and every escape): false when it stopped, and what it appended is then no whole text.
	static bool write(const DynamicConfigValue &v, StringStream &out, bool compact, uint32_t max_size);

private:
	JsonWriter(StringStream &out, bool compact, uint32_t max_size);
	bool over() const;
	void write_value(const DynamicConfigValue &v, unsigned depth);
	void write_array(const DynamicConfigValue &v, unsigned depth);
	void write_object(const DynamicConfigValue &v, unsigned depth);
	void write_string(const char *s);
	void write_data(const char *p, unsigned n);
	void write_item_start(unsigned depth);
	void write_number(double d);

	StringStream &_out;
	bool _compact;
	uint32_t _start;
	uint32_t _max_size;
};

} // namespace gorvane
