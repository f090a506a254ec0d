// The exporter core driven directly against the stand-in (no dlopen): node, mesh and skin export
// into a scene database, and the small pieces they stand on.

#include "export_dialogs.h"
#include "exporter_plugin.h"
#include "host_text.h"
#include "scene_tree/scene_tree_allocator.h"
#include "tessary_exporter.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/memory.h"
#include "safe_save/safe_save.h"
#include "tessary/standin.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace gorvane;

namespace {

// One export's worth of state around a TessaryExporter, without the dialogs.
class Core : public ::testing::Test
{
protected:
	// Runs before a test loads a scene, because the State constructor takes its allocator from
	// memory_globals::default_allocator().
	void SetUp() override { memory_globals::init(); }
	void TearDown() override
	{
		// The State goes first: its containers hold memory of the default allocator, which the
		// shutdown on the next line takes away.
		state.reset();
		memory_globals::shutdown();
	}

	// Members are built in declaration order and destroyed in reverse, so the order is part of the
	// code. The tree must exist before the database and the index that take its address, and the
	// plug-in before the exporter, which takes both the plug-in and the address of its options.
	struct State
	{
		explicit State(const char *json)
			: a(memory_globals::default_allocator()),
			  session(tessary_standin::parse_scene(json, "test.json")), tree(a), db(&tree), index(&tree),
			  in_progress(a), log(a), window(a),
			  exporter(plugin, a, &plugin._options, session.export_interface(), session.host())
		{
			// Tests that call export_node directly skip export_scene, so the log, the name index,
			// the set of names in progress and the scale are wired up here by hand.
			plugin._log = &log;
			plugin._window_text = &window;
			exporter._node_index = &index;
			exporter._in_progress = &in_progress;
			exporter._master_scale = float(get_master_scale(5));
		}
		// The body runs before any member is destroyed, so the plug-in's own destructor already
		// finds both pointers null.
		~State()
		{
			plugin._log = nullptr;
			plugin._window_text = nullptr;
		}
		Allocator &a;
		standin_host::HostSession session;
		SceneTreeAllocator tree;
		scene_tree_sdk::SceneDatabase db;
		scene_tree_sdk::NameIndex<scene_tree_sdk::Node> index;
		HashSet<DynamicString> in_progress;
		StringStream log;
		DynamicString window;
		GorvaneExporterPlugIn plugin;
		TessaryExporter exporter;

		// Asks the global host interface, not this State's session, so the index refers to
		// whichever scene is open. That holds together because load() keeps one scene open at a
		// time.
		FerrixNode *top(int i) { return get_ferrix_interface()->top_level_node(i); }
		// Exports one top-level node and its subtree into db without writing a file. Calls add up:
		// nodes, names and takes of earlier calls stay in the same State, which the duplicate-name
		// and animation tests rely on.
		bool export_top(int i, const AnimationExportSettings &s = AnimationExportSettings())
		{
			DynamicString none(a);
			return exporter.export_node(db, none, top(i), s);
		}
		std::string text() { return std::string(log.c_str(), log.size()); }
	};

	// Opens a scene for the test. The returned reference dies with the next load(), so a State
	// from an earlier call must not be touched after it.
	State &load(const char *json)
	{
		state.reset(); // one open scene at a time
		// Constructing the new State inside a single reset would open the new scene while the old
		// one still lived; the empty reset before it prevents that.
		state.reset(new State(json));
		return *state;
	}

