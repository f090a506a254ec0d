// Every way an export fails: the stand-in's fault switches reaching each failure line with its
// exact text, names met twice, values the file's reader would refuse, and outputs that cannot be
// opened or written. A failed export returns 1 and leaves no file (and a previous file as it was).

#include "export_fixture.h"

#include "foundation/io/system_file.h"
#include "test_support/tool_output.h"

#include <cerrno>
#include <cmath>
#include <unistd.h>

using namespace corwind_standin;

namespace {

// Failure lines stack from the inside out: the reason first, then this line from the node around
// it. A skin's failure puts SKIN_FAILED between the two.
const char NODE_FAILED[] = "Failed exporting node.\n";
const char SKIN_FAILED[] = "Failed exporting skin\n";

// The size check has to come first: for a text shorter than the tail the unsigned subtraction
// would wrap to a huge position, and compare would throw std::out_of_range instead of giving
// false.
bool ends_with(const std::string &text, const std::string &tail)
{
	return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

class FailingExport : public CorwindExport
{
protected:
	// Exports to a path that holds a previous file; the export must fail, keep that file and end
	// the log with `tail`.
	void expect_failure(const std::string &flags, const std::string &tail)
	{
		const std::string path = out("scene.kvx");
		test_support::write_text(path, "previous");
		EXPECT_EQ(export_command(flags + " -f " + path).code(), 1);
		const std::string log = messages_text();
		// Only the end is compared, so progress lines logged before the failure do not matter.
		EXPECT_TRUE(ends_with(log, tail)) << log;
		EXPECT_EQ(log.find("DONE!"), std::string::npos) << log;
		EXPECT_EQ(read_text(path), "previous");
		// The exact listing also catches a temporary file left beside the target, which the check
		// of the content alone would miss.
		EXPECT_EQ(test_support::folder_entries(_dir), std::vector<std::string>{"scene.kvx"});
	}
};

// One row of the fault tables: the sample scene to load, the host call to disturb, the node to
// disturb it at (empty where the row names none) and the expected end of the log. Rows without a
// forced result expect the line for a call that failed. Rows with one expect the line for a call
// that went through but gave an unusable number, such as get_triangle giving 99.
struct FaultCase
{
	const char *scene;
	const char *call;
	const char *node;
	// A forced result, or none.
	bool has_result;
	int result;
	std::string tail;
};

// googletest finds this overload through the argument's namespace and prints a failing row with it
// instead of its raw bytes.
void PrintTo(const FaultCase &c, std::ostream *os)
{
	*os << c.scene << " " << c.call << " " << c.node << " " << c.result;
}

// WithParamInterface adds just the parameter. TestWithParam would bring a second ::testing::Test
// base beside the one that FailingExport already has.
class HostFault : public FailingExport, public ::testing::WithParamInterface<FaultCase>
{};

TEST_P(HostFault, fails_the_export_with_its_line)
{
	const FaultCase &c = GetParam();
	load_file(sample_scene(c.scene));
	Fault fault;
	fault.has_result = c.has_result;
	fault.result = c.result;
	set_fault(c.call, c.node, fault);
	// The selection fault is only reached when the command asks for the selected nodes, hence -s
	// for that row. The other rows fail in a plain export.
	expect_failure(std::string(c.call) == "get_active_selection_list" ? "-s" : "", c.tail);
}

// Builds the tail for a failure inside a node: mesh("Failed retrieving points.\n") gives "Failed
// retrieving points.\nFailed exporting node.\n".
std::string mesh(const char *line) { return std::string(line) + NODE_FAILED; }
// Like mesh(), with the skin's own line in between, so the tail has three lines: the reason, the
// skin and the node.
std::string skin(const char *line) { return std::string(line) + SKIN_FAILED + NODE_FAILED; }

// On calls that fetch a whole array the forced result acts as the element count: get_points cut to
// 2 or 0 leaves polygons pointing past the end. On index calls it is the index itself, tried too
// high (99) and negative (-1). The binormal and tangent channels share tangent_index and binormals
// are checked first, so 99 gives the binormal line; the tangent line is reached by cutting
// get_tangents to 1 instead. The last row names "red" to strike at that material's node.
INSTANTIATE_TEST_SUITE_P(Mesh, HostFault,
	::testing::Values(
		FaultCase{"shaded_mesh", "CorwindMeshFn", "", false, 0, mesh("Failed attaching to the mesh.\n")},
		FaultCase{"shaded_mesh", "get_points", "", false, 0, mesh("Failed retrieving points.\n")},
		FaultCase{"shaded_mesh", "get_normals", "", false, 0, mesh("Failed retrieving normals.\n")},
		FaultCase{"shaded_mesh", "get_binormals", "", false, 0, mesh("Failed retrieving binormals.\n")},
		FaultCase{"shaded_mesh", "get_tangents", "", false, 0, mesh("Failed retrieving tangents.\n")},
		FaultCase{
			"shaded_mesh", "get_color_set_names", "", false, 0, mesh("Failed retrieving color set names.\n")},
		FaultCase{"shaded_mesh", "get_colors", "", false, 0, mesh("Failed retrieving colors.\n")},
		FaultCase{"shaded_mesh", "get_uv_set_names", "", false, 0, mesh("Failed retrieving uv set names.\n")},
		FaultCase{"shaded_mesh", "get_uvs", "", false, 0, mesh("Failed retrieving uvs for uv-set: map1!\n")},
		FaultCase{
			"shaded_mesh", "CorwindPolygonIterator", "", false, 0, mesh("Failed iterating polygons.\n")},
		FaultCase{"shaded_mesh", "has_valid_triangulation", "", false, 0,
			mesh("Polygon does not have valid triangulation!\n")},
		FaultCase{"shaded_mesh", "num_triangles", "", false, 0,
			mesh("Failed extracting num_triangles from polygon\n")},
		FaultCase{"shaded_mesh", "get_triangle", "", false, 0, mesh("Failed retrieving triangle.\n")},
		FaultCase{
			"shaded_mesh", "get_triangle", "", true, 99, mesh("Triangle vertex not found in its polygon!\n")},
		FaultCase{
			"shaded_mesh", "get_points", "", true, 2, mesh("Index out of range for position-channel!\n")},
		FaultCase{
			"shaded_mesh", "get_points", "", true, 0, mesh("Index out of range for position-channel!\n")},
		FaultCase{
			"shaded_mesh", "get_normals", "", true, 0, mesh("Index out of range for normal-channel!\n")},
		FaultCase{"shaded_mesh", "normal_index", "", false, 0, mesh("Failed retrieving normal index!\n")},
		FaultCase{
			"shaded_mesh", "normal_index", "", true, -1, mesh("Index out of range for normal-channel!\n")},
		FaultCase{"shaded_mesh", "tangent_index", "", false, 0, mesh("Failed retrieving tangent index!\n")},
		FaultCase{
			"shaded_mesh", "tangent_index", "", true, 99, mesh("Index out of range for binormal-channel!\n")},
		FaultCase{
			"shaded_mesh", "get_tangents", "", true, 1, mesh("Index out of range for tangent-channel!\n")},
		FaultCase{"shaded_mesh", "get_color_index", "", false, 0, mesh("Mesh has broken color indices!\n")},
		FaultCase{
			"shaded_mesh", "get_color_index", "", true, 99, mesh("Index out of range for color-channel!\n")},
		FaultCase{"shaded_mesh", "get_uv_index", "", false, 0,
			mesh("polygon.get_uv_index() Failed for uv-set: map1!\n")},
		FaultCase{
			"shaded_mesh", "get_uv_index", "", true, 99, mesh("Index out of range for uv-channel: map1!\n")},
		FaultCase{"shaded_mesh", "get_connected_shaders", "", false, 0,
			mesh("Failed retrieving material mapping\n")},
		FaultCase{"shaded_mesh", "find_plug:surfaceShader", "", false, 0,
			mesh("Failed retrieving surface shader\n")},
		FaultCase{"shaded_mesh", "connected_to", "", false, 0,
			mesh("Failed querying connected materials from shader\n")},
		FaultCase{"shaded_mesh", "CorwindDependNodeFn", "red", false, 0,
			mesh("Unable to construct dependency node from material.\n")}));

// The first two rows use mesh() because they fail while the skin cluster is still being looked up
// and attached, before the skin's own line joins the log; the rest fail inside the skin's export
// and use skin(). A forced 7 makes the geometry iterator report more vertices than the strip has
// points.
INSTANTIATE_TEST_SUITE_P(Skin, HostFault,
	::testing::Values(FaultCase{"skinned_strip", "CorwindDependNodeIterator", "", false, 0,
						  mesh("Failed iterating skin clusters\n")},
		FaultCase{"skinned_strip", "CorwindSkinClusterFn", "", false, 0,
			mesh("Failed constructing CorwindSkinClusterFn from CorwindObject\n")},
		FaultCase{"skinned_strip", "influence_objects", "", false, 0,
			skin("Failed getting influence objects from skin cluster\n")},
		FaultCase{"skinned_strip", "find_plug:geomMatrix", "", false, 0,
			skin("Failed looking up geomMatrix plug from skin cluster\n")},
		FaultCase{"skinned_strip", "get_value", "stripSkin", false, 0,
			skin("Failed reading geomMatrix plug from skin cluster\n")},
		FaultCase{"skinned_strip", "find_plug:bindPreMatrix", "", false, 0,
			skin("Failed looking up bindPreMatrix plug\n")},
		FaultCase{"skinned_strip", "index_for_influence_object", "", false, 0,
			skin("Failed looking up index_for_influence_object\n")},
		FaultCase{"skinned_strip", "CorwindGeometryIterator", "", false, 0,
			skin("Failed iterating the vertices of the skin's input shape\n")},
		FaultCase{"skinned_strip", "CorwindGeometryIterator", "", true, 7,
			skin("Skin has more vertices than the mesh has points\n")},
		FaultCase{"skinned_strip", "get_weights", "", false, 0,
			skin("Failed getting weights from skin cluster\n")}));

// Attaching to a mesh happens for the exported shape and again for the skin's input shape. Naming
// stripShapeOrig strikes the second, which has its own line; the same call without a node name is
// covered in the Mesh table.
INSTANTIATE_TEST_SUITE_P(Shapes, HostFault,
	::testing::Values(FaultCase{"skinned_strip", "CorwindMeshFn", "stripShapeOrig", false, 0,
		mesh("Failed attaching to the skin's input shape.\n")}));

// These failures happen outside the export of a single node, so their tails have no node line.
// Starting the walk and asking it for a path share one text.
INSTANTIATE_TEST_SUITE_P(Scene, HostFault,
	::testing::Values(
		FaultCase{"hierarchy", "CorwindDagIterator", "", false, 0, "Failed walking the scene hierarchy.\n"},
		FaultCase{"hierarchy", "get_path", "", false, 0, "Failed walking the scene hierarchy.\n"},
		FaultCase{"hierarchy", "get_active_selection_list", "", false, 0,
			"Failed reading the active selection.\n"}));

// A node whose visibility cannot be read counts as visible instead of reading an unset value.
TEST_F(CorwindExport, an_unreadable_visibility_counts_as_visible)
{
	load_text(R"({ "nodes": [ { "name": "a" } ] })");
	// A default Fault carries no forced result, so reading the value at node "a" fails.
	set_fault("get_value", "a", Fault());
	ASSERT_EQ(export_command("-f " + out("a.kvx")).code(), 0);
	EXPECT_NE(read_text(out("a.kvx")).find("\ta = {"), std::string::npos);
}

// The test above passes by chance when the value is read unset (whatever the stack held may count
// as visible), so it also runs under memcheck, which reports every branch on an unset value.
TEST(CorwindExportMemcheck, an_unreadable_visibility_is_never_read_unset)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
	GTEST_SKIP() << "memcheck runs programs built without a sanitizer";
#else
	char self[4096];
	// readlink does not end the text with a zero and returns -1 on failure. One byte is held back
	// for the terminator, and the assertion below stops a negative n from being used as an index.
	const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	ASSERT_GT(n, 0);
	self[n] = 0;
	int code = -1;
	// Runs this same program again under valgrind, filtered to the one test. Exit code 99 tells a
	// memcheck error from a failed test, and the timeout ends a run that hangs.
	const std::string output = test_support::command_output(
		std::string("timeout 300 valgrind --error-exitcode=99 --leak-check=no '") + self +
			"' --gtest_filter=CorwindExport.an_unreadable_visibility_counts_as_visible",
		code);
	EXPECT_EQ(code, 0) << output;
	EXPECT_EQ(output.find("uninitialised"), std::string::npos) << output;
	// A filter that matches nothing still exits with 0, so after a rename of the test above the
	// run would pass without testing anything. Asking for one passed test prevents that.
	EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
#endif
}

// The nodes field holds only the elements of the JSON "nodes" array; the test puts the brackets
// around them. The what field is just the printed label.
struct NameCase
{
	const char *what;
	const char *nodes;
	const char *tail;
};

void PrintTo(const NameCase &c, std::ostream *os) { *os << c.what; }

class NameClash : public FailingExport, public ::testing::WithParamInterface<NameCase>
{};

// A name met twice fails, also when the second is below the first (filing it would make a node
// its own descendant, and writing it would never end).
TEST_P(NameClash, fails_with_already_found)
{
	load_text(std::string(R"({ "nodes": [ )") + GetParam().nodes + " ] }");
	expect_failure("", GetParam().tail);
}

// Names must be unique over the whole scene, not just among siblings: the rows repeat a name under
// two different parents, directly below itself, two levels below itself, and at the root.
INSTANTIATE_TEST_SUITE_P(Names, NameClash,
	::testing::Values(NameCase{"two_branches",
						  R"({ "name": "r" }, { "name": "a", "parent": "r" }, { "name": "b", "parent": "r" },
						  { "name": "x", "parent": "a" }, { "name": "x", "parent": "b" })",
						  "A node with name: x already found.\nFailed exporting node.\n"},
		NameCase{"child_named_like_its_parent", R"({ "name": "a" }, { "name": "a", "parent": "a" })",
			"A node with name: a already found.\nFailed exporting node.\n"},
		NameCase{"grandchild_named_like_its_grandparent",
			R"({ "name": "a" }, { "name": "b", "parent": "a" }, { "name": "a", "parent": "b" })",
			"A node with name: a already found.\nFailed exporting node.\n"},
		NameCase{"two_roots", R"({ "name": "a" }, { "name": "a" })",
			"A node with name: a already found.\nFailed exporting node.\n"}));

