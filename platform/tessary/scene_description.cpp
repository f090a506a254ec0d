/*
 * Turns the JSON text of a scene into a SceneDescription and computes a node's local matrix at a
 * given tick. load_scene reads the file and passes its text to parse_scene, which gives the parsed
 * document to one Reader. The Reader takes the tick settings first, since frame numbers are scaled
 * by them, then meshes, then nodes. Names that refer to meshes or bones are queued on the way and
 * turned into indexes at the end. A rule broken by the document ends the read with a SceneError
 * that names the place. local_transform works on a finished NodeDescription and needs no Reader.
 */
#include "tessary/scene_description.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>

namespace tessary_standin {

namespace {

using nlohmann::json;

// Where in the document a value sits, for error texts ("/nodes/0/keys/1/position"). The path is a
// chain of shared segments and is spelled out only when a text needs it, so the places of a deep
// hierarchy cost one segment a level, not a copy of the whole path each.
struct Place
{
	// One key of a path, linked to the segment of the value that contains it. Segments are const
	// once made, so siblings can share their parent's chain.
	struct Segment
	{
		std::shared_ptr<const Segment> parent;
		std::string key;
	};

	// Borrowed, not copied: the origin text has to outlive every Place made from it, including
	// those queued in the Reader.
	const std::string *origin;
	// Null stands for the root of the document.
	std::shared_ptr<const Segment> last;

	// Leaves this Place as it is and returns a longer one, so one Place can be extended to several
	// children in turn.
	Place operator/(const std::string &key) const
	{
		return Place{origin, std::make_shared<const Segment>(Segment{last, key})};
	}
	// An index becomes a decimal key: at / "keys" / 1 adds "/keys/1".
	Place operator/(size_t i) const { return *this / std::to_string(i); }

	std::string path() const
	{
		// The chain runs from the value up to the root, so the keys are collected in that order
		// and joined backwards. They are joined as they stand, without escaping.
		std::vector<const std::string *> keys;
		for (const Segment *s = last.get(); s; s = s->parent.get())
			keys.push_back(&s->key);
		std::string out;
		for (auto it = keys.rbegin(); it != keys.rend(); ++it)
			out += "/" + **it;
		return out.empty() ? "/" : out;
	}

