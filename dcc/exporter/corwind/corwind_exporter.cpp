// The export driver: playback range, node filter, hierarchy walk, serialisation and the file.

#include "corwind_exporter.h"

#include "corwind_host_codes/host_codes.h"
#include "scene_tree/scene_tree_allocator.h"

#include "corwind/corwind_plugin.h"
#include "foundation/memory/allocator.h"
#include "safe_save/safe_save.h"
#include "scene_tree/scene_text_save.h"
#include "scene_tree/scene_text_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace gorvane {

void to_float_matrix(const CorwindMatrix &m, float scale, scene_tree_sdk::Matrix &out)
{
	float rows[4][4];
	m.get(rows);
	std::memcpy(out, rows, sizeof(scene_tree_sdk::Matrix));
	out[12] *= scale;
	out[13] *= scale;
	out[14] *= scale;
}

void flush_log(StringStream &log)
{
	CorwindGlobal::display_info(CorwindString(log.c_str()));
	log._data.clear();
}

CorwindExporter::CorwindExporter(Allocator &a, StringStream &l, ExportSettings &s)
	: allocator(a), log(l), settings(s), unit_scale(1.0f), selection(new_object<CorwindSelectionList>(a)),
	  _in_progress(a), _skipped(a), _node_index(nullptr), _skin_links(a), _skin_links_built(false)
{
	unit_scale = float(CorwindDistance(1.0, CorwindDistance::internal_unit()).as(host_codes::METRES));
}

CorwindExporter::~CorwindExporter() { delete_object(allocator, selection); }

namespace {

// The node index of one export, known to the exporter while the database lives.
struct NodeIndexScope
{
	NodeIndexScope(scene_tree_sdk::NodeIndex *&slot, scene_tree_sdk::NodeIndex &index) : _slot(slot)
	{
		_slot = &index;
	}
	~NodeIndexScope() { _slot = nullptr; }
	scene_tree_sdk::NodeIndex *&_slot;
};

} // namespace

bool CorwindExporter::read_playback_range()
{
	settings.start = float(CorwindAnimControl::min_time().as_units(host_codes::SECONDS));
	settings.end = float(CorwindAnimControl::max_time().as_units(host_codes::SECONDS));
	settings.has_range = settings.start < settings.end;
	settings.rate = 30;
	if (!settings.has_range)
		return true;
	// Checked before the frame count becomes an integer: an infinite or huge range has none.
	const double frames = double(settings.end - settings.start) * settings.rate + 0.5;
	if (frames < double(MAX_FRAMES))
		return true;
	log << "The playback range from " << double(settings.start) << " to " << double(settings.end)
		<< " s has more frames than the exporter can sample (at most " << MAX_FRAMES << ").\n";
	return false;
}

bool CorwindExporter::export_if_root(scene_tree_sdk::SceneDatabase &db, const CorwindDagPath &path)
{
	if (!is_exported(path))
		return true;
	// Below an exported ancestor it was exported with that ancestor's subtree.
	uint32_t skipped = 0;
	for (CorwindDagPath above = path; above.length() > 1; ++skipped) {
		above.pop();
		if (is_exported(above))
			return true;
	}
	if (!export_node(db, "", path, skipped, 1)) {
		log << "Failed exporting node.\n";
		return false;
	}
	db.root_nodes.push_back(CorwindDagNodeFn(path).name().as_utf8());
	return true;
}

void CorwindExporter::warn_about_missing_bones(const scene_tree_sdk::SceneDatabase &db)
{
	for (const scene_tree_sdk::Skin &skin : db.skins) {
		bool first = true;
		for (const scene_tree_sdk::Skin::Joint &joint : skin.joints) {
			if (_node_index->find(db.nodes, joint.name.c_str()))
				continue;
			log << (first ? "Warning: skin " : ", ");
			if (first)
				log << skin.name.c_str() << " has joints whose bones are not exported: ";
			log << joint.name.c_str();
			first = false;
		}
		if (!first)
			log << "\n";
	}
}