TEST_F(FailingExport, a_skin_without_any_weight_above_zero_fails)
{
	load_file(sample_scene("skinned_strip"));
	// The loaded scene is edited in place between loading and exporting, and the command reads the
	// edited data. Each vertex keeps its entries for the joints, but none is above zero.
	for (std::vector<float> &w : host().scene.find("stripSkin")->skin->weights)
		for (float &f : w)
			f = 0.0f;
	expect_failure("", skin("Skin has no vertex with a weight above zero\n"));
}

// A mesh without points, normals and polygons has no triangle for any material.
TEST_F(FailingExport, an_empty_mesh_fails_for_want_of_materials)
{
	load_text(R"({ "nodes": [ { "name": "m" }, { "name": "mShape", "type": "mesh", "parent": "m" } ] })");
	expect_failure("", mesh("No materials assigned to mesh\n"));
}

TEST_F(FailingExport, a_shading_group_with_two_materials_fails)
{
	load_file(sample_scene("shaded_mesh"));
	// The group already has its red material, so this makes two where the exporter accepts exactly
	// one.
	host().scene.find("redSG")->surface_shader.push_back(host().scene.find("blue"));
	expect_failure("", mesh("Number of materials in shader not equal to one\n"));
}

TEST_F(FailingExport, a_joint_without_its_bind_pre_matrix_fails)
{
	load_file(sample_scene("skinned_strip"));
	// bind_pre is keyed by an influence's logical index, not by its place in the influence list.
	// Key 2 belongs to joint1, which the expected line names.
	host().scene.find("stripSkin")->skin->bind_pre.erase(2);
	expect_failure("", skin("Failed reading bindPreMatrix of joint: joint1\n"));
}