	// Since it does not return, a function with a result may end in this call, as node_named does.
	[[noreturn]] void fail(const std::string &what) const
	{
		throw SceneError(*origin + ": " + path() + ": " + what);
	}
};

// The reference points into o, so it is good for as long as the document is. Callers have already
// checked that o is an object.
const json &member(const json &o, const char *key, const Place &at)
{
	auto it = o.find(key);
	if (it == o.end())
		at.fail(std::string("missing \"") + key + "\"");
	return *it;
}

// Refusing unknown keys turns a misspelt optional key into an error; otherwise its default would
// be used silently. A new key of the format has to be added to the list of its caller.
void expect_object(const json &v, const Place &at, const std::vector<std::string> &known)
{
	if (!v.is_object())
		at.fail("expected an object");
	for (auto it = v.begin(); it != v.end(); ++it) {
		bool ok = false;
		for (const std::string &k : known)
			ok = ok || k == it.key();
		if (!ok)
			(at / it.key()).fail("unknown key");
	}
}

// Hands v back so that the check can wrap a lookup, as in expect_array(member(...), place).
const json &expect_array(const json &v, const Place &at)
{
	if (!v.is_array())
		at.fail("expected an array");
	return v;
}

// Numbers may also be written as the texts "NaN", "Infinity" and "-Infinity", which JSON has no
// numbers for, so that scenes can hold what a host may hand an exporter.
double number(const json &v, const Place &at)
{
	// A text other than these three falls through to the check below and is refused, so "1.5" in
	// quotes is no number.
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
		at.fail("expected a number (or \"NaN\", \"Infinity\", \"-Infinity\")");
	return v.get<double>();
}

// 2.0 is refused as well, because the JSON library keeps it as a floating-point value.
int integer(const json &v, const Place &at)
{
	if (!v.is_number_integer())
		at.fail("expected an integer");
	// The parser stores non-negative integers as unsigned, and those are compared as unsigned.
	// Read as int64_t, 18446744073709551615 would turn into -1 and pass.
	const bool fits = v.is_number_unsigned() ? v.get<uint64_t>() <= uint64_t(INT_MAX)
											 : v.get<int64_t>() >= INT_MIN && v.get<int64_t>() <= INT_MAX;
	if (!fits)
		at.fail("integer out of range");
	return int(v.get<int64_t>());
}

// A frame number in ticks; refused when it leaves the host's 32-bit tick range.
int frame_ticks(const json &v, const Place &at, int ticks_per_frame)
{
	// Multiplied in 64 bits, where two int factors cannot overflow. Frame 30000000 at 160 ticks
	// per frame gives 4800000000, which is above INT_MAX and refused.
	const int64_t ticks = int64_t(integer(v, at)) * ticks_per_frame;
	if (ticks < INT_MIN || ticks > INT_MAX)
		at.fail("frame times ticks_per_frame leaves the tick range");
	return int(ticks);
}

bool boolean(const json &v, const Place &at)
{
	if (!v.is_boolean())
		at.fail("expected true or false");
	return v.get<bool>();
}

std::string text(const json &v, const Place &at)
{
	if (!v.is_string())
		at.fail("expected a text");
	return v.get<std::string>();
}

// The length must be exactly N. Elements go through number(), so the texts for NaN and the
// infinities work here too; the doubles are then narrowed to float.
template <size_t N> std::array<float, N> floats(const json &v, const Place &at)
{
	if (!v.is_array() || v.size() != N)
		at.fail("expected an array of " + std::to_string(N) + " numbers");
	std::array<float, N> out{};
	for (size_t i = 0; i < N; ++i)
		out[i] = float(number(v[i], at / i));
	return out;
}

// Checks only the shape. Negative or too large indexes pass here and are left to the caller's
// range check.
std::array<int, 3> index3(const json &v, const Place &at)
{
	if (!v.is_array() || v.size() != 3)
		at.fail("expected an array of 3 integers");
	return {{integer(v[0], at / 0), integer(v[1], at / 1), integer(v[2], at / 2)}};
}

void check_index(int i, size_t count, const Place &at)
{
	// The sign is tested before the cast, which would turn -1 into a huge size_t. With a count of
	// 0 no index passes.
	if (i < 0 || size_t(i) >= count)
		at.fail("index " + std::to_string(i) + " out of range (" + std::to_string(count) + " entries)");
}

// Holds the state of reading one document. The three lists of references collect names while
// meshes and nodes are read, each with its Place, so that a name that cannot be resolved is still
// reported where it was written.
struct Reader
{
	SceneDescription scene;
	// Index into scene.meshes by name; mesh() refuses a second mesh of the same name.
	std::map<std::string, int> mesh_by_name;
	// Meshes and bones are named before they can be resolved; resolved at the end.
	std::vector<std::pair<int, std::pair<std::string, Place>>> mesh_refs;
	// The pointers lead into the skins inside scene.meshes, so neither the meshes nor their
	// influence lists may move until read() has resolved them.
	std::vector<std::pair<InfluenceDescription *, std::pair<std::string, Place>>> bone_refs;
	// Mesh index and position in its bone_binds. Indexes are used here because bone_binds still
	// grows while entries are queued.
	std::vector<std::pair<std::pair<int, size_t>, std::pair<std::string, Place>>> bind_refs;

	TransformKey key(const json &v, const Place &at, int ticks_per_frame)
	{
		expect_object(v, at, {"frame", "position", "rotation", "scale"});
		// Parts the document leaves out keep the defaults of TransformKey.
		TransformKey k;
		if (v.contains("frame"))
			k.tick = frame_ticks(v["frame"], at / "frame", ticks_per_frame);
		if (v.contains("position"))
			k.position = floats<3>(v["position"], at / "position");
		if (v.contains("rotation"))
			k.rotation = floats<3>(v["rotation"], at / "rotation");
		if (v.contains("scale"))
			k.scale = floats<3>(v["scale"], at / "scale");
		return k;
	}

