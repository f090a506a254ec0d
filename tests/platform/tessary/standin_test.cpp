// The Tessary stand-in itself: matrix conventions, scene files, the dialog facade.

#include "tessary/standin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace tessary_standin;

namespace {

// Treats the point as a row vector multiplied from the left, so row 3 of the matrix holds the
// translation. This is why a product A * B acts with A first.
TessaryPoint apply(const TessaryMatrix &m, TessaryPoint p)
{
	return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
		p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
		p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

void expect_point(TessaryPoint a, TessaryPoint b)
{
	EXPECT_NEAR(a.x, b.x, 1e-5f);
	EXPECT_NEAR(a.y, b.y, 1e-5f);
	EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// An object offset made as the exporter makes it scales, then rotates, then translates points.
TEST(TessaryStandin, OffsetCompositionOrder)
{
	TessaryMatrix offset;
	offset.pre_translate({10, 0, 0});
	pre_rotate_matrix(offset, {0, 0, 0.70710678f, 0.70710678f}); // 90 degrees about Z
	apply_scaling(offset, {{2, 1, 1}, {0, 0, 0, 1}});
	// (1, 0, 0) -> scaled (2, 0, 0) -> rotated (0, 2, 0) -> translated (10, 2, 0)
	expect_point(apply(offset, {1, 0, 0}), {10, 2, 0});
	// A matrix times its inverse must leave any point where it was, translation included.
	expect_point(apply(offset * offset.inverse(), {3, 4, 5}), {3, 4, 5});
	// The rotation turns (1, 0, 0) into (0, 1, 0) and b then lifts it by 7. As b moves along the
	// rotation axis, the order would not show in this point alone.
	const TessaryMatrix a = rotation_matrix({0, 0, 0.70710678f, 0.70710678f});
	TessaryMatrix b;
	b.pre_translate({0, 0, 7});
	// A * B applies A first.
	expect_point(apply(a * b, {1, 0, 0}), {0, 1, 7});
}

TEST(TessaryStandin, SampleScenesLoadAndBadOnesNameFileAndPlace)
{
	for (const char *name : {"hierarchy", "skinned", "edge_cases"})
		EXPECT_NO_THROW(load_scene(std::string(TESSARY_SAMPLE_SCENES) + "/" + name + ".json")) << name;
	// Each message is compared whole: the source name, the path to the faulty value with list
	// indexes from 0, and the reason. The frame rate 4294967326 is 2^32 + 30, which would pass as
	// 30 if it were cut to 32 bits before the range check.
	struct Case
	{
		const char *text;
		const char *message;
	} cases[] = {
		{"{\"nodes\": [{\"name\": 3}]}", "mem.json: /nodes/0/name: expected a text"},
		{"{\"nodes\": [{\"name\": \"a\", \"mesh\": \"nope\"}]}",
			"mem.json: /nodes/0/mesh: no mesh named \"nope\""},
		{"{\"colour\": 1}", "mem.json: /colour: unknown key"},
		{"{\"meshes\": [{\"name\": \"m\", \"vertices\": [[0,0,0]], \"normals\": [[0,0,1]], \"faces\": "
		 "[{\"vertices\": [0,0,4]}]}]}",
			"mem.json: /meshes/0/faces/0/vertices/2: index 4 out of range (1 entries)"},
		{"{\"meshes\": [{\"name\": \"m\", \"map_channels\": [{\"channel\": 1, \"vertices\": []}, "
		 "{\"channel\": 1, \"vertices\": []}]}]}",
			"mem.json: /meshes/0/map_channels/1/channel: map channel 1 is listed twice"},
		// Frames times ticks per frame beyond the host's 32-bit ticks.
		{"{\"time_range\": [0, 20000000]}",
			"mem.json: /time_range/1: frame times ticks_per_frame leaves the tick range"},
		{"{\"nodes\": [{\"name\": \"a\", \"keys\": [{\"frame\": -20000000}]}]}",
			"mem.json: /nodes/0/keys/0/frame: frame times ticks_per_frame leaves the tick range"},
		{"{\"frame_rate\": 4294967326}", "mem.json: /frame_rate: integer out of range"},
		{"{\"master_scale\": \"nan\"}",
			"mem.json: /master_scale: expected a number (or \"NaN\", \"Infinity\", \"-Infinity\")"},
	};
	for (const Case &c : cases) {
		try {
			parse_scene(c.text, "mem.json");
			ADD_FAILURE() << c.text;
		} catch (const SceneError &e) {
			EXPECT_EQ(std::string(e.what()), c.message);
		}
	}
	// Text that ends inside a list and a file that does not exist raise the same exception type;
	// their wording is left open.
	EXPECT_THROW(parse_scene("{\"nodes\": [", "broken.json"), SceneError);
	EXPECT_THROW(load_scene("/no/such/scene.json"), SceneError);
}

TEST(TessaryStandin, HostObjectsFollowTheScene)
{
	// The session has to exist before the interface is asked for, because the nodes reached
	// through it come from the session's scene.
	standin_host::HostSession session(load_scene(std::string(TESSARY_SAMPLE_SCENES) + "/skinned.json"));
	FerrixScene *scene = get_ferrix_interface();
	ASSERT_EQ(scene->top_level_node_count(), 3);
	FerrixNode *leg = scene->top_level_node(2);
	EXPECT_EQ(standin_host::utf8_text(leg->name()), "Leg");
	FerrixMesh *mesh = static_cast<FerrixMesh *>(leg->object());
	// The skin modifier is on: the mesh reads deformed until it is switched off.
	const float deformed = mesh->vertex(1).x;
	// The modifier is reached through the node's derived object, which wraps the mesh; the family
	// and class ids are checked before it is used as a skin.
	TessaryDerivedObject *o = static_cast<TessaryDerivedObject *>(leg->host_node()->object_ref());
	ASSERT_EQ(o->family_id(), TESSARY_DERIVED_OBJECT_FAMILY);
	ASSERT_TRUE(o->modifier(0)->class_id() == TESSARY_SKIN_MODIFIER_CLASS_ID);
	o->modifier(0)->disable();
	// Vertex 1 was read once with the skin on and once with it off. The skin moves it by 100 along
	// x, and only the first read counts as deformed.
	EXPECT_EQ(deformed - mesh->vertex(1).x, 100.0f);
	EXPECT_EQ(session.counters().deformed_reads, 1);
	EXPECT_FALSE(session.modifiers_as_loaded());
	// Whoever switches a modifier off has to switch it on again, or the session reports that the
	// scene was left changed.
	o->modifier(0)->enable();
	EXPECT_TRUE(session.modifiers_as_loaded());
	int visited = 0;
	// The callback counts through a reference, so the total ends up in visited. It returns 0 each
	// time, and the walk goes on to the last node.
	struct Count : TessaryTreeEnumProc
	{
		int &n;
		explicit Count(int &c) : n(c) {}
		int callback(TessaryNode *) override { return ++n, 0; }
	} count(visited);
	session.export_interface()->scene()->enum_tree(&count);
	EXPECT_EQ(visited, 3);
}

TEST(TessaryStandin, ModalDialogEndsOnlyThroughItsUser)
{
	static const dialogs::ControlTemplate controls[] = {{1, dialogs::PUSH_BUTTON, "OK", 0, 0, 1, 1, 0}};
	static const dialogs::DialogTemplate t = {7, "Test", 10, 10, "MS Shell Dlg", 8, controls, 1};
	// The low 16 bits of wp carry the control id, so a click on button 1 ends the dialog with 5,
	// which run_modal returns.
	auto proc = [](dialogs::Window *w, unsigned m, uintptr_t wp, intptr_t) -> intptr_t {
		if (m == dialogs::COMMAND && (wp & 0xFFFF) == 1)
			dialogs::end_dialog(w, 5);
		return 0;
	};
	// The user's modal_opened hook acts once the dialog is open. Here it clicks OK, which sends
	// COMMAND to the procedure above.
	dialogs::User u;
	u.modal_opened = [](dialogs::Window *w) { dialogs::click(w, 1); };
	dialogs::User old = dialogs::set_user(u);
	EXPECT_EQ(dialogs::run_modal(t, nullptr, proc, 0), 5);
	dialogs::set_user(dialogs::User());
	// A default user has no hook to close the dialog, so run_modal throws instead of waiting
	// forever.
	EXPECT_THROW(dialogs::run_modal(t, nullptr, proc, 0), std::logic_error);
	// The dialog user is shared by the whole process, so the earlier one is put back for later
	// tests.
	dialogs::set_user(old);
}

// A chain of `depth` nodes, each the only child of the one before.
std::string chain_scene(int depth)
{
	std::string text = "{\"nodes\": ";
	for (int i = 0; i < depth; ++i)
		text += "[{\"name\": \"n" + std::to_string(i) + "\", \"position\": [0, 0, 1], \"children\": ";
	text += "[]";
	for (int i = 0; i < depth; ++i)
		text += "}]";
	return text + "}";
}

// Neither the reader nor the host objects recurse per level: a hierarchy far deeper than any
// exporter accepts loads, and its world transforms add up.
TEST(TessaryStandin, TenThousandLevelsLoadAndTransform)
{
#if defined(__SANITIZE_THREAD__)
	// The thread sanitizer's shadow call stack is far shallower than the thread's own stack.
	GTEST_SKIP() << "10,000 levels exceed the thread sanitizer's call stack";
#endif
	const int depth = 10000;
	const SceneDescription scene = parse_scene(chain_scene(depth), "deep.json");
	ASSERT_EQ(scene.nodes.size(), size_t(depth));
	// The reader flattens the tree into one list with parents by index, so in a chain node 9999
	// has parent 9998.
	EXPECT_EQ(scene.nodes[depth - 1].parent, depth - 2);
	EXPECT_EQ(scene.nodes[depth - 1].name, "n9999");
	standin_host::HostSession session(scene);
	FerrixNode *node = get_ferrix_interface()->top_level_node(0);
	for (int i = 1; i < depth; ++i)
		node = node->child(0);
	// Each node lies 1 above its parent along z, so the deepest one is at 10000 in world space, a
	// value float holds exactly.
	EXPECT_EQ(node->host_node()->node_transform(0).m[3][2], float(depth));
	// An error deep down still names its place.
	std::string bad = chain_scene(3);
	// Swaps the four characters of the quoted name n2 for the number 2, which makes the third
	// level's name the wrong type.
	bad.replace(bad.find("\"n2\""), 4, "2");
	try {
		parse_scene(bad, "deep.json");
		ADD_FAILURE();
	} catch (const SceneError &e) {
		EXPECT_EQ(std::string(e.what()), "deep.json: /nodes/0/children/0/children/0/name: expected a text");
	}
}

TEST(TessaryStandin, NumbersMayBeNonFiniteTexts)
{
	const SceneDescription scene = parse_scene("{\"meshes\": [{\"name\": \"m\", \"vertices\": "
											   "[[\"NaN\", \"Infinity\", \"-Infinity\"]]}]}",
		"mem.json");
	const auto &v = scene.meshes[0].vertices[0];
	// NaN is not equal even to itself, so isnan is needed here, while the infinities can be
	// compared directly.
	EXPECT_TRUE(std::isnan(v[0]));
	EXPECT_EQ(v[1], INFINITY);
	EXPECT_EQ(v[2], -INFINITY);
}

// With unchecked ids the host hands the exporter whatever the scene names, so that the exporter's
// own checks can be tried.
TEST(TessaryStandin, UncheckedIdsReachTheExporter)
{
	// The mesh has a single vertex, normal, map vertex and tangent, so the ids 7, -1, 9 and 5 all
	// point outside their lists. Without unchecked_ids such an id is an error, as with index 4 in
	// the bad scenes above.
	const char *text = "{\"nodes\": [{\"name\": \"a\", \"mesh\": \"m\"}], \"meshes\": [{\"name\": \"m\", "
					   "\"unchecked_ids\": true, \"vertices\": [[0,0,0]], \"normals\": [[0,0,1]], \"faces\": "
					   "[{\"vertices\": [0,0,7], \"normals\": [-1,0,0]}], \"map_channels\": [{\"channel\": "
					   "1, \"vertices\": [[0,0,0]], \"faces\": [[0,9,0]]}], \"tangents\": {\"tangents\": "
					   "[[1,0,0]], \"binormals\": [[0,1,0]], \"faces\": [[0,0,5]]}}]}";
	standin_host::HostSession session(parse_scene(text, "mem.json"));
	FerrixMesh *mesh = static_cast<FerrixMesh *>(get_ferrix_interface()->top_level_node(0)->object());
	EXPECT_EQ(mesh->face(0)->vert[2], 7);
	EXPECT_EQ(mesh->face(0)->norm[0], -1);
	EXPECT_EQ(mesh->map_face(1, 0)->vert[1], 9);
	// The arguments are face 0, corner 2 and map channel 1; the third entry of the tangent face is
	// 5.
	EXPECT_EQ(mesh->face_tangent_index(0, 2, 1), 5);
}

TEST(TessaryStandin, MasterScaleHonoursTheUnitCode)
{
	// One scene unit is 0.01 metres, which is 1 centimetre, 10 millimetres or 0.01 / 0.0254 =
	// 0.3937 inches. An unknown unit code such as 7 throws rather than falling back to a default.
	standin_host::HostSession session(parse_scene("{\"master_scale\": 0.01}", "mem.json"));
	EXPECT_DOUBLE_EQ(get_master_scale(TESSARY_UNITS_METERS), 0.01);
	EXPECT_DOUBLE_EQ(get_master_scale(4), 1.0); // centimetres
	EXPECT_DOUBLE_EQ(get_master_scale(3), 10.0); // millimetres
	EXPECT_NEAR(get_master_scale(0), 0.3937, 1e-4); // inches
	EXPECT_THROW(get_master_scale(7), std::invalid_argument);
}

} // namespace
