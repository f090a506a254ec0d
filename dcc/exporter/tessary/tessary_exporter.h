#pragma once

// TessaryExporter: one export from the open Tessary scene to the intermediate scene file. It walks
// the Ferrix view of the scene into a SceneDatabase (nodes with their transforms and sampled
// animation, meshes, skins), writes that as SJSON text and saves it. Log lines and progress go to
// the export object.

#include "tessary/ferrix.h"

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_set.h"
#include "foundation/collection/vector.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/math/matrix4x4.h"
#include "scene_tree/scene_tree_serialization.h"
#include "scene_tree_sdk/scene_tree.h"

namespace gorvane {

class Allocator;
class GorvaneExporterPlugIn;
struct ExportOptions;

struct AnimationExportSettings
{
	uint8_t animate = 0;
	float start = 0.0f;
	float end = 0.0f;
	uint32_t rate = 30;
};

// Switches every enabled skin modifier of the scene off while it lives, and back on after.
class DisableSkinModifierScope : public TessaryTreeEnumProc
{
public:
	DisableSkinModifierScope(Allocator &a, TessaryExportInterface *ei);
	~DisableSkinModifierScope() override;
	int callback(TessaryNode *node) override;

	Vector<TessaryNode *> _nodes;
	Vector<TessaryModifier *> _modifiers;
};

class TessaryExporter
{
public:
	TessaryExporter(GorvaneExporterPlugIn &plugin, Allocator &a, ExportOptions *options,
		TessaryExportInterface *ei, TessaryInterface *host);

	// True when the file was written.
	bool export_scene();

	bool should_export(FerrixNode *node);
	void count_exportable_nodes(FerrixNode *node, uint32_t &counter);

	bool export_node(scene_tree_sdk::SceneDatabase &db, const DynamicString &parent_name, FerrixNode *node,
		const AnimationExportSettings &settings);
	// The node's transform relative to its nearest exported ancestor (_exported_parent), translation
	// times `scale`.
	Matrix4x4 local_transform(FerrixNode *node, float scale, int ticks);
	Matrix4x4 local_transform(FerrixNode *node, float scale) { return local_transform(node, scale, 0); }
	// `added` (when given) tells whether a geometry entered the database: a mesh without positions or
	// normals is left out with a warning, and is no failure.
	bool export_mesh(scene_tree_sdk::SceneDatabase &db, const DynamicString &geometry_name,
		FerrixObject *object, bool *added = nullptr);
	bool export_skin(scene_tree_sdk::SceneDatabase &db, const DynamicString &geometry_name,
		scene_tree_sdk::Geometry &geometry, FerrixSkin *skin);

	// Logs that the node holds non-finite values in `what`, which no reader of the file accepts;
	// returns false.
	bool refuse_non_finite(const DynamicString &node, const char *what);
	// Logs that a host read about the node failed; false.
	bool refuse_unread(const DynamicString &node, const char *what);
	// A bind transform with its translation in metres.
	Matrix4x4 skin_matrix(const FerrixMatrix &m) const;
	bool add_joints(scene_tree_sdk::Skin &record, const DynamicString &geometry_name, FerrixSkin *skin,
		const Array<FerrixNode *> &bones);

	// Writes the database's text, block by block, to a temporary file beside `path` and renames it
	// over `path` once every byte is written: a failed save leaves the previous file as it was.
	// False, with a log line, on failure.
	bool save(const char *path, const scene_tree_sdk::SceneDatabase &db);
	// Logs a warning naming the joints of each skin whose bones were not exported.
	void warn_about_missing_bones(const scene_tree_sdk::SceneDatabase &db);

	GorvaneExporterPlugIn &_plugin;
	ExportOptions *_options;
	Allocator &_allocator;
	TessaryExportInterface *_export_interface;
	TessaryInterface *_host;
	float _master_scale = 1.0f;

	// Duplicate-name checks in constant time: the database's nodes by name, and the names of the
	// nodes whose export is in progress (the ancestors of the node being exported).
	scene_tree_sdk::NameIndex<scene_tree_sdk::Node> *_node_index = nullptr;
	HashSet<DynamicString> *_in_progress = nullptr;
	// Levels of the node being exported (1 for a top-level node), and the host node of its exported
	// parent (null at the top): local transforms are relative to it.
	uint32_t _depth = 0;
	TessaryNode *_exported_parent = nullptr;
};

double ticks_to_seconds(int ticks);
int seconds_to_ticks(double seconds);

Matrix4x4 to_matrix4x4(const TessaryMatrix &m);
// No element is NaN or infinite.
bool finite_matrix(const Matrix4x4 &m);
Matrix4x4 to_matrix4x4(const FerrixMatrix &m);

// The path with its file-name part lower-cased (after the last '/'); folders keep their case,
// which matters where they are case-sensitive.
void lower_case_file_name(char *path);

} // namespace gorvane