TEST_F(FailingExport, five_influences_on_a_vertex_fail)
{
	load_file(sample_scene("skinned_strip"));
	SkinData &data = *host().scene.find("stripSkin")->skin;
	for (const char *name : {"extra0", "extra1"}) {
		// The logical index starts well away from the list position: with three influences already
		// present, the two extras get 13 and 14. Each also needs its own bind matrix, or the
		// export would stop at the missing bindPreMatrix before it counts the influences.
		const unsigned logical = 10 + unsigned(data.influences.size());
		data.influences.push_back({host().scene.add(name, NodeKind::Transform), logical});
		data.bind_pre[logical] = identity();
	}
	// Every vertex needs a weight for each of the five influences, and the added ones are 0.
	// Vertex 2 then gets five weights of 0.2, which sum to 1, so it is one over the limit of four.
	for (std::vector<float> &w : data.weights)
		w.resize(5, 0.0f);
	data.weights[2] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
	expect_failure(
		"", skin("Exporter does not support skins with more than four influencing bones per vertex.\n"));
}

// The spoil function gets the scene after it is loaded and before the export. It is a plain
// function pointer, so the lambdas in the table cannot capture anything.
struct NonFiniteCase
{
	const char *what;
	const char *scene;
	void (*spoil)(Scene &);
	const char *tail;
};

