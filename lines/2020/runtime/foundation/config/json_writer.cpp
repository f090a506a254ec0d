/*
 * Turns a value tree into JSON text by walking it recursively and appending each piece to the
 * caller's array. Writer holds the output and the layout flag, while the depth travels down as an
 * argument and sets the indentation. Strings, raw bytes and object keys share one quoting routine,
 * which runs against either an appending or a counting sink, so the size counted for a long text
 * matches what is then appended.
 */
#include "foundation/config/json_writer.h"

#include "foundation/config/text_output.h"
#include "utf8_text/utf8_sequence.h"

namespace gorvane {

namespace {

using text_output::append;

// Where the quoted text goes: appended to the output, or only counted.
struct Appending
{
	Array<char> &out;
	void put(const char *bytes, uint32_t n) { append(out, bytes, n); }
	void put(char c) { append(out, c); }
};
struct Counting
{
	// 64 bits wide because quoting can turn one byte into six, which may carry the total past 32
	// bits.
	uint64_t n = 0;
	void put(const char *, uint32_t count) { n += count; }
	void put(char) { ++n; }
};

// Clients read this text as JSON and may print it: it leaves valid UTF-8 with no raw control byte.
template <class Sink> void quote(Sink &sink, const char *bytes, uint32_t n)
{
	static const char HEX[] = "0123456789abcdef";
	const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes);
	sink.put('"');
	for (uint32_t i = 0; i < n;) {
		const unsigned char c = p[i];
		if (c >= 0x80) {
			const uint32_t size = utf8_text::sequence_size(p + i, n - i);
			// Only the one bad byte is replaced and the next is tested afresh: C3 41 gives U+FFFD,
			// then "A".
			if (size == 0) {
				sink.put(utf8_text::REPLACEMENT, utf8_text::REPLACEMENT_SIZE);
				++i;
			} else {
				sink.put(bytes + i, size);
				i += size;
			}
			continue;
		}
		++i;
		switch (c) {
		case '"': sink.put("\\\"", 2); break;
		case '\\': sink.put("\\\\", 2); break;
		case '\n': sink.put("\\n", 2); break;
		case '\r': sink.put("\\r", 2); break;
		case '\t': sink.put("\\t", 2); break;
		default:
			if (c < 0x20) {
				const char escaped[6] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
				sink.put(escaped, 6);
			} else
				sink.put(char(c));
		}
	}
	sink.put('"');
}

// A text this long is counted first, so that the output takes its room at once (fresh pages are
// what a long text costs; growing in steps would take about twice its size).
constexpr uint32_t LONG_TEXT = 64u << 10;
constexpr uint32_t ROOM_AFTER = 4096;

void write_json_quoted(Array<char> &out, const char *bytes, uint32_t n)
{
	if (n >= LONG_TEXT) {
		Counting counted;
		quote(counted, bytes, n);
		const uint64_t room = uint64_t(out.size()) + counted.n + ROOM_AFTER;
		// 65536 plain letters count as 65538 with their quotes, so an empty output reserves 69634.
		// A total past 32 bits skips the reservation and leaves growth to the appends.
		if (room <= UINT32_MAX)
			out.reserve(uint32_t(room));
	}
	Appending appending{out};
	quote(appending, bytes, n);
}

struct Writer
{
	Array<char> &out;
	bool compact;

	// Here depth is that of the enclosing container, so its items sit one tab deeper than its
	// closing bracket.
	void item_start(bool first, uint32_t depth)
	{
		if (!first)
			append(out, ',');
		if (compact) {
			append(out, ' ');
			return;
		}
		append(out, '\n');
		text_output::append_repeated(out, '\t', depth + 1);
	}
	void close(char bracket, uint32_t depth)
	{
		// An empty container also gets this line break; in compact form it is just "[]" or "{}".
		if (!compact) {
			append(out, '\n');
			text_output::append_repeated(out, '\t', depth);
		}
		append(out, bracket);
	}

	void value(const DynamicConfigValue &v, uint32_t depth)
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
		case DynamicConfigValue::FLOAT: text_output::append_float_f(out, v.to_float()); break;
		case DynamicConfigValue::STRING:
			// The record's size includes the terminator, which must not be written; setters store
			// at least that one byte, so the subtraction cannot wrap.
			write_json_quoted(out, v.text_record().begin(), v.text_record().size() - 1);
			break;
		case DynamicConfigValue::DATA:
			write_json_quoted(out, v.text_record().begin(), v.text_record().size());
			break;
		case DynamicConfigValue::ARRAY: {
			append(out, '[');
			const uint32_t n = v.size();
			for (uint32_t i = 0; i < n; ++i) {
				item_start(i == 0, depth);
				value(v[i], depth + 1);
			}
			close(']', depth);
			break;
		}
		case DynamicConfigValue::OBJECT: {
			append(out, '{');
			bool first = true;
			const DynamicConfigValue::ObjectRecord &m = v.object();
			for (auto i = m.begin(); i != m.end(); ++i) {
				item_start(first, depth);
				first = false;
				write_json_quoted(out, i->key.c_str(), i->key.length());
				append(out, " : ", 3);
				value(i->value, depth + 1);
			}
			close('}', depth);
			break;
		}
		}
	}
};

} // namespace

void JsonWriter::write(const DynamicConfigValue &value, Array<char> &out, bool compact)
{
	Writer w{out, compact};
	w.value(value, 0);
}

} // namespace gorvane