	std::unique_ptr<State> state;
};

const char *MESH_PREFIX =
	"{\"nodes\": [{\"name\": \"M\", \"mesh\": \"m\"}, {\"name\": \"B\"}], \"meshes\": [{\"name\": \"m\", ";

// The prefix leaves the object of mesh "m" open and this closes it, so a body is a list of members
// without a comma at either end. Top-level node 0 is M, which carries the mesh; node 1 is B, which
// serves the skin tests as a bone.
std::string mesh_scene(const std::string &body) { return std::string(MESH_PREFIX) + body + "}]}"; }

// Three positions and one normal shared by all corners of a single face. It ends without a comma,
// so whatever is appended starts with one.
const std::string TRIANGLE = "\"vertices\": [[0,0,0],[1,0,0],[0,1,0]], \"normals\": [[0,0,1]], "
							 "\"faces\": [{\"vertices\": [0,1,2], \"normals\": [0,0,0]}]";

TEST_F(Core, MeshWithoutPositionsOrNormalsHasNoGeometryAndAWarning)
{
	// Neither case is a failure: the export succeeds and the node is still written, with an empty
	// geometry list and the reason in the log.
	const struct
	{
		const char *body;
		const char *line;
	} cases[] = {
		{"\"normals\": [[0,0,1]]", "  - Warning: Mesh has no positions - exported without geometry\r\n"},
		{"\"vertices\": [[0,0,0]]", "  - Warning: Mesh has no normals - exported without geometry\r\n"},
	};
	for (const auto &c : cases) {
		State &s = load(mesh_scene(c.body).c_str());
		ASSERT_TRUE(s.export_top(0)) << c.body;
		EXPECT_EQ(s.db.geometries.size(), 0u);
		ASSERT_EQ(s.db.nodes.size(), 1u);
		EXPECT_EQ(s.db.nodes[0].geometries.size(), 0u);
		EXPECT_NE(s.text().find(c.line), std::string::npos) << s.text();
	}
}

TEST_F(Core, EmptyMapChannelAndFacelessTangentsAreLeftOutWithTheirIndexStreams)
{
	// Of the three channels just one gives a stream: channel 1 has no vertices, and channel -1 is
	// left out although it has data. With POSITION and NORMAL that makes three streams.
	State &s = load(mesh_scene(TRIANGLE +
		", \"map_channels\": [{\"channel\": 1, \"vertices\": []}, {\"channel\": 2, "
		"\"vertices\": [[0,0,0]], \"faces\": [[0,0,0]]}, {\"channel\": -1, \"vertices\": "
		"[[0,0,0]], \"faces\": [[0,0,0]]}]")
						.c_str());
	ASSERT_TRUE(s.export_top(0));
	ASSERT_EQ(s.db.geometries.size(), 1u);
	const scene_tree_sdk::Geometry &g = s.db.geometries[0];
	ASSERT_EQ(g.streams.size(), 3u);
	EXPECT_TRUE(g.streams[2].channels[0].name == "TEXCOORD");
	// The index comes from the channel number, 2 - 1 = 1, and not from the place among the
	// channels written, which would be 0 here since channel 1 was dropped.
	EXPECT_EQ(g.streams[2].channels[0].index, 1u);
	// Vertex streams and index streams are paired by position, so leaving one out without the
	// other would shift each later pair.
	EXPECT_EQ(g.indices.streams.size(), g.streams.size());
	for (const auto &stream : g.streams)
		EXPECT_GE(stream.size, 1u);

	State &t = load(
		mesh_scene("\"vertices\": [[0,0,0]], \"normals\": [[0,0,1]], \"tangents\": {\"tangents\": [[1,0,0]], "
				   "\"binormals\": [[0,1,0]], \"faces\": []}")
			.c_str());
	// Tangents without faces have no corners to attach to, so both BINORMAL and TANGENT are
	// dropped and positions and normals remain.
	ASSERT_TRUE(t.export_top(0));
	ASSERT_EQ(t.db.geometries.size(), 1u);
	EXPECT_EQ(t.db.geometries[0].streams.size(), 2u);
	EXPECT_EQ(t.db.geometries[0].indices.streams.size(), 2u);
}

TEST_F(Core, StreamsOfAFullMeshInOrderWithTangentCorners)
{
	State &s = load(mesh_scene(TRIANGLE +
		", \"map_channels\": [{\"channel\": -2, \"vertices\": [[1,0,0]], \"faces\": "
		"[[0,0,0]]}, {\"channel\": 0, \"vertices\": [[1,0,0]], \"faces\": [[0,0,0]]}, "
		"{\"channel\": 1, \"vertices\": [[0,0,0]], \"faces\": [[0,0,0]]}, {\"channel\": 2, "
		"\"vertices\": [[0,0,0]], \"faces\": [[0,0,0]]}], \"tangents\": {\"tangents\": "
		"[[1,0,0]], \"binormals\": [[0,1,0]], \"faces\": [[0,0,0]]}")
						.c_str());
	ASSERT_TRUE(s.export_top(0));
	const scene_tree_sdk::Geometry &g = s.db.geometries[0];
	// Channel -2 becomes ALPHA, 0 becomes COLOR, and 1 and 2 become TEXCOORD. The binormals come
	// before the tangents, both after the map channels.
	const char *names[] = {
		"POSITION", "NORMAL", "ALPHA", "COLOR", "TEXCOORD", "TEXCOORD", "BINORMAL", "TANGENT"};
	ASSERT_EQ(g.streams.size(), 8u);
	for (uint32_t i = 0; i < 8; ++i)
		EXPECT_TRUE(g.streams[i].channels[0].name == names[i]) << i;
	EXPECT_EQ(g.indices.streams.size(), 8u);
	// The scene holds one binormal, named by all three corners, yet the stream has an element for
	// each corner: 1 face * 3 corners = 3. The index stream therefore counts 0, 1, 2 instead of
	// repeating the host's 0, 0, 0.
	EXPECT_EQ(g.streams[6].size, 3u);
	for (uint32_t i = 0; i < 3; ++i)
		EXPECT_EQ(g.indices.streams[7].indices[i], i);
	// The scene names no material, and the geometry still gets one entry under the default name.
	ASSERT_EQ(g.materials.size(), 1u);
	EXPECT_TRUE(g.materials[0].name == "default_material");
}

TEST_F(Core, NonFinitePositionsBecomeZeroAndAreCounted)
{
	// 1e39 is beyond the largest float, about 3.4e38, so the first and third components turn
	// infinite when narrowed. Those two are zeroed and counted; the 1 between them is kept.
	State &s = load(mesh_scene("\"vertices\": [[1e39,1,-1e39]], \"normals\": [[0,0,1]]").c_str());
	ASSERT_TRUE(s.export_top(0));
	const float *p = reinterpret_cast<const float *>(&s.db.geometries[0].streams[0].data[0]);
	EXPECT_EQ(p[0], 0.0f);
	EXPECT_EQ(p[1], 1.0f);
	EXPECT_EQ(p[2], 0.0f);
	EXPECT_NE(s.text().find("   - Error: Geometry contains: 2 non finite values - forcing to zero!\r\n"),
		std::string::npos);
}

// The vertices text is a JSON array with one list of influences for each mesh vertex, so it needs
// three lists to match TRIANGLE. Type 1 is accepted by the exporter; type 0 is used to provoke a
// refusal.
std::string skin_scene(const std::string &vertices, int type = 1)
{
	return mesh_scene(
		TRIANGLE + ", \"skin\": {\"type\": " + std::to_string(type) + ", \"vertices\": " + vertices + "}");
}

TEST_F(Core, SkinWithoutCountedWeightsKeepsTheGeometryWithoutSkin)
{
	// 0.0009 lies under the threshold of 0.001 and the other vertices have no weights, so no
	// influence is left. The mesh is then exported as an unskinned one: two streams, no blend
	// streams, and a warning instead of a failure.
	State &s = load(skin_scene("[[{\"bone\": \"B\", \"weight\": 0.0009}], [], []]").c_str());
	ASSERT_TRUE(s.export_top(0));
	ASSERT_EQ(s.db.geometries.size(), 1u);
	EXPECT_EQ(s.db.skins.size(), 0u);
	EXPECT_EQ(s.db.geometries[0].streams.size(), 2u);
	EXPECT_EQ(s.db.geometries[0].indices.streams.size(), 2u);
	EXPECT_TRUE(s.db.geometries[0].skin == "");
	EXPECT_NE(s.text().find("  - Warning: Skin has no weights of at least 0.001 - exported without skin\r\n"),
		std::string::npos);
}

TEST_F(Core, SkinInfluencesThresholdAndWidth)
{
	// Vertex 0 lists three influences, but 0.0005 is under the threshold, so two count. The widest
	// vertex sets the width for all of them: 2 floats, a stride of 8 bytes.
	State &s = load(
		skin_scene("[[{\"bone\": \"B\", \"weight\": 0.5}, {\"bone\": \"M\", \"weight\": 0.0005}, {\"bone\": "
				   "\"M\", \"weight\": 0.5}], [{\"bone\": \"B\", \"weight\": 1}], [{\"bone\": \"M\", "
				   "\"weight\": 1}]]")
			.c_str());
	ASSERT_TRUE(s.export_top(0));
	const scene_tree_sdk::Geometry &g = s.db.geometries[0];
	ASSERT_EQ(g.streams.size(), 4u);
	const scene_tree_sdk::Stream &weights = g.streams[2], &indices = g.streams[3];
	EXPECT_TRUE(weights.channels[0].name == "BLENDWEIGHTS");
	EXPECT_EQ(weights.channels[0].type, uint32_t(scene_tree_sdk::CT_FLOAT2));
	EXPECT_EQ(weights.stride, 8u);
	// Joint numbers are stored as floats, like the weights. With a width of 2, vertex v starts at
	// element 2 * v, so w[2] and w[3] belong to vertex 1 and j[4] is the first joint of vertex 2.
	const float *w = reinterpret_cast<const float *>(&weights.data[0]);
	const float *j = reinterpret_cast<const float *>(&indices.data[0]);
	EXPECT_EQ(w[0], 0.5f);
	EXPECT_EQ(w[1], 0.5f);
	EXPECT_EQ(w[2], 1.0f);
	// Vertex 1 has one influence, and the unused second place is filled with weight 0.
	EXPECT_EQ(w[3], 0.0f);
	ASSERT_EQ(s.db.skins.size(), 1u);
	const auto &joints = s.db.skins[0].joints;
	ASSERT_EQ(joints.size(), 2u);
	// Joint numbers name the bones the weights came from.
	EXPECT_TRUE(joints[uint32_t(j[0])].name == "B");
	// The skipped influence of M must leave no gap: M's second entry, with weight 0.5, takes the
	// second place, directly after B.
	EXPECT_TRUE(joints[uint32_t(j[1])].name == "M");
	EXPECT_TRUE(joints[uint32_t(j[4])].name == "M");
	EXPECT_EQ(g.indices.streams.size(), 4u);
	EXPECT_TRUE(g.skin == "M");
}

TEST_F(Core, SkinRefusals)
{
	// The second scene lists two vertices against the mesh's three. The third has five influences
	// on one vertex but just two different bones, so the limit of four counts entries, not
	// distinct bones.
	const struct
	{
		std::string scene;
		const char *line;
	} cases[] = {
		{skin_scene("[[], [], []]", 0), "Sinewrap skinning not supported!\r\n"},
		{skin_scene("[[], []]"), "Number of vertices does not match number of skinned vertices.\r\n"},
		{skin_scene("[[{\"bone\": \"B\", \"weight\": 1}, {\"bone\": \"B\", \"weight\": 1}, {\"bone\": \"B\", "
					"\"weight\": 1}, "
					"{\"bone\": \"B\", \"weight\": 1}, {\"bone\": \"M\", \"weight\": 1}], [], []]"),
			"Exporter does not support skins with more than four influencing bones per vertex.\r\n"},
	};
	for (const auto &c : cases) {
		State &s = load(c.scene.c_str());
		EXPECT_FALSE(s.export_top(0)) << c.line;
		// A refused skin takes its whole node with it: no geometry, skin or node record may stay
		// behind in the database.
		EXPECT_EQ(s.db.geometries.size(), 0u);
		EXPECT_EQ(s.db.skins.size(), 0u);
		EXPECT_EQ(s.db.nodes.size(), 0u);
		EXPECT_NE(s.text().find(c.line), std::string::npos) << s.text();
	}
}

TEST_F(Core, DuplicateNamesFailAmongSiblingsAndAlongTheAncestors)
{
	// The three scenes repeat a name between parent and child, between two children, and between
	// two top-level nodes with another one in between. In the last, tops 0 and 1 must pass, and
	// top 2 collides with a name kept from an earlier call.
	const struct
	{
		const char *scene;
		int failing_top;
	} cases[] = {
		{"{\"nodes\": [{\"name\": \"A\", \"children\": [{\"name\": \"A\"}]}]}", 0},
		{"{\"nodes\": [{\"name\": \"P\", \"children\": [{\"name\": \"A\"}, {\"name\": \"A\"}]}]}", 0},
		{"{\"nodes\": [{\"name\": \"A\"}, {\"name\": \"x\"}, {\"name\": \"A\"}]}", 2},
	};
	for (const auto &c : cases) {
		State &s = load(c.scene);
		for (int i = 0; i < c.failing_top; ++i)
			ASSERT_TRUE(s.export_top(i));
		EXPECT_FALSE(s.export_top(c.failing_top)) << c.scene;
		EXPECT_NE(s.text().find("A node with name: A already found.\r\n"), std::string::npos) << c.scene;
	}
	// Different names pass, however many.
	State &s = load("{\"nodes\": [{\"name\": \"A\", \"children\": [{\"name\": \"B\"}, {\"name\": \"C\"}]}]}");
	EXPECT_TRUE(s.export_top(0));
	EXPECT_EQ(s.db.nodes.size(), 3u);
	// Children are recorded before their parent, so the root is the last of the three records.
	EXPECT_TRUE(s.db.nodes[2].name == "A");
}

TEST_F(Core, OneSecondSamplesThirtyOneTimes)
{
	State &s = load(
		"{\"time_range\": [0, 30], \"nodes\": [{\"name\": \"Moving\", \"keys\": [{\"frame\": 0}, {\"frame\": "
		"30, \"position\": [0, 0, 3]}]}, {\"name\": \"Still\"}, {\"name\": \"Late\", \"keys\": [{\"frame\": "
		"15}, {\"frame\": 30, \"position\": [1, 0, 0]}]}]}");
	// Start and end are in seconds while the scene's keys are in frames; at 30 frames a second, 0
	// to 1 covers frames 0 to 30.
	AnimationExportSettings settings;
	settings.animate = 1;
	settings.start = 0.0f;
	settings.end = 1.0f;
	for (int i = 0; i < 3; ++i)
		ASSERT_TRUE(s.export_top(i, settings));
	ASSERT_EQ(s.db.animation_takes.size(), 1u);
	const auto &take = s.db.animation_takes[0];
	EXPECT_TRUE(take.name == "Take 001");
	// Three nodes are exported but two animations result: "Still" does not move and gets none in
	// an ordinary export.
	ASSERT_EQ(take.animations.size(), 2u);
	const auto &moving = take.animations[0];
	EXPECT_TRUE(moving.parameter == "matrix");
	EXPECT_TRUE(moving.stream.channels[0].name == "local_tm");
	// Both ends of the range are sampled, so one second gives 30 + 1 = 31 samples, each with its
	// own time.
	EXPECT_EQ(moving.stream.size, 31u);
	EXPECT_EQ(moving.times.size(), 31u);
	// A sample is a 4x4 matrix of floats, 16 * 4 = 64 bytes.
	EXPECT_EQ(moving.stream.data.size(), 31u * 64u);
	EXPECT_FLOAT_EQ(moving.times[30], 1.0f);
	EXPECT_FLOAT_EQ(moving.times[1], float(1.0 / 30));
	// The late mover keeps its leading static samples.
	EXPECT_TRUE(take.animations[1].node == "Late");
	EXPECT_EQ(take.animations[1].stream.size, 31u);

	// Animations only: a static node keeps one sample and no node gets a geometry.
	State &t = load(mesh_scene(TRIANGLE).c_str());
	t.plugin._options.animations_only = 1;
	ASSERT_TRUE(t.export_top(0, settings));
	EXPECT_EQ(t.db.geometries.size(), 0u);
	ASSERT_EQ(t.db.animation_takes.size(), 1u);
	// Unlike "Still" above, an unmoving node is not dropped here. Its samples shrink to one, and
	// the list of times must shrink along with them.
	EXPECT_EQ(t.db.animation_takes[0].animations[0].stream.size, 1u);
	EXPECT_EQ(t.db.animation_takes[0].animations[0].times.size(), 1u);
}

// Nothing to export: the file holds the empty database with its source path; 3 steps in all.
TEST_F(Core, EmptySceneWritesTheSourcePathOnly)
{
	test_support::ScratchFolder folder;
	// V is not hidden itself, but it lies under the hidden H and is left out with it, hence the
	// count of 0 nodes.
	State &s =
		load("{\"file_path\": \"C:\\\\Scenes\\\\Empty.tsc\", \"nodes\": [{\"name\": \"H\", \"hidden\": true, "
			 "\"children\": [{\"name\": \"V\"}]}]}");
	const std::basic_string<TessaryChar> out = standin_host::host_text(folder / "Empty.KVX");
	// The option gets a bare pointer into `out`, so that string has to live until the export is
	// over.
	s.plugin._options.file_name = out.c_str();
	ASSERT_TRUE(s.exporter.export_scene());
	EXPECT_EQ(
		test_support::read_text(folder / "empty.kvx"), "\nsource_path = \"C:\\\\Scenes\\\\Empty.tsc\"\n");
	EXPECT_EQ(s.plugin.steps_total(), 3u);
	EXPECT_EQ(s.plugin.steps_done(), 3u);
	// rfind with position 0 can match only at the start, so this checks that the log begins with
	// the line.
	EXPECT_EQ(s.text().rfind("Exporting: 0 nodes\r\n", 0), 0u);
	// The host interface is released exactly once, even when there was nothing to export.
	EXPECT_EQ(s.session.counters().ferrix_releases, 1);
}

// A close or flush of the saved file that fails fails the export, with the file as it was.
TEST_F(Core, AFailedCloseOrFlushFailsTheSave)
{
	struct Fault
	{
		const char *what;
		// A plain function pointer, so the setters below can capture nothing.
		void (*set)(safe_save::Calls &);
	} faults[] = {
		{"close",
			[](safe_save::Calls &c) {
				// The descriptor is really closed before the error is reported; otherwise the test
				// would leak it.
				c.close = [](int fd) {
					::close(fd);
					errno = EIO;
					return -1;
				};
			}},
		{"fsync",
			[](safe_save::Calls &c) {
				c.fsync = [](int) {
					errno = EIO;
					return -1;
				};
			}},
	};
	for (const Fault &f : faults) {
		SCOPED_TRACE(f.what);
		test_support::ScratchFolder folder;
		// The earlier content is what shows, after the failed save, that the target was not
		// replaced.
		test_support::write_text(folder / "empty.kvx", "previous");
		State &s = load("{\"nodes\": []}");
		const std::basic_string<TessaryChar> out = standin_host::host_text(folder / "empty.kvx");
		s.plugin._options.file_name = out.c_str();
		f.set(safe_save::calls());
		const bool exported = s.exporter.export_scene();
		// Put back right after the export, before any check or file access that follows, since
		// later saves go through the same table of calls.
		safe_save::calls() = safe_save::system_calls();
		EXPECT_FALSE(exported);
		// The expected text stops where the system's own reason would begin, so the check does not
		// depend on its wording.
		const std::string line = "Could not write file: " + (folder / "empty.kvx") + " (Cannot write `" +
			(folder / "empty.kvx") + "`: ";
		EXPECT_NE(s.text().find(line), std::string::npos) << s.text();
		EXPECT_EQ(test_support::read_text(folder / "empty.kvx"), "previous");
		// The target must be the sole entry, so a failed save may not leave a temporary file next
		// to it.
		EXPECT_EQ(test_support::folder_entries(folder.path()), std::vector<std::string>{"empty.kvx"});
	}
}

TEST_F(Core, FileNamePartIsLowerCased)
{
	// Everything up to the last slash keeps its case, as folders may be case-sensitive. A path
	// that ends in a slash has no name part and stays as it is.
	const struct
	{
		const char *in, *out;
	} cases[] = {{"/Home/User/Out/Scene.KVX", "/Home/User/Out/scene.kvx"}, {"Scene.KVX", "scene.kvx"},
		{"/A/B/", "/A/B/"}, {"C:/Work/ABC", "C:/Work/abc"}};
	for (const auto &c : cases) {
		// The function changes the text in place, so each literal is copied into a writable
		// buffer, large enough for the longest case and its terminator.
		char buf[64];
		std::strcpy(buf, c.in);
		lower_case_file_name(buf);
		EXPECT_STREQ(buf, c.out);
	}
}

TEST_F(Core, TicksAndSeconds)
{
	// The conversions take no scene, so one must be open to supply the rate: 160 ticks a frame *
	// 30 frames a second = 4800 ticks a second.
	State &s = load("{\"ticks_per_frame\": 160, \"frame_rate\": 30}");
	(void)s;
	EXPECT_DOUBLE_EQ(ticks_to_seconds(4800), 1.0);
	EXPECT_EQ(seconds_to_ticks(1.0), 4800);
	// 1/30 has no exact binary form, yet the result must be the whole frame of 160 ticks and not
	// 159.
	EXPECT_EQ(seconds_to_ticks(1.0 / 30), 160);
	EXPECT_EQ(seconds_to_ticks(0.0), 0);
}

TEST_F(Core, SceneTreeAllocatorGivesBlocksForZeroBytesAndKeepsContents)
{
	SceneTreeAllocator a(memory_globals::default_allocator());
	// A request for zero bytes still yields a block, which has to be given back like any other;
	// that happens at the end of the test.
	void *zero = a.allocate(0, 4);
	EXPECT_NE(zero, nullptr);
	// Reallocating from null acts as a plain allocation.
	char *p = static_cast<char *>(a.reallocate(nullptr, 0, 8, 1));
	std::memcpy(p, "abcdefgh", 8);
	// Shrinking from 8 to 3 bytes keeps the first three. From here on p may be stale, and q is the
	// pointer to use.
	char *q = static_cast<char *>(a.reallocate(p, 8, 3, 1));
	EXPECT_EQ(std::string(q, 3), "abc");
	// Reallocating to zero bytes is not a release: it returns a block that the caller still owns
	// and must deallocate.
	void *z = a.reallocate(q, 3, 0, 1);
	EXPECT_NE(z, nullptr);
	a.deallocate(z, 0);
	a.deallocate(zero, 0);
	a.deallocate(nullptr, 0);
}

TEST_F(Core, ProgressPercentStartsAtZero)
{
	// No total has been set yet, so the percentage has to come out as 0 without dividing by it.
	// Afterwards, one step of three gives 100 / 3, shown as 33.
	State &s = load("{}");
	s.plugin.update_progress(true);
	EXPECT_EQ(s.plugin.percent(), 0);
	s.plugin.set_total(3);
	s.plugin.step();
	s.plugin.update_progress(true);
	EXPECT_EQ(s.plugin.percent(), 33);
}

// The floats of a stream's data.
std::vector<float> floats_of(const scene_tree_sdk::Stream &stream)
{
	// Takes the address of the first byte, so the stream must not be empty. The result is a copy,
	// with one float for each 4 bytes.
	const float *f = reinterpret_cast<const float *>(&stream.data[0]);
	return std::vector<float>(f, f + stream.data.size() / 4);
}

// Both passes over the weights follow one rule: a NaN weight is no influence, so it is neither
// counted nor written, and no vertex gets more influences than the width.
TEST_F(Core, NanWeightIsNoInfluenceInEitherPass)
{
	// A NaN compares false with everything, so "below the threshold" and "at least the threshold"
	// are both false for it. If one pass asked the first and the other the second, vertex 0 would
	// be counted with one influence and written with two.
	State &s = load(skin_scene("[[{\"bone\": \"M\", \"weight\": \"NaN\"}, {\"bone\": \"B\", \"weight\": 1}], "
							   "[{\"bone\": \"B\", \"weight\": 1}], [{\"bone\": \"B\", \"weight\": 0.5}, "
							   "{\"bone\": \"M\", \"weight\": \"NaN\"}]]")
						.c_str());
	ASSERT_TRUE(s.export_top(0));
	const scene_tree_sdk::Geometry &g = s.db.geometries[0];
	ASSERT_EQ(g.streams.size(), 4u);
	// With the NaN entries ignored, each vertex has one influence, so the width is 1. Vertex 0
	// takes B's weight of 1, although M is listed before it.
	EXPECT_EQ(g.streams[2].channels[0].type, uint32_t(scene_tree_sdk::CT_FLOAT1));
	EXPECT_EQ(floats_of(g.streams[2]), (std::vector<float>{1, 1, 0.5f}));
	EXPECT_EQ(floats_of(g.streams[3]), (std::vector<float>{0, 0, 0}));
	// M has no weight other than NaN, so it does not become a joint, and B is joint 0 for all
	// three vertices.
	ASSERT_EQ(s.db.skins[0].joints.size(), 1u);
	EXPECT_TRUE(s.db.skins[0].joints[0].name == "B");
}

// Joints come in the skin's own order (the order bones first carry weight), whatever the bones'
// addresses: one scene gives one file.
TEST_F(Core, JointsFollowTheSkinsBoneOrder)
{
	// Twelve bones at four a vertex make three vertices, as many as TRIANGLE has. The weights name
	// the bones in the reverse of their order in the scene, so joints taken in node order would
	// not pass.
	const int bones = 12;
	std::string nodes = "{\"name\": \"M\", \"mesh\": \"m\"}";
	std::string vertices;
	for (int b = 0; b < bones; ++b) {
		nodes += ", {\"name\": \"b" + std::to_string(b) + "\"}";
		// Four influences a vertex, naming the bones from b11 down to b0.
		vertices += b % 4 == 0 ? (b ? "], [" : "") : ", ";
		vertices += "{\"bone\": \"b" + std::to_string(bones - 1 - b) + "\", \"weight\": 0.25}";
	}
	const std::string first = vertices;
	// The loop writes "], [" at b = 4 and b = 8 alone; the outermost brackets are added here.
	const std::string scene = "{\"nodes\": [" + nodes + "], \"meshes\": [{\"name\": \"m\", " + TRIANGLE +
		", \"skin\": {\"vertices\": [[" + first + "]]}}]}";
	State &s = load(scene.c_str());
	ASSERT_TRUE(s.export_top(0)) << s.text();
	const auto &joints = s.db.skins[0].joints;
	ASSERT_EQ(joints.size(), uint32_t(bones));
	// The first weight names b11, so joint 0 is b11, and joint 11 is b0.
	for (int j = 0; j < bones; ++j)
		EXPECT_TRUE(joints[uint32_t(j)].name == ("b" + std::to_string(bones - 1 - j)).c_str()) << j;
	// Blend indices name joints 0..3 in the first vertex.
	EXPECT_EQ(floats_of(s.db.geometries[0].streams[3])[3], 3.0f);
}

// Every stream the exporter repairs: a non-finite component becomes 0 and is counted.
TEST_F(Core, NonFiniteValuesOfEveryRepairedStreamBecomeZero)
{
	// The counts cover the components that are written, not those the host gave. Alpha keeps one
	// of three, and texture coordinates keep two, so three bad values in that case count as 2.
	const struct
	{
		const char *name;
		std::string body;
		uint32_t stream;
		std::vector<float> first;
		int count;
	} cases[] = {
		{"positions", "\"vertices\": [[\"NaN\",1,\"Infinity\"]], \"normals\": [[0,0,1]]", 0, {0, 1, 0}, 2},
		{"normals", "\"vertices\": [[0,0,0]], \"normals\": [[\"-Infinity\",0,\"NaN\"]]", 1, {0, 0, 0}, 2},
		{"alpha",
			TRIANGLE +
				", \"map_channels\": [{\"channel\": -2, \"vertices\": [[\"NaN\",5,5]], \"faces\": "
				"[[0,0,0]]}]",
			2, {0}, 1},
		{"colour",
			TRIANGLE +
				", \"map_channels\": [{\"channel\": 0, \"vertices\": [[1,\"Infinity\",0.5]], \"faces\": "
				"[[0,0,0]]}]",
			2, {1, 0, 0.5f}, 1},
		{"texture coordinates",
			TRIANGLE +
				", \"map_channels\": [{\"channel\": 3, \"vertices\": [[\"NaN\",\"-Infinity\",\"NaN\"]], "
				"\"faces\": [[0,0,0]]}]",
			2, {0, 0}, 2},
	};
	for (const auto &c : cases) {
		State &s = load(mesh_scene(c.body).c_str());
		ASSERT_TRUE(s.export_top(0)) << c.name;
		const std::vector<float> data = floats_of(s.db.geometries[0].streams[c.stream]);
		// Only the leading values are compared, because some streams hold more elements than the
		// case lists.
		EXPECT_EQ(std::vector<float>(data.begin(), data.begin() + long(c.first.size())), c.first) << c.name;
		EXPECT_NE(s.text().find("   - Error: Geometry contains: " + std::to_string(c.count) +
					  " non finite values - forcing to zero!\r\n"),
			std::string::npos)
			<< c.name << "\n"
			<< s.text();
	}
}

// A non-finite value that is not repaired would give a file the engine's reader refuses: the
// export fails and the log names the node and what held it.
TEST_F(Core, UnrepairedNonFiniteValuesFailTheNodeNamingWhatHeldThem)
{
	// The tangents have a face here; without one their stream would be left out and the NaN would
	// go unnoticed.
	const std::string tangents = TRIANGLE +
		", \"tangents\": {\"tangents\": [[\"NaN\",0,0]], \"binormals\": "
		"[[0,1,0]], \"faces\": [[0,0,0]]}";
	// An infinite weight passes the 0.001 threshold and counts as an influence, so it fails the
	// node, whereas a NaN weight is dropped earlier. The animated case has its bad value in a key
	// at frame 30, so it is exported with sampling switched on.
	const struct
	{
		std::string scene;
		bool animate;
		const char *line;
	} cases[] = {
		{"{\"nodes\": [{\"name\": \"N\", \"position\": [0, \"NaN\", 0]}]}", false,
			"   - Error: Node N holds non finite values in its transform!\r\n"},
		{"{\"nodes\": [{\"name\": \"N\", \"keys\": [{\"frame\": 0}, {\"frame\": 30, \"position\": "
		 "[\"Infinity\", "
		 "0, 0]}]}]}",
			true, "   - Error: Node N holds non finite values in its animation!\r\n"},
		{mesh_scene(TRIANGLE +
			 ", \"skin\": {\"bind_matrix\": [1,0,0,0, 0,1,0,0, 0,0,1,0, \"NaN\",0,0,1], "
			 "\"vertices\": [[{\"bone\": \"B\", \"weight\": 1}], [], []]}"),
			false, "   - Error: Node M holds non finite values in its skin bind matrix!\r\n"},
		{mesh_scene(TRIANGLE +
			 ", \"skin\": {\"bone_binds\": {\"B\": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,\"-Infinity\",0,1]}, "
			 "\"vertices\": [[{\"bone\": \"B\", \"weight\": 1}], [], []]}"),
			false, "   - Error: Node M holds non finite values in its inverse bind matrix of joint B!\r\n"},
		{skin_scene("[[{\"bone\": \"B\", \"weight\": \"Infinity\"}], [], []]"), false,
			"   - Error: Node M holds non finite values in its skin weights!\r\n"},
		{mesh_scene(tangents), false,
			"   - Error: Node M holds non finite values in its TANGENT stream!\r\n"},
	};
	AnimationExportSettings settings;
	settings.animate = 1;
	settings.end = 1.0f;
	for (const auto &c : cases) {
		State &s = load(c.scene.c_str());
		EXPECT_FALSE(s.export_top(0, c.animate ? settings : AnimationExportSettings())) << c.line;
		EXPECT_NE(s.text().find(c.line), std::string::npos) << s.text();
		// The failure must come before the records are added, or a later save would still contain
		// the bad values.
		EXPECT_EQ(s.db.nodes.size(), 0u);
		EXPECT_EQ(s.db.skins.size(), 0u);
	}
}

// A bind transform the host failed to give would leave whatever the matrix held before: the skin
// fails, naming the mesh and the joint, and nothing of the node is written.
TEST_F(Core, FailedBindTransformReadsFailTheSkin)
{
	const struct
	{
		// Each case makes one of the two reads fail: the mesh's own bind transform, through a
		// fault on M, or the joint's, through a fault on B.
		const char *mesh_faults, *bone_faults;
		const char *line;
	} cases[] = {
		{"[\"skin_bind_fails\"]", "[]", "   - Error: Node M could not read its skin bind transform!\r\n"},
		{"[]", "[\"bone_bind_fails\"]",
			"   - Error: Node M could not read its bind transform of joint B!\r\n"},
	};
	for (const auto &c : cases) {
		// Built by hand because the faults belong on the nodes, and mesh_scene offers no place for
		// them there.
		const std::string scene =
			std::string("{\"nodes\": [{\"name\": \"M\", \"mesh\": \"m\", \"faults\": ") + c.mesh_faults +
			"}, {\"name\": \"B\", \"faults\": " + c.bone_faults + "}], \"meshes\": [{\"name\": \"m\", " +
			TRIANGLE + ", \"skin\": {\"vertices\": [[{\"bone\": \"B\", \"weight\": 1}], [], []]}}]}";
		State &s = load(scene.c_str());
		EXPECT_FALSE(s.export_top(0)) << c.line;
		EXPECT_NE(s.text().find(c.line), std::string::npos) << s.text();
		EXPECT_EQ(s.db.nodes.size(), 0u);
		EXPECT_EQ(s.db.geometries.size(), 0u);
		EXPECT_EQ(s.db.skins.size(), 0u);
	}
}

// The host's ids become element numbers of the streams: ids out of range fail the mesh before any
// of them is used.
TEST_F(Core, OutOfRangeIdsFromTheHostFailTheMesh)
{
	const std::string triangle = "\"unchecked_ids\": true, \"vertices\": [[0,0,0],[1,0,0],[0,1,0]], "
								 "\"normals\": [[0,0,1]], ";
	// Valid ids run from 0 to the count less one. Position 3 of 3 is therefore the first past the
	// end, and normal -1 lies just below the start.
	const struct
	{
		std::string body;
		const char *line;
	} cases[] = {
		{"\"faces\": [{\"vertices\": [0,1,3], \"normals\": [0,0,0]}]",
			"   - Error: Mesh M: face 0 names position 3 of 3!\r\n"},
		{"\"faces\": [{\"vertices\": [0,1,2], \"normals\": [0,-1,0]}]",
			"   - Error: Mesh M: face 0 names normal -1 of 1!\r\n"},
		{"\"faces\": [{\"vertices\": [0,1,2], \"normals\": [0,0,0]}], \"map_channels\": [{\"channel\": 1, "
		 "\"vertices\": [[0,0,0]], \"faces\": [[0,1,0]]}]",
			"   - Error: Mesh M: face 0 names map vertex 1 of 1!\r\n"},
		{"\"faces\": [{\"vertices\": [0,1,2], \"normals\": [0,0,0]}], \"tangents\": {\"tangents\": "
		 "[[1,0,0]], "
		 "\"binormals\": [[0,1,0]], \"faces\": [[0,0,2]]}",
			"   - Error: Mesh M: face 0 names tangent 2 of 1!\r\n"},
	};
	for (const auto &c : cases) {
		State &s = load(mesh_scene(triangle + c.body).c_str());
		EXPECT_FALSE(s.export_top(0)) << c.line;
		EXPECT_NE(s.text().find(c.line), std::string::npos) << s.text();
		EXPECT_EQ(s.db.geometries.size(), 0u);
	}
}

// Each level opens a list with one node whose children are the next level. A depth of 2 gives n0
// holding n1 holding an empty list, so the deepest node is always n(depth - 1).
std::string chain_scene(int depth)
{
	std::string text = "{\"file_path\": \"deep\", \"nodes\": ";
	for (int i = 0; i < depth; ++i)
		text += "[{\"name\": \"n" + std::to_string(i) + "\", \"children\": ";
	text += "[]";
	for (int i = 0; i < depth; ++i)
		text += "}]";
	return text + "}";
}

// The deepest hierarchy the file's reader takes is exported and reads back; one level more, or
// far more, fails with a log line instead of a file nobody can read.
TEST_F(Core, HierarchyDepthStopsAtWhatTheReaderAccepts)
{
#if defined(__SANITIZE_THREAD__)
	// The thread sanitizer's shadow call stack is far shallower than the thread's own stack.
	GTEST_SKIP() << "10,000 levels exceed the thread sanitizer's call stack";
#endif
	// The log text expected below has the number 499 written into it, so a changed limit stops the
	// test here first.
	ASSERT_EQ(MAX_NODE_DEPTH, 499u);
	test_support::ScratchFolder folder;
	const std::string out = folder / "deep.kvx";
	const std::basic_string<TessaryChar> name = standin_host::host_text(out);
	{
		State &s = load(chain_scene(int(MAX_NODE_DEPTH)).c_str());
		s.plugin._options.file_name = name.c_str();
		ASSERT_TRUE(s.exporter.export_scene()) << s.text().substr(s.text().size() - 200);
		std::string text = test_support::read_text(out);
		DynamicConfigValue root(memory_globals::default_allocator());
		// The parser returns null when there is no error, so this proves that the file just
		// written can be read back.
		EXPECT_EQ(parse_simplified_json(Buffer(&text[0], uint32_t(text.size())), root), nullptr);
	}
	// Names count from 0, so n498 is the 499th level and n499 the first one too deep. Both depths
	// stop at that node and log the same line.
	for (int depth : {int(MAX_NODE_DEPTH) + 1, 10000}) {
		State &s = load(chain_scene(depth).c_str());
		s.plugin._options.file_name = name.c_str();
		EXPECT_FALSE(s.exporter.export_scene()) << depth;
		EXPECT_NE(
			s.text().find("Node: n499 lies deeper than 499 levels, which the scene file cannot hold.\r\n"),
			std::string::npos)
			<< depth;
	}
}

// A node is placed relative to its nearest exported ancestor, which need not be its host parent.
TEST_F(Core, TransformIsRelativeToTheNearestExportedAncestor)
{
	State &s =
		load("{\"nodes\": [{\"name\": \"A\", \"position\": [0, 0, 50], \"children\": [{\"name\": \"B\", "
			 "\"position\": [0, 0, 3], \"children\": [{\"name\": \"C\", \"position\": [1, 2, 0]}]}]}]}");
	FerrixNode *a = s.top(0);
	FerrixNode *c = a->child(0)->child(0);
	// Set by hand because local_transform is called here without the walk over the nodes. B is
	// passed over as if it were not exported, so its offset must go into C: 0 + 3 = 3 in z.
	s.exporter._exported_parent = a->host_node();
	const Matrix4x4 m = s.exporter.local_transform(c, 1.0f);
	EXPECT_FLOAT_EQ(m.v[12], 1.0f);
	EXPECT_FLOAT_EQ(m.v[13], 2.0f);
	EXPECT_FLOAT_EQ(m.v[14], 3.0f);
	// Without an exported ancestor the transform is relative to the scene itself, and A's offset
	// counts too: 0 + 3 + 50 = 53.
	s.exporter._exported_parent = nullptr;
	EXPECT_FLOAT_EQ(s.exporter.local_transform(c, 1.0f).v[14], 53.0f);
}

TEST_F(Core, SkinJointsOfBonesNotExportedAreNamedInAWarning)
{
	test_support::ScratchFolder folder;
	// H and G are hidden but carry weights, while B is exported. The export still succeeds, and a
	// single warning lists the two in the order in which the weights first name them.
	State &s =
		load(("{\"nodes\": [{\"name\": \"M\", \"mesh\": \"m\"}, {\"name\": \"B\"}, {\"name\": \"H\", "
			  "\"hidden\": true}, {\"name\": \"G\", \"hidden\": true}], \"meshes\": [{\"name\": \"m\", " +
			TRIANGLE +
			", \"skin\": {\"vertices\": [[{\"bone\": \"H\", \"weight\": 0.5}, {\"bone\": \"B\", \"weight\": "
			"0.5}], "
			"[{\"bone\": \"G\", \"weight\": 1}], []]}}]}")
				 .c_str());
	const std::basic_string<TessaryChar> out = standin_host::host_text(folder / "x.kvx");
	s.plugin._options.file_name = out.c_str();
	ASSERT_TRUE(s.exporter.export_scene());
	EXPECT_NE(s.text().find("Warning: Skin M names bones that are not exported: H, G\r\n"), std::string::npos)
		<< s.text();
}

// Names beyond U+FFFF arrive as surrogate pairs in UTF-16 hosts and leave as 4-byte UTF-8, in node
// names and in the output file's name.
TEST_F(Core, CharactersBeyondTheBasicPlaneAreFourUtf8Bytes)
{
	test_support::ScratchFolder folder;
	const std::string face = "\xF0\x9F\x98\x80"; // U+1F600
	State &s = load(("{\"nodes\": [{\"name\": \"a" + face + "\"}]}").c_str());
	// The same character is used in the file's name, so the path goes through the conversion from
	// host text as well as the node name.
	const std::basic_string<TessaryChar> out = standin_host::host_text(folder / (face + ".kvx"));
	s.plugin._options.file_name = out.c_str();
	ASSERT_TRUE(s.exporter.export_scene());
	EXPECT_NE(s.text().find("Exporting Node: a" + face + "\r\n"), std::string::npos);
	EXPECT_NE(
		test_support::read_text(folder / (face + ".kvx")).find("\"a" + face + "\" = {"), std::string::npos);
#if !TESSARY_TEXT_8BIT
	// Half a pair is no character.
	DynamicString text(memory_globals::default_allocator());
	// A high surrogate followed by a letter, then a low one with nothing before it to pair with.
	// Each becomes U+FFFD, the bytes EF BF BD, and the letters next to them survive.
	const char16_t lone[] = {u'x', char16_t(0xD83D), u'y', char16_t(0xDE00), 0};
	host_text_to_utf8(lone, text);
	EXPECT_EQ(std::string(text.c_str()), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
	Array<char16_t> back(memory_globals::default_allocator());
	utf8_to_utf16(("a" + face).c_str(), back);
	// The string is built from a pointer alone, so the converted array has to end with a zero.
	EXPECT_EQ(std::u16string(back.begin()), u"a\U0001F600");
#endif
}

// Each refresh of the progress window adds to its log control only what the log gained since the
// refresh before; the control ends with exactly the log.
TEST_F(Core, ProgressWindowGetsOnlyTheNewLogText)
{
	State &s = load("{}");
	// The plug-in's address travels as the dialog's parameter, so the plug-in must outlive the
	// window.
	dialogs::Window *window = dialogs::create_modeless(
		progress_dialog_template(), nullptr, progress_dialog_proc, intptr_t(&s.plugin));
	ASSERT_TRUE(window);
	s.plugin._progress_window = window;
	for (int round = 0; round < 3; ++round) {
		s.log << "line " << unsigned(round) << "\r\n";
		// The interval since the last refresh counts as passed, as at the start of an export, so
		// that this refresh is posted without waiting for the clock.
		s.plugin._last_refresh = -REFRESH_INTERVAL;
		s.plugin.update_progress(true);
	}
	const dialogs::ControlState *text = dialogs::control(window, IDC_LOG);
	EXPECT_EQ(text->text, "line 0\r\nline 1\r\nline 2\r\n");
	// Each round adds 8 characters, so 24 are received in all. Sending the whole log each time
	// would make it 8 + 16 + 24 = 48 for the same final text.
	EXPECT_EQ(text->text_received, text->text.size());
	EXPECT_EQ(dialogs::state(window).messages, 3);
	dialogs::destroy(window);
	// The window is gone, so the plug-in must not keep its pointer into the teardown of the State.
	s.plugin._progress_window = nullptr;
}

// Forwards to another allocator and keeps the size of every block asked for.
class SizeRecorder : public Allocator
{
public:
	explicit SizeRecorder(Allocator &to) : _to(to) {}
	AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		// Kept as asked for, before the other allocator can round it. The list lives in the
		// standard heap, so recording does not add requests of its own.
		_sizes.push_back(size);
		return _to.alloc(size, align);
	}
	// Blocks belong to the other allocator, and their sizes stay on the list after release, so
	// count() covers each request ever made.
	uint64_t dealloc(void *p) override { return _to.dealloc(p); }
	uint64_t allocated_size(void *p) override { return _to.allocated_size(p); }

	size_t count(uint64_t size) const { return size_t(std::count(_sizes.begin(), _sizes.end(), size)); }

	Allocator &_to;
	std::vector<uint64_t> _sizes;
};

// The export counts its nodes before it walks them, so the database's node table and its list of
// top-level names are each made once at their final size rather than grown (10, 30, 70 ...)
// and moved record by record on the way.
TEST_F(Core, NodeTablesAreMadeOnceAtTheExportedCount)
{
	test_support::ScratchFolder folder;
	// The steps 10, 30, 70 pass over 40, so a request for exactly 40 records can come only from a
	// table sized in advance. The hidden node makes 41 in the scene; counting it too would give
	// the wrong size.
	const uint32_t shown = 40;
	std::string json = "{\"nodes\": [{\"name\": \"hidden\", \"hidden\": true}";
	for (uint32_t i = 0; i < shown; ++i)
		json += ", {\"name\": \"n" + std::to_string(i) + "\"}";
	State &s = load((json + "]}").c_str());
	const std::basic_string<TessaryChar> out = standin_host::host_text(folder / "flat.kvx");
	s.plugin._options.file_name = out.c_str();
	SizeRecorder recorder(s.a);
	// The State's own exporter is tied to the default allocator, so a second one is built on the
	// recorder. It shares the plug-in, and with it the options and the log.
	TessaryExporter exporter(
		s.plugin, recorder, &s.plugin._options, s.session.export_interface(), s.session.host());
	ASSERT_TRUE(exporter.export_scene());

	const struct
	{
		const char *table;
		uint64_t record;
	} tables[] = {{"nodes", sizeof(scene_tree_sdk::Node)}, {"root_nodes", sizeof(scene_tree_sdk::string)}};
	// Grown one record at a time, neither table would ever be asked for exactly 40 records.
	for (const auto &t : tables)
		EXPECT_EQ(recorder.count(t.record * shown), 1u) << t.table;
	EXPECT_EQ(test_support::read_text(folder / "flat.kvx").find("hidden"), std::string::npos);
}

} // namespace