void PrintTo(const NonFiniteCase &c, std::ostream *os) { *os << c.what; }

class NonFinite : public FailingExport, public ::testing::WithParamInterface<NonFiniteCase>
{};

// The file's reader refuses "nan" and "inf": such a value fails the export naming its node.
TEST_P(NonFinite, fails_naming_the_node)
{
	load_file(sample_scene(GetParam().scene));
	GetParam().spoil(host().scene);
	expect_failure("", GetParam().tail);
}

// Mesh values are reported under the transform's name, so a bad point in panelShape is blamed on
// panel. The uv row spoils the third set, which shows that the check goes past the first. The
// weight and bind matrix rows fail inside the skin and so end with three lines.
INSTANTIATE_TEST_SUITE_P(Values, NonFinite,
	::testing::Values(
		NonFiniteCase{"point", "shaded_mesh", [](Scene &s) { s.find("panelShape")->mesh->points[1].y = NAN; },
			"Non-finite value in the POSITION stream of mesh: panel\nFailed exporting node.\n"},
		NonFiniteCase{"uv", "shaded_mesh",
			[](Scene &s) { s.find("panelShape")->mesh->uv_sets[2].u[0] = INFINITY; },
			"Non-finite value in the TEXCOORD stream of mesh: panel\nFailed exporting node.\n"},
		NonFiniteCase{"matrix", "hierarchy",
			[](Scene &s) {
				// Replaces all keys of the node with one at time 0, so the NaN already shows in
				// the local matrix.
				Key key{0.0, identity()};
				key.m[5] = NAN;
				s.find("leg")->keys = {key};
			},
			"Non-finite value in the local matrix of node: leg\nFailed exporting node.\n"},
		NonFiniteCase{"sample", "hierarchy",
			[](Scene &s) {
				// Added at time 0.1 behind the existing keys: the local matrix stays finite and
				// only the animation samples meet the infinity.
				Key key{0.1, identity()};
				key.m[12] = INFINITY;
				s.find("arm")->keys.push_back(key);
			},
			"Non-finite value in the animation samples of node: arm\nFailed exporting node.\n"},
		NonFiniteCase{"weight", "skinned_strip",
			[](Scene &s) { s.find("stripSkin")->skin->weights[3][1] = NAN; },
			"Non-finite weight in the skin of mesh: strip\nFailed exporting skin\nFailed exporting node.\n"},
		NonFiniteCase{"bind_matrix", "skinned_strip",
			[](Scene &s) { s.find("stripSkin")->skin->geom_matrix[13] = NAN; },
			"Non-finite value in the bind matrix of mesh: strip\nFailed exporting skin\nFailed exporting "
			"node.\n"}));

