#pragma once

// The stand-in host's side: the in-memory scene, the type ids of the host version in use, the fault
// table, the captured script output, and the registries of plug-ins, commands and translators.
// Hosts and tests drive it; plug-ins only see the Corwind* API.

#include "corwind/corwind_mesh.h"
#include "corwind/corwind_plugin.h"

#include <array>
#include <map>

namespace corwind_standin {

enum class NodeKind
{
	Transform,
	Mesh,
	ShadingGroup,
	Material,
	SkinCluster
};

typedef std::array<double, 16> Matrix;

CORWIND_API Matrix identity();
// A translation in row-vector convention (elements 12 to 14).
CORWIND_API Matrix translation(double x, double y, double z);

struct Key
{
	double time;
	Matrix m;
};

struct Polygon
{
	std::vector<int> vertices;
	// Each triangle as three corner positions in `vertices`.
	std::vector<std::array<int, 3>> triangles;
	bool valid = true;
	// Per corner.
	std::vector<int> normals;
	std::vector<int> tangents;
	// Per set, per corner; -1 where the corner has none.
	std::map<std::string, std::vector<int>> colors;
	std::map<std::string, std::vector<int>> uvs;
};

struct ColorSet
{
	std::string name;
	bool rgb = true;
	bool alpha = false;
	std::vector<CorwindColor> colors;
};

struct UvSet
{
	std::string name;
	std::vector<float> u, v;
};

struct Shading
{
	Node *group = nullptr;
	std::vector<int> polygons;
	unsigned instance = 0;
};

struct MeshData
{
	std::vector<CorwindPoint> points;
	std::vector<CorwindFloatVector> normals, binormals, tangents;
	std::vector<ColorSet> color_sets;
	std::vector<UvSet> uv_sets;
	std::vector<Polygon> polygons;
	std::vector<Shading> shading;
};

struct SkinOutput
{
	unsigned index;
	Node *output;
	Node *input;
};

struct Influence
{
	Node *node;
	unsigned logical;
};

struct SkinData
{
	std::vector<SkinOutput> outputs;
	std::vector<Influence> influences;
	Matrix geom_matrix = identity();
	std::map<unsigned, Matrix> bind_pre;
	// Per vertex of the deformed shape, one weight per influence.
	std::vector<std::vector<float>> weights;
};

struct Node
{
	std::string name;
	NodeKind kind = NodeKind::Transform;
	// Further host types of the node (a transform-derived type, say).
	std::vector<int> extra_types;
	std::vector<Node *> parents, children;
	bool visible = true;
	bool default_node = false;
	bool shared = false;
	bool intermediate = false;
	// The local matrix over time, linear between keys; identity without keys.
	std::vector<Key> keys;
	// Shading groups: the material nodes on the "surfaceShader" plug.
	std::vector<Node *> surface_shader;
	std::unique_ptr<MeshData> mesh;
	std::unique_ptr<SkinData> skin;

	CORWIND_API Matrix local_at(double seconds) const;
};

// The type ids a host version answers with. Every exporter line uses its own constants.
struct TypeIds
{
	int transform = 110;
	int mesh = 296;
	int skin_cluster = 681;
	int shading_group = 460;
	int material = 461;
};

// The ids of the host generation that a plug-in's CorwindApiVersion names ("2018...", "2020...").
CORWIND_API TypeIds type_ids_for_api_version(const char *version);

struct Scene
{
	std::vector<std::unique_ptr<Node>> nodes;
	std::string file;
	int internal_unit = CorwindDistance::kCentimeters;
	double min_time = 0, max_time = 0, end_time = 0, current_time = 0;
	std::vector<const Node *> selection;

	CORWIND_API Node *add(const std::string &name, NodeKind kind, Node *parent = nullptr);
	// The first node of that name, or null.
	CORWIND_API Node *find(const std::string &name) const;
	CORWIND_API static void add_parent(Node *child, Node *parent);
};

// A forced answer of one host call: its status, and the result value where the call has one.
struct Fault
{
	int status = kCorwindFailure;
	bool has_result = false;
	int result = 0;
};

struct Message
{
	enum Kind
	{
		Info,
		Warning,
		Error
	} kind;
	std::string text;
};

struct PluginRecord
{
	std::string path;
	std::string vendor, version, required_api;
};

struct TranslatorRecord
{
	CorwindCreatorFunction creator;
	std::string pixmap, option_script, default_options;
	bool requires_full_script;
};

struct Host
{
	Scene scene;
	TypeIds types;
	std::vector<Message> messages;
	// Keyed by call name and node name ("" for any node).
	std::map<std::pair<std::string, std::string>, Fault> faults;
	bool latin1_chars = false;
	unsigned set_time_calls = 0;
	// Every path given to source_file, and those that ran.
	std::vector<std::string> sourced, sourced_ok;
	std::map<std::string, CorwindCreatorFunction> commands;
	std::map<std::string, TranslatorRecord> translators;
	std::vector<std::unique_ptr<PluginRecord>> plugins;
	std::string last_command_result;
};

CORWIND_API Host &host();
// Forgets the scene, messages, faults and registrations.
CORWIND_API void reset();

// Forces `call` (on the node of that name, or on any node with "") to answer with the fault.
CORWIND_API void set_fault(const std::string &call, const std::string &node, Fault fault);
CORWIND_API void clear_faults();
// The forced answer of `call` on `node`, if any.
CORWIND_API const Fault *fault(const char *call, const Node *node);

// Every info, warning and error text in order, concatenated.
CORWIND_API std::string messages_text();

CORWIND_API CorwindObject object_of(const Node *node);
// Whether the node's own type chain holds `type`.
CORWIND_API bool has_type(const Node *node, int type);
CORWIND_API Node *node_of(const CorwindObject &object);
CORWIND_API CorwindObject plugin_object(const std::string &plugin_path);

// Runs a command line ("kvx_export -f out.kvx -h") with the registered command.
CORWIND_API CorwindStatus run_command(const std::string &line);
// Runs a registered translator's writer on a file.
CORWIND_API CorwindStatus run_translator_writer(
	const std::string &translator, const std::string &file, const std::string &options, int mode);

// Loads a JSON scene description (see the README) into the host's scene, replacing it. On failure
// `error` names the file and the place.
CORWIND_API bool load_scene(const std::string &path, std::string &error);
CORWIND_API bool load_scene_text(const std::string &text, const std::string &name, std::string &error);

// Scene builders for tests and benchmarks (the same shapes as the samples, scalable).
// A hierarchy: root > (arm > hand, leg); arm animated over one second.
CORWIND_API void build_hierarchy(Scene &scene);
// A skinned strip of `segments` quads deformed by `segments + 1` joints under `prefix`.
CORWIND_API void build_skinned_strip(Scene &scene, const std::string &prefix, unsigned segments);
// A grid mesh of about `vertices` vertices with normals, one uv set and one material.
CORWIND_API void build_grid(Scene &scene, const std::string &name, unsigned vertices);
// A mesh of one polygon of `vertices` distinct vertices round a circle, fanned from its first, with
// a normal and a uv of its own at every corner and one material.
CORWIND_API void build_polygon(Scene &scene, const std::string &name, unsigned vertices);

} // namespace corwind_standin
