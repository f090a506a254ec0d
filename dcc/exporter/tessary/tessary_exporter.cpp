/*
 * Runs one export from the open scene to the saved file: nodes are gathered into a database, the
 * database is checked, and the save makes its text as it writes. export_scene() drives the rest
 * and owns what they share: the database, the node index and the set of names in progress are its
 * locals, and members point at the last two while it runs. Skin modifiers stay off for all of the
 * gathering and saving. The node filter is applied first to count nodes, for the progress total
 * and the table sizes, and again to pick the top-level nodes to export.
 */
#include "tessary_exporter.h"

#include "exporter_plugin.h"
#include "host_text.h"
#include "scene_tree/scene_tree_allocator.h"

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/string.h"
#include "foundation/collection/string_stream.h"
#include "foundation/error/format.h"
#include "safe_save/safe_save.h"
#include "scene_tree/scene_text_save.h"
#include "scene_tree/scene_text_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace gorvane {

namespace {

const char *const DASH_LINE = "-------------------------------------------------\r\n";

} // namespace

// _node_index and _in_progress stay null until export_scene() sets them, so
// warn_about_missing_bones(), which reads the index, depends on being called from there.
TessaryExporter::TessaryExporter(GorvaneExporterPlugIn &plugin, Allocator &a, ExportOptions *options,
	TessaryExportInterface *ei, TessaryInterface *host)
	: _plugin(plugin), _options(options), _allocator(a), _export_interface(ei), _host(host)
{}

// --- Skin modifiers ------------------------------------------------------------------------------

DisableSkinModifierScope::DisableSkinModifierScope(Allocator &a, TessaryExportInterface *ei)
	: _nodes(a), _modifiers(a)
{
	// The walk only fills _nodes through callback(); modifiers are switched after it, so the tree
	// is not changed while it is being enumerated.
	ei->scene()->enum_tree(this);
	for (uint32_t i = 0; i < _nodes.size(); ++i) {
		TessaryObject *object = _nodes[i]->object_ref();
		if (!object || object->family_id() != TESSARY_DERIVED_OBJECT_FAMILY)
			continue;
		TessaryDerivedObject *derived = static_cast<TessaryDerivedObject *>(object);
		for (int m = 0; m < derived->modifier_count(); ++m) {
			TessaryModifier *modifier = derived->modifier(m);
			// Only modifiers found enabled are recorded, so one the user had switched off stays
			// off afterwards, and one met again through a second node is not listed twice.
			if (modifier->class_id() == TESSARY_SKIN_MODIFIER_CLASS_ID && modifier->is_enabled()) {
				modifier->disable();
				modifier->notify_dependents();
				_modifiers.push_back(modifier);
			}
		}
	}
}

// Restores exactly the recorded modifiers. Their pointers are kept without ownership, so the
// modifiers must still exist when the scope ends.
DisableSkinModifierScope::~DisableSkinModifierScope()
{
	for (uint32_t i = 0; i < _modifiers.size(); ++i) {
		_modifiers[i]->enable();
		_modifiers[i]->notify_dependents();
	}
}

int DisableSkinModifierScope::callback(TessaryNode *node)
{
	_nodes.push_back(node);
	return 0;
}

// --- Time ----------------------------------------------------------------------------------------

double ticks_to_seconds(int ticks)
{
	// With 160 ticks a frame and 30 frames a second, 4800 ticks give 4800 / 160 / 30 = 1 second.
	// The divisions are made in float and only the result is widened.
	return double(float(ticks) / float(get_ticks_per_frame()) / float(get_frame_rate()));
}

int seconds_to_ticks(double seconds)
{
	// Adding 0.5 before the cut to int rounds times from zero up to the nearest tick, so a product
	// of 479.9999 gives 480 and not 479.
	return int(seconds * double(get_ticks_per_frame()) * double(get_frame_rate()) + 0.5);
}

// --- Node filter ---------------------------------------------------------------------------------

