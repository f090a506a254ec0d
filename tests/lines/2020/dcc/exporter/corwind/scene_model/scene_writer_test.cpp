/*
 * Holds the scene writer to exact text, comparing whole outputs with strings written out by hand.
 * A case fills a database through Builder; file_text() turns it into a key tree and generates the
 * text from that tree, and also has write_scene_text() write the same database directly through
 * StringOutput at three block sizes. Both routes must give the same bytes, and the tree's text is
 * what goes back to the test. In the expected strings, members stand in ascending key order. The
 * last test drives the tree route by itself, on a value that already holds something.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <string>

#include "foundation/config/sjson_writer.h"
#include "foundation/memory/temp_allocator.h"
#include "scene_model/scene_text.h"
#include "scene_model/scene_writer.h"
#include "support/memory_globals_fixture.h"

namespace gorvane_test {
namespace {

using namespace gorvane;

const float IDENTITY[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
// Must stay the printed form of IDENTITY, since expected texts are assembled from it; whole floats
// print without a decimal point.
const char *const IDENTITY_TEXT = "[ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ]";

// An output buffer over a string, flushed every `block` bytes.
class StringOutput : public OutputBuffer
{
public:
	explicit StringOutput(uint32_t block)
	{
		// The buffer is this object's own array, so block must not exceed its 4096 bytes.
		_start = _cursor = _block_bytes.data();
		_capacity = block;
	}
	// Appends the bytes between _start and _cursor to _text, adds their number to _position and
	// rewinds the cursor, so that the same block is filled again.
	void flush() override
	{
		_text.append(_start, size_t(_cursor - _start));
		_position += _cursor - _start;
		_cursor = _start;
	}

	std::string _text;

private:
	std::array<char, 4096> _block_bytes;
};

// The text written straight into output buffers of several block sizes (smaller than a number,
// and larger than most texts).
std::string streamed_text(const scene::SceneDatabase &db)
{
	std::string first;
	for (uint32_t block : {1u, 7u, 4096u}) {
		StringOutput out(block);
		scene::write_scene_text(db, out);
		// _text is read only after finish(), since a text shorter than the block may still be
		// waiting in it until then. The one-byte run sets the reference for the other two.
		EXPECT_TRUE(out.finish());
		if (block == 1)
			first = out._text;
		else
			EXPECT_EQ(out._text, first) << "block of " << block;
	}
	return first;
}

// Builds databases the way the export fills them, on the export's kind of allocator.
struct Builder
{
	Allocator &a;
	scene::SceneDatabase &db;

	DynamicString text(const char *s) const { return DynamicString(a, s); }

	// Adds a node and links it both ways: the parent's name goes into the node, and the node's
	// name goes into the parent's children, or into roots when parent is "". Add a parent before
	// its children, so that the lookup of the parent finds an entry and does not insert a bare
	// one.
	scene::Node &node(const char *name, const char *parent, const float (&local)[16] = IDENTITY)
	{
		scene::Node &n = db.nodes[text(name)];
		n.parent = parent;
		std::memcpy(n.local, local, sizeof(n.local));
		if (!*parent)
			db.roots.push_back(text(name));
		else
			db.nodes[text(parent)].children.push_back(text(name));
		return n;
	}

	// Appends the raw bytes of the floats, four per value, so {1, 2} adds 8 bytes. The offset is
	// taken before the resize and begin() after it, since growing may move the buffer.
	static void put_floats(Array<char> &data, std::initializer_list<float> values)
	{
		for (float v : values) {
			const uint32_t at = data.size();
			data.resize(at + uint32_t(sizeof(float)));
			std::memcpy(data.begin() + at, &v, sizeof(float));
		}
	}

	// Gives the stream exactly one channel. Stride and size are stored as passed and not derived
	// from the values, which lets a case promise more data than it supplies; the values are
	// appended to whatever data already holds.
	static void set_stream(scene::Stream &s, const char *channel, uint32_t index, uint32_t type,
		uint32_t stride, uint32_t size, std::initializer_list<float> values)
	{
		s.channels.resize(1);
		s.channels[0].name = channel;
		s.channels[0].index = index;
		s.channels[0].type = type;
		s.stride = stride;
		s.size = size;
		put_floats(s.data, values);
	}
};

class SceneWriterTest : public MemoryGlobals
{
protected:
	// The file text of a database made by `fill` through the key tree; the text written straight
	// into an output buffer must be the same bytes.
	std::string file_text(const std::function<void(Builder &)> &fill)
	{
		TempAllocator<256> ta;
		std::string result;
		{
			scene::SceneDatabase db(ta);
			Builder b{ta, db};
			fill(b);
			DynamicConfigValue root(ta);
			scene::write_scene_database(db, root);
			Array<char> out(ta);
			generate_simplified_json(root, out, false);
			result.assign(out.begin(), out.size());
			EXPECT_EQ(streamed_text(db), result);
		}
		return result;
	}
};

struct GoldenCase
{
	const char *name;
	std::function<void(Builder &)> fill;
	std::string expected;
};

std::string golden_identity(const char *prefix, const char *suffix)
{
	return std::string(prefix) + IDENTITY_TEXT + suffix;
}

TEST_F(SceneWriterTest, hand_built_databases_give_the_exact_2020_text)
{
	const float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.5f, 2, -3, 1};
	const GoldenCase cases[] = {
		{"empty database", [](Builder &) {}, "\nsource_path = \"\"\n"},
		{"one root named box",
			[](Builder &b) {
				b.node("box", "");
				b.db.source_path = "/scenes/box.cwa";
			},
			golden_identity(
				"\nnodes = {\n\tbox = {\n\t\tlocal = ", "\n\t}\n}\nsource_path = \"/scenes/box.cwa\"\n")},
		{"children come out in key order whatever the host's order",
			[&](Builder &b) {
				// b_child is added before A_child, but 'A' (0x41) sorts before 'b' (0x62), so
				// A_child is expected first.
				scene::Node &root = b.node("Root", "", moved);
				root.geometries.push_back(b.text("Root"));
				b.node("b_child", "Root");
				b.node("A_child", "Root");
			},
			"\nnodes = {\n\tRoot = {\n\t\tchildren = {\n"
			"\t\t\tA_child = {\n\t\t\t\tlocal = " +
				std::string(IDENTITY_TEXT) +
				"\n\t\t\t\tparent = \"Root\"\n\t\t\t}\n"
				"\t\t\tb_child = {\n\t\t\t\tlocal = " +
				IDENTITY_TEXT +
				"\n\t\t\t\tparent = \"Root\"\n\t\t\t}\n"
				"\t\t}\n\t\tgeometries = [ \"Root\" ]\n"
				"\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 1.5 2 -3 1 ]\n\t}\n}\nsource_path = \"\"\n"},
		{"streams, indices with a null list and materials",
			[](Builder &b) {
				scene::Geometry &g = b.db.geometries[b.text("mesh:Shape")];
				g.streams.resize(2);
				// Two elements of 12 bytes make 24 bytes, hence six floats. 1234567 shows the
				// rounding to six significant digits, 1.23457e+06.
				Builder::set_stream(
					g.streams[0], "POSITION", 0, scene::CT_FLOAT3, 12, 2, {0, 0.1f, 2, 1234567, -1, 0.5f});
				Builder::set_stream(g.streams[1], "TEXCOORD", 1, scene::CT_FLOAT2, 8, 1, {0.25f, 0.75f});
				g.indices.size = 3;
				// Only the first list gets values; the second stays empty and prints as null,
				// which keeps its place in the array.
				g.indices.streams.resize(2);
				for (unsigned i : {0u, 1u, 1u})
					g.indices.streams[0].values.push_back(i);
				g.materials.resize(2);
				g.materials[0].name = "lambert1";
				g.materials[0].primitives.push_back(0);
				g.materials[0].primitives.push_back(2);
				g.materials[1].name = "empty";
			},
			"\ngeometries = {\n\t\"mesh:Shape\" = {\n"
			"\t\tindices = {\n\t\t\tsize = 3\n\t\t\tstreams = [ [ 0 1 1 ] null ]\n\t\t\ttype = "
			"\"TRIANGLE_LIST\"\n\t\t}\n"
			"\t\tmaterials = [ {\n\t\t\t\tname = \"lambert1\"\n\t\t\t\tprimitives = [ 0 2 ]\n\t\t\t} {\n"
			"\t\t\t\tname = \"empty\"\n\t\t\t} ]\n"
			"\t\tstreams = [ {\n"
			"\t\t\t\tchannels = [ {\n\t\t\t\t\t\tindex = 0\n\t\t\t\t\t\tname = \"POSITION\"\n"
			"\t\t\t\t\t\ttype = \"CT_FLOAT3\"\n\t\t\t\t\t} ]\n"
			"\t\t\t\tdata = [ 0 0.1 2 1.23457e+06 -1 0.5 ]\n\t\t\t\tsize = 2\n\t\t\t\tstride = 12\n\t\t\t} "
			"{\n"
			"\t\t\t\tchannels = [ {\n\t\t\t\t\t\tindex = 1\n\t\t\t\t\t\tname = \"TEXCOORD\"\n"
			"\t\t\t\t\t\ttype = \"CT_FLOAT2\"\n\t\t\t\t\t} ]\n"
			"\t\t\t\tdata = [ 0.25 0.75 ]\n\t\t\t\tsize = 1\n\t\t\t\tstride = 8\n\t\t\t} ]\n"
			"\t}\n}\nsource_path = \"\"\n"},
		{"a skinned geometry names its skin",
			[](Builder &b) { b.db.geometries[b.text("strip")].skin = "strip"; },
			"\ngeometries = {\n\tstrip = {\n\t\tskin = \"strip\"\n\t}\n}\nsource_path = \"\"\n"},
		{"skins with and without bind matrix, upper case first",
			[](Builder &b) {
				const float nan = std::numeric_limits<float>::quiet_NaN();
				scene::Skin &with = b.db.skins[b.text("alpha")];
				std::memcpy(with.bind_matrix, IDENTITY, sizeof(IDENTITY));
				with.joints.resize(1);
				with.joints[0].name = "joint1";
				std::memcpy(with.joints[0].inv_bind_matrix, IDENTITY, sizeof(IDENTITY));
				with.joints[0].inv_bind_matrix[12] = -2;
				scene::Skin &zeros = b.db.skins[b.text("Zeros")];
				// Minus zero equals zero in a comparison, so this element must not make the bind
				// matrix count as set: the expected block has joints only.
				zeros.bind_matrix[3] = -0.0f;
				zeros.joints.resize(1);
				zeros.joints[0].name = "root";
				std::memcpy(zeros.joints[0].inv_bind_matrix, IDENTITY, sizeof(IDENTITY));
				// A bind matrix made of NaN is left out as well; without joints the skin is still
				// expected, as an empty block.
				scene::Skin &nans = b.db.skins[b.text("Nans")];
				for (float &v : nans.bind_matrix)
					v = nan;
			},
			"\nskins = {\n\tNans = {\n\t}\n"
			"\tZeros = {\n\t\tjoints = [ {\n\t\t\t\tinv_bind_matrix = " +
				std::string(IDENTITY_TEXT) +
				"\n\t\t\t\tname = \"root\"\n\t\t\t} ]\n\t}\n"
				"\talpha = {\n\t\tbind_matrix = " +
				IDENTITY_TEXT +
				"\n\t\tjoints = [ {\n"
				"\t\t\t\tinv_bind_matrix = [ 1 0 0 0 0 1 0 0 0 0 1 0 -2 0 0 1 ]\n\t\t\t\tname = \"joint1\"\n"
				"\t\t\t} ]\n\t}\n}\nsource_path = \"\"\n"},
		{"only the first take's animations, and no take data",
			[](Builder &b) {
				// The first take is the first in key order, and "Take 001" sorts before "Take
				// 002". Its start, end and sample count do not appear in the expected text.
				scene::AnimationTake &first = b.db.animation_takes[b.text("Take 001")];
				first.start = 0;
				first.end = 1;
				first.sample_count = 2;
				first.animations.resize(1);
				scene::Animation &anim = first.animations[0];
				anim.node = "box";
				anim.parameter = "matrix";
				anim.times.push_back(0);
				anim.times.push_back(1.0f / 30);
				Builder::set_stream(anim.stream, "local_tm", 0, scene::CT_MATRIX4x4, 64, 2, {});
				// Fills the stream that was set up empty with two matrices of 16 floats: 2 * 64 =
				// 128 bytes, matching the size and stride above.
				for (int m = 0; m < 2; ++m)
					for (float v : IDENTITY)
						Builder::put_floats(anim.stream.data, {v});
				scene::AnimationTake &second = b.db.animation_takes[b.text("Take 002")];
				second.animations.resize(1);
				second.animations[0].node = "other";
			},
			"\nanimations = [ {\n\t\tnode = \"box\"\n\t\tparameter = \"matrix\"\n"
			"\t\tstream = {\n\t\t\tchannels = [ {\n\t\t\t\t\tindex = 0\n\t\t\t\t\tname = \"local_tm\"\n"
			"\t\t\t\t\ttype = \"CT_MATRIX4x4\"\n\t\t\t\t} ]\n"
			"\t\t\tdata = [ 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ]\n"
			"\t\t\tsize = 2\n\t\t\tstride = 64\n\t\t}\n\t\ttimes = [ 0 0.0333333 ]\n\t} ]\n"
			"source_path = \"\"\n"},
		{"a first take without animations writes none",
			[](Builder &b) {
				// The subscript alone creates this take. It sorts first, so its lack of animations
				// decides the outcome and "B take" does not step in.
				b.db.animation_takes[b.text("A take")];
				b.db.animation_takes[b.text("B take")].animations.resize(1);
			},
			"\nsource_path = \"\"\n"},
		{"keys and texts that need quoting",
			[](Builder &b) {
				// A colon or a quote in a key puts quotes around it, where the earlier box stands
				// bare; inside quotes, quotes and backslashes get a backslash in front.
				b.node("ns:box", "");
				b.node("say \"hi\"", "");
				b.db.source_path = "C:\\scenes\\a.cwa";
			},
			golden_identity("\nnodes = {\n\t\"ns:box\" = {\n\t\tlocal = ", "\n\t}\n") +
				golden_identity("\t\"say \\\"hi\\\"\" = {\n\t\tlocal = ", "\n\t}\n}\n") +
				"source_path = \"C:\\\\scenes\\\\a.cwa\"\n"},
		{"counts from 2^31 print negative",
			[](Builder &b) {
				scene::Geometry &g = b.db.geometries[b.text("big")];
				// Unsigned counts print as signed 32-bit numbers, so values from 2^31 lose 2^32:
				// 3000000000 - 4294967296 = -1294967296, and 4294967294 becomes -2. The stream
				// holds no bytes, so no data member is expected despite the huge size.
				g.indices.size = 3000000000u;
				g.indices.streams.resize(1);
				g.indices.streams[0].values.push_back(4294967294u);
				g.streams.resize(1);
				g.streams[0].channels.resize(1);
				g.streams[0].channels[0].name = "POSITION";
				g.streams[0].channels[0].index = 2147483649u;
				g.streams[0].channels[0].type = scene::CT_FLOAT3;
				g.streams[0].size = 2147483648u;
				g.streams[0].stride = 4294967295u;
			},
			"\ngeometries = {\n\tbig = {\n"
			"\t\tindices = {\n\t\t\tsize = -1294967296\n\t\t\tstreams = [ [ -2 ] ]\n\t\t\ttype = "
			"\"TRIANGLE_LIST\"\n\t\t}\n"
			"\t\tstreams = [ {\n\t\t\t\tchannels = [ {\n\t\t\t\t\t\tindex = -2147483647\n\t\t\t\t\t\tname = "
			"\"POSITION\"\n"
			"\t\t\t\t\t\ttype = \"CT_FLOAT3\"\n\t\t\t\t\t} ]\n"
			"\t\t\t\tsize = -2147483648\n\t\t\t\tstride = -1\n\t\t\t} ]\n\t}\n}\nsource_path = \"\"\n"},
	};
	for (const GoldenCase &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(file_text(c.fill), c.expected);
	}
}

// Channel types outside the named table, and streams whose bytes run short, never make the
// writer read past its tables or the stream's data.
TEST_F(SceneWriterTest, channel_types_without_a_name_and_short_data_stay_in_bounds)
{
	struct Case
	{
		const char *name;
		uint32_t type;
		uint32_t stride;
		uint32_t size;
		std::initializer_list<float> data;
		const char *expected_stream;
	};
	// In the first two cases the type has no name, so type and data are both expected to be
	// missing although floats were supplied. The third promises 2 * 12 = 24 bytes, or six floats,
	// but holds 16, and the four floats present are still written.
	const Case cases[] = {
		{"type of a zero-influence blend stream", 0xffffffffu, 0, 3, {1, 2, 3},
			"{\n\t\t\t\tchannels = [ {\n\t\t\t\t\t\tindex = 0\n\t\t\t\t\t\tname = \"BLENDWEIGHTS\"\n"
			"\t\t\t\t\t} ]\n\t\t\t\tsize = 3\n\t\t\t\tstride = 0\n\t\t\t}"},
		{"sized type without a name", 6, 4, 1, {7},
			"{\n\t\t\t\tchannels = [ {\n\t\t\t\t\t\tindex = 0\n\t\t\t\t\t\tname = \"BLENDWEIGHTS\"\n"
			"\t\t\t\t\t} ]\n\t\t\t\tsize = 1\n\t\t\t\tstride = 4\n\t\t\t}"},
		{"data shorter than size times stride", scene::CT_FLOAT3, 12, 2, {1, 2, 3, 4},
			"{\n\t\t\t\tchannels = [ {\n\t\t\t\t\t\tindex = 0\n\t\t\t\t\t\tname = \"BLENDWEIGHTS\"\n"
			"\t\t\t\t\t\ttype = \"CT_FLOAT3\"\n\t\t\t\t\t} ]\n\t\t\t\tdata = [ 1 2 3 4 ]\n"
			"\t\t\t\tsize = 2\n\t\t\t\tstride = 12\n\t\t\t}"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string text = file_text([&](Builder &b) {
			scene::Geometry &g = b.db.geometries[b.text("g")];
			g.streams.resize(1);
			Builder::set_stream(g.streams[0], "BLENDWEIGHTS", 0, c.type, c.stride, c.size, c.data);
		});
		EXPECT_EQ(text,
			"\ngeometries = {\n\tg = {\n\t\tstreams = [ " + std::string(c.expected_stream) +
				" ]\n\t}\n}\nsource_path = \"\"\n");
	}
}

TEST_F(SceneWriterTest, a_name_missing_from_the_node_map_is_skipped)
{
	const std::string text = file_text([](Builder &b) {
		b.db.roots.push_back(b.text("ghost"));
		b.node("real", "");
	});
	EXPECT_EQ(
		text, golden_identity("\nnodes = {\n\treal = {\n\t\tlocal = ", "\n\t}\n}\nsource_path = \"\"\n"));
}

// Members the key tree makes but never fills are left out of its text; the text written straight
// leaves them out as well (checked in file_text).
TEST_F(SceneWriterTest, members_that_stay_empty_are_left_out)
{
	struct Case
	{
		const char *name;
		std::function<void(Builder &)> fill;
		std::string expected;
	};
	// A list whose names are all missing must print like an absent one, with no empty block left
	// behind.
	const Case cases[] = {
		{"children that are all missing",
			[](Builder &b) { b.node("real", "").children.push_back(b.text("ghost")); },
			golden_identity("\nnodes = {\n\treal = {\n\t\tlocal = ", "\n\t}\n}\nsource_path = \"\"\n")},
		{"roots that are all missing", [](Builder &b) { b.db.roots.push_back(b.text("ghost")); },
			"\nsource_path = \"\"\n"},
		{"a root named twice",
			[](Builder &b) {
				// node() already lists the name in roots, so the push below makes it a duplicate;
				// one block is expected.
				b.node("twice", "");
				b.db.roots.push_back(b.text("twice"));
			},
			golden_identity("\nnodes = {\n\ttwice = {\n\t\tlocal = ", "\n\t}\n}\nsource_path = \"\"\n")},
		{"data whose first float lies past the bytes",
			[](Builder &b) {
				scene::Geometry &g = b.db.geometries[b.text("g")];
				g.streams.resize(1);
				// The single float fills 4 bytes of an 8-byte stride. The nameless type comes
				// first, so the float of the CT_FLOAT1 channel after it would start beyond those
				// bytes, and data is left out while both channels stay.
				Builder::set_stream(g.streams[0], "odd", 0, 6, 8, 1, {5});
				g.streams[0].channels.resize(2);
				g.streams[0].channels[1].name = "after";
				g.streams[0].channels[1].type = scene::CT_FLOAT1;
			},
			"\ngeometries = {\n\tg = {\n\t\tstreams = [ {\n\t\t\t\tchannels = [ {\n\t\t\t\t\t\tindex = "
			"0\n\t\t\t\t\t\tname = \"odd\"\n\t\t\t\t\t} {\n\t\t\t\t\t\tindex = 0\n\t\t\t\t\t\tname = "
			"\"after\"\n\t\t\t\t\t\ttype = \"CT_FLOAT1\"\n\t\t\t\t\t} ]\n\t\t\t\tsize = 1\n\t\t\t\tstride = "
			"8\n\t\t\t} ]\n\t}\n}\nsource_path = \"\"\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(file_text(c.fill), c.expected);
	}
}

TEST_F(SceneWriterTest, writing_resets_what_the_value_held)
{
	TempAllocator<256> ta;
	scene::SceneDatabase db(ta);
	DynamicConfigValue root(ta);
	// Must vanish: the expected text is the one an empty database gives, so the writer has to
	// clear the value before filling it.
	root["stale"].set_string("left over");
	scene::write_scene_database(db, root);
	Array<char> out(ta);
	generate_simplified_json(root, out, false);
	EXPECT_EQ(std::string(out.begin(), out.size()), "\nsource_path = \"\"\n");
}

} // namespace
} // namespace gorvane_test
