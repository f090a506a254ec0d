// Reads the JSON scene description (README.md) into the stand-in's scene.

#include "corwind/standin.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_map>

namespace corwind_standin {
namespace {

using nlohmann::json;

// At::fail throws this and load_scene_text catches it, so the reading functions need no error
// returns; the two parts are joined there into the caller's error text.
struct BadScene
{
	std::string where, what;
};

// One place in the description, as a JSON pointer, for error texts.
struct At
{
	// Borrowed, not copied: the parsed document must outlive every At made from it.
	// load_scene_text keeps its root alive for the whole of read_scene.
	const json &v;
	std::string where;

	// Checks the type and the key before calling at(), so a bad description ends in a BadScene
	// with a path and not in an exception of the JSON library. Paths grow step by step: "/nodes/3"
	// with "name" becomes "/nodes/3/name".
	At operator[](const char *key) const
	{
		object();
		if (!v.contains(key))
			fail(std::string("missing \"") + key + "\"");
		return At{v.at(key), where + "/" + key};
	}
	At operator[](size_t i) const
	{
		if (i >= array_size())
			fail("missing element " + std::to_string(i));
		return At{v.at(i), where + "/" + std::to_string(i)};
	}
	// A value that is not an object simply has no keys here, whereas operator[] fails on it.
	bool has(const char *key) const { return v.is_object() && v.contains(key); }
	[[noreturn]] void fail(const std::string &what) const
	{
		// The root has an empty path, which would leave a gap in the error text, so it is shown as
		// "/".
		throw BadScene{where.empty() ? "/" : where, what};
	}

