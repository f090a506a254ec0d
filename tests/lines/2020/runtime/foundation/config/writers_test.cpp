/*
 * Pins the exact text that the SJSON and JSON writers make from a DynamicConfigValue tree. Tests
 * build a tree with the fixture's allocator, pass it through the sjson or json helper and compare
 * the whole string, so spacing, key order and number form all count. The writers differ in ways
 * callers can see: SJSON leaves out nil members and prints floats in the short %g form, while JSON
 * writes nil as null and floats with six decimals.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include "config_fixture.h"
#include "foundation/config/json_writer.h"
#include "foundation/config/sjson_writer.h"

using gorvane::Array;
using gorvane::DynamicConfigValue;

namespace gorvane_test {
namespace {

class WritersTest : public ConfigTest
{
protected:
	// The flag only changes arrays, which then get one element per line; objects are spread over
	// lines either way.
	std::string sjson(const DynamicConfigValue &v, bool multi_line = false)
	{
		Array<char> out(_allocator);
		gorvane::generate_simplified_json(v, out, multi_line);
		return text(out);
	}
	std::string json(const DynamicConfigValue &v, bool compact = true)
	{
		Array<char> out(_allocator);
		gorvane::JsonWriter::write(v, out, compact);
		return text(out);
	}
	// The worked example of the scene text form.
	void fill_example(DynamicConfigValue &root)
	{
		// Keys go in out of order, b before a and x before list, so the expected texts also prove
		// that the output is sorted by key.
		root["b"] = int32_t(1);
		root["a"]["x"] = 2.5f;
		DynamicConfigValue &list = root["a"]["list"];
		list.push() = int32_t(1);
		list.push() = int32_t(2);
		list.push().set_string("t");
		// Indexing alone creates a nil member, which the SJSON output must not show.
		root["e"];
		root["my key"].set_string("q");
	}
};

TEST_F(WritersTest, WorkedExampleByteExact)
{
	DynamicConfigValue root(_allocator);
	fill_example(root);
	EXPECT_EQ(sjson(root), "\na = {\n\tlist = [ 1 2 \"t\" ]\n\tx = 2.5\n}\nb = 1\n\"my key\" = \"q\"\n");
	EXPECT_EQ(sjson(root, true),
		"\na = {\n\tlist = [\n\t\t1\n\t\t2\n\t\t\"t\"\n\t]\n\tx = 2.5\n}\nb = 1\n\"my key\" = \"q\"\n");
}

TEST_F(WritersTest, RootForms)
{
	DynamicConfigValue v(_allocator);
	// SJSON writes only the members of a root object, so a nil or number root gives just the
	// leading newline, the same as an object whose one member is nil.
	EXPECT_EQ(sjson(v), "\n");
	v = int32_t(3);
	EXPECT_EQ(sjson(v), "\n");
	DynamicConfigValue o(_allocator);
	o.set_empty_object();
	EXPECT_EQ(sjson(o), "\n");
	o["only"];
	EXPECT_EQ(sjson(o), "\n");
}

TEST_F(WritersTest, KeysBareOrQuoted)
{
	// Letters, digits and underscore stay bare, even with a digit in front; another character
	// anywhere in the key forces quotes, and a quote or backslash inside is escaped.
	const struct
	{
		const char *key;
		const char *line;
	} cases[] = {
		{"0x", "0x = 1"},
		{"A_z9", "A_z9 = 1"},
		{"a-b", "\"a-b\" = 1"},
		{"a.b", "\"a.b\" = 1"},
		{"caf\xc3\xa9", "\"caf\xc3\xa9\" = 1"},
		{"", " = 1"},
		{"q\"\\", "\"q\\\"\\\\\" = 1"},
		{"[", "\"[\" = 1"},
		{"`", "\"`\" = 1"},
		{"@", "\"@\" = 1"},
	};
	for (const auto &c : cases) {
		DynamicConfigValue root(_allocator);
		root[c.key] = int32_t(1);
		EXPECT_EQ(sjson(root), std::string("\n") + c.line + "\n") << c.key;
	}
}

TEST_F(WritersTest, ScalarForms)
{
	// The short form keeps six significant digits: 123456789 is stored in a float as 123456792,
	// which gives 1.23457e+08 in SJSON and 123456792.000000 in JSON.
	const struct
	{
		float f;
		const char *g;
		const char *fixed;
	} floats[] = {
		{0.1f, "0.1", "0.100000"},
		{1000000.0f, "1e+06", "1000000.000000"},
		{0.0001f, "0.0001", "0.000100"},
		{0.00001f, "1e-05", "0.000010"},
		{2.5f, "2.5", "2.500000"},
		{-1.5e-30f, "-1.5e-30", "-0.000000"},
		{123456789.0f, "1.23457e+08", "123456792.000000"},
		{1e20f, "1e+20", "100000002004087734272.000000"},
		{-1e19f, "-1e+19", "-9999999980506447872.000000"},
	};
	for (const auto &c : floats) {
		DynamicConfigValue root(_allocator);
		root["v"] = c.f;
		EXPECT_EQ(sjson(root), std::string("\nv = ") + c.g + "\n");
		// The JSON writer takes a bare scalar as its root, so the member is passed directly; the
		// SJSON call above needs the enclosing object.
		EXPECT_EQ(json(root["v"]), c.fixed);
		// The C library's own rendering, where it fits.
		char expected[64];
		// This checks the table itself against printf, so a wrong expectation cannot hide behind a
		// matching writer.
		std::snprintf(expected, sizeof(expected), "%g", double(c.f));
		EXPECT_EQ(std::string(c.g), expected);
		std::snprintf(expected, sizeof(expected), "%f", double(c.f));
		EXPECT_EQ(std::string(c.fixed), expected);
	}
	DynamicConfigValue v(_allocator);
	v = int32_t(-5);
	EXPECT_EQ(json(v), "-5");
	// The smallest int32 has no positive counterpart, so a writer that negates first would
	// overflow here.
	v = int32_t(INT32_MIN);
	EXPECT_EQ(json(v), "-2147483648");
	v = true;
	EXPECT_EQ(json(v), "true");
	v = false;
	EXPECT_EQ(json(v), "false");
}

TEST_F(WritersTest, NumbersIgnoreTheProcessLocale)
{
	// The German locale uses a decimal comma, so output that followed it would read 0,5; setlocale
	// returns null where the locale is not installed.
	if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
		GTEST_SKIP() << "no de_DE locale";
	DynamicConfigValue v(_allocator);
	v["f"] = 0.5f;
	// Both texts are made while the locale is active. It is process-wide, so it goes back to "C"
	// before the checks; tests that compare with snprintf would otherwise see commas.
	const std::string s = sjson(v);
	const std::string j = json(v["f"]);
	std::setlocale(LC_NUMERIC, "C");
	EXPECT_EQ(s, "\nf = 0.5\n");
	EXPECT_EQ(j, "0.500000");
}

TEST_F(WritersTest, ArraysAndNil)
{
	DynamicConfigValue root(_allocator);
	// A push without an assignment leaves a nil element. Arrays write it as null, since dropping
	// it would shift the later elements, whereas objects drop nil members.
	root["a"].push();
	root["a"].push() = int32_t(1);
	root["e"].set_empty_array();
	root["o"]["p"]["q"].set_empty_array();
	EXPECT_EQ(sjson(root), "\na = [ null 1 ]\ne = [ ]\no = {\n\tp = {\n\t\tq = [ ]\n\t}\n}\n");
	EXPECT_EQ(
		sjson(root, true), "\na = [\n\tnull\n\t1\n]\ne = [\n]\no = {\n\tp = {\n\t\tq = [\n\t\t]\n\t}\n}\n");
	DynamicConfigValue empty(_allocator);
	empty["o"].set_empty_object();
	// A nested object whose members are all nil still gets its braces, unlike the root.
	empty["o"]["n"];
	EXPECT_EQ(sjson(empty), "\no = {\n}\n");
}

TEST_F(WritersTest, TextsAndData)
{
	DynamicConfigValue v(_allocator);
	v.set_string("a\nb\t\"c\\\r");
	EXPECT_EQ(json(v), "\"a\\nb\\t\\\"c\\\\\\r\"");
	DynamicConfigValue root(_allocator);
	root["s"].set_string("a\nb");
	// The explicit length makes the zero byte part of the data.
	root["d"].set_data("x\0y", 3);
	root["z"].set_data(nullptr, 0);
	const char expected[] = "\nd = \"x\0y\"\ns = \"a\nb\"\nz = \"\"\n";
	// Built with a length, because the plain const char * constructor would stop at the zero byte
	// after x.
	EXPECT_EQ(sjson(root), std::string(expected, sizeof(expected) - 1));
	EXPECT_EQ(json(root["z"]), "\"\"");
	EXPECT_EQ(json(root["d"]), "\"x\\u0000y\"");
}

// What the JSON writer sends to console clients is valid UTF-8 and holds no raw control byte; the
// SJSON writer (the scene files) keeps every byte as it was.
TEST_F(WritersTest, JsonTextsAreValidUtf8WithoutControlBytes)
{
	// Each byte that cannot be decoded becomes its own U+FFFD (ef bf bd): the two bytes of the cut
	// sequence give two, the three of the surrogate give three. Control bytes below 0x20 are
	// escaped, while 0x7f passes unchanged.
	const struct
	{
		const char *text;
		const char *json;
	} cases[] = {
		{"esc \x1b[31m bel \x07", "\"esc \\u001b[31m bel \\u0007\""},
		{"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
		{"bad \xff end", "\"bad \xef\xbf\xbd end\""},
		{"cut \xe2\x82", "\"cut \xef\xbf\xbd\xef\xbf\xbd\""},
		{"overlong \xc0\xaf", "\"overlong \xef\xbf\xbd\xef\xbf\xbd\""},
		{"surrogate \xed\xa0\x80", "\"surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
		{"kept \xe2\x82\xac \xf0\x9f\x98\x80", "\"kept \xe2\x82\xac \xf0\x9f\x98\x80\""},
	};
	for (const auto &c : cases) {
		DynamicConfigValue v(_allocator);
		v.set_string(c.text);
		EXPECT_EQ(json(v), c.json) << c.text;
		DynamicConfigValue root(_allocator);
		root["s"].set_string(c.text);
		EXPECT_EQ(sjson(root), std::string("\ns = \"") + c.text + "\"\n") << c.text;
	}
}

TEST_F(WritersTest, JsonLayouts)
{
	DynamicConfigValue o(_allocator);
	o["b"] = int32_t(2);
	o["a"] = int32_t(1);
	o["n"];
	// The compact layout has a space after the opening bracket but none before the closing one.
	EXPECT_EQ(json(o), "{ \"a\" : 1, \"b\" : 2, \"n\" : null}");
	DynamicConfigValue a(_allocator);
	a.push() = int32_t(1);
	a.push() = int32_t(2);
	EXPECT_EQ(json(a), "[ 1, 2]");
	EXPECT_EQ(json(a, false), "[\n\t1,\n\t2\n]");
	DynamicConfigValue e(_allocator);
	e.set_empty_array();
	EXPECT_EQ(json(e), "[]");
	DynamicConfigValue nested(_allocator);
	// push returns the new nil element, and indexing it by key turns it into an object.
	nested["k"].push()["x"] = int32_t(1);
	EXPECT_EQ(json(nested, false), "{\n\t\"k\" : [\n\t\t{\n\t\t\t\"x\" : 1\n\t\t}\n\t]\n}");
	e.set_empty_object();
	EXPECT_EQ(json(e), "{}");
}

} // namespace
} // namespace gorvane_test