	// One node without its children; returns its index.
	int node(const json &v, const Place &at, int parent)
	{
		// "children" is allowed here but not read; hierarchy() walks it.
		expect_object(v, at,
			{"name", "hidden", "selected", "position", "rotation", "scale", "keys", "offset", "mesh",
				"modifiers", "faults", "children"});
		NodeDescription n;
		n.name = text(member(v, "name", at), at / "name");
		n.parent = parent;
		if (v.contains("hidden"))
			n.hidden = boolean(v["hidden"], at / "hidden");
		if (v.contains("selected"))
			n.selected = boolean(v["selected"], at / "selected");
		// Short form for a node that does not move: the values become a single key without a
		// frame, and sample() returns a lone key for every tick.
		if (v.contains("position") || v.contains("rotation") || v.contains("scale")) {
			if (v.contains("keys"))
				at.fail("give either \"keys\" or \"position\"/\"rotation\"/\"scale\"");
			// The three values are copied into an object of their own because key() would refuse
			// the node's other members, such as "name". The Place stays that of the node, so
			// errors still point to what was written.
			json single = json::object();
			for (const char *k : {"position", "rotation", "scale"})
				if (v.contains(k))
					single[k] = v[k];
			n.keys.push_back(key(single, at, scene.ticks_per_frame));
		}
		if (v.contains("keys")) {
			const json &keys = expect_array(v["keys"], at / "keys");
			for (size_t i = 0; i < keys.size(); ++i) {
				n.keys.push_back(key(keys[i], at / "keys" / i, scene.ticks_per_frame));
				// sample() searches the keys in tick order, so ticks must rise strictly. n.keys[i]
				// is the entry just read, because the short form above excludes "keys" and the
				// list started empty.
				if (i && n.keys[i].tick <= n.keys[i - 1].tick)
					(at / "keys" / i / "frame").fail("frames must ascend");
			}
		}
		if (v.contains("offset")) {
			const json &o = v["offset"];
			const Place op = at / "offset";
			expect_object(o, op, {"position", "rotation", "scale"});
			if (o.contains("position"))
				n.offset_position = floats<3>(o["position"], op / "position");
			// Four numbers here, unlike the three angles in degrees of a key.
			if (o.contains("rotation"))
				n.offset_rotation = floats<4>(o["rotation"], op / "rotation");
			if (o.contains("scale"))
				n.offset_scale = floats<3>(o["scale"], op / "scale");
		}
		if (v.contains("modifiers")) {
			const json &mods = expect_array(v["modifiers"], at / "modifiers");
			for (size_t i = 0; i < mods.size(); ++i) {
				const Place mp = at / "modifiers" / i;
				expect_object(mods[i], mp, {"type", "enabled"});
				ModifierDescription m;
				const std::string type = text(member(mods[i], "type", mp), mp / "type");
				if (type != "skin" && type != "other")
					(mp / "type").fail("expected \"skin\" or \"other\"");
				m.skin = type == "skin";
				if (mods[i].contains("enabled"))
					m.enabled = boolean(mods[i]["enabled"], mp / "enabled");
				n.modifiers.push_back(m);
			}
		}
		if (v.contains("faults")) {
			const json &faults = expect_array(v["faults"], at / "faults");
			// Each text switches on one flag, so order and repeats make no difference.
			for (size_t i = 0; i < faults.size(); ++i) {
				const std::string f = text(faults[i], at / "faults" / i);
				if (f == "name_throws")
					n.name_throws = true;
				else if (f == "object_throws")
					n.object_throws = true;
				else if (f == "skin_bind_fails")
					n.skin_bind_fails = true;
				else if (f == "bone_bind_fails")
					n.bone_bind_fails = true;
				else
					(at / "faults" / i)
						.fail("expected \"name_throws\", \"object_throws\", \"skin_bind_fails\" or "
							  "\"bone_bind_fails\"");
			}
		}
		// The index the node gets from the push_back below. No other node may be added in between,
		// or the mesh reference and the children's parent would name the wrong one.
		const int index = int(scene.nodes.size());
		if (v.contains("mesh"))
			mesh_refs.push_back({index, {text(v["mesh"], at / "mesh"), at / "mesh"}});
		scene.nodes.push_back(n);
		return index;
	}

	// The hierarchy below `list`, parents before children, depth first in the order written. The
	// walk keeps its own stack: a hierarchy deeper than the thread's stack is still a scene.
	void hierarchy(const json &list, const Place &at)
	{
		struct Pending
		{
			// Points into the document, which stays unchanged during the walk.
			const json *value;
			Place at;
			int parent;
		};
		std::vector<Pending> stack;
		auto push_children = [&](const json &children, const Place &children_at, int parent) {
			expect_array(children, children_at);
			// Pushed last to first, so that the first child is popped first. For [A, B], where A
			// has a child C, the stack yields A, then C, then B.
			for (size_t i = children.size(); i-- > 0;)
				stack.push_back(Pending{&children[i], children_at / i, parent});
		};
		// The nodes of the top list have no parent, which is written as -1.
		push_children(list, at, -1);
		while (!stack.empty()) {
			// Copied before the pop, since push_children adds to the same stack and may reallocate
			// it.
			const Pending p = stack.back();
			stack.pop_back();
			const int index = node(*p.value, p.at, p.parent);
			if (p.value->contains("children"))
				push_children((*p.value)["children"], p.at / "children", index);
		}
	}

