/*
 * Pins the exact text that generate_simplified_json and JsonWriter give for DynamicConfigValue
 * trees. The fixture's two helpers render a value into a StringStream on the counting allocator
 * and return it as a string, which the tests compare with literals. An OutputBuffer with a small
 * window checks that the overload writing in blocks yields the same bytes as the one writing into
 * a stream. A root of the wrong type is checked through the text of the assertion it raises.
 */
#include "foundation/config/generate_simplified_json.h"
#include "foundation/config/json_writer.h"
#include "foundation/io/output_buffer.h"

#include "memory_globals_scope.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gorvane;
using foundation_2013_test::CountingAllocator;

namespace {

class Writers2013 : public foundation_2013_test::ThrowingAssertions
{
protected:
	std::string sjson(const DynamicConfigValue &root, bool multi_line)
	{
		StringStream out(a);
		generate_simplified_json(root, out, multi_line);
		return std::string(out.begin(), out.size());
	}
	std::string json(const DynamicConfigValue &value, bool compact)
	{
		StringStream out(a);
		JsonWriter::write(value, out, compact);
		return std::string(out.begin(), out.size());
	}
	CountingAllocator a;
};

// Collects what passes through a small window, counting the windows handed on.
class MemoryOutput : public OutputBuffer
{
public:
	// The base is built before _bytes exists, so it starts without a window and reset points it at
	// the storage afterwards.
	explicit MemoryOutput(uint32_t window) : OutputBuffer(0), _bytes(window)
	{
		reset(_bytes.data(), window, 0);
	}
	void flush() override
	{
		text.append(reinterpret_cast<const char *>(_bytes.data()), size_t(cursor() - _bytes.data()));
		++flushes;
		// The window is used again from its start, so its bytes have to be in text before this
		// call.
		set_window_offset(0);
	}
	std::string text;
	uint32_t flushes = 0;

private:
	std::vector<uint8_t> _bytes;
};

} // namespace

TEST_F(Writers2013, sjson_in_blocks_is_the_text_in_one_piece)
{
	DynamicConfigValue big(a);
	for (uint32_t i = 0; i < 40000; ++i)
		big["list"].push().set_float(float(i) * 1.37f);
	for (uint32_t i = 0; i < 3000; ++i)
		big["nested"][("k" + std::to_string(i)).c_str()]["s"].set_string("quote\"d");
	big["z"].set_integer(7);
	DynamicConfigValue small(a);
	small["b"].push().set_integer(1);
	small["d"].set_data("", 0);
	const DynamicConfigValue *roots[] = {&big, &small};
	for (const DynamicConfigValue *root : roots) {
		for (bool multi_line : {false, true}) {
			const std::string whole = sjson(*root, multi_line);
			// Taken once the stream inside sjson is gone and before the block overload runs, so a
			// later difference is memory that overload kept.
			const uint32_t live = a.live();
			MemoryOutput output(4096);
			generate_simplified_json(*root, output, multi_line, a);
			EXPECT_EQ(a.live(), live) << "the block is given back";
			// The tail still sitting in the window reaches text only through this last flush.
			output.flush();
			EXPECT_EQ(output.text, whole);
			if (root == &big) {
				// The division rounds down: 10000 bytes would give 2, and the remaining 1808 need
				// a third flush.
				EXPECT_GT(output.flushes, whole.size() / 4096);
			}
		}
	}
}

TEST_F(Writers2013, the_worked_example_in_both_array_modes)
{
	DynamicConfigValue root(a);
	root["b"].push().set_integer(1);
	root["b"].push().set_float(2.5f);
	root["a"]["x"].set_bool(true);
	root["a"]["y z"].set_nil();
	root["s"].set_string("q\"t");
	// Keys come out sorted, a before b, although b was set first. The mode changes the array
	// alone; the object takes a line per member in both.
	EXPECT_EQ(
		sjson(root, false), "\na = {\n\tx = true\n\t\"y z\" = null\n}\nb = [ 1 2.5 ]\ns = \"q\\\"t\"\n");
	EXPECT_EQ(sjson(root, true),
		"\na = {\n\tx = true\n\t\"y z\" = null\n}\nb = [\n\t1\n\t2.5\n]\ns = \"q\\\"t\"\n");
}

