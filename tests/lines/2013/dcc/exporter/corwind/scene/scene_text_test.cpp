/*
 * Checks the writer that streams a scene straight to an output buffer. Its text must equal
 * checked-in golden files and the text kvx_text makes by way of a value tree, which serves as the
 * reference for scenes built to hit edge cases. KeptOutput collects the streamed bytes through a
 * window of 1000 bytes and can refuse them from a given length on. Further tests bound the memory
 * asked for, follow a refused write to its end, and compare the assertion words for scenes that
 * cannot be written. A caller must flush after write_scene_text, or the last bytes may still sit
 * in the window.
 */
#include "kvx_scene/write_scene_text.h"

#include "golden_scenes.h"
#include "memory_globals_scope.h"
#include "scene_builders.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace gorvane;
using namespace kvx_scene_2013_test;
using foundation_2013_test::assertion_text;
using foundation_2013_test::CountingAllocator;

namespace {

// A destination keeping what it is given through a small window, so that a text crosses many
// flushes; `refuse_after` bytes on, it refuses every flush as a full disc does.
class KeptOutput : public OutputBuffer
{
public:
	explicit KeptOutput(uint64_t refuse_after = UINT64_MAX) : OutputBuffer(0), _refuse_after(refuse_after)
	{
		// The window is a member of this class, so it is handed to the base here and not in the
		// base constructor call.
		reset(_window, sizeof _window, 0);
	}
	void flush() override
	{
		const uint32_t n = uint32_t(cursor() - _window);
		// The default limit of UINT64_MAX is not exceeded by any text. With a limit of 999 a first
		// flush of a full window, 1000 bytes, is refused whole.
		if (text.size() + n > _refuse_after)
			_failed = true;
		else
			text.append(reinterpret_cast<const char *>(_window), n);
		// Runs after a refusal too, so the position moves on whether the bytes were kept or not.
		set_window_offset(position());
	}
	std::string text;

private:
	uint64_t _refuse_after;
	uint8_t _window[1000];
};

std::string streamed_text(const SceneDatabase &db)
{
	KeptOutput out;
	write_scene_text(db, out);
	// Passes on the tail that did not fill a window; without it the text would end short.
	out.flush();
	EXPECT_FALSE(out.failed());
	return out.text;
}

class SceneText2013 : public foundation_2013_test::ThrowingAssertions
{};

class SceneTextGolden2013 : public foundation_2013_test::ThrowingAssertions,
							public testing::WithParamInterface<GoldenScene>
{};

// An arithmetic series, so neighbouring values differ and a misplaced one shows: floats(3, 0.5f,
// -0.25f) gives 0.5, 0.25, 0.
std::vector<float> floats(uint32_t n, float first, float step)
{
	std::vector<float> values(n);
	for (uint32_t i = 0; i < n; ++i)
		values[i] = first + step * float(i);
	return values;
}

void every_member_kind(SceneDatabase &db)
{
	add_node(db, "top", "", identity());
	add_node(db, "arm", "top", floats(16, -3.0f, 0.37f));
	add_node(db, "leg", "top", identity());
	add_text(find_or_make_node(db, "arm").geometries, "sleeve");
	add_text(find_or_make_node(db, "arm").geometries, "cuff");
	Geometry &g = find_or_make_geometry(db, "sleeve");
	// FLOAT3 and FLOAT4 make 7 floats an element, so 21 numbers give 3 elements. The matrix stream
	// below gets 2 from its 32 numbers.
	add_stream(g.streams, {{"POSITION", 0, CT_FLOAT3}, {"TANGENT", 1, CT_FLOAT4}}, floats(21, 0.5f, -0.25f));
	add_stream(g.streams, {{"BONES", 0, CT_MATRIX4x4}}, floats(32, 1e-3f, 7.5f));
	g.indices.size = 3;
	g.indices.streams.resize(2);
	set_integers(g.indices.streams[0], {0, 1, 2});
	set_integers(g.indices.streams[1], {2, 1, 0});
	g.materials.resize(1);
	g.materials[0].name = "cloth";
	set_integers(g.materials[0].primitives, {0});
	g.skin = "arm_skin";
	set_integers(g.smoothing, {1, 2});
	find_or_make_geometry(db, "cuff");
	Skin &skin = find_or_make_skin(db, "arm_skin");
	set_matrix(skin.bind_matrix, floats(16, 2.0f, 0.5f));
	skin.joints.resize(1);
	skin.joints[0].name = "arm";
	set_matrix(skin.joints[0].inv_bind_matrix, identity());
	db.animations.resize(1);
	db.animations[0].node = "arm";
	db.animations[0].parameter = "matrix";
	db.animations[0].times.push_back(0.25f);
	fill_stream(db.animations[0].stream, {{"local_tm", 0, CT_MATRIX4x4}}, floats(16, 0.0f, 1.0f));
	db.source_path = "scenes/arm.mb";
}

// Every member the tree writer leaves null, and objects left empty.
void empty_members(SceneDatabase &db)
{
	find_or_make_skin(db, "no_joints");
	Geometry &g = find_or_make_geometry(db, "bare");
	g.indices.streams.resize(3);
	g.materials.resize(2);
	// A stream without channels has stride 0, size 0 and no data.
	add_stream(g.streams, {}, {});
	find_or_make_geometry(db, "nothing");
	db.animations.resize(1);
}

void odd_names(SceneDatabase &db)
{
	const char *const names[] = {"", "with space", "quote\"d", "back\\slash", "\\\"", "a=b", "{}[]",
		"tab\there", "new\nline", "W\xC3\xBCrfel", "\xFF\x80", "_under", "Z9"};
	// Gives the odd names a parent, so they appear as child keys and not just, behind "root ", as
	// root keys. The empty name works as a child because add_node treats "" specially for the
	// parent alone.
	add_node(db, "parent of odd", "", identity());
	for (const char *name : names) {
		add_node(db, (std::string("root ") + name).c_str(), "", identity());
		add_node(db, name, "parent of odd", identity());
		find_or_make_geometry(db, name).skin = name;
		find_or_make_skin(db, name);
		add_text(find_or_make_node(db, name).geometries, name);
	}
	db.source_path = "c:\\a \"b\"\\";
}

void numbers(SceneDatabase &db)
{
	const float inf = std::numeric_limits<float>::infinity();
	// Besides the non-finite and extreme values these sit where "%g" changes form: 1e-4 prints as
	// 0.0001 but 9.99999e-5 with an exponent, and 999999.5 rounds up to 1e+06. 16777217 has no
	// float of its own and becomes 16777216.
	const std::vector<float> values = {std::numeric_limits<float>::quiet_NaN(), -std::nanf("1"), inf, -inf,
		std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
		std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(), -1e-45f, -0.0f, 1e-5f,
		9.99999e-5f, 1e-4f, 999999.5f, 1e6f, 123456789.0f, -3.4e38f, 0.1f, 1.0f / 3.0f, 16777217.0f};
	// The matrix takes the first 16 values; the last four are covered by the stream and the times.
	add_node(db, "n", "", values);
	Geometry &g = find_or_make_geometry(db, "n");
	add_stream(g.streams, {{"VALUES", 0x80000000u, CT_FLOAT1}}, values);
	// Set after the stream is filled, so the stride no longer matches its channels while the data
	// still does.
	g.streams[0].stride = 0xFFFFFFFFu;
	db.animations.resize(1);
	db.animations[0].times.resize(values.size());
	for (uint32_t i = 0; i < values.size(); ++i)
		db.animations[0].times[i] = values[i];
	// Counts from 2^31 on print negative, as set_integer takes them.
	g.indices.size = 0x80000000u;
	g.indices.streams.resize(1);
	// The values on both sides of the sign change: 0x7FFFFFFF is the largest positive one,
	// 0x80000000 prints as -2147483648 and 0xFFFFFFFF as -1.
	set_integers(g.indices.streams[0], {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu});
	set_integers(g.smoothing, {0x80000001u});
}

void deep_hierarchy(SceneDatabase &db)
{
	std::string parent;
	// Makes a chain of 200 nodes with a leaf beside each step, 400 nodes in all. The parent is
	// added one round earlier, as add_node requires.
	for (uint32_t level = 0; level < 200; ++level) {
		const std::string name = "level_" + std::to_string(level);
		add_node(db, name.c_str(), parent.c_str(), floats(16, float(level), 0.125f));
		add_node(db, (name + "_leaf").c_str(), name.c_str(), identity());
		parent = name;
	}
}

// Names listed twice: the tree writer writes the node again into the same member.
void repeated_names(SceneDatabase &db)
{
	add_node(db, "twice", "", identity());
	add_text(db.root_names, "twice");
	add_node(db, "once", "", identity());
	add_node(db, "kid", "twice", identity());
	// With the entry from add_node, "kid" now stands three times in the list. Its own children and
	// geometries are there so that the repeated writing meets an object with content.
	add_text(find_or_make_node(db, "twice").children, "kid");
	add_text(find_or_make_node(db, "twice").children, "kid");
	add_text(find_or_make_node(db, "kid").geometries, "g1");
	add_text(find_or_make_node(db, "kid").geometries, "g2");
	add_node(db, "grand", "kid", identity());
	add_text(find_or_make_node(db, "grand").geometries, "g3");
	add_node(db, "other", "kid", identity());
	add_text(find_or_make_node(db, "other").geometries, "g4");
}

// Texts that cross many blocks, and a string longer than a block.
void long_texts(SceneDatabase &db)
{
	Geometry &g = find_or_make_geometry(db, "big");
	add_stream(g.streams, {{"POSITION", 0, CT_FLOAT3}}, floats(3 * 20000, -1234.5f, 0.0371f));
	g.indices.size = 30000;
	g.indices.streams.resize(1);
	for (uint32_t i = 0; i < 30000; ++i)
		g.indices.streams[0].push_back(i * 7919u);
	std::string path(3 * SCENE_TEXT_BLOCK_SIZE, 'x');
	// Puts a character that needs an escape at every 97th place, a backslash at even and a quote
	// at odd positions, so escapes fall at varied places in a block.
	for (size_t i = 0; i < path.size(); i += 97)
		path[i] = i % 2 ? '"' : '\\';
	db.source_path = path.c_str();
	// The same overlength for a key as for the string value above.
	const std::string name(SCENE_TEXT_BLOCK_SIZE + 5, 'n');
	add_node(db, name.c_str(), "", identity());
}

// Adds up the bytes asked for.
class SizeCountingAllocator : public CountingAllocator
{
public:
	void *allocate(uint32_t size, uint32_t alignment) override
	{
		// Freed blocks are not subtracted, so this is the total asked for and not the peak.
		bytes += size;
		return CountingAllocator::allocate(size, alignment);
	}
	uint64_t bytes = 0;
};

struct Case
{
	const char *name;
	void (*build)(SceneDatabase &db);
};

} // namespace

