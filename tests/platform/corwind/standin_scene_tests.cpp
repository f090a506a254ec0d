#include "corwind/standin.h"

#include <gtest/gtest.h>

using namespace corwind_standin;

namespace {

class StandinScene : public ::testing::Test
{
protected:
	void SetUp() override { reset(); }
	void TearDown() override { reset(); }
	Scene &scene() { return host().scene; }

	// Collects the full path names the iterator yields for one type id, in visiting order. A
	// failed get_path is recorded without ending the walk.
	std::vector<std::string> walk(int type)
	{
		std::vector<std::string> names;
		for (CorwindDagIterator it(CorwindDagIterator::kDepthFirst, type); !it.is_done(); it.next()) {
			CorwindDagPath path;
			EXPECT_TRUE(it.get_path(path).ok());
			names.push_back(path.full_path_name());
		}
		return names;
	}
};

TEST_F(StandinScene, dag_iterator_walks_depth_first_in_child_order_once_per_instance)
{
	// The tree is a over b and d, b over c and f, with e as a second top-level node. Children are
	// visited in the order they were added, so c comes before f.
	Node *a = scene().add("a", NodeKind::Transform);
	Node *b = scene().add("b", NodeKind::Transform, a);
	scene().add("c", NodeKind::Transform, b);
	Node *d = scene().add("d", NodeKind::Transform, a);
	Node *e = scene().add("e", NodeKind::Transform);
	// f is instanced under b and e.
	Node *f = scene().add("f", NodeKind::Transform, b);
	Scene::add_parent(f, e);
	(void)d;
	EXPECT_EQ(walk(110), (std::vector<std::string>{"|a", "|a|b", "|a|b|c", "|a|b|f", "|a|d", "|e", "|e|f"}));

	CorwindDagPath second;
	second = CorwindDagPath::of({e, f});
	// Instance numbers follow the order in which parents were attached: f went under b first,
	// giving 0, and under e second, giving 1.
	EXPECT_EQ(second.instance_number(), 1u);
	CorwindDagPath first;
	ASSERT_TRUE(CorwindDagPath::get_a_path_to(object_of(f), first).ok());
	EXPECT_EQ(first.full_path_name(), "|a|b|f");
	EXPECT_EQ(first.instance_number(), 0u);
}

// A path extends only by a child of its last node, an instanced child under each of its parents.
TEST_F(StandinScene, push_extends_a_path_only_by_a_child_of_its_last_node)
{
	Node *a = scene().add("a", NodeKind::Transform);
	Node *b = scene().add("b", NodeKind::Transform, a);
	Node *c = scene().add("c", NodeKind::Transform, b);
	Node *e = scene().add("e", NodeKind::Transform);
	Node *f = scene().add("f", NodeKind::Transform, b);
	Scene::add_parent(f, e);
	struct Case
	{
		std::vector<Node *> path;
		Node *child;
		const char *extended; // null: refused, the path unchanged
	};
	const Case cases[] = {
		{{a}, b, "|a|b"}, {{a, b}, c, "|a|b|c"}, {{a, b}, f, "|a|b|f"}, {{e}, f, "|e|f"},
		{{a}, c, nullptr}, // a grandchild
		{{a, b}, a, nullptr}, // the parent
		{{a, b}, b, nullptr}, // the node itself
		{{e}, b, nullptr}, // another node's child
		{{a}, e, nullptr}, // a top-level node
	};
	for (const Case &k : cases) {
		CorwindDagPath path = CorwindDagPath::of(k.path);
		// Kept so that a refused push can be shown to leave the path as it was.
		const std::string before = path.full_path_name();
		EXPECT_EQ(path.push(object_of(k.child)).ok(), k.extended != nullptr)
			<< before << " + " << k.child->name;
		EXPECT_EQ(path.full_path_name(), k.extended ? k.extended : before);
	}
	CorwindDagPath empty;
	// An empty path has no last node, so even a top-level node is refused.
	EXPECT_EQ(empty.push(object_of(a)).code(), kCorwindFailure);
	CorwindDagPath to_a = CorwindDagPath::of({a});
	EXPECT_EQ(to_a.push(CorwindObject::null()).code(), kCorwindFailure);
}

TEST_F(StandinScene, dag_iterator_filters_by_type_and_can_be_made_to_fail)
{
	Node *t = scene().add("t", NodeKind::Transform);
	Node *shape = scene().add("tShape", NodeKind::Mesh, t);
	shape->mesh = std::make_unique<MeshData>();
	// Under the default type ids, 110 selects transforms and 296 meshes. The walk still passes
	// through t to reach the shape, but does not report it.
	EXPECT_EQ(walk(110), std::vector<std::string>{"|t"});
	EXPECT_EQ(walk(296), std::vector<std::string>{"|t|tShape"});

	// A default Fault makes the call answer with status 1.
	set_fault("CorwindDagIterator", "", Fault());
	CorwindStatus status;
	CorwindDagIterator it(CorwindDagIterator::kDepthFirst, 110, &status);
	EXPECT_EQ(status.code(), 1);
	// Without this the next iterator's constructor would fail as well, and get_path would not be
	// tested by itself.
	clear_faults();
	set_fault("get_path", "t", Fault());
	CorwindDagIterator again(CorwindDagIterator::kDepthFirst, 110, &status);
	CorwindDagPath path;
	EXPECT_EQ(again.get_path(path).code(), 1);
}

TEST_F(StandinScene, has_type_on_a_transform_path_covers_its_visible_shape)
{
	Node *t = scene().add("t", NodeKind::Transform);
	Node *u = scene().add("u", NodeKind::Transform);
	// Gives u a type id beyond the one of its kind, so up answers to both 110 and 122.
	u->extra_types.push_back(122);
	Node *orig = scene().add("uShapeOrig", NodeKind::Mesh, u);
	orig->mesh = std::make_unique<MeshData>();
	orig->intermediate = true;
	Node *shape = scene().add("tShape", NodeKind::Mesh, t);
	shape->mesh = std::make_unique<MeshData>();

	CorwindDagPath tp, up, sp;
	tp = CorwindDagPath::of({t});
	up = CorwindDagPath::of({u});
	sp = CorwindDagPath::of({t, shape});
	EXPECT_TRUE(tp.has_type(110));
	EXPECT_TRUE(tp.has_type(296));
	EXPECT_FALSE(tp.has_type(122));
	EXPECT_TRUE(up.has_type(110));
	EXPECT_TRUE(up.has_type(122));
	// An intermediate shape does not count.
	EXPECT_FALSE(up.has_type(296));
	EXPECT_TRUE(sp.has_type(296));
	// The cover runs one way: a transform path answers for its shape, but a shape path does not
	// answer for its transform.
	EXPECT_FALSE(sp.has_type(110));

	// Another host generation answers with its own ids.
	host().types = type_ids_for_api_version("20130000");
	// With these ids a mesh is 295, so the 296 that matched above no longer does.
	EXPECT_TRUE(tp.has_type(295));
	EXPECT_FALSE(tp.has_type(296));
	EXPECT_EQ(type_ids_for_api_version("20200000").skin_cluster, 682);
	EXPECT_EQ(type_ids_for_api_version("20180000").skin_cluster, 681);
}

// One command line and what parsing it must give. The last three fields count just for rows with
// status 0.
struct ParseCase
{
	std::vector<std::string> args;
	int status;
	bool file_set;
	std::string file;
	bool hidden;
};

// Prints the arguments and the status in googletest's failure output, so the row can be
// recognised.
void PrintTo(const ParseCase &c, std::ostream *os)
{
	for (const std::string &a : c.args)
		*os << a << " ";
	*os << "-> " << c.status;
}

class ArgumentParsing : public ::testing::TestWithParam<ParseCase>
{};

TEST_P(ArgumentParsing, parses_flags_against_the_syntax)
{
	CorwindSyntax syntax;
	// This flag takes one string after it; the one below stands alone, so its presence is its
	// whole value.
	syntax.add_flag("-f", "-file", CorwindSyntax::kString);
	syntax.add_flag("-h", "-hidden");
	const ParseCase &c = GetParam();
	CorwindStatus status;
	CorwindArgDatabase db(syntax, CorwindArgList(c.args), &status);
	EXPECT_EQ(status.code(), c.status);
	// A refused command line has nothing more to check.
	if (!status.ok())
		return;
	EXPECT_EQ(db.is_flag_set("-f"), c.file_set);
	// A flag can be asked for by its short or long name, with or without the leading dash.
	EXPECT_EQ(db.is_flag_set("file"), c.file_set);
	EXPECT_EQ(db.flag_argument_string("-file", 0).text(), c.file);
	EXPECT_EQ(db.is_flag_set("-hidden"), c.hidden);
	EXPECT_EQ(db.is_flag_set("h"), c.hidden);
}

INSTANTIATE_TEST_SUITE_P(Table, ArgumentParsing,
	::testing::Values(ParseCase{{"-f", "out.kvx"}, 0, true, "out.kvx", false},
		ParseCase{{"-file", "a b.kvx", "-h"}, 0, true, "a b.kvx", true},
		ParseCase{{"-hidden"}, 0, false, "", true}, ParseCase{{}, 0, false, "", false},
		// A flag without its value, an unknown flag and a stray word fail with status 1.
		ParseCase{{"-h", "-f"}, 1, false, "", false}, ParseCase{{"-x"}, 1, false, "", false},
		ParseCase{{"out.kvx"}, 1, false, "", false}));

TEST(CorwindArgList, splits_a_command_line_keeping_quoted_spaces)
{
	CorwindArgList args = CorwindArgList::from_command_line("kvx_export -f 'my scene.kvx'  -h \"\"");
	// The five are the command, -f, the quoted name, -h and the empty quoted text. Two spaces in a
	// row do not make an extra argument, while "" does.
	ASSERT_EQ(args.length(), 5u);
	EXPECT_EQ(args[2], "my scene.kvx");
	EXPECT_EQ(args[3], "-h");
	EXPECT_EQ(args[4], "");
}

TEST_F(StandinScene, builders_make_the_sample_shapes)
{
	build_hierarchy(scene());
	EXPECT_EQ(walk(110), (std::vector<std::string>{"|root", "|root|arm", "|root|arm|hand", "|root|leg"}));
	Node *arm = scene().find("arm");
	// The arm's y translation, element 13, is halfway at time 0.5: it runs from 0 at time 0 to 20
	// at time 1.
	EXPECT_EQ(arm->local_at(0.5)[13], 10.0);
	EXPECT_EQ(scene().max_time, 1.0);

	build_skinned_strip(scene(), "s", 3);
	Node *shape = scene().find("sShape");
	Node *orig = scene().find("sShapeOrig");
	ASSERT_TRUE(shape && orig);
	// A strip of n quads has two points per cross edge, here 2 * (3 + 1) = 8, and one influence
	// per edge, here 4.
	EXPECT_EQ(shape->mesh->points.size(), 8u);
	EXPECT_EQ(shape->mesh->polygons.size(), 3u);
	EXPECT_TRUE(orig->intermediate);
	const SkinData &skin = *scene().find("s_skin")->skin;
	EXPECT_EQ(skin.influences.size(), 4u);
	// Logical indices go up in steps of two, so the fourth influence has 6 and the odd numbers
	// stay unused.
	EXPECT_EQ(skin.influences[3].logical, 6u);
	EXPECT_EQ(skin.weights.size(), 8u);
	for (const auto &w : skin.weights) {
		float sum = 0;
		for (float x : w)
			sum += x;
		// The weights of a vertex add up to 1 across its influences.
		EXPECT_FLOAT_EQ(sum, 1.0f);
	}
	// A second strip shares the shading group.
	build_skinned_strip(scene(), "t", 1);
	EXPECT_EQ(scene().find("tShape")->mesh->shading[0].group, scene().find("strip_sg"));

	build_grid(scene(), "g", 100);
	const MeshData &grid = *scene().find("gShape")->mesh;
	EXPECT_EQ(grid.points.size(), 100u);
	// 100 points form a 10 by 10 grid, which has 9 * 9 = 81 quads.
	EXPECT_EQ(grid.polygons.size(), 81u);
	EXPECT_EQ(grid.uv_sets[0].u.size(), 100u);
}

TEST_F(StandinScene, messages_are_captured_verbatim_in_order)
{
	CorwindGlobal::display_info("one\n");
	CorwindGlobal::display_error("two");
	CorwindGlobal::display_info("");
	ASSERT_EQ(host().messages.size(), 3u);
	EXPECT_EQ(host().messages[1].kind, Message::Error);
	// The texts are joined as they came, with no separator added: the line break belongs to the
	// first message, and the empty third adds nothing.
	EXPECT_EQ(messages_text(), "one\ntwo");
}

TEST_F(StandinScene, as_chars_gives_latin1_when_switched)
{
	CorwindString s("caf\xc3\xa9 \xe2\x82\xac");
	EXPECT_STREQ(s.as_chars(), "caf\xc3\xa9 \xe2\x82\xac");
	host().latin1_chars = true;
	// U+00E9 fits Latin-1 as the single byte e9; the euro sign has no place there and becomes a
	// question mark. The switch leaves as_utf8 alone.
	EXPECT_STREQ(s.as_chars(), "caf\xe9 ?");
	EXPECT_STREQ(s.as_utf8(), "caf\xc3\xa9 \xe2\x82\xac");
}

TEST_F(StandinScene, units_convert_through_seconds_and_metres)
{
	// NTSC counts 30 frames per second here, so 15 frames are half a second; film counts 24.
	EXPECT_DOUBLE_EQ(CorwindTime(15, CorwindTime::kNtsc).as_units(CorwindTime::kSeconds), 0.5);
	EXPECT_DOUBLE_EQ(CorwindTime(1, CorwindTime::kSeconds).as_units(CorwindTime::kFilm), 24);
	scene().internal_unit = CorwindDistance::kCentimeters;
	EXPECT_DOUBLE_EQ(CorwindDistance(1, CorwindDistance::internal_unit()).as(CorwindDistance::kMeters), 0.01);
	EXPECT_DOUBLE_EQ(CorwindDistance(1, CorwindDistance::kFeet).as(CorwindDistance::kInches), 12);
}

TEST_F(StandinScene, set_current_time_moves_the_sampled_matrices_and_is_counted)
{
	build_hierarchy(scene());
	CorwindDagPath path;
	ASSERT_TRUE(CorwindDagPath::get_a_path_to(object_of(scene().find("arm")), path).ok());
	CorwindDagNodeFn arm(path);
	EXPECT_EQ(arm.transformation_matrix().m[3][1], 0.0);
	CorwindAnimControl::set_current_time(CorwindTime(1, CorwindTime::kSeconds));
	// The same function set answers differently after the change, so it samples the matrix at the
	// host's current time on each call. Row 3, column 1 is the y translation.
	EXPECT_EQ(arm.transformation_matrix().m[3][1], 20.0);
	EXPECT_EQ(host().set_time_calls, 1u);
}

TEST_F(StandinScene, polygon_iterator_answers_per_corner_ids_and_status_3_without_uv)
{
	Node *t = scene().add("t", NodeKind::Transform);
	Node *shape = scene().add("tShape", NodeKind::Mesh, t);
	shape->mesh = std::make_unique<MeshData>();
	MeshData &m = *shape->mesh;
	m.points.resize(4);
	m.uv_sets.push_back({"full", {0, 1, 1, 0}, {0, 0, 1, 1}});
	// A set that exists but has no coordinates, and that the polygon below has no indices for.
	m.uv_sets.push_back({"empty", {}, {}});
	Polygon p;
	p.vertices = {0, 1, 2, 3};
	p.triangles = {{0, 1, 2}, {0, 2, 3}};
	p.normals = {4, 5, 6, 7};
	// One index per corner into the set; -1 marks a corner without a coordinate.
	p.uvs["full"] = {3, 2, -1, 0};
	m.polygons.push_back(p);

	CorwindDagPath path;
	// The path ends at the transform, and the iterator finds the mesh beneath it.
	path = CorwindDagPath::of({t});
	CorwindPolygonIterator it(path);
	ASSERT_FALSE(it.is_done());
	int count = 0;
	ASSERT_TRUE(it.num_triangles(count).ok());
	EXPECT_EQ(count, 2);
	CorwindPointArray points;
	CorwindIntArray ids;
	ASSERT_TRUE(it.get_triangle(1, points, ids).ok());
	EXPECT_EQ(ids.items(), (std::vector<int>{0, 2, 3}));
	EXPECT_EQ(it.normal_index(2), 6);
	int id = 0;
	CorwindString full("full"), empty("empty");
	EXPECT_TRUE(it.get_uv_index(1, id, &full).ok());
	// Corner 1 has the third-listed coordinate, index 2. Corner 2 has -1 and the other set is
	// empty, so the next two calls give status 3.
	EXPECT_EQ(id, 2);
	EXPECT_EQ(it.get_uv_index(2, id, &full).code(), 3);
	EXPECT_EQ(it.get_uv_index(0, id, &empty).code(), 3);

	// Faults force a status, or a result in place of the answer.
	Fault forced;
	forced.has_result = true;
	forced.result = 99;
	set_fault("normal_index", "tShape", forced);
	// The forced result takes the place of 4, the real index of corner 0.
	EXPECT_EQ(it.normal_index(0), 99);
	set_fault("get_uv_index", "", Fault());
	// The same call succeeded above, so the status comes from the fault.
	EXPECT_EQ(it.get_uv_index(1, id, &full).code(), 1);
	set_fault("has_valid_triangulation", "other", Fault());
	// This fault is tied to a node called "other", so tShape still gives its real answer.
	EXPECT_TRUE(it.has_valid_triangulation());
	it.next();
	EXPECT_TRUE(it.is_done());
}

TEST_F(StandinScene, skin_cluster_answers_sparse_indices_and_matrices)
{
	build_skinned_strip(scene(), "s", 2);
	CorwindObject cluster = object_of(scene().find("s_skin"));
	// 681 is the skin cluster id under the default types; newer type tables can use another, as
	// checked above.
	CorwindDependNodeIterator clusters(681);
	ASSERT_FALSE(clusters.is_done());
	EXPECT_EQ(clusters.this_node(), cluster);

	CorwindSkinClusterFn skin(cluster);
	EXPECT_EQ(skin.num_output_connections(), 1u);
	// Shapes are looked up by this index, not by the position of the connection.
	unsigned index = skin.index_for_output_connection(0);
	EXPECT_EQ(skin.output_shape_at_index(index), object_of(scene().find("sShape")));
	EXPECT_EQ(skin.input_shape_at_index(index), object_of(scene().find("sShapeOrig")));

	CorwindDagPathArray influences;
	ASSERT_EQ(skin.influence_objects(influences), 3u);
	// Three influences have the logical indices 0, 2 and 4, and the third is asked for here.
	EXPECT_EQ(skin.index_for_influence_object(influences[2]), 4u);
	CorwindPlug bind_pre = skin.find_plug("bindPreMatrix");
	CorwindObject data;
	ASSERT_TRUE(bind_pre.element_by_logical_index(4).get_value(data).ok());
	EXPECT_EQ(CorwindMatrixDataFn(data).matrix().m[3][0], -2.0);
	// Index 1 falls in a gap between the used indices, so there is no matrix to read.
	EXPECT_FALSE(bind_pre.element_by_logical_index(1).get_value(data).ok());

	CorwindGeometryIterator vertices(skin.input_shape_at_index(index));
	EXPECT_EQ(vertices.count(), 6u);
	CorwindFloatArray weights;
	unsigned count = 0;
	ASSERT_TRUE(skin.get_weights(CorwindDagPath(), vertices.current_item(), weights, count).ok());
	// There is one weight per influence, zeros included: the first vertex has 0.75 and 0.25, which
	// already add up to 1.
	EXPECT_EQ(count, 3u);
	EXPECT_FLOAT_EQ(weights[0], 0.75f);
	EXPECT_FLOAT_EQ(weights[1], 0.25f);
}

TEST_F(StandinScene, shading_groups_connect_to_their_materials)
{
	build_grid(scene(), "g", 9);
	CorwindDagPath path;
	ASSERT_TRUE(CorwindDagPath::get_a_path_to(object_of(scene().find("g")), path).ok());
	CorwindMeshFn mesh(path);
	CorwindObjectArray groups;
	CorwindIntArray per_polygon;
	ASSERT_TRUE(mesh.get_connected_shaders(0, groups, per_polygon).ok());
	ASSERT_EQ(groups.length(), 1u);
	// Nine points make a 3 by 3 grid of four quads, and each quad has its own entry.
	EXPECT_EQ(per_polygon.length(), 4u);
	CorwindPlugArray plugs;
	CorwindPlug shader = CorwindDependNodeFn(groups[0]).find_plug("surfaceShader");
	EXPECT_TRUE(shader.connected_to(plugs, true, true));
	ASSERT_EQ(plugs.length(), 1u);
	EXPECT_EQ(CorwindDependNodeFn(plugs[0].node()).name().text(), "grid_material");
	// Another instance has no shading groups.
	EXPECT_TRUE(mesh.get_connected_shaders(1, groups, per_polygon).ok());
	// The array still held four entries from the first call, so a length of 0 shows that the call
	// empties it.
	EXPECT_EQ(per_polygon.length(), 0u);
}

} // namespace