// The writer leaves a bind matrix out when no element is above or below zero; such a matrix of
// NaNs is then no refusal.
TEST_F(CorwindExport, a_bind_matrix_of_zeros_and_nans_is_left_out)
{
	load_file(sample_scene("skinned_strip"));
	Matrix &m = host().scene.find("stripSkin")->skin->geom_matrix;
	// Elements 0, 3, 6 and so on are NaN, 1, 4, 7 are negative zero and the rest plain zero. NaN
	// compares false with both < and >, and -0.0 equals 0, so no element counts as above or below
	// zero.
	for (size_t i = 0; i < m.size(); ++i)
		m[i] = i % 3 == 0 ? NAN : i % 3 == 1 ? -0.0 : 0.0;
	ASSERT_EQ(export_command("-f " + out("a.kvx")).code(), 0) << messages_text();
	const std::string text = read_text(out("a.kvx"));
	// The leading tab matters: without it the search would also find the "bind_matrix" inside
	// "inv_bind_matrix", which the next check expects to be there.
	EXPECT_EQ(text.find("\tbind_matrix"), std::string::npos);
	EXPECT_NE(text.find("inv_bind_matrix"), std::string::npos);
}

TEST_F(FailingExport, a_range_with_too_many_samples_fails_before_sampling)
{
	load_file(sample_scene("hierarchy"));
	host().scene.max_time = host().scene.end_time = 1e9;
	expect_failure("",
		"The playback range from 0 to 1e+09 s needs more samples for 5 nodes than the exporter "
		"can hold (256 MiB).\n");
	// The size of the range is checked before the scene's time is first moved, so an impossible
	// range is refused at once.
	EXPECT_EQ(host().set_time_calls, 0u);
}

