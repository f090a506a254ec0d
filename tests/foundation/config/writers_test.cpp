/*
 * Checks the exact text that generate_simplified_json and JsonWriter::write produce for small
 * trees built by hand. A test fills a DynamicConfigValue and passes it to sjson() or json(), which
 * run the writer into a StringStream and return the bytes for comparison. Most expectations are
 * literals, while the escaping tests at the end build theirs with simpler code. The bounded-write
 * test calls JsonWriter::write directly, because it needs the returned bool and a stream that
 * already holds text. Tests share no state.
 */
#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/config/json_writer.h"
#include "foundation/memory/system_allocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>

namespace gorvane {
namespace {

// Member order in these goldens is the hash-map slot order of the keys (murmur_hash_32 modulo the
// bucket count, collisions in the spill area): b, a, c for {a, b, c}; e, d for {d, e}.

std::string sjson(const DynamicConfigValue &v, bool multiline = false)
{
	// Declared before the stream that uses it, so it is destroyed after the stream.
	SystemAllocator a;
	StringStream s(a);
	generate_simplified_json(v, s, multiline);
	// Built from pointer and size, so a zero byte in the output survives; the DATA test depends on
	// that.
	return std::string(s.c_str(), s.size());
}

std::string json(const DynamicConfigValue &v, bool compact)
{
	SystemAllocator a;
	StringStream s(a);
	JsonWriter::write(v, s, compact);
	return std::string(s.c_str(), s.size());
}

// Used by both the SJSON example and the indented JSON test, so a change here changes the expected
// text of both.
void example_tree(DynamicConfigValue &root)
{
	root["a"] = 1;
	DynamicConfigValue &b = root["b"];
	b.push() = 1;
	b.push() = 2;
	root["c"]["d"].set_true();
	root["c"]["e"] = 0.5;
}

TEST(SjsonWriter, writes_the_example_document)
{
	SystemAllocator a;
	DynamicConfigValue root(a);
	example_tree(root);
	EXPECT_EQ("\nb = [ 1 2 ]\na = 1\nc = {\n\te = 0.5\n\td = true\n}\n", sjson(root));
}

TEST(SjsonWriter, writes_a_scene_shaped_tree)
{
	SystemAllocator a;
	DynamicConfigValue root(a);
	root["source_path"] = "c:\\scenes\\box \"final\".tessary";
	root["units"] = 0.01;
	DynamicConfigValue &box = root["nodes"]["box"];
	const double local[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5, 0, -2.25, 1};
	for (double x : local)
		box["local"].push() = x;
	box["parent"]; // NIL: leaves no trace
	box["geometries"].push() = "box_mesh";
	box["children"].set_empty_array(0);
	DynamicConfigValue &mesh = root["geometries"]["box_mesh"];
	for (int i = 0; i < 3; ++i)
		mesh["indices"].push() = i;
	DynamicConfigValue &stream = mesh["streams"].push();
	DynamicConfigValue &channel = stream["channels"].push();
	channel["name"] = "POSITION";
	channel["type"] = "CT_FLOAT3";
	// These three show doubles written to 17 significant digits: 0.1 gains a trailing 1, and 0.1 +
	// 0.2 stays distinct from 0.3. At the same precision 0.01 has only zeros after its 1, so units
	// above stays short.
	stream["data"].push() = 0.1;
	stream["data"].push() = 0.2;
	stream["data"].push() = 0.1 + 0.2;
	stream["size"] = 3;
	stream["type"] = "vertex";
	mesh["materials"].set_empty_array(0);

	// An object inside an array opens on the bracket's line, with its members two tabs deeper than
	// the array's key and its closing brace one deeper. Here streams sits at two tabs, its members
	// at four and the brace at three.
	const char *expected = "\n"
						   "geometries = {\n"
						   "\tbox_mesh = {\n"
						   "\t\tstreams = [ {\n"
						   "\t\t\t\ttype = \"vertex\"\n"
						   "\t\t\t\tdata = [ 0.10000000000000001 0.20000000000000001 0.30000000000000004 ]\n"
						   "\t\t\t\tchannels = [ {\n"
						   "\t\t\t\t\t\ttype = \"CT_FLOAT3\"\n"
						   "\t\t\t\t\t\tname = \"POSITION\"\n"
						   "\t\t\t\t\t} ]\n"
						   "\t\t\t\tsize = 3\n"
						   "\t\t\t} ]\n"
						   "\t\tmaterials = [ ]\n"
						   "\t\tindices = [ 0 1 2 ]\n"
						   "\t}\n"
						   "}\n"
						   "units = 0.01\n"
						   "nodes = {\n"
						   "\tbox = {\n"
						   "\t\tgeometries = [ \"box_mesh\" ]\n"
						   "\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 0.5 0 -2.25 1 ]\n"
						   "\t\tchildren = [ ]\n"
						   "\t}\n"
						   "}\n"
						   "source_path = \"c:\\\\scenes\\\\box \\\"final\\\".tessary\"\n";
	EXPECT_EQ(expected, sjson(root));
}

TEST(SjsonWriter, empty_and_non_object_roots_are_one_newline)
{
	SystemAllocator a;
	DynamicConfigValue root(a);
	EXPECT_EQ("\n", sjson(root));
	root.set_empty_object(0);
	EXPECT_EQ("\n", sjson(root));
	// Indexing with a new key creates a NIL member, so the object is no longer empty, yet the
	// output is unchanged.
	root["gone"];
	EXPECT_EQ("\n", sjson(root));
	root = 5;
	EXPECT_EQ("\n", sjson(root));
}

TEST(SjsonWriter, quotes_keys_that_are_not_identifiers)
{
	// Letters, digits and underscores leave a key bare, even with a digit first. A space, a
	// non-ASCII byte, a quote or a backslash puts it in quotes, and the last two are escaped as
	// well.
	const struct
	{
		const char *key;
		const char *line;
	} cases[] = {
		{"", "\n = 1\n"},
		{"2d", "\n2d = 1\n"},
		{"under_score9", "\nunder_score9 = 1\n"},
		{"has space", "\n\"has space\" = 1\n"},
		{"\xc3\xa9t\xc3\xa9", "\n\"\xc3\xa9t\xc3\xa9\" = 1\n"},
		{"q\"b\\", "\n\"q\\\"b\\\\\" = 1\n"},
	};
	SystemAllocator a;
	for (const auto &c : cases) {
		// A fresh root for each case, since a key left from the previous one would be written too.
		DynamicConfigValue root(a);
		root[c.key] = 1;
		EXPECT_EQ(c.line, sjson(root)) << c.key;
	}
}

TEST(SjsonWriter, writes_values_by_kind)
{
	SystemAllocator a;
	DynamicConfigValue root(a);
	DynamicConfigValue &v = root["v"];
	// A NIL array element is written as null to keep the positions of those after it, whereas a
	// NIL object member is dropped, even when that leaves its parent empty. Line breaks and tabs
	// in strings go out raw. The string set with length 8 is written only up to its zero byte.
	const struct
	{
		void (*set)(DynamicConfigValue &);
		const char *text;
	} cases[] = {
		{[](DynamicConfigValue &x) { x.set_false(); }, "false"},
		{[](DynamicConfigValue &x) { x = -0.0; }, "-0"},
		{[](DynamicConfigValue &x) { x = 1e20; }, "1e+20"},
		{[](DynamicConfigValue &x) { x = "line\nbreak\ttab"; }, "\"line\nbreak\ttab\""},
		{[](DynamicConfigValue &x) { x.set_string("cut\0here", 8); }, "\"cut\""},
		{[](DynamicConfigValue &x) { x.set_empty_object(0); }, "{\n}"},
		{[](DynamicConfigValue &x) {
			 x.push();
			 x.push() = 1;
		 },
			"[ null 1 ]"},
		{[](DynamicConfigValue &x) { x["inner"]["gone"]; }, "{\n\tinner = {\n\t}\n}"},
	};
	for (const auto &c : cases) {
		// Clears the previous case's value, so that push() and indexing start from NIL rather than
		// from a leftover string or object.
		v.set_nil();
		c.set(v);
		EXPECT_EQ(std::string("\nv = ") + c.text + "\n", sjson(root)) << c.text;
	}
}

TEST(SjsonWriter, data_is_written_in_full)
{
	SystemAllocator a;
	DynamicConfigValue root(a);
	root["v"].set_data("d\0\"a", 4);
	// The length is given because a plain literal would end at the zero byte. The 13 bytes are
	// five for the newline and "v = ", two quotes, five for the escaped data and the final
	// newline.
	EXPECT_EQ(std::string("\nv = \"d\0\\\"a\"\n", 13), sjson(root));
}

TEST(SjsonWriter, multiline_arrays_put_elements_on_their_own_lines)
{
	SystemAllocator a;
	DynamicConfigValue root(a);
	root["list"].push() = 1;
	root["list"].push() = 2;
	root["empty"].set_empty_array(0);
	// In multiline mode an empty array still takes two lines, unlike the "[ ]" of the default
	// form.
	EXPECT_EQ("\nlist = [\n\t1\n\t2\n]\nempty = [\n]\n", sjson(root, true));
}

TEST(JsonWriter, writes_compact_json)
{
	SystemAllocator a;
	DynamicConfigValue v(a);
	v["a"] = 1;
	v["b"].set_true();
	EXPECT_EQ("{ \"b\" : true, \"a\" : 1}", json(v, true));

	DynamicConfigValue list(a);
	list.push() = 1;
	list.push() = 2;
	EXPECT_EQ("[ 1, 2]", json(list, true));
	list.set_empty_array(0);
	EXPECT_EQ("[]", json(list, true));
}

TEST(JsonWriter, a_bounded_write_stops_once_past_its_size)
{
	SystemAllocator a;
	DynamicConfigValue list(a);
	// Written whole this is 3001 bytes: two brackets, 1000 elements of a space and a digit, and
	// 999 commas. The 3001 case below therefore checks that an exact fit counts as whole.
	for (int i = 0; i < 1000; ++i)
		list.push() = 1;
	DynamicConfigValue controls(a);
	controls.set_string(std::string(1000, '\x01').c_str());
	struct Case
	{
		const DynamicConfigValue *value;
		uint32_t max_size;
		bool whole;
	};
	const Case cases[] = {
		{&list, 2000, false}, // "[ 1, 1, ...]": three bytes an element
		{&list, 3001, true},
		{&controls, 5000, false}, // six bytes a control byte
		{&controls, 6002, true},
	};
	for (const Case &c : cases) {
		StringStream s(a);
		// Text already in the stream must not count against max_size: the 3001-byte list still
		// fits although the stream ends at 3005 bytes. The 4 in the bound below is this prefix,
		// and the 6 is the longest escape.
		s << "head";
		EXPECT_EQ(c.whole, JsonWriter::write(*c.value, s, true, c.max_size)) << c.max_size;
		if (c.whole) {
			EXPECT_EQ("head" + json(*c.value, true), std::string(s.c_str(), s.size()));
		} else {
			// Past the size by no more than the value or escape that passed it.
			EXPECT_LE(s.size(), 4 + c.max_size + 6) << c.max_size;
		}
	}
}

// JSON clients cannot read inf or nan; the SJSON writer keeps the C library's text.
TEST(JsonWriter, non_finite_numbers_are_null)
{
	SystemAllocator a;
	DynamicConfigValue list(a);
	list.push() = std::numeric_limits<double>::infinity();
	list.push() = -std::numeric_limits<double>::infinity();
	list.push() = std::numeric_limits<double>::quiet_NaN();
	list.push() = 2.5;
	EXPECT_EQ("[ null, null, null, 2.5]", json(list, true));

	DynamicConfigValue root(a);
	root["v"] = std::numeric_limits<double>::infinity();
	EXPECT_EQ("\nv = inf\n", sjson(root));
}

TEST(JsonWriter, writes_indented_json)
{
	SystemAllocator a;
	DynamicConfigValue v(a);
	example_tree(v);
	v["n"]; // NIL members are written as null
	// The new key n falls between a and c in slot order, although it was added last.
	EXPECT_EQ("{\n\t\"b\" : [\n\t\t1,\n\t\t2\n\t],\n\t\"a\" : 1,\n\t\"n\" : null,\n\t\"c\" : {\n\t\t\"e\" : "
			  "0.5,\n\t\t\"d\" : true\n\t}\n}",
		json(v, false));
	DynamicConfigValue empty(a);
	empty.set_empty_array(0);
	EXPECT_EQ("[\n]", json(empty, false));
}

TEST(JsonWriter, escapes_quotes_backslashes_and_control_bytes)
{
	SystemAllocator a;
	DynamicConfigValue v(a);
	// The space after each hex escape matters: without it the b of bell and the d of del would be
	// read as further hex digits. DEL and the UTF-8 bytes must pass through unescaped.
	v = "q\" b\\ n\n r\r t\t esc\x1b bell\x07 del\x7f \xc3\xa9";
	EXPECT_EQ("\"q\\\" b\\\\ n\\n r\\r t\\t esc\\u001b bell\\u0007 del\x7f \xc3\xa9\"", json(v, true));
}

// Texts are copied in runs between the bytes that need a backslash; long texts made only of such
// bytes come out whole.
TEST(Writers, long_texts_of_escaped_bytes_are_written_whole)
{
	// Escaping grows these to 10000 and 30000 bytes. The control bytes are tried only in JSON,
	// since SJSON writes them raw.
	const std::string quotes(5000, '"'), controls(5000, '\x01');
	std::string escaped_quotes, escaped_controls;
	for (int i = 0; i < 5000; ++i) {
		escaped_quotes += "\\\"";
		escaped_controls += "\\u0001";
	}
	SystemAllocator a;
	DynamicConfigValue q(a), c(a);
	q["q"] = quotes.c_str();
	c["c"] = controls.c_str();
	// Compared as booleans: a failure would print texts of many kilobytes.
	EXPECT_TRUE("\nq = \"" + escaped_quotes + "\"\n" == sjson(q));
	EXPECT_TRUE("{ \"q\" : \"" + escaped_quotes + "\"}" == json(q, true));
	EXPECT_TRUE("{ \"c\" : \"" + escaped_controls + "\"}" == json(c, true));
}

// Special bytes are found eight at a time: put each one at every place of texts up to three words
// long (and two of them in one text) and compare with the escaping done byte by byte.
std::string escaped_by_byte(const std::string &text, bool json)
{
	std::string r = "\"";
	// Unsigned, because where char is signed the bytes from 0x80 up would be negative and pass the
	// c < 0x20 test as control bytes.
	for (unsigned char c : text) {
		if (c == '"' || c == '\\')
			r += '\\';
		if (json && c < 0x20) {
			const char *named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
			char buf[8];
			snprintf(buf, sizeof buf, "\\u%04x", c);
			r += named ? named : buf;
			continue;
		}
		r += char(c);
	}
	return r + "\"";
}

TEST(Writers, find_special_bytes_at_every_place_in_a_word)
{
	// Beside the bytes that need escaping stand their neighbours, to catch a word test that is off
	// by one: ! and # around the quote, [ and ] around the backslash, 0x1f and space around the
	// control limit. 0x80 and 0xff have the high bit set. Zero is left out because the text is
	// passed as a C string.
	const char specials[] = {
		'"', '\\', '\n', '\t', '\x01', '\x1f', ' ', '\x7f', '\x80', '\xff', '!', '#', '[', ']'};
	SystemAllocator a;
	// Counted and checked once at the end, so a broken writer gives one failure instead of
	// thousands.
	unsigned mismatches = 0;
	// Lengths that are not multiples of eight also cover the bytes left over after the last full
	// word.
	for (unsigned length = 1; length <= 24; ++length) {
		for (unsigned at = 0; at < length; ++at) {
			for (char special : specials) {
				std::string text(length, 'a');
				text[at] = special;
				// Places a second special byte elsewhere in the text. For length 8 and at 3 the
				// index is 24 % 8 = 0, which receives the tab, specials[3]. The two places can
				// coincide, as they must at length 1, and then this byte replaces the first.
				text[(at * 7 + 3) % length] = specials[at % sizeof specials];
				DynamicConfigValue v(a);
				v["k"] = text.c_str();
				if (sjson(v) != "\nk = " + escaped_by_byte(text, false) + "\n")
					++mismatches;
				if (json(v, true) != "{ \"k\" : " + escaped_by_byte(text, true) + "}")
					++mismatches;
			}
		}
	}
	EXPECT_EQ(0u, mismatches);
}

} // namespace
} // namespace gorvane