bool CorwindExporter::export_scene()
{
	if (!read_playback_range())
		return false;

	SceneTreeAllocator tree_allocator(allocator);
	scene_tree_sdk::SceneDatabase db(&tree_allocator);
	scene_tree_sdk::NodeIndex node_index(&tree_allocator);
	NodeIndexScope index_scope(_node_index, node_index);

	CorwindGlobal::get_active_selection_list(*selection);
	exported.clear();
	_skipped.resize(0);
	db.source_path.assign(CorwindFileIO::current_file().as_utf8());

	if (count_exportable_nodes() == -1)
		return false;

	CorwindStatus status;
	CorwindDagIterator it(CorwindDagIterator::kDepthFirst, host_codes::TRANSFORM_TYPE, &status);
	if (!status.ok())
		return false;
	for (; !it.is_done(); it.next()) {
		CorwindDagPath path;
		if (!it.get_path(path).ok())
			return false;
		if (!export_if_root(db, path))
			return false;
	}
	node_index.update(db.nodes);
	warn_about_missing_bones(db);

	if (!export_animations(db))
		return false;

	log << "-------------------------------------------------\n"
		<< "Serializing SceneTree\n"
		<< " - SceneDatabase -> DynamicConfigValue\n";
	flush_log(log);
	// Refused before the file is touched; the text itself is made as it is written.
	if (const char *failure = check_scene_database(db)) {
		log << "Failed serializing the scene: " << failure << "\n";
		return false;
	}

	log << " - DynamicConfigValue -> SJSON\n";
	flush_log(log);

	log << " - SJSON -> Disc\n";
	flush_log(log);
	return write_file(db);
}

namespace {

// Tells the outcome of the save of `path`; whether that named the copies earlier saves left.
bool tell_saved(StringStream &log, const char *path, safe_save::Save &save, const SceneTextSaved &saved)
{
	if (!saved.saved() && save._failed == safe_save::Step::FOLDER) {
		log << "Saved " << path << ", but the flush of its folder failed: " << std::strerror(saved.error)
			<< "\n";
		return false;
	}
	if (!saved.saved()) {
		// The save's own words name them; the writer's do not.
		const char *failure = saved.refused ? saved.refused : saved.io.text();
		log << "Could not write " << path << ": "
			<< (failure ? failure : safe_save::reason(save, saved.error)) << "\n";
		return !failure;
	}
	if (save._left[0])
		log << "Saved " << path << ", but " << save._left << " could not be removed\n";
	if (save._found[0])
		log << "Saved " << path << "; " << safe_save::found(save) << "\n";
	return true;
}

} // namespace

bool CorwindExporter::write_file(const scene_tree_sdk::SceneDatabase &db)
{
	// The target is not replaced blindly: links are kept, devices and pipes written in place, a
	// read-only file refused, and the text (handed over in pieces) is flushed and put in place only
	// once all of it is stored, so that a failed write never leaves a cut file under the target's
	// name nor reports success.
	safe_save::Save save;
	int refused = safe_save::plan(settings.path, save);
	if (refused == 0)
		refused = safe_save::open(save);
	if (refused != 0) {
		log << "Could not open " << settings.path << ": Cannot open file for output `" << settings.path
			<< "`: " << safe_save::reason(save, refused) << "\n";
		return false;
	}
	const SceneTextSaved saved = save_scene_text(save, db, allocator);
	// Copies of the old content that stopped saves left are shown whatever the outcome, and count as
	// told once they were.
	if (!tell_saved(log, settings.path, save, saved) && save._found[0])
		log << "Saving " << settings.path << ": " << safe_save::found(save) << "\n";
	flush_log(log);
	safe_save::told(save);
	return saved.saved();
}

bool CorwindExporter::is_exported(const CorwindDagPath &path) const
{
	CorwindStatus status;
	CorwindDagNodeFn node(path, &status);
	if (!status.ok())
		return false;
	if (node.is_default_node() || node.is_shared() || node.is_intermediate_object())
		return false;
	if (path.has_type(host_codes::EXCLUDED_TYPE))
		return false;
	if (!path.has_type(host_codes::TRANSFORM_TYPE))
		return false;
	if (settings.selected_only && !selection->has_item(path, CorwindObject()))
		return false;
	bool visible = true;
	CorwindPlug visibility = node.find_plug("visibility", &status);
	if (status.ok())
		visibility.get_value(visible);
	return visible || settings.export_hidden;
}

int32_t CorwindExporter::count_exportable_nodes() const
{
	CorwindStatus status;
	CorwindDagIterator it(CorwindDagIterator::kDepthFirst, host_codes::TRANSFORM_TYPE, &status);
	if (!status.ok())
		return -1;
	int32_t count = 0;
	for (; !it.is_done(); it.next()) {
		CorwindDagPath path;
		if (!it.get_path(path).ok())
			return -1;
		if (is_exported(path))
			++count;
	}
	return count;
}

} // namespace gorvane
