// The host objects of the stand-in, in the build's text width (this file is compiled once per width).

#include "tessary/standin.h"
#include "tessary/utf16.h"

#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <string>

namespace tessary_standin {
// Shared by both widths: one host heap.
int &heap_object_count();
} // namespace tessary_standin

// Being inline, the namespace lets callers leave the width out of names, while the two
// compilations still produce distinct symbols that can be linked into one program.
inline namespace TESSARY_TEXT_NAMESPACE {

// --- SDK base classes and free functions ---------------------------------------------------------

void *TessaryHeapOperators::operator new(std::size_t size)
{
	// malloc may return null for a size of zero, which would be mistaken for running out of
	// memory, so at least one byte is requested.
	void *p = std::malloc(size ? size : 1);
	if (!p)
		throw std::bad_alloc();
	++tessary_standin::heap_object_count();
	return p;
}

void TessaryHeapOperators::operator delete(void *p)
{
	// Deleting null must leave the count alone, since no allocation raised it.
	if (!p)
		return;
	--tessary_standin::heap_object_count();
	std::free(p);
}

TessaryClassInfo::~TessaryClassInfo() = default;
int TessaryClassInfo::is_creatable() { return 1; }
void TessaryClassInfo::reset_class_params(bool) {}
const TessaryChar *TessaryClassInfo::internal_name() { return nullptr; }
#if TESSARY_SDK_VERSION >= 2018
int TessaryClassInfo::is_manipulator() { return 0; }
#endif

TessaryExportPlugin::~TessaryExportPlugin() = default;
int TessaryExportPlugin::supports_options(int, uint32_t) { return 0; }

namespace standin_host {

int live_heap_objects() { return tessary_standin::heap_object_count(); }

std::basic_string<TessaryChar> host_text(const std::string &utf8)
{
#if TESSARY_TEXT_8BIT
	return utf8;
#else
	return tessary_standin::utf8_to_utf16(utf8);
#endif
}

std::string utf8_text(const TessaryChar *text)
{
#if TESSARY_TEXT_8BIT
	// Building a std::string from a null pointer is undefined, so null becomes an empty text.
	return text ? text : "";
#else
	return tessary_standin::utf16_to_utf8(text);
#endif
}

namespace {

using tessary_standin::MeshDescription;
using tessary_standin::NodeDescription;

// The 12 floats are stored row by row, three to a row, so the fourth row comes from elements 9 to
// 11.
TessaryMatrix to_matrix(const std::array<float, 12> &a)
{
	TessaryMatrix m;
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 3; ++c)
			m.m[r][c] = a[size_t(r * 3 + c)];
	return m;
}

FerrixMatrix to_ferrix(const tessary_standin::Float16 &a)
{
	FerrixMatrix m;
	for (int r = 0; r < 4; ++r)
		for (int c = 0; c < 4; ++c)
			m.m[r][c] = a[size_t(r * 4 + c)];
	return m;
}

// Declared ahead because State holds containers of these classes while they in turn keep
// references to State.
class Modifier;
class Node;
class FNode;

} // namespace

struct HostSession::State
{
	// Declared first and therefore destroyed last: meshes and skins keep references into its
	// descriptions. For the same reason its vectors must not be resized once the session is built.
	SceneDescription scene;
	HostCounters counters;
	// Deques, because adding at the end leaves existing elements where they are, and pointers to
	// these elements are handed out. A vector would move them as it grew.
	std::deque<Modifier> modifiers;
	std::deque<Node> nodes;
	std::deque<FNode> fnodes;
	// Filled on demand by material(), unlike the other containers, which the session's constructor
	// fills.
	std::vector<std::unique_ptr<FerrixMaterial>> materials;
	std::vector<std::unique_ptr<FerrixObject>> objects;
	std::vector<std::unique_ptr<TessaryDerivedObject>> host_objects;
	std::unique_ptr<TessaryScene> scene_view;
	std::unique_ptr<TessaryExportInterface> export_interface;
	std::unique_ptr<TessaryInterface> host;
	std::unique_ptr<FerrixScene> ferrix;
	std::basic_string<TessaryChar> file_path;

	FerrixMaterial *material(const std::string &name);
};

namespace {

// The session that the free functions at the end answer from. It is set as the constructor's last
// step and cleared by the destructor, and each text width has its own.
HostSession::State *g_open = nullptr;

HostSession::State &open_scene()
{
	if (!g_open)
		throw std::logic_error("the stand-in host has no open scene");
	return *g_open;
}

class Modifier : public TessaryModifier
{
public:
	// `_loaded` keeps the initial setting, so modifiers_as_loaded can later tell whether an export
	// put everything back.
	Modifier(HostSession::State &s, bool skin, bool enabled)
		: _s(s), _skin(skin), _enabled(enabled), _loaded(enabled)
	{}
	TessaryClassId class_id() override
	{
		return _skin ? TESSARY_SKIN_MODIFIER_CLASS_ID : TessaryClassId{0x1234, 0x5678};
	}
	bool is_enabled() override { return _enabled; }
	void disable() override
	{
		// The counter records calls, not changes: disabling a modifier that is already off still
		// adds one.
		_enabled = false;
		++_s.counters.modifier_disables;
	}
	void enable() override
	{
		_enabled = true;
		++_s.counters.modifier_enables;
	}
	void notify_dependents() override { ++_s.counters.notifications; }

	HostSession::State &_s;
	bool _skin;
	bool _enabled;
	bool _loaded;
};

class DerivedObject : public TessaryDerivedObject
{
public:
	// Without modifiers the object does not report the derived family, so a caller that checks the
	// family first will not look for a modifier stack.
	uint32_t family_id() override { return _modifiers.empty() ? 1 : TESSARY_DERIVED_OBJECT_FAMILY; }
	int modifier_count() override { return int(_modifiers.size()); }
	TessaryModifier *modifier(int i) override { return _modifiers.at(size_t(i)); }

	std::vector<Modifier *> _modifiers;
};

class Node : public TessaryNode
{
public:
	Node(HostSession::State &s, int index) : _s(s), _index(index) {}
	const NodeDescription &d() const { return _s.scene.nodes[size_t(_index)]; }
	bool is_hidden() override { return d().hidden; }
	bool is_selected() override { return d().selected; }
	TessaryNode *parent() override { return d().parent < 0 ? nullptr : &_s.nodes[size_t(d().parent)]; }
	// The local transforms up the chain, in a loop: a deep hierarchy needs no deep stack.
	TessaryMatrix node_transform(int ticks) override
	{
		// Starts with the node's own transform and multiplies each ancestor's on the right. For C
		// under B under A the result is C * B * A, and swapping the factors would give a different
		// placement.
		TessaryMatrix world = to_matrix(tessary_standin::local_transform(d(), ticks));
		for (int p = d().parent; p >= 0; p = _s.scene.nodes[size_t(p)].parent)
			world = world * to_matrix(tessary_standin::local_transform(_s.scene.nodes[size_t(p)], ticks));
		return world;
	}
	TessaryMatrix parent_transform(int ticks) override
	{
		// A node without a parent gets a default-constructed matrix.
		return d().parent < 0 ? TessaryMatrix() : _s.nodes[size_t(d().parent)].node_transform(ticks);
	}
	TessaryPoint object_offset_position() override
	{
		const auto &p = d().offset_position;
		return {p[0], p[1], p[2]};
	}
	TessaryRotation object_offset_rotation() override
	{
		const auto &q = d().offset_rotation;
		return {q[0], q[1], q[2], q[3]};
	}
	TessaryScale object_offset_scale() override
	{
		const auto &sc = d().offset_scale;
		return {{sc[0], sc[1], sc[2]}, {0, 0, 0, 1}};
	}
	TessaryObject *object_ref() override { return _object; }

	// The node's skin modifier is on: its mesh reads deformed.
	bool deformed() const
	{
		// Nodes with neither a mesh nor modifiers have no object.
		if (!_object)
			return false;
		for (Modifier *m : _object->_modifiers)
			if (m->_skin && m->_enabled)
				return true;
		return false;
	}

	HostSession::State &_s;
	int _index;
	DerivedObject *_object = nullptr;
};

class Material : public FerrixMaterial
{
public:
	explicit Material(const std::string &name) : _name(host_text(name)) {}
	const TessaryChar *name() override { return _name.c_str(); }
	std::basic_string<TessaryChar> _name;
};

class Skin : public FerrixSkin
{
public:
	Skin(HostSession::State &s, const Node &node, const MeshDescription &m) : _s(s), _node(node), _m(m) {}
	int skin_type() override { return _m.skin.type; }
	int skinned_vertex_count() override { return int(_m.skin.vertices.size()); }
	int bone_count(int v) override { return int(_m.skin.vertices.at(size_t(v)).size()); }
	FerrixNode *bone(int v, int k) override;
	float weight(int v, int k) override { return _m.skin.vertices.at(size_t(v)).at(size_t(k)).weight; }
	// A failed read leaves `out` as it was, as the host does.
	bool initial_skin_transform(FerrixMatrix &out) override
	{
		if (_node.d().skin_bind_fails)
			return false;
		out = to_ferrix(_m.skin.bind_matrix);
		return true;
	}
	bool initial_bone_transform(TessaryNode *bone, FerrixMatrix &out) override
	{
		// The cast is unchecked: `bone` must be a non-null node of this host, such as
		// FNode::host_node returns.
		const Node *n = static_cast<const Node *>(bone);
		if (n->d().bone_bind_fails)
			return false;
		// A bind matrix listed for this bone takes precedence. A bone without one falls back to
		// its world transform at tick 0.
		for (const auto &b : _m.skin.bone_binds) {
			if (b.first == n->_index) {
				out = to_ferrix(b.second);
				return true;
			}
		}
		out = FerrixMatrix(_s.nodes[size_t(n->_index)].node_transform(0));
		return true;
	}

	HostSession::State &_s;
	const Node &_node;
	const MeshDescription &_m;
};

class Mesh : public FerrixMesh
{
public:
	// The skin gets the same node and description as the mesh even when the description has no
	// skin; skin() then returns null.
	Mesh(HostSession::State &s, Node &node, const MeshDescription &m)
		: _s(s), _node(node), _m(m), _skin(s, node, m)
	{
		for (const auto &c : m.map_channels)
			_channels.push_back(c.channel);
		for (const auto &f : m.faces) {
			FerrixFace ff;
			for (int c = 0; c < 3; ++c) {
				ff.vert[c] = f.vertices[c];
				ff.norm[c] = f.normals[c];
			}
			ff.smoothing_group = f.smoothing;
			// The size is taken before the face is added, so it equals the face's own position,
			// starting at 0.
			ff.mesh_face_index = int(_faces.size());
			_faces.push_back(ff);
		}
	}
	int type() override { return FERRIX_MESH; }
	bool initialize_data() override { return true; }
	bool is_skinned() override { return _m.has_skin; }
	FerrixSkin *skin() override { return _m.has_skin ? &_skin : nullptr; }
	bool prepare() override { return true; }
	int vertex_count() override { return int(_m.vertices.size()); }
	TessaryPoint vertex(int i) override
	{
		const auto &v = _m.vertices.at(size_t(i));
		TessaryPoint p{v[0], v[1], v[2]};
		// Checked on every read, so switching the skin modifier off takes effect at once, without
		// rebuilding the mesh.
		if (_node.deformed()) {
			// What the skin would do to the mesh: an exporter must switch it off first.
			p.x += 100.0f;
			// Counts vertices, not meshes: reading a mesh of 8 vertices once with its skin on adds
			// 8, and an x of 2 is returned as 102.
			++_s.counters.deformed_reads;
		}
		return p;
	}
	int normal_count() override { return int(_m.normals.size()); }
	TessaryPoint normal(int i) override
	{
		const auto &v = _m.normals.at(size_t(i));
		return {v[0], v[1], v[2]};
	}
	// The list points into this mesh's own vector, which does not change after construction. It
	// stays valid as long as the mesh does and is not the caller's to free.
	FerrixIntList active_map_channels() override { return {int(_channels.size()), _channels.data()}; }
	const tessary_standin::MapChannelDescription &channel(int c) const
	{
		for (const auto &ch : _m.map_channels)
			if (ch.channel == c)
				return ch;
		throw std::out_of_range("no such map channel");
	}
	int map_vertex_count(int c) override { return int(channel(c).vertices.size()); }
	TessaryPoint map_vertex(int c, int i) override
	{
		const auto &v = channel(c).vertices.at(size_t(i));
		return {v[0], v[1], v[2]};
	}
	int face_count() override { return int(_faces.size()); }
	const FerrixFace *face(int f) override { return &_faces.at(size_t(f)); }
	const FerrixMapFace *map_face(int c, int f) override
	{
		const auto &ch = channel(c);
		// One buffer per thread serves all meshes and channels, so the next map_face call on the
		// same thread overwrites the result. Copy the indices before asking for another face.
		static thread_local FerrixMapFace out;
		const auto &ids = ch.faces.at(size_t(f));
		for (int k = 0; k < 3; ++k)
			out.vert[k] = ids[size_t(k)];
		return &out;
	}
	FerrixMaterial *face_material(int f) override
	{
		// A face with no material name has no material. Faces that share a name get the same
		// pointer, so callers can group them by address.
		const std::string &name = _m.faces.at(size_t(f)).material;
		return name.empty() ? nullptr : _s.material(name);
	}
	int tangent_count(int c) override
	{
		// Tangents exist for map channel 1 only; other channels report none.
		return c == 1 && _m.has_tangents ? int(_m.tangents.tangents.size()) : 0;
	}
	// Gives the index to pass to both tangent and binormal, which are parallel lists. The channel
	// argument is ignored here and in those two.
	int face_tangent_index(int mesh_face, int corner, int) override
	{
		return _m.tangents.faces.at(size_t(mesh_face)).at(size_t(corner));
	}
	TessaryPoint tangent(int t, int) override
	{
		const auto &v = _m.tangents.tangents.at(size_t(t));
		return {v[0], v[1], v[2]};
	}
	TessaryPoint binormal(int t, int) override
	{
		const auto &v = _m.tangents.binormals.at(size_t(t));
		return {v[0], v[1], v[2]};
	}

	HostSession::State &_s;
	Node &_node;
	const MeshDescription &_m;
	Skin _skin;
	std::vector<int> _channels;
	std::vector<FerrixFace> _faces;
};

class FNode : public FerrixNode
{
public:
	FNode(HostSession::State &s, int index)
		: _s(s), _index(index), _name(host_text(s.scene.nodes[size_t(index)].name))
	{}
	const NodeDescription &d() const { return _s.scene.nodes[size_t(_index)]; }
	const TessaryChar *name() override
	{
		// Raised on each read of the name and not while the session is being built, so the failure
		// surfaces during the caller's walk over the nodes.
		if (d().name_throws)
			throw std::runtime_error("Node name cannot be read: " + d().name);
		return _name.c_str();
	}
	FerrixObject *object() override
	{
		// A handler for std::exception does not catch an int; only catch (...) or a handler for
		// int does.
		if (d().object_throws)
			throw 42; // not a standard exception
		return _object;
	}
	// Both deques are filled in step, so one index names the same scene node in each.
	TessaryNode *host_node() override { return &_s.nodes[size_t(_index)]; }
	int child_count() override { return int(_children.size()); }
	FerrixNode *child(int i) override { return _children.at(size_t(i)); }

	HostSession::State &_s;
	int _index;
	std::basic_string<TessaryChar> _name;
	FerrixObject *_object = nullptr;
	std::vector<FNode *> _children;
};

// Defined down here because indexing `fnodes` needs the complete FNode class.
FerrixNode *Skin::bone(int v, int k)
{
	return &_s.fnodes[size_t(_m.skin.vertices.at(size_t(v)).at(size_t(k)).bone)];
}

class SceneView : public TessaryScene
{
public:
	explicit SceneView(HostSession::State &s) : _s(s) {}
	// A non-zero result from the callback ends the walk at once and is passed on; 0 means that
	// every node was visited.
	int enum_tree(TessaryTreeEnumProc *proc) override
	{
		// The description lists every parent before its children.
		for (Node &n : _s.nodes)
			if (int r = proc->callback(&n))
				return r;
		return 0;
	}
	HostSession::State &_s;
};

class ExportInterface : public TessaryExportInterface
{
public:
	explicit ExportInterface(TessaryScene *scene) : _scene(scene) {}
	TessaryScene *scene() override { return _scene; }
	TessaryScene *_scene;
};

class Host : public TessaryInterface
{
public:
	explicit Host(HostSession::State &s) : _s(s) {}
	TessaryWindow main_window() override { return nullptr; }
	const TessaryChar *current_file_path() override { return _s.file_path.c_str(); }
	HostSession::State &_s;
};

class Ferrix : public FerrixScene
{
public:
	explicit Ferrix(HostSession::State &s) : _s(s)
	{
		// The roots are collected once, so `fnodes` must be complete before this object is
		// constructed.
		for (FNode &n : _s.fnodes)
			if (n.d().parent < 0)
				_top.push_back(&n);
	}
	bool initialize(bool) override
	{
		++_s.counters.ferrix_initializations;
		return true;
	}
	int start_time() override { return _s.scene.start_tick; }
	int end_time() override { return _s.scene.end_tick; }
	int top_level_node_count() override { return int(_top.size()); }
	FerrixNode *top_level_node(int i) override { return _top.at(size_t(i)); }
	// Only counted. The session owns this object, and it lives until the session ends.
	void release() override { ++_s.counters.ferrix_releases; }

	HostSession::State &_s;
	std::vector<FNode *> _top;
};

} // namespace

FerrixMaterial *HostSession::State::material(const std::string &name)
{
	// The names are compared in the host's text width, since that is how Material stores them. An
	// unknown name falls through and creates a new entry.
	for (auto &m : materials)
		if (static_cast<Material *>(m.get())->_name == host_text(name))
			return m.get();
	materials.emplace_back(new Material(name));
	return materials.back().get();
}

HostSession::HostSession(const SceneDescription &scene) : _state(new State)
{
	// Tested before anything is registered. As a constructor that throws gets no destructor call,
	// the session already open keeps its place in `g_open`.
	if (g_open)
		throw std::logic_error("the stand-in host has a scene open already");
	State &s = *_state;
	// The session works on its own copy, so the caller's description may change or go away
	// afterwards.
	s.scene = scene;
	s.file_path = host_text(s.scene.file_path);
	// The first pass creates every node and the second links them, so a parent's entry already
	// exists when a child is attached to it.
	for (size_t i = 0; i < s.scene.nodes.size(); ++i) {
		s.nodes.emplace_back(s, int(i));
		s.fnodes.emplace_back(s, int(i));
	}
	for (size_t i = 0; i < s.scene.nodes.size(); ++i) {
		const NodeDescription &d = s.scene.nodes[i];
		Node &n = s.nodes[i];
		FNode &f = s.fnodes[i];
		if (d.parent >= 0)
			s.fnodes[size_t(d.parent)]._children.push_back(&f);
		// Copied because an entry may be added below, and the stored description should stay as it
		// was given.
		std::vector<tessary_standin::ModifierDescription> modifiers = d.modifiers;
		// A skinned mesh without listed modifiers has its skin modifier switched on.
		if (modifiers.empty() && d.mesh >= 0 && s.scene.meshes[size_t(d.mesh)].has_skin)
			modifiers.push_back(tessary_standin::ModifierDescription());
		// Nodes with neither mesh nor modifiers keep a null object. A node with modifiers but no
		// mesh gets a derived object and nothing on the Ferrix side.
		if (d.mesh >= 0 || !modifiers.empty()) {
			auto *o = new DerivedObject;
			s.host_objects.emplace_back(o);
			for (const auto &m : modifiers) {
				s.modifiers.emplace_back(s, m.skin, m.enabled);
				o->_modifiers.push_back(&s.modifiers.back());
			}
			n._object = o;
		}
		if (d.mesh >= 0) {
			// Nodes that name the same mesh description each get a Mesh of their own, because
			// whether it reads deformed depends on the node's modifiers.
			s.objects.emplace_back(new Mesh(s, n, s.scene.meshes[size_t(d.mesh)]));
			f._object = s.objects.back().get();
		}
	}
	// The order matters: the export interface takes the scene view's pointer, and Ferrix reads the
	// nodes linked above.
	s.scene_view.reset(new SceneView(s));
	s.export_interface.reset(new ExportInterface(s.scene_view.get()));
	s.host.reset(new Host(s));
	s.ferrix.reset(new Ferrix(s));
	// Registered last, so an exception during construction leaves no half-built scene open.
	g_open = &s;
}

HostSession::~HostSession() { g_open = nullptr; }

TessaryInterface *HostSession::host() { return _state->host.get(); }
TessaryExportInterface *HostSession::export_interface() { return _state->export_interface.get(); }
const HostCounters &HostSession::counters() const { return _state->counters; }

// Compares final settings only; how often a modifier was switched in between does not matter.
bool HostSession::modifiers_as_loaded() const
{
	for (const Modifier &m : _state->modifiers)
		if (m._enabled != m._loaded)
			return false;
	return true;
}

int HostSession::enabled_skin_modifiers() const
{
	int n = 0;
	// The condition adds 1 or 0, so only modifiers that are both skins and switched on are
	// counted.
	for (const Modifier &m : _state->modifiers)
		n += m._skin && m._enabled;
	return n;
}

} // namespace standin_host

double get_master_scale(int unit)
{
	// Metres per unit, by the host's unit codes: inches, feet, miles, millimetres, centimetres,
	// metres, kilometres.
	static const double METRES[] = {0.0254, 0.3048, 1609.344, 0.001, 0.01, 1.0, 1000.0};
	// The table has 7 entries, so valid codes run from 0 to 6. Others are refused before they can
	// index outside it.
	if (unit < 0 || unit >= int(sizeof METRES / sizeof METRES[0]))
		throw std::invalid_argument("get_master_scale: unknown unit code " + std::to_string(unit));
	// Gives how many of the requested units make up one scene unit: a master scale of 0.0254 with
	// code 3, millimetres, gives 0.0254 / 0.001 = 25.4.
	return standin_host::open_scene().scene.master_scale / METRES[unit];
}
int get_ticks_per_frame() { return standin_host::open_scene().scene.ticks_per_frame; }
int get_frame_rate() { return standin_host::open_scene().scene.frame_rate; }
// The pointer remains the session's property and must not be deleted. Like the two functions
// above, this throws when no session is open.
FerrixScene *get_ferrix_interface() { return standin_host::open_scene().ferrix.get(); }

} // namespace TESSARY_TEXT_NAMESPACE