	const json &object() const
	{
		if (!v.is_object())
			fail("expected an object");
		return v;
	}
	size_t array_size() const
	{
		if (!v.is_array())
			fail("expected an array");
		return v.size();
	}
	// JSON has no non-finite numbers: "NaN", "Infinity" and "-Infinity" stand for them.
	double number() const
	{
		// Any other text falls through to the number check below and is refused there.
		if (v.is_string()) {
			const std::string &t = v.get_ref<const std::string &>();
			if (t == "NaN")
				return std::numeric_limits<double>::quiet_NaN();
			if (t == "Infinity")
				return std::numeric_limits<double>::infinity();
			if (t == "-Infinity")
				return -std::numeric_limits<double>::infinity();
		}
		if (!v.is_number())
			fail("expected a number (or \"NaN\", \"Infinity\", \"-Infinity\")");
		return v.get<double>();
	}
	// Refuses a key not in `keys`: a misspelt key would otherwise leave its default in place.
	const At &only(std::initializer_list<const char *> keys) const
	{
		// object() runs first, so a value that is not an object fails before any key is looked at.
		// The failure is raised at the unknown key's own path, not at the object that holds it.
		for (auto it = object().begin(); it != object().end(); ++it) {
			bool known = false;
			for (const char *k : keys)
				known = known || it.key() == k;
			if (!known)
				At{it.value(), where + "/" + it.key()}.fail("unknown key");
		}
		return *this;
	}
	int integer() const
	{
		// A value written as 3.0 is a floating-point number to the parser and is refused, though
		// it is whole.
		if (!v.is_number_integer())
			fail("expected an integer");
		return v.get<int>();
	}
	bool boolean() const
	{
		if (!v.is_boolean())
			fail("expected true or false");
		return v.get<bool>();
	}
	std::string text() const
	{
		if (!v.is_string())
			fail("expected a text");
		return v.get<std::string>();
	}
	std::vector<double> numbers(size_t count) const
	{
		// The exact length is settled before any element is read, so callers can index the result
		// up to `count` without checks of their own.
		if (array_size() != count)
			fail("expected " + std::to_string(count) + " numbers");
		std::vector<double> out;
		for (size_t i = 0; i < count; ++i)
			out.push_back((*this)[i].number());
		return out;
	}
	std::vector<int> integers() const
	{
		std::vector<int> out;
		for (size_t i = 0, n = array_size(); i < n; ++i)
			out.push_back((*this)[i].integer());
		return out;
	}
	Matrix matrix() const
	{
		std::vector<double> v16 = numbers(16);
		Matrix m;
		std::copy(v16.begin(), v16.end(), m.begin());
		return m;
	}
};

// The fallback covers only a missing key. A key that is present with another type, null included,
// fails.
bool optional_bool(const At &node, const char *key, bool fallback)
{
	return node.has(key) ? node[key].boolean() : fallback;
}

// The first node of each name, so that references cost the same in a scene of any size.
struct Names
{
	// emplace leaves an existing entry alone, so the first of several nodes with one name wins.
	// The map is a snapshot holding borrowed pointers: build it after the last node is added, and
	// do not use it beyond the life of the nodes.
	explicit Names(const Scene &scene)
	{
		for (const auto &n : scene.nodes)
			first.emplace(n->name, n.get());
	}
	Node *find(const std::string &name) const
	{
		auto it = first.find(name);
		return it == first.end() ? nullptr : it->second;
	}
	std::unordered_map<std::string, Node *> first;
};

// Never returns null: an unknown name fails at the place of the reference, so callers use the
// result directly.
Node *reference(const Names &names, const At &at)
{
	Node *n = names.find(at.text());
	if (!n)
		at.fail("no node named \"" + at.text() + "\"");
	return n;
}

// "matrix", or "translate" as a shorthand.
Matrix transform_of(const At &at)
{
	// "matrix" wins if both keys are present; with neither, the result is the identity.
	if (at.has("matrix"))
		return at["matrix"].matrix();
	if (at.has("translate")) {
		std::vector<double> t = at["translate"].numbers(3);
		return translation(t[0], t[1], t[2]);
	}
	return identity();
}

int unit_code(const At &at)
{
	static const char *names[] = {"in", "ft", "yd", "mi", "mm", "cm", "km", "m"};
	std::string unit = at.text();
	// The code is the position in the table plus one, so the order of the names matters: "cm" is
	// at index 5 and gives 6.
	for (int i = 0; i < 8; ++i)
		if (unit == names[i])
			return i + 1;
	// fail() does not return, which is why no value follows it here or in kind_of.
	at.fail("unknown unit \"" + unit + "\" (in, ft, yd, mi, mm, cm, km or m)");
}

NodeKind kind_of(const At &at)
{
	std::string type = at.text();
	if (type == "transform")
		return NodeKind::Transform;
	if (type == "mesh")
		return NodeKind::Mesh;
	if (type == "shading_group")
		return NodeKind::ShadingGroup;
	if (type == "material")
		return NodeKind::Material;
	if (type == "skin_cluster")
		return NodeKind::SkinCluster;
	at.fail("unknown node type \"" + type + "\" (transform, mesh, shading_group, material or skin_cluster)");
}

std::vector<CorwindFloatVector> vectors(const At &at)
{
	std::vector<CorwindFloatVector> out;
	for (size_t i = 0, n = at.array_size(); i < n; ++i) {
		std::vector<double> v = at[i].numbers(3);
		out.push_back({float(v[0]), float(v[1]), float(v[2])});
	}
	return out;
}

std::map<std::string, std::vector<int>> per_set_ids(const At &at)
{
	std::map<std::string, std::vector<int>> out;
	// The keys are set names chosen by the scene, so there is no fixed list to check them against.
	// Each At is built by hand from the iterator, with the set name added to the path for errors.
	for (auto it = at.object().begin(); it != at.object().end(); ++it)
		out[it.key()] = At{it.value(), at.where + "/" + it.key()}.integers();
	return out;
}

// Every section is optional and leaves its vector empty when missing. "polygons" has to be read
// before "shading", which checks its polygon numbers against the polygons already stored.
void read_mesh(const Names &names, const At &at, MeshData &m)
{
	if (at.has("points"))
		for (size_t i = 0, n = at["points"].array_size(); i < n; ++i) {
			std::vector<double> p = at["points"][i].numbers(3);
			// The description gives three coordinates; the fourth is set to 1, as for a position
			// in homogeneous coordinates.
			m.points.push_back({p[0], p[1], p[2], 1});
		}
	if (at.has("normals"))
		m.normals = vectors(at["normals"]);
	if (at.has("binormals"))
		m.binormals = vectors(at["binormals"]);
	if (at.has("tangents"))
		m.tangents = vectors(at["tangents"]);
	if (at.has("color_sets"))
		for (size_t i = 0, n = at["color_sets"].array_size(); i < n; ++i) {
			At c = at["color_sets"][i];
			c.only({"name", "channels", "colors"});
			ColorSet set;
			set.name = c["name"].text();
			std::string channels = c.has("channels") ? c["channels"].text() : "rgba";
			if (channels != "rgb" && channels != "rgba" && channels != "a")
				c["channels"].fail("expected rgb, rgba or a");
			// Each flag is cleared by the one value that excludes it: "a" gives alpha alone, "rgb"
			// gives colour alone, and "rgba", also the default, sets both.
			set.rgb = channels != "a";
			set.alpha = channels != "rgb";
			if (c.has("colors"))
				for (size_t k = 0, kn = c["colors"].array_size(); k < kn; ++k) {
					// Four numbers are required whatever the channels are, so an "rgb" set still
					// lists a fourth value for each colour.
					std::vector<double> v = c["colors"][k].numbers(4);
					set.colors.push_back({float(v[0]), float(v[1]), float(v[2]), float(v[3])});
				}
			m.color_sets.push_back(set);
		}
	if (at.has("uv_sets"))
		for (size_t i = 0, n = at["uv_sets"].array_size(); i < n; ++i) {
			At u = at["uv_sets"][i];
			u.only({"name", "uvs"});
			UvSet set;
			set.name = u["name"].text();
			if (u.has("uvs"))
				for (size_t k = 0, kn = u["uvs"].array_size(); k < kn; ++k) {
					std::vector<double> v = u["uvs"][k].numbers(2);
					set.u.push_back(float(v[0]));
					set.v.push_back(float(v[1]));
				}
			m.uv_sets.push_back(set);
		}
	if (at.has("polygons"))
		for (size_t i = 0, n = at["polygons"].array_size(); i < n; ++i) {
			At p = at["polygons"][i];
			p.only({"vertices", "triangles", "valid", "normals", "tangents", "colors", "uvs"});
			Polygon poly;
			poly.vertices = p["vertices"].integers();
			// With three vertices or more, the fan below yields at least one triangle.
			if (poly.vertices.size() < 3)
				p["vertices"].fail("a polygon needs at least three vertices");
			if (p.has("triangles")) {
				for (size_t k = 0, kn = p["triangles"].array_size(); k < kn; ++k) {
					std::vector<int> t = p["triangles"][k].integers();
					if (t.size() != 3)
						p["triangles"][k].fail("expected three corners");
					// Corners are positions in `vertices`, not vertex numbers: for the vertices 7,
					// 8, 9, 4 the allowed corners are 0 to 3, and 7 is refused.
					for (int corner : t)
						if (corner < 0 || size_t(corner) >= poly.vertices.size())
							p["triangles"][k].fail(
								"corner " + std::to_string(corner) + " is not a corner of the polygon");
					poly.triangles.push_back({t[0], t[1], t[2]});
				}
			} else {
				// Without explicit triangles the polygon is fanned from its first corner: five
				// vertices give (0,1,2), (0,2,3) and (0,3,4). An empty "triangles" array does not
				// come here and leaves the polygon with no triangles.
				for (int k = 1; k + 1 < int(poly.vertices.size()); ++k)
					poly.triangles.push_back({0, k, k + 1});
			}
			poly.valid = optional_bool(p, "valid", true);
			if (p.has("normals"))
				poly.normals = p["normals"].integers();
			if (p.has("tangents"))
				poly.tangents = p["tangents"].integers();
			if (p.has("uvs"))
				poly.uvs = per_set_ids(p["uvs"]);
			if (p.has("colors"))
				poly.colors = per_set_ids(p["colors"]);
			m.polygons.push_back(poly);
		}
	if (at.has("shading"))
		for (size_t i = 0, n = at["shading"].array_size(); i < n; ++i) {
			At s = at["shading"][i];
			s.only({"group", "polygons", "instance"});
			Shading sh;
			sh.group = reference(names, s["group"]);
			if (sh.group->kind != NodeKind::ShadingGroup)
				s["group"].fail("\"" + sh.group->name + "\" is not a shading group");
			if (s.has("polygons")) {
				sh.polygons = s["polygons"].integers();
				// The numbers index this mesh's own polygons, all of which are stored by now. With
				// two polygons, 0 and 1 pass and 2 is refused.
				for (size_t k = 0; k < sh.polygons.size(); ++k)
					if (sh.polygons[k] < 0 || size_t(sh.polygons[k]) >= m.polygons.size())
						s["polygons"][k].fail(
							"no polygon " + std::to_string(sh.polygons[k]) + " in the mesh");
			}
			sh.instance = s.has("instance") ? unsigned(s["instance"].integer()) : 0;
			m.shading.push_back(sh);
		}
}

// "outputs" is the one required section. Influences must be read before weights, because their
// count fixes the width of each weight row.
void read_skin(const Names &names, const At &at, SkinData &k)
{
	auto mesh_reference = [&](const At &ref) {
		Node *n = reference(names, ref);
		// Only the kind can be tested here. The first pass of read_scene has set it on every node,
		// but the mesh data may still be unread if the mesh stands later in the file.
		if (n->kind != NodeKind::Mesh)
			ref.fail("\"" + n->name + "\" is not a mesh");
		return n;
	};
	for (size_t i = 0, n = at["outputs"].array_size(); i < n; ++i) {
		At o = at["outputs"][i];
		o.only({"index", "output", "input"});
		k.outputs.push_back({o.has("index") ? unsigned(o["index"].integer()) : unsigned(i),
			mesh_reference(o["output"]), mesh_reference(o["input"])});
	}
	if (at.has("influences"))
		for (size_t i = 0, n = at["influences"].array_size(); i < n; ++i) {
			At inf = at["influences"][i];
			inf.only({"node", "logical"});
			Node *joint = reference(names, inf["node"]);
			if (joint->kind != NodeKind::Transform)
				inf["node"].fail("\"" + joint->name + "\" is not a transform");
			// Without "logical" the influence gets its position in the list. The number may differ
			// from that position, and it is also the kind of number that keys bind_pre below.
			k.influences.push_back(
				{joint, inf.has("logical") ? unsigned(inf["logical"].integer()) : unsigned(i)});
		}
	if (at.has("geom_matrix"))
		k.geom_matrix = at["geom_matrix"].matrix();
	if (at.has("bind_pre_matrix"))
		for (size_t i = 0, n = at["bind_pre_matrix"].array_size(); i < n; ++i) {
			At b = at["bind_pre_matrix"][i];
			b.only({"logical", "matrix", "translate"});
			// Keyed by logical number, not by position; a later entry with the same number
			// replaces the earlier one. An entry with neither "matrix" nor "translate" stores the
			// identity.
			k.bind_pre[unsigned(b["logical"].integer())] = transform_of(b);
		}
	// A row per vertex of the deformed mesh (checked once every mesh is read), a weight per
	// influence: a row of another width is refused rather than cut or filled.
	if (at.has("weights"))
		for (size_t i = 0, n = at["weights"].array_size(); i < n; ++i) {
			std::vector<double> w = at["weights"][i].numbers(k.influences.size());
			k.weights.emplace_back(w.begin(), w.end());
		}
}

// Every skin cluster with weights has one row per vertex of each mesh it deforms.
void check_weight_rows(const Scene &scene, const At &nodes)
{
	// One index serves both sides because read_scene adds exactly one node per element of "nodes",
	// in order. Adding nodes any other way would make errors point at the wrong element.
	for (size_t i = 0; i < scene.nodes.size(); ++i) {
		const SkinData *k = scene.nodes[i]->skin.get();
		if (!k || k->weights.empty())
			continue;
		for (const SkinOutput &o : k->outputs)
			if (o.output->mesh && k->weights.size() != o.output->mesh->points.size())
				nodes[i]["weights"].fail("expected " + std::to_string(o.output->mesh->points.size()) +
					" rows, one per vertex of \"" + o.output->name + "\"");
	}
}

// Refuses a node that is its own ancestor through any of its parents, walking parent links with a
// stack of its own so that a long chain costs no recursion.
void check_cycles(const Scene &scene, const At &nodes)
{
	// ON_PATH marks nodes on the chain being walked and DONE those whose ancestors are all walked.
	// Meeting an ON_PATH node again closes a cycle; meeting a DONE one only means a shared
	// ancestor.
	enum Mark : uint8_t
	{
		UNSEEN,
		ON_PATH,
		DONE
	};
	std::map<const Node *, size_t> index;
	for (size_t i = 0; i < scene.nodes.size(); ++i)
		index.emplace(scene.nodes[i].get(), i);
	std::vector<uint8_t> mark(scene.nodes.size(), UNSEEN);
	std::vector<std::pair<const Node *, size_t>> stack;
	for (size_t start = 0; start < scene.nodes.size(); ++start) {
		if (mark[start] != UNSEEN)
			continue;
		stack.push_back({scene.nodes[start].get(), 0});
		mark[start] = ON_PATH;
		while (!stack.empty()) {
			// Both names refer into the top of the stack, so next++ below is remembered when the
			// walk returns to this node. The push_back at the end may move the stack, so neither
			// may be used after it.
			auto &[node, next] = stack.back();
			if (next == node->parents.size()) {
				mark[index[node]] = DONE;
				stack.pop_back();
				continue;
			}
			const Node *parent = node->parents[next++];
			const size_t p = index[parent];
			// If a has parent b and b has parent a, the walk starts at a, pushes b and finds a
			// still ON_PATH. The error is then placed at b's "parent" and says that a is below b.
			if (mark[p] == ON_PATH)
				nodes[index[node]]["parent"].fail("\"" + parent->name + "\" is below \"" + node->name + "\"");
			if (mark[p] == UNSEEN) {
				mark[p] = ON_PATH;
				stack.push_back({parent, 0});
			}
		}
	}
}

// The keys a node of its kind may have.
void check_keys(const At &n, NodeKind kind)
{
	// This runs before a node's other keys are read, so a key newly supported by read_mesh,
	// read_skin or read_scene must be listed here too or it is refused.
	switch (kind) {
	case NodeKind::Transform:
		n.only({"name", "type", "parent", "visible", "default", "shared", "intermediate", "extra_types",
			"matrix", "translate", "keys"});
		break;
	case NodeKind::Mesh:
		n.only({"name", "type", "parent", "visible", "default", "shared", "intermediate", "extra_types",
			"points", "normals", "binormals", "tangents", "color_sets", "uv_sets", "polygons", "shading"});
		break;
	case NodeKind::ShadingGroup: n.only({"name", "type", "surface_shader"}); break;
	case NodeKind::Material: n.only({"name", "type"}); break;
	case NodeKind::SkinCluster:
		n.only({"name", "type", "outputs", "influences", "geom_matrix", "bind_pre_matrix", "weights"});
		break;
	}
}

// Works in passes: create all nodes with name and kind, fill them in, then run the checks that
// need the complete scene. A failure part way leaves `scene` half filled, so the caller must
// discard it.
void read_scene(const json &root, Scene &scene)
{
	At at{root, ""};
	at.only({"file", "unit", "playback", "animation_end", "current_time", "selection", "nodes"});
	if (at.has("file"))
		scene.file = at["file"].text();
	if (at.has("unit"))
		scene.internal_unit = unit_code(at["unit"]);
	if (at.has("playback")) {
		at["playback"].only({"min", "max"});
		scene.min_time = at["playback"]["min"].number();
		scene.max_time = at["playback"]["max"].number();
	}
	// Both defaults depend on the playback range read just above: a range of 0 to 2 with neither
	// key gives an end time of 2 and a current time of 0.
	scene.end_time = at.has("animation_end") ? at["animation_end"].number() : scene.max_time;
	scene.current_time = at.has("current_time") ? at["current_time"].number() : scene.min_time;

	// First every node, so that references may point forward.
	At nodes = at["nodes"];
	size_t count = nodes.array_size();
	for (size_t i = 0; i < count; ++i) {
		At n = nodes[i];
		n.object();
		std::string name = n["name"].text();
		if (name.empty())
			n["name"].fail("a node needs a name");
		scene.add(name, n.has("type") ? kind_of(n["type"]) : NodeKind::Transform);
	}
	// Built only now, since names added after this point would not be found.
	const Names names(scene);
	for (size_t i = 0; i < count; ++i) {
		At n = nodes[i];
		Node *node = scene.nodes[i].get();
		bool dag = node->kind == NodeKind::Transform || node->kind == NodeKind::Mesh;
		check_keys(n, node->kind);
		if (n.has("parent")) {
			if (!dag)
				n["parent"].fail("only transforms and meshes have parents");
			At p = n["parent"];
			std::vector<At> parents;
			// A single name and an array of names are both accepted; an array puts the node under
			// several parents, and an error then names the element at fault.
			if (p.v.is_array())
				for (size_t k = 0, kn = p.array_size(); k < kn; ++k)
					parents.push_back(p[k]);
			else
				parents.push_back(p);
			for (const At &ref : parents) {
				Node *parent = reference(names, ref);
				if (parent->kind != NodeKind::Transform)
					ref.fail("\"" + parent->name + "\" is not a transform");
				Scene::add_parent(node, parent);
			}
		} else if (node->kind == NodeKind::Mesh) {
			n.fail("a mesh needs a parent transform");
		}
		node->visible = optional_bool(n, "visible", true);
		node->default_node = optional_bool(n, "default", false);
		node->shared = optional_bool(n, "shared", false);
		node->intermediate = optional_bool(n, "intermediate", false);
		if (n.has("extra_types"))
			node->extra_types = n["extra_types"].integers();
		if (node->kind == NodeKind::Transform) {
			if (n.has("keys")) {
				for (size_t k = 0, kn = n["keys"].array_size(); k < kn; ++k) {
					At key = n["keys"][k];
					key.only({"time", "matrix", "translate"});
					double t = key["time"].number();
					// Times must strictly increase, so an equal time is refused as well: 0, 1, 1
					// fails at the third key.
					if (!node->keys.empty() && t <= node->keys.back().time)
						key["time"].fail("key times must increase");
					node->keys.push_back({t, transform_of(key)});
				}
			} else {
				// A transform that is not animated is stored as one key at time 0, so after
				// loading its matrix is found in `keys` like that of an animated one.
				node->keys.push_back({0, transform_of(n)});
			}
		}
		if (node->kind == NodeKind::Mesh) {
			// Allocated even if the node has no geometry keys, so every mesh node has data,
			// possibly empty, once this pass is over.
			node->mesh = std::make_unique<MeshData>();
			read_mesh(names, n, *node->mesh);
		}
		if (node->kind == NodeKind::ShadingGroup && n.has("surface_shader")) {
			At s = n["surface_shader"];
			for (size_t k = 0, kn = s.array_size(); k < kn; ++k)
				node->surface_shader.push_back(reference(names, s[k]));
		}
		if (node->kind == NodeKind::SkinCluster) {
			node->skin = std::make_unique<SkinData>();
			read_skin(names, n, *node->skin);
		}
	}
	// These wait until the loop is done: a parent link or a mesh's points may come from a node
	// later in the file than the one that depends on them.
	check_cycles(scene, nodes);
	check_weight_rows(scene, nodes);
	if (at.has("selection"))
		for (size_t i = 0, n = at["selection"].array_size(); i < n; ++i)
			scene.selection.push_back(reference(names, at["selection"][i]));
}

// Line and column of a byte offset, both from 1.
std::string line_and_column(const std::string &text, size_t offset)
{
	size_t line = 1, column = 1;
	for (size_t i = 0; i < offset && i < text.size(); ++i) {
		if (text[i] == '\n') {
			++line;
			column = 1;
		} else {
			++column;
		}
	}
	return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

} // namespace

bool load_scene_text(const std::string &text, const std::string &name, std::string &error)
{
	json root;
	try {
		root = json::parse(text);
	} catch (const json::parse_error &e) {
		std::string what = e.what();
		size_t colon = what.rfind(": ");
		// The parser's byte position counts from 1, hence the subtraction; 0 is kept as it is,
		// since subtracting from it would wrap to a huge offset.
		error = name + ": " + line_and_column(text, e.byte ? e.byte - 1 : 0) + ": " +
			(colon == std::string::npos ? what : what.substr(colon + 2));
		return false;
	}
	// Read into a local scene, so that a failure leaves the host's current one untouched.
	Scene scene;
	try {
		read_scene(root, scene);
	} catch (const BadScene &bad) {
		error = name + ": at " + bad.where + ": " + bad.what;
		return false;
	}
	// The nodes are held by unique_ptr, so moving the scene keeps their addresses and the pointers
	// between them stay valid. Pointers into the scene being replaced do not.
	host().scene = std::move(scene);
	return true;
}

bool load_scene(const std::string &path, std::string &error)
{
	// Binary mode keeps the bytes as they are in the file, so the offsets behind a reported line
	// and column are not shifted by newline translation.
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		error = path + ": cannot be read";
		return false;
	}
	std::stringstream text;
	text << in.rdbuf();
	return load_scene_text(text.str(), path, error);
}

} // namespace corwind_standin