bool TessaryExporter::should_export(FerrixNode *node)
{
	// Hidden is tested first: a selected node that is hidden is still left out unless
	// export_hidden is set.
	TessaryNode *host = node->host_node();
	if (host->is_hidden() && !_options->export_hidden)
		return false;
	return host->is_selected() || !_options->selected_only;
}

// A node that is filtered out ends the descent, so its children are not counted even if they would
// pass by themselves.
void TessaryExporter::count_exportable_nodes(FerrixNode *node, uint32_t &counter)
{
	if (!should_export(node))
		return;
	++counter;
	for (int i = 0; i < node->child_count(); ++i)
		count_exportable_nodes(node->child(i), counter);
}

// --- Saving --------------------------------------------------------------------------------------

void lower_case_file_name(char *path)
{
	char *name = std::strrchr(path, '/');
	// Without a '/' the whole path is the file name.
	string::to_lower(name ? name + 1 : path);
}

bool TessaryExporter::save(const char *path, const scene_tree_sdk::SceneDatabase &db)
{
	// The save resolves the path (links kept, devices and pipes written in place, a read-only file
	// refused), takes the text in pieces, flushes it and replaces the old content only once all of
	// it is stored: a failed save keeps the old file and is never reported as done.
	safe_save::Save save;
	// Stays null while all goes well; its final state decides both the closing log line and the
	// result.
	const char *failure = nullptr;
	int refused = safe_save::plan(path, save);
	if (refused == 0)
		refused = safe_save::open(save);
	if (refused != 0)
		failure =
			error::format("Cannot open file for output `%s`: %s", path, safe_save::reason(save, refused));
	if (!failure) {
		const SceneTextSaved saved = save_scene_text(save, db, _allocator);
		if (saved.refused)
			failure = error::format("Cannot write `%s`: %s", path, saved.refused);
		else if (saved.io.failed())
			failure = error::format("Cannot write `%s`: %s", path, saved.io.text());
		else if (saved.error != 0 && save._failed == safe_save::Step::FOLDER) {
			// The content is in place here, so the log says saved, but false is still returned and
			// export_scene() marks the export as failed.
			_plugin.log() << "Saved file: " << path << ", but the flush of its folder failed ("
						  << std::strerror(saved.error) << ")\r\n";
			// Copies of the old content that stopped saves left are shown whatever the outcome, and
			// count as told once they were.
			if (save._found[0])
				_plugin.log() << "Saved file: " << path << "; " << safe_save::found(save) << "\r\n";
			safe_save::told(save);
			return false;
		} else if (saved.error != 0 && save._failed == safe_save::Step::FLUSH)
			failure = error::format("Cannot write `%s`: %s", path, safe_save::reason(save, saved.error));
		else if (saved.error != 0)
			failure = safe_save::reason(save, saved.error);
	}
	if (!failure && save._left[0])
		_plugin.log() << "Saved file: " << path << ", but " << save._left << " could not be removed\r\n";
	// A failure after the copies were looked for is worded by the save (reason()), which names them.
	if (!failure && save._found[0])
		_plugin.log() << "Saved file: " << path << "; " << safe_save::found(save) << "\r\n";
	if (failure)
		_plugin.log() << "Could not write file: " << path << " (" << failure << ")\r\n";
	safe_save::told(save);
	return !failure;
}

void TessaryExporter::warn_about_missing_bones(const scene_tree_sdk::SceneDatabase &db)
{
	for (uint32_t s = 0; s < db.skins.size(); ++s) {
		const scene_tree_sdk::Skin &skin = db.skins[s];
		StringStream &log = _plugin.log();
		uint32_t missing = 0;
		for (uint32_t j = 0; j < skin.joints.size(); ++j) {
			const char *joint = skin.joints[j].name.c_str();
			// Joints are matched by name against the exported nodes, so this must run after the
			// last export_node().
			if (_node_index->find(db.nodes, joint))
				continue;
			// The heading is logged only at the first missing joint: with b and c missing, the
			// line ends in "b, c".
			if (missing++ == 0)
				log << "Warning: Skin " << skin.name.c_str() << " names bones that are not exported: ";
			else
				log << ", ";
			log << joint;
		}
		if (missing > 0)
			log << "\r\n";
	}
}