	// m must be the mesh already stored last in scene.meshes, not a local copy: pointers into its
	// influences are queued, and bind_refs takes the index of the last mesh.
	void skin(const json &v, const Place &at, MeshDescription &m)
	{
		expect_object(v, at, {"type", "bind_matrix", "vertices", "bone_binds"});
		m.has_skin = true;
		SkinDescription &s = m.skin;
		if (v.contains("type"))
			s.type = integer(v["type"], at / "type");
		if (v.contains("bind_matrix"))
			s.bind_matrix = floats<16>(v["bind_matrix"], at / "bind_matrix");
		const json &verts = expect_array(member(v, "vertices", at), at / "vertices");
		s.vertices.resize(verts.size());
		// The first pass fills the lists with weights alone. Adding to a list may move its earlier
		// entries, so their addresses are taken in a second pass.
		for (size_t i = 0; i < verts.size(); ++i) {
			const json &infl = expect_array(verts[i], at / "vertices" / i);
			for (size_t k = 0; k < infl.size(); ++k) {
				const Place ip = at / "vertices" / i / k;
				expect_object(infl[k], ip, {"bone", "weight"});
				InfluenceDescription d;
				d.weight = float(number(member(infl[k], "weight", ip), ip / "weight"));
				s.vertices[i].push_back(d);
			}
		}
		// Pointers into the influence lists stay valid: they are not resized again.
		for (size_t i = 0; i < verts.size(); ++i)
			for (size_t k = 0; k < verts[i].size(); ++k) {
				const Place ip = at / "vertices" / i / k;
				bone_refs.push_back(
					{&s.vertices[i][k], {text(member(verts[i][k], "bone", ip), ip / "bone"), ip / "bone"}});
			}
		if (v.contains("bone_binds")) {
			const json &binds = v["bone_binds"];
			// The keys are bone names, not a fixed set, so expect_object with its list of known
			// keys does not fit.
			if (!binds.is_object())
				(at / "bone_binds").fail("expected an object");
			// The JSON library keeps object keys sorted, so bone_binds ends up in name order, not
			// in the order written.
			for (auto it = binds.begin(); it != binds.end(); ++it) {
				const Place bp = at / "bone_binds" / it.key();
				// -1 holds the place of the node index until read() resolves the bone name.
				s.bone_binds.push_back({-1, floats<16>(it.value(), bp)});
				// The mesh is the last one read.
				bind_refs.push_back(
					{{int(scene.meshes.size()) - 1, s.bone_binds.size() - 1}, {it.key(), bp}});
			}
		}
	}