TEST_F(Writers2013, empty_forms_keys_and_quoting)
{
	DynamicConfigValue root(a);
	// A nil root is accepted and gives the same text as an empty object.
	EXPECT_EQ(sjson(root, false), "\n");
	root.set_empty_object();
	EXPECT_EQ(sjson(root, false), "\n");
	root["node_1"].set_empty_array();
	root["a-b"].set_empty_object();
	root["\xC3\xA9"].set_integer(-1);
	root[""].set_string("line\nfeed\\");
	root["d"].set_data("a\0b", 3);
	root["list"].push()["k"].set_integer(1);
	root["list"].push().set_empty_object();
	// The key starting with byte 0xC3 sorts last, after node_1, so bytes compare as unsigned. The
	// empty key stays bare, while a hyphen or a non-ASCII byte brings quotes. Line feeds and the
	// zero byte pass through raw; the zero is added as a one-character string because a literal
	// would end there.
	EXPECT_EQ(sjson(root, false),
		"\n = \"line\nfeed\\\\\"\n\"a-b\" = {\n}\nd = \"a" + std::string(1, '\0') +
			"b\"\nlist = [ {\n\t\tk = 1\n\t} {\n\t} ]\nnode_1 = [ ]\n\"\xC3\xA9\" = -1\n");
}

TEST_F(Writers2013, empty_data_in_both_writers)
{
	DynamicConfigValue root(a);
	root["d"].set_data(nullptr, 0);
	EXPECT_EQ(sjson(root, false), "\nd = \"\"\n");
	EXPECT_EQ(json(root, true), "{ \"d\" : \"\"}");
	EXPECT_EQ(json(root["d"], false), "\"\"");
}

TEST_F(Writers2013, floats_in_both_writers)
{
	// Simplified JSON keeps six significant digits and pads exponents to three; JSON prints six
	// decimals of the stored float, so 123456789 appears as 123456792.
	const struct
	{
		float value;
		const char *sjson;
		const char *json;
	} cases[] = {
		{1e-5f, "1e-005", "0.000010"},
		{123456789.0f, "1.23457e+008", "123456792.000000"},
		{0.1f, "0.1", "0.100000"},
		{3.0f, "3", "3.000000"},
		{1e6f, "1e+006", "1000000.000000"},
		{1e13f, "1e+013", "9999999827968.000000"},
	};
	for (const auto &c : cases) {
		DynamicConfigValue root(a);
		root["f"].set_float(c.value);
		EXPECT_EQ(sjson(root, false), std::string("\nf = ") + c.sjson + "\n");
		EXPECT_EQ(json(root["f"], true), c.json);
	}
}

TEST_F(Writers2013, compact_json_of_a_log_message)
{
	DynamicConfigValue message(a);
	message["type"].set_string("message");
	message["level"].set_string("info");
	message["message"].set_string("two\r\nlines \"quoted\"");
	message["system"].set_string("Sys");
	EXPECT_EQ(json(message, true),
		"{ \"level\" : \"info\", \"message\" : \"two\\r\\nlines \\\"quoted\\\"\", "
		"\"system\" : \"Sys\", \"type\" : \"message\"}");
}

TEST_F(Writers2013, json_pretty_and_compact_shapes)
{
	DynamicConfigValue v(a);
	v.set_empty_array();
	EXPECT_EQ(json(v, true), "[]");
	EXPECT_EQ(json(v, false), "[\n]");
	v.push().set_integer(1);
	v.push()["k"].set_string("x\ny");
	v.push().set_nil();
	EXPECT_EQ(json(v, true), "[ 1, { \"k\" : \"x\\ny\"}, null]");
	// Pretty mode leaves the line feed in the string raw, where compact mode above escapes it.
	EXPECT_EQ(json(v, false), "[\n\t1,\n\t{\n\t\t\"k\" : \"x\ny\"\n\t},\n\tnull\n]");
	DynamicConfigValue o(a);
	o.set_empty_object();
	EXPECT_EQ(json(o, true), "{}");
}

TEST_F(Writers2013, a_root_that_is_no_object_is_an_assertion)
{
	DynamicConfigValue root(a);
	root.set_integer(1);
	const std::string report = foundation_2013_test::assertion_text([&] { sjson(root, false); });
	EXPECT_NE(report.find("Assertion failed: is_object() || is_nil()"), std::string::npos) << report;
}