// --- The export ----------------------------------------------------------------------------------

bool TessaryExporter::export_scene()
{
	SceneTreeAllocator tree_allocator(_allocator);
	scene_tree_sdk::SceneDatabase db(&tree_allocator);
	scene_tree_sdk::NameIndex<scene_tree_sdk::Node> node_index(&tree_allocator);
	HashSet<DynamicString> in_progress(_allocator);
	_node_index = &node_index;
	_in_progress = &in_progress;
	{
		DynamicString source(_allocator);
		host_text_to_utf8(_host->current_file_path(), source);
		db.source_path.assign(source.c_str());
	}

	// Declared before the Ferrix scene is initialised and undone by its destructor, so every
	// return below switches the modifiers back on, after scene->release().
	DisableSkinModifierScope skin_modifiers(_allocator, _export_interface);

	_master_scale = float(get_master_scale(TESSARY_UNITS_METERS));

	FerrixScene *scene = get_ferrix_interface();
	scene->initialize(false);
	AnimationExportSettings settings;
	const int start = scene->start_time();
	const int end = scene->end_time();
	// An empty or reversed time range leaves animate at 0.
	if (end > start) {
		settings.animate = 1;
		settings.start = float(ticks_to_seconds(start));
		settings.end = float(ticks_to_seconds(end));
		settings.rate = 30;
	}

	uint32_t counter = 0;
	uint32_t top_level = 0;
	for (int i = 0; i < scene->top_level_node_count(); ++i) {
		const uint32_t before = counter;
		count_exportable_nodes(scene->top_level_node(i), counter);
		// The count grows only when the top-level node itself passes the filter, so this counts
		// the future entries of root_nodes.
		top_level += counter != before ? 1 : 0;
	}
	// The 3 are the step() calls made below: after the check, after the SJSON stage and after the
	// save.
	_plugin.set_total(counter + 3);
	// The node records are moved whole each time their table grows: with the count known, it is
	// made once at its final size.
	db.nodes.reserve(counter);
	db.root_nodes.reserve(top_level);

	StringStream &log = _plugin.log();
	log << "Exporting: " << counter << " nodes\r\n" << DASH_LINE;
	_plugin.update_progress(true);

	DynamicString no_parent(_allocator);
	DynamicString name(_allocator);
	for (int i = 0; i < scene->top_level_node_count(); ++i) {
		FerrixNode *node = scene->top_level_node(i);
		if (!should_export(node))
			continue;
		if (!export_node(db, no_parent, node, settings)) {
			_plugin.set_error();
			scene->release();
			return false;
		}
		host_text_to_utf8(node->name(), name);
		db.root_nodes.push_back(name.c_str());
	}

	warn_about_missing_bones(db);
	log << DASH_LINE << "Serializing SceneTree\r\n"
		<< " - SceneDatabase -> DynamicConfigValue\r\n";
	_plugin.update_progress(true);
	// Refused before the file is touched; the text itself is made as it is written.
	if (const char *failure = check_scene_database(db)) {
		log << "   - Error: Failed serializing the scene: " << failure << "\r\n";
		_plugin.set_error();
		scene->release();
		_plugin.update_progress(true);
		return false;
	}
	_plugin.step();

	log << " - DynamicConfigValue -> SJSON\r\n";
	_plugin.update_progress(true);
	_plugin.step();

	log << " - SJSON -> Disc\r\n";
	_plugin.update_progress(true);
	DynamicString path(_allocator);
	host_text_to_utf8(_options->file_name, path);
	// "/Work/Props/Crate.Scene" becomes "/Work/Props/crate.scene".
	lower_case_file_name(path.c_str());
	const bool saved = save(path.c_str(), db);
	_plugin.step();

	// Released before the result is looked at, so a failed save gives the scene back too.
	scene->release();
	_plugin.update_progress(true);
	if (!saved) {
		_plugin.set_error();
		return false;
	}
	return true;
}

} // namespace gorvane