	void mesh(const json &v, const Place &at)
	{
		expect_object(v, at,
			{"name", "vertices", "normals", "faces", "map_channels", "tangents", "skin", "unchecked_ids"});
		// The order of the sections matters: faces are checked against the vertices and normals
		// already read, and map channels and tangents against the number of faces.
		MeshDescription m;
		m.name = text(member(v, "name", at), at / "name");
		if (v.contains("unchecked_ids"))
			m.unchecked_ids = boolean(v["unchecked_ids"], at / "unchecked_ids");
		// Ids out of range are refused, unless the scene asks to hand them to the exporter as written.
		auto check = [&m](int i, size_t count, const Place &place) {
			if (!m.unchecked_ids)
				check_index(i, count, place);
		};
		// Nodes refer to meshes by name, so a second one of the same name would make the reference
		// ambiguous.
		if (mesh_by_name.count(m.name))
			(at / "name").fail("a mesh of this name exists already");
		if (v.contains("vertices")) {
			const json &a = expect_array(v["vertices"], at / "vertices");
			for (size_t i = 0; i < a.size(); ++i)
				m.vertices.push_back(floats<3>(a[i], at / "vertices" / i));
		}
		if (v.contains("normals")) {
			const json &a = expect_array(v["normals"], at / "normals");
			for (size_t i = 0; i < a.size(); ++i)
				m.normals.push_back(floats<3>(a[i], at / "normals" / i));
		}
		if (v.contains("faces")) {
			const json &a = expect_array(v["faces"], at / "faces");
			for (size_t i = 0; i < a.size(); ++i) {
				const Place fp = at / "faces" / i;
				expect_object(a[i], fp, {"vertices", "normals", "smoothing", "material"});
				FaceDescription f;
				const auto vi = index3(member(a[i], "vertices", fp), fp / "vertices");
				// Without "normals" a face uses its vertex indexes for them too: vertices [0, 1,
				// 2] also name normals 0, 1 and 2, which are then checked against the normals
				// list.
				const auto ni = a[i].contains("normals") ? index3(a[i]["normals"], fp / "normals") : vi;
				for (int c = 0; c < 3; ++c) {
					check(vi[c], m.vertices.size(), fp / "vertices" / size_t(c));
					check(ni[c], m.normals.size(), fp / "normals" / size_t(c));
					f.vertices[c] = vi[c];
					f.normals[c] = ni[c];
				}
				// Read as a signed integer and then converted, so -1 sets every bit. Values above
				// INT_MAX are refused by integer(), which leaves negative numbers as the way to
				// set the top bit.
				if (a[i].contains("smoothing"))
					f.smoothing = unsigned(integer(a[i]["smoothing"], fp / "smoothing"));
				// null means the same as leaving the material out.
				if (a[i].contains("material") && !a[i]["material"].is_null())
					f.material = text(a[i]["material"], fp / "material");
				m.faces.push_back(f);
			}
		}
		if (v.contains("map_channels")) {
			const json &a = expect_array(v["map_channels"], at / "map_channels");
			for (size_t i = 0; i < a.size(); ++i) {
				const Place cp = at / "map_channels" / i;
				expect_object(a[i], cp, {"channel", "vertices", "faces"});
				MapChannelDescription c;
				c.channel = integer(member(a[i], "channel", cp), cp / "channel");
				// Compares with the channels read so far; a channel number may occur once in a
				// mesh.
				for (const MapChannelDescription &earlier : m.map_channels)
					if (earlier.channel == c.channel)
						(cp / "channel")
							.fail("map channel " + std::to_string(c.channel) + " is listed twice");
				const json &verts = expect_array(member(a[i], "vertices", cp), cp / "vertices");
				for (size_t k = 0; k < verts.size(); ++k)
					c.vertices.push_back(floats<3>(verts[k], cp / "vertices" / k));
				// A channel without map vertices has nothing for its faces to name.
				if (c.vertices.empty() && !a[i].contains("faces")) {
					// Filled with one entry per mesh face, so that c.faces matches m.faces in
					// length here as well. The zeros skip the range check, as there is no map
					// vertex they could name.
					c.faces.assign(m.faces.size(), std::array<int, 3>{{0, 0, 0}});
					m.map_channels.push_back(c);
					continue;
				}
				const json &faces = expect_array(member(a[i], "faces", cp), cp / "faces");
				// Entry k belongs to face k of the mesh, so the two lists must be equally long.
				if (faces.size() != m.faces.size())
					(cp / "faces")
						.fail("expected one entry per face (" + std::to_string(m.faces.size()) + ")");
				for (size_t k = 0; k < faces.size(); ++k) {
					c.faces.push_back(index3(faces[k], cp / "faces" / k));
					for (size_t j = 0; j < 3; ++j)
						check(c.faces.back()[j], c.vertices.size(), cp / "faces" / k / j);
				}
				m.map_channels.push_back(c);
			}
		}
		if (v.contains("tangents")) {
			const json &t = v["tangents"];
			const Place tp = at / "tangents";
			expect_object(t, tp, {"tangents", "binormals", "faces"});
			m.has_tangents = true;
			const json &tan = expect_array(member(t, "tangents", tp), tp / "tangents");
			const json &bin = expect_array(member(t, "binormals", tp), tp / "binormals");
			// A face uses one index for both its tangent and its binormal. With equal lengths, the
			// check against tan.size() below covers both lists.
			if (tan.size() != bin.size())
				(tp / "binormals").fail("expected as many binormals as tangents");
			for (size_t k = 0; k < tan.size(); ++k) {
				m.tangents.tangents.push_back(floats<3>(tan[k], tp / "tangents" / k));
				m.tangents.binormals.push_back(floats<3>(bin[k], tp / "binormals" / k));
			}
			const json &faces = expect_array(member(t, "faces", tp), tp / "faces");
			if (faces.size() != m.faces.size())
				(tp / "faces").fail("expected one entry per face (" + std::to_string(m.faces.size()) + ")");
			for (size_t k = 0; k < faces.size(); ++k) {
				m.tangents.faces.push_back(index3(faces[k], tp / "faces" / k));
				for (size_t j = 0; j < 3; ++j)
					check(m.tangents.faces.back()[j], tan.size(), tp / "faces" / k / j);
			}
		}
		// The size before the push_back is the index the mesh is about to get.
		mesh_by_name[m.name] = int(scene.meshes.size());
		scene.meshes.push_back(m);
		// Comes after the push_back because skin() queues pointers into the mesh it fills. They
		// have to lead into scene.meshes, not into the local m.
		if (v.contains("skin"))
			skin(v["skin"], at / "skin", scene.meshes.back());
	}

