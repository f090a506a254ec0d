// The Tessary stand-in itself: matrix conventions, scene files, the dialog facade.

#include "tessary/standin.h"

#include <gtest/gtest.h>

using namespace tessary_standin;

namespace {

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
	expect_point(apply(offset * offset.inverse(), {3, 4, 5}), {3, 4, 5});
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
	};
	for (const Case &c : cases) {
		try {
			parse_scene(c.text, "mem.json");
			ADD_FAILURE() << c.text;
		} catch (const SceneError &e) {
			EXPECT_EQ(std::string(e.what()), c.message);
		}
	}
	EXPECT_THROW(parse_scene("{\"nodes\": [", "broken.json"), SceneError);
	EXPECT_THROW(load_scene("/no/such/scene.json"), SceneError);
}

TEST(TessaryStandin, HostObjectsFollowTheScene)
{
	standin_host::HostSession session(load_scene(std::string(TESSARY_SAMPLE_SCENES) + "/skinned.json"));
	FerrixScene *scene = get_ferrix_interface();
	ASSERT_EQ(scene->top_level_node_count(), 3);
	FerrixNode *leg = scene->top_level_node(2);
	EXPECT_EQ(standin_host::utf8_text(leg->name()), "Leg");
	FerrixMesh *mesh = static_cast<FerrixMesh *>(leg->object());
	// The skin modifier is on: the mesh reads deformed until it is switched off.
	const float deformed = mesh->vertex(1).x;
	TessaryDerivedObject *o = static_cast<TessaryDerivedObject *>(leg->host_node()->object_ref());
	ASSERT_EQ(o->family_id(), TESSARY_DERIVED_OBJECT_FAMILY);
	ASSERT_TRUE(o->modifier(0)->class_id() == TESSARY_SKIN_MODIFIER_CLASS_ID);
	o->modifier(0)->disable();
	EXPECT_EQ(deformed - mesh->vertex(1).x, 100.0f);
	EXPECT_EQ(session.counters().deformed_reads, 1);
	EXPECT_FALSE(session.modifiers_as_loaded());
	o->modifier(0)->enable();
	EXPECT_TRUE(session.modifiers_as_loaded());
	int visited = 0;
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
	auto proc = [](dialogs::Window *w, unsigned m, uintptr_t wp, intptr_t) -> intptr_t {
		if (m == dialogs::COMMAND && (wp & 0xFFFF) == 1)
			dialogs::end_dialog(w, 5);
		return 0;
	};
	dialogs::User u;
	u.modal_opened = [](dialogs::Window *w) { dialogs::click(w, 1); };
	dialogs::User old = dialogs::set_user(u);
	EXPECT_EQ(dialogs::run_modal(t, nullptr, proc, 0), 5);
	dialogs::set_user(dialogs::User());
	EXPECT_THROW(dialogs::run_modal(t, nullptr, proc, 0), std::logic_error);
	dialogs::set_user(old);
}

} // namespace
