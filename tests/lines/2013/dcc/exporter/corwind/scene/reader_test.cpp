/*
 * Checks how scene text is read into a SceneDatabase, and with what words a bad text fails. Golden
 * scenes go from text to database and back to the same text; the other tests feed short
 * hand-written texts and look at the entries made or at the assertion report. assertion_text()
 * turns a failed read into a string, empty when the read succeeds, and failed_with() searches that
 * string. The stream tests also watch the allocator, since a false size has to be refused before
 * memory is asked for.
 */
#include "kvx_scene/read_scene_database.h"

#include "golden_scenes.h"
#include "memory_globals_scope.h"
#include "scene_builders.h"
#include "scene_database_difference.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace gorvane;
using namespace kvx_scene_2013_test;
using foundation_2013_test::assertion_text;
using foundation_2013_test::CountingAllocator;

namespace {

class SceneReader2013 : public foundation_2013_test::ThrowingAssertions
{};

class SceneReaderGolden2013 : public foundation_2013_test::ThrowingAssertions,
							  public testing::WithParamInterface<GoldenScene>
{};

// The assertion report of reading the text into a fresh database, "" when it reads.
std::string read_report(const std::string &text)
{
	Allocator &a = *memory_globals::default_allocator();
	SceneDatabase db(a);
	return assertion_text([&] { read_kvx_text(db, text); });
}

// Matches a fragment, so a table may quote just the telling part of a report. An empty fragment is
// found in every report, which is why success has to be tested by comparing with "" instead.
bool failed_with(const std::string &report, const char *text)
{
	return report.find(text) != std::string::npos;
}

} // namespace

TEST_P(SceneReaderGolden2013, reads_back_into_the_database_it_was_written_from_and_writes_the_same_text)
{
	// Declared outside the inner block so that both databases are destroyed before the live count
	// is read; counting inside it would include what they still hold.
	CountingAllocator a;
	{
		SceneDatabase expected(a);
		GetParam().build(expected);
		SceneDatabase read(a);
		const std::string golden = golden_text(GetParam().file);
		read_kvx_text(read, golden);
		// Compared in both orders, so the result does not rest on the comparison being symmetric.
		EXPECT_EQ(scene_database_difference(expected, read), "");
		EXPECT_EQ(scene_database_difference(read, expected), "");
		// Writing the read database again has to give the golden text byte for byte, which also
		// covers order and number formatting.
		EXPECT_EQ(kvx_text(read), golden);
	}
	EXPECT_EQ(a.live(), 0u);
}

// The list is shared, so a scene added to golden_scenes() gets its round trip here without further
// work.
INSTANTIATE_TEST_SUITE_P(
	Scenes, SceneReaderGolden2013, testing::ValuesIn(golden_scenes()), golden_scene_name);

// A scene file whose bytes stopped coming (a file server that failed half way) ends short, and the
// text that came fails with the parser's own words about the cut. A cut between two top-level
// members would read as a smaller scene: the host learns of that one only from its input's failure.
TEST_F(SceneReader2013, a_text_that_ends_short_fails_with_the_parsers_text)
{
	const std::string golden = golden_text("position_stream.kvx");
	// The cuts fall inside a quoted name, inside a list of numbers, after a complete member, and
	// after the stream list has closed while an outer object is still open.
	const char *const cuts[] = {"\"CT_FLOA", "[ 0 0.5", "size = 2", "stride = 12\n\t\t\t} ]\n\t}"};
	for (const char *cut : cuts) {
		SCOPED_TRACE(cut);
		const size_t at = golden.find(cut);
		// Has to stop the test: npos plus the length of the cut wraps round, so a missing
		// eight-character cut such as "size = 2" would quietly test the first 7 bytes instead.
		ASSERT_NE(at, std::string::npos);
		const std::string report = read_report(golden.substr(0, at + std::strlen(cut)));
		EXPECT_TRUE(failed_with(report, "Parse error")) << report;
	}
}