	int node_named(const std::string &name, const Place &at)
	{
		// Node names may repeat. The first match wins, which is the earliest node in depth-first
		// order.
		for (size_t i = 0; i < scene.nodes.size(); ++i)
			if (scene.nodes[i].name == name)
				return int(i);
		at.fail("no node named \"" + name + "\"");
	}

	void read(const json &doc, const Place &at)
	{
		expect_object(doc, at,
			{"file_path", "ticks_per_frame", "frame_rate", "master_scale", "time_range", "nodes", "meshes"});
		if (doc.contains("file_path"))
			scene.file_path = text(doc["file_path"], at / "file_path");
		if (doc.contains("ticks_per_frame"))
			scene.ticks_per_frame = integer(doc["ticks_per_frame"], at / "ticks_per_frame");
		// Stands outside the condition above, so the default is checked too. Frames are multiplied
		// by this value, and a positive one keeps ascending frames ascending as ticks.
		if (scene.ticks_per_frame <= 0)
			(at / "ticks_per_frame").fail("must be above 0");
		if (doc.contains("frame_rate"))
			scene.frame_rate = integer(doc["frame_rate"], at / "frame_rate");
		if (scene.frame_rate <= 0)
			(at / "frame_rate").fail("must be above 0");
		if (doc.contains("master_scale"))
			scene.master_scale = number(doc["master_scale"], at / "master_scale");
		if (doc.contains("time_range")) {
			const json &r = doc["time_range"];
			if (!r.is_array() || r.size() != 2)
				(at / "time_range").fail("expected [first frame, last frame]");
			// Given in frames and stored in ticks: [0, 100] at 160 ticks per frame becomes 0 to
			// 16000.
			scene.start_tick = frame_ticks(r[0], at / "time_range" / 0, scene.ticks_per_frame);
			scene.end_tick = frame_ticks(r[1], at / "time_range" / 1, scene.ticks_per_frame);
		}
		// Meshes first: skins name bones, which are nodes, and nodes name meshes; both resolve below.
		if (doc.contains("meshes")) {
			const json &meshes = expect_array(doc["meshes"], at / "meshes");
			// With room for all meshes made up front, the push_back in mesh() does not move those
			// already stored, and the pointers in bone_refs stay valid.
			scene.meshes.reserve(meshes.size());
			for (size_t i = 0; i < meshes.size(); ++i)
				mesh(meshes[i], at / "meshes" / i);
		}
		if (doc.contains("nodes"))
			hierarchy(doc["nodes"], at / "nodes");
		// Several nodes may name the same mesh; they then share its index.
		for (auto &r : mesh_refs) {
			auto it = mesh_by_name.find(r.second.first);
			if (it == mesh_by_name.end())
				r.second.second.fail("no mesh named \"" + r.second.first + "\"");
			scene.nodes[size_t(r.first)].mesh = it->second;
		}
		// Has to wait until hierarchy() is done, since a skin may name any node of the scene.
		for (auto &r : bone_refs)
			r.first->bone = node_named(r.second.first, r.second.second);
		for (auto &r : bind_refs)
			scene.meshes[size_t(r.first.first)].skin.bone_binds[r.first.second].first =
				node_named(r.second.first, r.second.second);
	}
};

} // namespace

SceneDescription parse_scene(const std::string &text, const std::string &origin)
{
	json doc;
	try {
		doc = json::parse(text);
	} catch (const json::parse_error &e) {
		// The library's text carries the line and column.
		throw SceneError(origin + ": " + e.what());
	}
	Reader r;
	// The Place keeps the address of origin, which belongs to the caller and so outlives the
	// Reader.
	r.read(doc, Place{&origin, nullptr});
	// This copies the scene. The pointers in bone_refs lead into the Reader's own one and are no
	// longer needed.
	return r.scene;
}

SceneDescription load_scene(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw SceneError(path + ": cannot be opened");
	std::stringstream s;
	// An empty file gives an empty text, which the parser refuses, so it also ends in a
	// SceneError.
	s << in.rdbuf();
	return parse_scene(s.str(), path);
}

namespace {

// Row-vector rotation about one axis by an angle in degrees.
std::array<float, 9> axis_rotation(int axis, float degrees)
{
	const double r = double(degrees) * 3.14159265358979323846 / 180.0;
	const float c = float(std::cos(r)), s = float(std::sin(r));
	std::array<float, 9> m{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
	// The two axes that turn, taken in cyclic order: axis 0 turns 1 towards 2, axis 1 turns 2
	// towards 0, axis 2 turns 0 towards 1.
	const int a = (axis + 1) % 3, b = (axis + 2) % 3;
	// For axis 2 and 90 degrees, row 0 becomes (0, 1, 0), so the row vector (1, 0, 0) is turned to
	// (0, 1, 0).
	m[size_t(a * 3 + a)] = c;
	m[size_t(a * 3 + b)] = s;
	m[size_t(b * 3 + a)] = -s;
	m[size_t(b * 3 + b)] = c;
	return m;
}

// Row-major product x * y. With row vectors x takes effect first, then y.
std::array<float, 9> multiply3(const std::array<float, 9> &x, const std::array<float, 9> &y)
{
	std::array<float, 9> r{};
	for (int i = 0; i < 3; ++i)
		for (int j = 0; j < 3; ++j)
			for (int k = 0; k < 3; ++k)
				r[size_t(i * 3 + j)] += x[size_t(i * 3 + k)] * y[size_t(k * 3 + j)];
	return r;
}

// Holds the first key before its tick and the last key after its tick, and blends linearly in
// between. An empty list gives the default key.
TransformKey sample(const std::vector<TransformKey> &keys, int tick)
{
	if (keys.empty())
		return TransformKey();
	if (tick <= keys.front().tick)
		return keys.front();
	if (tick >= keys.back().tick)
		return keys.back();
	// The two returns above leave only ticks strictly between the first and the last key, so there
	// are at least two keys and the search stops inside the list.
	size_t i = 1;
	while (keys[i].tick < tick)
		++i;
	const TransformKey &a = keys[i - 1], &b = keys[i];
	// For keys at ticks 0 and 100, tick 25 gives 0.25; a position going from 0 to 8 is then 2.
	const float t = float(tick - a.tick) / float(b.tick - a.tick);
	TransformKey k;
	k.tick = tick;
	for (size_t c = 0; c < 3; ++c) {
		k.position[c] = a.position[c] + (b.position[c] - a.position[c]) * t;
		// Angles are blended as plain numbers, not along the shorter way: halfway from 350 to 10
		// degrees is 180.
		k.rotation[c] = a.rotation[c] + (b.rotation[c] - a.rotation[c]) * t;
		k.scale[c] = a.scale[c] + (b.scale[c] - a.scale[c]) * t;
	}
	return k;
}

} // namespace

// The result is four rows of three: the rotated and scaled axes, then the position. Points are
// scaled first, then turned about axes 0, 1 and 2 in that order, then moved.
std::array<float, 12> local_transform(const NodeDescription &n, int tick)
{
	const TransformKey k = sample(n.keys, tick);
	std::array<float, 9> m{{k.scale[0], 0, 0, 0, k.scale[1], 0, 0, 0, k.scale[2]}};
	// An angle of 0 leaves m untouched. Multiplying by the identity would not do so for an
	// infinite scale, as infinity times 0 is NaN.
	for (int axis = 0; axis < 3; ++axis)
		if (k.rotation[size_t(axis)] != 0)
			m = multiply3(m, axis_rotation(axis, k.rotation[size_t(axis)]));
	std::array<float, 12> out{};
	for (size_t i = 0; i < 9; ++i)
		out[i] = m[i];
	out[9] = k.position[0];
	out[10] = k.position[1];
	out[11] = k.position[2];
	return out;
}

} // namespace tessary_standin