TEST_P(SceneTextGolden2013, streams_the_checked_in_text_byte_for_byte)
{
	CountingAllocator a;
	{
		SceneDatabase db(a);
		GetParam().build(db);
		EXPECT_EQ(streamed_text(db), golden_text(GetParam().file));
	}
	EXPECT_EQ(a.live(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneTextGolden2013, testing::ValuesIn(golden_scenes()), golden_scene_name);

TEST_F(SceneText2013, streams_the_bytes_of_the_value_tree_text)
{
	const Case cases[] = {
		{"empty", [](SceneDatabase &) {}},
		{"every member kind", every_member_kind},
		{"empty members", empty_members},
		{"names needing quotes and escapes", odd_names},
		{"extreme numbers and counts", numbers},
		{"deep hierarchy", deep_hierarchy},
		{"names listed twice", repeated_names},
		{"texts longer than a block", long_texts},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		CountingAllocator a;
		SceneDatabase db(a);
		c.build(db);
		// The tree writer gives the expected text, so this test shows that the two writers agree,
		// not that either is right.
		const std::string expected = kvx_text(db);
		EXPECT_EQ(streamed_text(db), expected);
	}
}

TEST_F(SceneText2013, takes_one_block_whatever_the_size_of_the_scene)
{
	SizeCountingAllocator a;
	SceneDatabase db(a);
	long_texts(db);
	add_stream(
		find_or_make_geometry(db, "big").streams, {{"NORMAL", 0, CT_FLOAT3}}, floats(300000, 0.5f, 1e-3f));
	// Forgets what building the scene took, so the writer's own requests are left. The text kept
	// by KeptOutput is a std::string and does not count here.
	a.bytes = 0;
	KeptOutput out;
	write_scene_text(db, out);
	out.flush();
	// The block, the list of root members and a key for each node lookup (one name of a block's
	// length here): nothing that grows with the text, which is ten times as long.
	const uint64_t held = 2 * uint64_t(SCENE_TEXT_BLOCK_SIZE) + 1024;
	EXPECT_LE(a.bytes, held);
	EXPECT_GT(out.text.size(), 10 * held);
}

TEST_F(SceneText2013, a_refused_write_stays_failed_to_the_end)
{
	Allocator &a = *memory_globals::default_allocator();
	SceneDatabase db(a);
	long_texts(db);
	const std::string whole = kvx_text(db);
	// Refusals at the first byte, just below one window, past the first block, and one byte short
	// of the end, where just the last flush fails.
	const uint64_t refused_at[] = {0, 999, SCENE_TEXT_BLOCK_SIZE + 1, whole.size() - 1};
	for (uint64_t at : refused_at) {
		SCOPED_TRACE(at);
		KeptOutput out(at);
		write_scene_text(db, out);
		out.flush();
		EXPECT_TRUE(out.failed());
		EXPECT_LT(out.text.size(), whole.size());
	}
}

TEST_F(SceneText2013, refuses_what_the_tree_writer_refuses_with_its_words)
{
	struct Fault
	{
		const char *name;
		void (*build)(SceneDatabase &db);
		const char *text;
	};
	const Fault faults[] = {
		{"channel type without a name",
			[](SceneDatabase &db) {
				// Type 6 holds no floats, so the stream has no elements; the missing name must be
				// reported all the same.
				add_stream(find_or_make_geometry(db, "g").streams, {{"POSITION", 0, ChannelType(6)}}, {});
			},
			"channel type 6 has no name"},
		{"primitive type without a name",
			[](SceneDatabase &db) {
				Geometry &g = find_or_make_geometry(db, "g");
				// The type is written along with the index lists, so one list is needed to reach
				// the check.
				g.indices.streams.resize(1);
				g.indices.type = PrimitiveType(1);
			},
			"primitive type 1 has no name"},
		{"root name not in the map", [](SceneDatabase &db) { add_text(db.root_names, "ghost"); },
			"node \"ghost\" is not in the nodes map"},
		{"child name not in the map",
			[](SceneDatabase &db) {
				add_node(db, "top", "", identity());
				add_text(find_or_make_node(db, "top").children, "ghost");
			},
			"node \"ghost\" is not in the nodes map"},
		{"hierarchy loop",
			[](SceneDatabase &db) {
				add_node(db, "a", "", identity());
				add_node(db, "b", "a", identity());
				add_text(find_or_make_node(db, "b").children, "a");
			},
			"the node hierarchy loops through \"a\""},
		{"data shorter than size elements",
			[](SceneDatabase &db) {
				// Three floats are one element of 12 bytes, while size now claims two.
				add_stream(find_or_make_geometry(db, "g").streams, {{"POSITION", 0, CT_FLOAT3}}, {1, 2, 3})
					.size = 2;
			},
			"stream data holds 12 bytes, 2 elements need 24"},
	};
	for (const Fault &fault : faults) {
		SCOPED_TRACE(fault.name);
		CountingAllocator a;
		{
			SceneDatabase db(a);
			fault.build(db);
			const std::string report = assertion_text([&] {
				KeptOutput out;
				write_scene_text(db, out);
			});
			// If the writer accepts the scene, the report lacks the words and this fails.
			EXPECT_NE(report.find(fault.text), std::string::npos) << report;
		}
		// An assertion in the middle of writing must still release what the writer took.
		EXPECT_EQ(a.live(), 0u);
	}
}