TEST_F(SceneReader2013, reads_null_and_absent_lists_as_empty)
{
	CountingAllocator a;
	SceneDatabase db(a);
	// Null stands in for lists at several depths here, while smoothing, skin and source_path are
	// left out altogether.
	read_kvx_text(db,
		"nodes = null\n"
		"geometries = { g = { indices = { size = 0 type = \"TRIANGLE_LIST\" streams = [ null [ 4 ] ] }\n"
		"  materials = [ { name = \"m\" primitives = null } ]\n"
		"  streams = [ { channels = null data = null size = 0 stride = 0 } ] } }\n"
		"skins = { s = { bind_matrix = [ 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 ] joints = null } }\n");
	EXPECT_EQ(db.nodes.size(), 0u);
	EXPECT_EQ(db.root_names.size(), 0u);
	const Geometry *g = find_geometry(db, "g");
	ASSERT_NE(g, nullptr);
	// The null entry becomes an empty stream and is not dropped, so the list [ 4 ] stays at
	// position 1. That it holds an index although the size is 0 does not fail the read.
	ASSERT_EQ(g->indices.streams.size(), 2u);
	EXPECT_EQ(g->indices.streams[0].size(), 0u);
	ASSERT_EQ(g->indices.streams[1].size(), 1u);
	EXPECT_EQ(g->indices.streams[1][0], 4u);
	ASSERT_EQ(g->materials.size(), 1u);
	EXPECT_EQ(g->materials[0].primitives.size(), 0u);
	ASSERT_EQ(g->streams.size(), 1u);
	EXPECT_EQ(g->streams[0].channels.size(), 0u);
	EXPECT_EQ(g->smoothing.size(), 0u);
	EXPECT_STREQ(g->skin.c_str(), "");
	const Skin *s = find_skin(db, "s");
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->joints.size(), 0u);
	// The sixteenth number lands in cell 15, so the matrix is filled in the order of the text.
	EXPECT_EQ(s->bind_matrix[15], 16.0f);
	EXPECT_STREQ(db.source_path.c_str(), "");
}

TEST_F(SceneReader2013, a_root_that_is_not_an_object_reads_nothing)
{
	CountingAllocator a;
	SceneDatabase db(a);
	// Filled beforehand, so a reader that cleared the database and then found nothing would be
	// noticed.
	add_node(db, "kept", "", identity());
	db.source_path = "before";
	// Three roots that are no object: one left as constructed, an integer, and an array whose only
	// element is the text "nodes". They are passed over without an assertion, unlike a number
	// given for the nodes member, which asserts.
	DynamicConfigValue values[3] = {DynamicConfigValue(a), DynamicConfigValue(a), DynamicConfigValue(a)};
	values[1].set_integer(4);
	values[2].push().set_string("nodes");
	for (const DynamicConfigValue &root : values)
		read_scene_database(db, root);
	EXPECT_EQ(db.nodes.size(), 1u);
	EXPECT_EQ(db.root_names.size(), 1u);
	EXPECT_STREQ(db.source_path.c_str(), "before");
}

