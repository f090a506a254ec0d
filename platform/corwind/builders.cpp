// Scene builders: the shapes of the samples, in code and at any size.

#include "corwind/standin.h"

#include <cmath>

namespace corwind_standin {

namespace {

// Fills a scene with sample content: an animated hierarchy, a strip bound to a chain of joints, a
// square grid and a single many-sided polygon. The scene owns each node it adds, and the code here
// only links and fills them. The mesh builders look their shading group up by name first, so
// repeated builds into one scene share one group and material. Each mesh ends with a Shading entry
// whose numbers are positions in the mesh's own polygon list.
Node *shading_group(Scene &scene, const std::string &group, const std::string &material)
{
	if (Node *g = scene.find(group))
		return g;
	Node *m = scene.add(material, NodeKind::Material);
	Node *g = scene.add(group, NodeKind::ShadingGroup);
	g->surface_shader.push_back(m);
	return g;
}

// With one key, Node::local_at returns the same matrix for every time, so the node is static.
Node *transform(Scene &scene, const std::string &name, Node *parent, const Matrix &m)
{
	Node *n = scene.add(name, NodeKind::Transform, parent);
	n->keys.push_back({0, m});
	return n;
}

} // namespace

void build_hierarchy(Scene &scene)
{
	scene.max_time = 1;
	scene.end_time = 1;
	Node *root = transform(scene, "root", nullptr, identity());
	Node *arm = scene.add("arm", NodeKind::Transform, root);
	// Keys go in by rising time, as Node::local_at scans them in order. Halfway, at 0.5 s, the arm
	// stands at (10, 10, 0).
	arm->keys.push_back({0, translation(10, 0, 0)});
	arm->keys.push_back({1, translation(10, 20, 0)});
	transform(scene, "hand", arm, translation(0, 5, 0));
	transform(scene, "leg", root, translation(-10, 0, 0));
}

// Two segments give 3 columns, 3 joints, 6 points and 2 quads. At least one segment is needed,
// because u is divided by the segment count.
void build_skinned_strip(Scene &scene, const std::string &prefix, unsigned segments)
{
	Node *group = shading_group(scene, "strip_sg", "strip_material");
	unsigned columns = segments + 1;

	// Joints in a chain along x, one per column of the strip.
	std::vector<Node *> joints;
	Node *parent = nullptr;
	for (unsigned c = 0; c < columns; ++c) {
		// Each joint hangs one unit along x from the one before, so joint c stands at x = c, right
		// on column c.
		parent =
			transform(scene, prefix + "_joint" + std::to_string(c), parent, translation(c ? 1 : 0, 0, 0));
		joints.push_back(parent);
	}

	Node *t = transform(scene, prefix, nullptr, identity());
	Node *shapes[2] = {
		scene.add(prefix + "Shape", NodeKind::Mesh, t), scene.add(prefix + "ShapeOrig", NodeKind::Mesh, t)};
	// CorwindDagPath::has_type skips intermediate meshes, so only the first shape answers for the
	// transform.
	shapes[1]->intermediate = true;
	for (Node *shape : shapes) {
		shape->mesh = std::make_unique<MeshData>();
		MeshData &m = *shape->mesh;
		// Points go in column by column, so point 2 * c + r is row r of column c. The polygon
		// corners and the weight rows below depend on this order.
		for (unsigned c = 0; c < columns; ++c)
			for (unsigned r = 0; r < 2; ++r)
				m.points.push_back({double(c), double(r), 0, 1});
		m.normals.push_back({0, 0, 1});
		m.uv_sets.push_back({"map1", {}, {}});
		for (unsigned c = 0; c < columns; ++c)
			for (unsigned r = 0; r < 2; ++r) {
				m.uv_sets[0].u.push_back(float(c) / float(segments));
				m.uv_sets[0].v.push_back(float(r));
			}
		Shading sh;
		sh.group = group;
		for (unsigned s = 0; s < segments; ++s) {
			Polygon p;
			int a = int(2 * s);
			// Corners run counter-clockwise seen from +z, in line with the normal: segment 1 gets
			// points 2, 4, 5, 3.
			p.vertices = {a, a + 2, a + 3, a + 1};
			// Triangles hold corner positions within the polygon, not point numbers.
			p.triangles = {{0, 1, 2}, {0, 2, 3}};
			p.normals = {0, 0, 0, 0};
			m.polygons.push_back(p);
			sh.polygons.push_back(int(s));
		}
		m.shading.push_back(sh);
	}

	Node *cluster = scene.add(prefix + "_skin", NodeKind::SkinCluster);
	cluster->skin = std::make_unique<SkinData>();
	SkinData &k = *cluster->skin;
	k.outputs.push_back({0, shapes[0], shapes[1]});
	for (unsigned c = 0; c < columns; ++c) {
		// Logical indices are sparse, as after removing influences.
		k.influences.push_back({joints[c], 2 * c});
		// Keyed by the same logical index as the influence. The matrix undoes the joint's rest
		// position: joint 3 has index 6 and moves x by -3.
		k.bind_pre[2 * c] = translation(-double(c), 0, 0);
	}
	for (unsigned c = 0; c < columns; ++c)
		for (unsigned r = 0; r < 2; ++r) {
			std::vector<float> w(columns, 0.0f);
			// Every row adds up to 1; the last column has no next joint and gives all its weight
			// to its own. Entries follow the order of the influences, not their logical indices.
			w[c] = c + 1 < columns ? 0.75f : 1.0f;
			if (c + 1 < columns)
				w[c + 1] = 0.25f;
			k.weights.push_back(w);
		}
}

void build_grid(Scene &scene, const std::string &name, unsigned vertices)
{
	// Rounds up to a full square: 10 vertices give side 4, so 16 points and 9 quads. The minimum
	// of 2 also keeps side - 1 from being zero in the UVs.
	unsigned side = std::max(2u, unsigned(std::ceil(std::sqrt(double(vertices)))));
	Node *group = shading_group(scene, "grid_sg", "grid_material");
	Node *t = transform(scene, name, nullptr, identity());
	Node *shape = scene.add(name + "Shape", NodeKind::Mesh, t);
	shape->mesh = std::make_unique<MeshData>();
	MeshData &m = *shape->mesh;
	m.uv_sets.push_back({"map1", {}, {}});
	for (unsigned r = 0; r < side; ++r)
		for (unsigned c = 0; c < side; ++c) {
			m.points.push_back({double(c) * 0.1, 0, double(r) * 0.1, 1});
			m.normals.push_back({0, 1, 0});
			m.uv_sets[0].u.push_back(float(c) / float(side - 1));
			m.uv_sets[0].v.push_back(float(r) / float(side - 1));
		}
	Shading sh;
	sh.group = group;
	for (unsigned r = 0; r + 1 < side; ++r)
		for (unsigned c = 0; c + 1 < side; ++c) {
			Polygon p;
			int a = int(r * side + c);
			// With side 4, row 1 and column 2 give a = 6 and corners 6, 7, 11, 10.
			p.vertices = {a, a + 1, a + 1 + int(side), a + int(side)};
			p.triangles = {{0, 1, 2}, {0, 2, 3}};
			sh.polygons.push_back(int(m.polygons.size()));
			m.polygons.push_back(p);
		}
	m.shading.push_back(sh);
}

void build_polygon(Scene &scene, const std::string &name, unsigned vertices)
{
	Node *group = shading_group(scene, "polygon_sg", "polygon_material");
	Node *t = transform(scene, name, nullptr, identity());
	Node *shape = scene.add(name + "Shape", NodeKind::Mesh, t);
	shape->mesh = std::make_unique<MeshData>();
	MeshData &m = *shape->mesh;
	m.uv_sets.push_back({"map1", {}, {}});
	Polygon p;
	// The lower bound of 1 avoids dividing by zero when there are no vertices.
	const double step = 2 * M_PI / std::max(1u, vertices);
	for (unsigned v = 0; v < vertices; ++v) {
		m.points.push_back({std::cos(v * step), std::sin(v * step), 0, 1});
		m.normals.push_back({0, float(v) / float(vertices), 1});
		m.uv_sets[0].u.push_back(float(v) / float(vertices));
		m.uv_sets[0].v.push_back(0.5f);
		p.vertices.push_back(int(v));
		p.normals.push_back(int(v));
		p.uvs["map1"].push_back(int(v));
	}
	// A fan around corner 0: five vertices give {0,1,2}, {0,2,3}, {0,3,4}. Fewer than three give
	// no triangle.
	for (int k = 1; k + 1 < int(vertices); ++k)
		p.triangles.push_back({0, k, k + 1});
	m.polygons.push_back(p);
	Shading sh;
	sh.group = group;
	sh.polygons.push_back(0);
	m.shading.push_back(sh);
}

} // namespace corwind_standin
