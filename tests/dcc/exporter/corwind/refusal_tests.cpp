// What an export refuses instead of writing a file the engine cannot read, and what it warns about.

#include "export_fixture.h"

#include <cstring>
#include <limits>

using namespace corwind_standin;

namespace {

// A sample's description with one piece of text replaced.
void load_changed(const char *name, const std::string &from, const std::string &to)
{
	// Only the first occurrence of `from` is replaced, so it must be long enough to pick out the
	// right place. A text that is not found fails the test, so a reworded sample cannot quietly
	// turn a case into an export of the unchanged scene.
	std::string text = read_text(sample(name));
	const size_t at = text.find(from);
	ASSERT_NE(at, std::string::npos) << from;
	text.replace(at, from.size(), to);
	std::string error;
	ASSERT_TRUE(load_scene_text(text, name, error)) << error;
}

// One playback range in seconds, with the number of transforms added to the built hierarchy to
// make its samples heavier. `line` is matched as a part of the log, so a case may leave out the
// start or the end of the message.
struct RangeCase
{
	double min, max;
	unsigned extra_transforms;
	bool exported;
	const char *line;
};

// GoogleTest finds this by argument-dependent lookup and uses it to name the parameter in its
// output. Without it the struct would be shown as raw bytes.
void PrintTo(const RangeCase &c, std::ostream *os)
{
	*os << c.min << ".." << c.max << " +" << c.extra_transforms;
}

class PlaybackRange : public CorwindExport, public ::testing::WithParamInterface<RangeCase>
{};

TEST_P(PlaybackRange, is_checked_before_any_sample_is_allocated)
{
	const RangeCase &c = GetParam();
	build_hierarchy(scene());
	for (unsigned i = 0; i < c.extra_transforms; ++i)
		scene().add("extra" + std::to_string(i), NodeKind::Transform);
	scene().min_time = c.min;
	scene().max_time = c.max;
	// A time that is neither end of the common 0 to 1 range, so the check at the end can tell an
	// untouched or restored time from one left at a sampled frame. It holds for refused ranges and
	// for the exported one.
	scene().current_time = 0.5;
	initialize();
	std::string path = out("range.kvx");
	EXPECT_EQ(export_command("-f " + path).code(), c.exported ? 0 : 1);
	EXPECT_EQ(file_exists(path), c.exported);
	EXPECT_NE(messages_text().find(c.line), std::string::npos) << messages_text();
	EXPECT_EQ(scene().current_time, 0.5);
}

const double INF = std::numeric_limits<double>::infinity();

// At 30 frames a second, 3600 s need 3600 * 30 + 1 = 108001 frames. The 1000 extra transforms join
// the hierarchy's 4, and at 64 bytes a matrix that makes about 6.9 GB, far above 256 MiB. The
// range up to 3e6 s would need about 9e7 frames, more than the 67108863 allowed. In the third case
// both ends fit a float, but their distance of 6e38 does not.
INSTANTIATE_TEST_SUITE_P(Table, PlaybackRange,
	::testing::Values(RangeCase{0, 1, 0, true, "Exporting Animations\n"},
		RangeCase{0, INF, 0, false,
			"The playback range from 0 to inf s has more frames than the exporter can sample"},
		RangeCase{-3e38, 3e38, 0, false, "has more frames than the exporter can sample (at most 67108863)"},
		RangeCase{0, 3e6, 0, false, "has more frames than the exporter can sample"},
		RangeCase{0, 3600, 1000, false,
			"The playback range needs 108001 frames of 1004 transforms; their samples would take more than "
			"256 MiB.\n"}));

// One edit of a sample description, `from` into `to`, and the log line it must cause. `line` holds
// the text without its line feed, which the test appends.
struct ChangeCase
{
	const char *scene;
	const char *from;
	const char *to;
	const char *line;
};

void PrintTo(const ChangeCase &c, std::ostream *os) { *os << c.scene << ": " << c.to; }

class NonFinite : public CorwindExport, public ::testing::WithParamInterface<ChangeCase>
{};

TEST_P(NonFinite, fails_the_export_naming_the_node_and_what_held_it)
{
	const ChangeCase &c = GetParam();
	load_changed(c.scene, c.from, c.to);
	initialize();
	std::string path = out("bad.kvx");
	EXPECT_EQ(export_command("-f " + path).code(), 1);
	EXPECT_FALSE(file_exists(path));
	const std::string log = messages_text();
	// With the line feed appended, the message must run to the end of its line, so a longer node
	// name or extra words after it would not pass.
	EXPECT_NE(log.find(std::string(c.line) + "\n"), std::string::npos) << log;
	EXPECT_EQ(log.find("Serializing"), std::string::npos) << log;
}

// JSON has no literal for NaN or infinity, so the changed numbers are written as quoted words. The
// binormals case includes the key and the whole list because [0, 1, 0] stands there twice and only
// the second vector is to change.
INSTANTIATE_TEST_SUITE_P(Table, NonFinite,
	::testing::Values(
		ChangeCase{"skinned_strip", "\"translate\": [100, 0, 0] }", "\"translate\": [\"Infinity\", 0, 0] }",
			"Non-finite value in the local matrix of node: joint1"},
		ChangeCase{
			"shaded_mesh", "[2, 0.5, 0]", "[2, \"NaN\", 0]", "Non-finite value in POSITION of node: panel"},
		ChangeCase{"shaded_mesh", "[0, 0.5, 0.5]", "[0, \"-Infinity\", 0.5]",
			"Non-finite value in NORMAL of node: panel"},
		ChangeCase{"shaded_mesh", "\"binormals\": [[0, 1, 0], [0, 1, 0]]",
			"\"binormals\": [[0, 1, 0], [0, \"NaN\", 0]]", "Non-finite value in BINORMAL of node: panel"},
		ChangeCase{"shaded_mesh", "[0.5, 0.5, 0]", "[\"NaN\", 0.5, 0]",
			"Non-finite value in TANGENT of node: panel"},
		ChangeCase{
			"shaded_mesh", "[1, 0, 0, 1]", "[\"NaN\", 0, 0, 1]", "Non-finite value in COLOR of node: panel"},
		ChangeCase{"shaded_mesh", "[0, 0, 1, 0.25]", "[0, 0, 1, \"Infinity\"]",
			"Non-finite value in ALPHA of node: panel"},
		ChangeCase{"shaded_mesh", "[1.5, 0.5]", "[1.5, \"Infinity\"]",
			"Non-finite value in TEXCOORD of node: panel"},
		ChangeCase{"skinned_strip", "0, 10, 0, 1]", "0, \"NaN\", 0, 1]",
			"Non-finite value in the bind matrix of the skin of node: strip"},
		ChangeCase{"skinned_strip", "\"translate\": [-100, 0, 0]", "\"translate\": [\"-Infinity\", 0, 0]",
			"Non-finite value in the inverse bind matrix of joint: joint1"},
		ChangeCase{"skinned_strip", "[0.7, 0, 0.3]", "[0.7, \"NaN\", 0.3]",
			"Non-finite skin weight of joint: joint1 at vertex 2"}));

TEST_F(CorwindExport, a_non_finite_animation_sample_fails_the_export)
{
	std::string text = read_text(sample("hierarchy"));
	// The scene rests at time 0 so that its local matrices stay finite and the infinite value is
	// met only while sampling. That is why the expected error follows directly after "Exporting
	// Animations".
	for (auto change : {std::make_pair("\"current_time\": 0.05", "\"current_time\": 0"),
			 std::make_pair("[10, 20, 0]", "[10, \"Infinity\", 0]")})
		text.replace(text.find(change.first), std::strlen(change.first), change.second);
	std::string error;
	ASSERT_TRUE(load_scene_text(text, "hierarchy", error)) << error;
	initialize();
	EXPECT_EQ(export_command("-f " + out("moving.kvx")).code(), 1);
	EXPECT_NE(messages_text().find(
				  "Exporting Animations\nNon-finite value in the animation samples of node: arm\n"),
		std::string::npos)
		<< messages_text();
	EXPECT_FALSE(file_exists(out("moving.kvx")));
	EXPECT_EQ(scene().current_time, 0.0);
}

TEST_F(CorwindExport, a_joint_without_its_bind_pre_matrix_fails_instead_of_taking_the_previous_one)
{
	// Only the entry with logical index 2 is dropped; the other bind matrices stay. The log must
	// name the joint first and the skin after it, on adjacent lines.
	load_changed("skinned_strip", "{ \"logical\": 2, \"translate\": [-100, 0, 0] },", "");
	initialize();
	EXPECT_EQ(export_command("-f " + out("strip.kvx")).code(), 1);
	EXPECT_NE(messages_text().find("Failed reading bindPreMatrix of joint: joint1\nFailed exporting skin\n"),
		std::string::npos)
		<< messages_text();
}

TEST_F(CorwindExport, joints_naming_bones_that_are_not_exported_are_named_in_a_warning)
{
	// A hidden joint only causes a warning, so the export still returns 0. The 2 in joint2's
	// expected matrix is in metres and includes the 100 cm of joint1, which is folded in because
	// joint1 itself is not written.
	load_changed("skinned_strip", "{ \"name\": \"joint1\",", "{ \"name\": \"joint1\", \"visible\": false,");
	initialize();
	ASSERT_EQ(export_command("-f " + out("strip.kvx")).code(), 0) << messages_text();
	EXPECT_NE(messages_text().find("Warning: skin strip has joints whose bones are not exported: joint1\n"),
		std::string::npos)
		<< messages_text();
	// joint2 keeps its place below the hidden joint1.
	EXPECT_NE(read_text(out("strip.kvx"))
				  .find("\t\t\tjoint2 = {\n\t\t\t\tlocal = [ 1 0 0 0 0 1 0 0 0 0 1 0 2 0 0 1 ]"),
		std::string::npos)
		<< read_text(out("strip.kvx"));

	ASSERT_EQ(export_command("-h -f " + out("all.kvx")).code(), 0);
	// The messages of both exports are still in the log. If the first place of this warning is
	// also the last place of any "Warning", the export with -h added none.
	EXPECT_EQ(messages_text().find("Warning: skin strip has joints whose bones are not exported: joint1\n"),
		messages_text().rfind("Warning"));
}

} // namespace