// An unknown type name does not fail: "CT_FLOAT9" and the lower-case "ct_float3" both read as
// CT_FLOAT1. For indices the text has to be there, but "QUADS" still gives TRIANGLE_LIST.
TEST_F(SceneReader2013, names_channel_types_by_their_text_and_every_primitive_type_as_a_triangle_list)
{
	const struct
	{
		const char *text;
		ChannelType type;
	} cases[] = {
		{"CT_FLOAT1", CT_FLOAT1},
		{"CT_FLOAT2", CT_FLOAT2},
		{"CT_FLOAT3", CT_FLOAT3},
		{"CT_FLOAT4", CT_FLOAT4},
		{"CT_MATRIX4x4", CT_MATRIX4x4},
		{"CT_QUATERNION", CT_QUATERNION},
		{"CT_FLOAT9", CT_FLOAT1},
		{"ct_float3", CT_FLOAT1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		CountingAllocator a;
		SceneDatabase db(a);
		// Taken from the expected type, because a stride below the bytes of the channels is
		// refused. For "ct_float3" it is that of CT_FLOAT1, so reading the name as three floats
		// would fail as well.
		const uint32_t stride = channel_type_size(c.type);
		read_kvx_text(db,
			std::string("geometries = { g = { indices = { size = 3 type = \"QUADS\" }\n"
						"streams = [ { channels = [ { index = 0 name = \"X\" type = \"") +
				c.text + "\" } ] size = 0 stride = " + std::to_string(stride) + " } ] } }");
		const Geometry &g = *find_geometry(db, "g");
		EXPECT_EQ(g.streams[0].channels[0].type, c.type);
		EXPECT_EQ(g.indices.type, TRIANGLE_LIST);
		EXPECT_EQ(g.indices.size, 3u);
	}
}

TEST_F(SceneReader2013, takes_integers_for_floats_but_not_floats_for_integers)
{
	CountingAllocator a;
	{
		SceneDatabase db(a);
		// Seventeen numbers for sixteen cells: the surplus one is ignored, whereas too few would
		// assert.
		read_kvx_text(db, "nodes = { n = { local = [ 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 ] } }");
		const Node *n = find_node(db, "n");
		ASSERT_NE(n, nullptr);
		EXPECT_EQ(n->local[0], 1.0f);
		EXPECT_EQ(n->local[15], 16.0f);
	}
	// A size of 2.5 is not rounded or cut; it fails the integer check of the value tree.
	EXPECT_TRUE(failed_with(read_report("geometries = { g = { streams = [ { size = 2.5 stride = 0 } ] } }"),
		"Assertion failed: is_integer()"));
}

TEST_F(SceneReader2013, takes_a_nodes_parent_from_where_it_is_nested)
{
	CountingAllocator a;
	SceneDatabase db(a);
	// The inner node claims another parent in its own member. The reader goes by nesting, so that
	// text has no effect and "elsewhere" need not exist.
	read_kvx_text(db,
		"nodes = { top = { local = [ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ]\n"
		"children = { low = { parent = \"elsewhere\" local = [ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ] } } } }");
	EXPECT_STREQ(find_node(db, "low")->parent.c_str(), "top");
	EXPECT_STREQ(find_node(db, "top")->parent.c_str(), "");
	ASSERT_EQ(find_node(db, "top")->children.size(), 1u);
	EXPECT_STREQ(find_node(db, "top")->children[0].c_str(), "low");
}

TEST_F(SceneReader2013, into_a_filled_database_appends_roots_overwrites_entries_and_resizes_animations)
{
	CountingAllocator a;
	SceneDatabase db(a);
	// The 9 marks the old matrix, so the check for 1 below shows that the entry was overwritten.
	add_node(db, "n", "", {9});
	add_node(db, "other", "", identity());
	db.animations.resize(3);
	read_kvx_text(db,
		"nodes = { n = { local = [ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ] } }\n"
		"animations = [ { node = \"n\" parameter = \"matrix\" stream = { size = 0 stride = 0 } } ]");
	// The roots were "n" and "other"; reading "n" appends its name again without looking for it,
	// which makes three names for two nodes.
	EXPECT_EQ(db.root_names.size(), 3u);
	EXPECT_EQ(db.nodes.size(), 2u);
	EXPECT_EQ(find_node(db, "n")->local[0], 1.0f);
	// The three earlier animations shrink to the one in the text; they are replaced and not added
	// to.
	ASSERT_EQ(db.animations.size(), 1u);
	EXPECT_STREQ(db.animations[0].node.c_str(), "n");
}

// A missing number is reported as is_integer() even where a float is wanted, and a missing text as
// is_string(). A matrix of three numbers therefore fails in the same way as one that is absent.
TEST_F(SceneReader2013, a_missing_or_mistyped_mandatory_member_is_the_value_trees_assertion)
{
	const std::string matrix = "[ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ]";
	const struct
	{
		const char *name;
		std::string text;
		// The condition as the assertion prints it, without the words before it.
		const char *condition;
	} cases[] = {
		{"node without local", "nodes = { n = { } }", "is_integer()"},
		{"short local", "nodes = { n = { local = [ 1 2 3 ] } }", "is_integer()"},
		{"local of text", "nodes = { n = { local = [ \"1\" ] } }", "is_integer()"},
		{"nodes of a number", "nodes = 3", "is_object() || is_nil()"},
		{"node geometry not a text", "nodes = { n = { local = " + matrix + " geometries = [ 1 ] } }",
			"is_string()"},
		{"stream without size", "geometries = { g = { streams = [ { stride = 0 } ] } }", "is_integer()"},
		{"stream without stride", "geometries = { g = { streams = [ { size = 0 } ] } }", "is_integer()"},
		{"channel without type",
			"geometries = { g = { streams = [ { size = 0 stride = 4 channels = [ { index = 0 name = \"A\" } "
			"] } ] } }",
			"is_string()"},
		{"channel without index",
			"geometries = { g = { streams = [ { size = 0 stride = 4 channels = [ { name = \"A\" type = "
			"\"CT_FLOAT1\" } ] } "
			"] } }",
			"is_integer()"},
		{"indices without size", "geometries = { g = { indices = { type = \"TRIANGLE_LIST\" } } }",
			"is_integer()"},
		{"indices without type", "geometries = { g = { indices = { size = 0 } } }", "is_string()"},
		{"index not an integer",
			"geometries = { g = { indices = { size = 0 type = \"T\" streams = [ [ 0.5 ] ] } } }",
			"is_integer()"},
		{"material without name", "geometries = { g = { materials = [ { primitives = [ 1 ] } ] } }",
			"is_string()"},
		{"skin null", "geometries = { g = { skin = null } }", "is_string()"},
		{"skin without bind_matrix", "skins = { s = { } }", "is_integer()"},
		{"joint without name",
			"skins = { s = { bind_matrix = " + matrix + " joints = [ { inv_bind_matrix = " + matrix +
				" } ] } }",
			"is_string()"},
		{"joint without inv_bind_matrix",
			"skins = { s = { bind_matrix = " + matrix + " joints = [ { name = \"j\" } ] } }", "is_integer()"},
		{"animation without node",
			"animations = [ { parameter = \"matrix\" stream = { size = 0 stride = 0 } } ]", "is_string()"},
		{"animation without stream", "animations = [ { node = \"n\" parameter = \"matrix\" } ]",
			"is_integer()"},
		{"time of text",
			"animations = [ { node = \"n\" parameter = \"matrix\" times = [ \"0\" ] stream = { size = 0 "
			"stride = 0 } } ]",
			"is_integer()"},
		{"source path not a text", "source_path = 1", "is_string()"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string report = read_report(c.text);
		// The newline pins the end of the condition; without it "is_integer()" would also match a
		// longer condition that starts with the same words.
		EXPECT_TRUE(failed_with(report, (std::string("Assertion failed: ") + c.condition + "\n").c_str()))
			<< report;
	}
}

namespace {

// Puts the arguments into the text unquoted, so a case can pass a negative size, an empty channel
// list or fewer numbers than the elements need.
std::string stream_text(const char *size, const char *stride, const char *channels, const char *data)
{
	return std::string("geometries = { g = { streams = [ { size = ") + size + " stride = " + stride +
		" channels = [ " + channels + " ] data = [ " + data + " ] } ] } }";
}

// Remembers the largest block asked for.
class WatchingAllocator : public CountingAllocator
{
public:
	void *allocate(uint32_t size, uint32_t alignment) override
	{
		// Noted before the request is passed on, so a block counts even if the allocation itself
		// then fails.
		largest = size > largest ? size : largest;
		return CountingAllocator::allocate(size, alignment);
	}
	uint32_t largest = 0;
};

// One element of FLOAT3 takes 12 bytes and one of MATRIX 64, the figures the strides in the table
// below are chosen against.
const char *const FLOAT3 = "{ index = 0 name = \"P\" type = \"CT_FLOAT3\" }";
const char *const MATRIX = "{ index = 0 name = \"M\" type = \"CT_MATRIX4x4\" }";

} // namespace

// The bound in these cases is 64 bytes plus 32 for each number the elements use: 3 numbers allow
// 160 and 6 allow 256. With two elements a stride of 128 just fits, and 129 makes 258 and fails.
// Numbers beyond what the elements use do not raise the bound, so eight numbers for one FLOAT3
// still allow 160. A product past 32 bits is reported ahead of missing numbers: 100000000 times 64
// is 6400000000, and that case has only one number.
TEST_F(SceneReader2013, refuses_a_stream_whose_data_the_channels_do_not_describe_before_allocating_it)
{
	const struct
	{
		const char *name;
		std::string text;
		const char *report; // "" when the stream reads
	} cases[] = {
		{"packed", stream_text("2", "12", FLOAT3, "1 2 3 4 5 6"), ""},
		{"negative size", stream_text("-1", "12", FLOAT3, "1 2 3"), "stream \"size\" -1 is negative"},
		{"negative stride", stream_text("1", "-12", FLOAT3, "1 2 3"), "stream \"stride\" -12 is negative"},
		{"stride below the channels", stream_text("4", "4", FLOAT3, "1 2 3 4 5 6 7 8 9 10 11 12"),
			"stream \"stride\" 4 is below the 12 bytes of its \"channels\""},
		{"stride above the channels", stream_text("1", "16", FLOAT3, "1 2 3"), ""},
		{"padded stride, data short", stream_text("2", "16", FLOAT3, "1 2 3 4 5"),
			"Assertion failed: is_integer()"},
		{"stride without channels", stream_text("3", "12", "", ""), ""},
		{"size times stride past 32 bits", stream_text("100000000", "64", MATRIX, "1"),
			"stream \"size\" 100000000 times \"stride\" 64 does not fit 32 bits"},
		{"data shorter than the elements", stream_text("20000000", "12", FLOAT3, "1 2 3"),
			"Assertion failed: is_integer()"},
		{"padding past the numbers", stream_text("1", "2147483647", FLOAT3, "1 2 3"),
			"stream \"size\" 1 times \"stride\" 2147483647 is 2147483647 bytes of data, past the 160 its 3 "
			"\"data\" "
			"numbers allow (stream 0 of geometry \"g\")"},
		{"padding at the numbers' bound", stream_text("2", "128", FLOAT3, "1 2 3 4 5 6"), ""},
		{"padding a byte past it", stream_text("2", "129", FLOAT3, "1 2 3 4 5 6"),
			"is 258 bytes of data, past the 256 its 6 \"data\" numbers allow"},
		{"numbers past the elements' pay for no padding", stream_text("1", "161", FLOAT3, "1 2 3 4 5 6 7 8"),
			"is 161 bytes of data, past the 160 its 3 \"data\" numbers allow"},
		{"no channels, within the allowance", stream_text("4", "16", "", ""), ""},
		{"no channels, past the allowance", stream_text("5", "13", "", ""),
			"stream \"size\" 5 times \"stride\" 13 is 65 bytes of data, past the 64 its 0 \"data\" numbers "
			"allow"},
		{"no channels, no stride, any size", stream_text("2147483647", "0", "", ""), ""},
		{"an animation's stream",
			"animations = [ { node = \"arm\" parameter = \"matrix\" stream = { size = 1 stride = 1000000 "
			"channels "
			"= [ " +
				std::string(FLOAT3) + " ] data = [ 1 2 3 ] } } ]",
			"past the 160 its 3 \"data\" numbers allow (stream of the animation of node \"arm\")"},
		{"the second stream",
			"geometries = { g = { streams = [ { size = 0 stride = 0 } { size = 1 stride = 99999 } ] } }",
			"past the 64 its 0 \"data\" numbers allow (stream 1 of geometry \"g\")"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// A new allocator for each case, so the largest block is that of this text alone.
		WatchingAllocator a;
		const std::string report = assertion_text([&] {
			SceneDatabase db(a);
			read_kvx_text(db, c.text);
		});
		// Success needs its own branch, since failed_with() would accept any report for an empty
		// text.
		if (c.report[0] == 0)
			EXPECT_EQ(report, "");
		else
			EXPECT_TRUE(failed_with(report, c.report)) << report;
		// Nothing near the claimed data size was ever asked for.
		EXPECT_LT(a.largest, 1u << 20);
	}
}

TEST_F(SceneReader2013, a_stream_with_a_padded_stride_reads_back_as_the_writer_wrote_it)
{
	CountingAllocator a;
	{
		SceneDatabase written(a);
		Geometry &geometry = find_or_make_geometry(written, "g");
		// Starts out packed, two elements of 12 bytes, so the six numbers fill 24 bytes.
		Stream &stream = add_stream(geometry.streams, {{"POSITION", 0, CT_FLOAT3}}, {1, 2, 3, 4, 5, 6});
		// Padded to 16 bytes an element; the numbers stay packed at the front, as the writer walks.
		stream.stride = 16;
		// The buffer has to grow along with the stride, as size times stride is now 32 bytes. The
		// numbers keep their place and the last 8 bytes carry none.
		stream.data.resize(2 * 16);
		const std::string text = kvx_text(written);
		// Makes sure the padding reached the text; otherwise the round trip below would only test
		// a packed stream.
		ASSERT_NE(text.find("stride = 16"), std::string::npos) << text;

		SceneDatabase read(a);
		EXPECT_EQ(assertion_text([&] { read_kvx_text(read, text); }), "");
		// Checked before the lookup, because find_or_make_geometry() adds an entry when there is
		// none, and its stream list would then have no first element.
		ASSERT_EQ(read.geometries.size(), 1u);
		const Stream &back = find_or_make_geometry(read, "g").streams[0];
		EXPECT_EQ(back.size, 2u);
		EXPECT_EQ(back.stride, 16u);
		ASSERT_EQ(back.data.size(), 32u);
		// Only the 24 bytes that hold numbers are compared; the content of the padding is not part
		// of what the text carries.
		EXPECT_EQ(std::memcmp(back.data.begin(), stream.data.begin(), 24), 0);
		EXPECT_EQ(kvx_text(read), text);
	}
	// Read after both databases are gone, so a block that either of them left behind would show.
	EXPECT_EQ(a.live(), 0u);
}