TEST_F(FailingExport, an_output_that_cannot_be_opened_fails)
{
	load_file(sample_scene("hierarchy"));
	// A name of more than 300 bytes is over the usual limit of 255 for one path component, so
	// opening fails although the folder exists and can be written to, even when the tests run as
	// root.
	const std::string path = out(std::string(300, 'x') + ".kvx");
	EXPECT_EQ(export_command("-f " + path).code(), 1);
	const std::string log = messages_text();
	// The text is compared up to the path and then at its closing quote. The error number in
	// between is left open.
	const std::string line =
		" - SJSON -> Disc\nCould not open the output file " + path + ": Cannot open file for output `" + path;
	EXPECT_NE(log.find(line), std::string::npos) << log;
	EXPECT_TRUE(ends_with(log, "'\n")) << log;
	EXPECT_EQ(log.find("DONE!"), std::string::npos) << log;
	EXPECT_TRUE(test_support::folder_entries(_dir).empty());
}

// The file's bytes go through the system calls that the foundation lets tests replace.
struct FailingCalls
{
	explicit FailingCalls(bool fail_write)
	{
		// platform() hands out one table shared by the whole process, so it is saved before a call
		// in it is replaced.
		saved = gorvane::system_file::platform();
		if (fail_write)
			gorvane::system_file::platform().write = [](int, const void *, size_t) -> ssize_t {
				// The errno set here is what the log turns into "No space left on device".
				errno = ENOSPC;
				return -1;
			};
		else
			gorvane::system_file::platform().close = [](int fd) {
				::close(fd);
				// The descriptor has really been closed by now, so none leaks; only the reported
				// result is a failure.
				errno = EIO;
				return -1;
			};
	}
	// Restoring in the destructor also covers a test that leaves early, so later tests get the
	// real calls back.
	~FailingCalls() { gorvane::system_file::platform() = saved; }
	gorvane::system_file::Platform saved;
};

TEST_F(FailingExport, a_write_or_close_that_fails_fails_the_export_and_keeps_the_previous_file)
{
	load_file(sample_scene("hierarchy"));
	for (bool fail_write : {true, false}) {
		SCOPED_TRACE(fail_write ? "write" : "close");
		// Made anew in each round: the failing write is undone before the second round saves the
		// table. A failing close must fail the export although every write succeeded, because a
		// system may report a delayed write error only then.
		FailingCalls calls(fail_write);
		expect_failure("",
			" - SJSON -> Disc\nCould not write the output file " + out("scene.kvx") + ": " +
				(fail_write ? "No space left on device" : "Input/output error") + "\n");
	}
}

} // namespace
