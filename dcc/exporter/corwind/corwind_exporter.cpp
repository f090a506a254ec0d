// The export driver: playback range, node filter, hierarchy walk, serialisation and the file.

#include "corwind_exporter.h"

#include "host_codes.h"
#include "scene_tree/scene_tree_allocator.h"

#include "corwind/corwind_plugin.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/io/file_system.h"
#include "foundation/io/output_buffer.h"
#include "foundation/memory/allocator.h"
#include "scene_tree/scene_tree_serialization.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace gorvane {

using namespace scene_tree_sdk;

void to_float_matrix(const CorwindMatrix &m, float scale, Matrix &out)
{
	float rows[4][4];
	m.get(rows);
	std::memcpy(out, rows, sizeof(Matrix));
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
	  _in_progress(a), _node_index(nullptr), _skin_links(a), _skin_links_built(false)
{
	unit_scale = float(CorwindDistance(1.0, CorwindDistance::internal_unit()).as(host_codes::METRES));
}

CorwindExporter::~CorwindExporter() { delete_object(allocator, selection); }

namespace {

// The node index of one export, known to the exporter while the database lives.
struct NodeIndexScope
{
	NodeIndexScope(NodeIndex *&slot, NodeIndex &index) : _slot(slot) { _slot = &index; }
	~NodeIndexScope() { _slot = nullptr; }
	NodeIndex *&_slot;
};

} // namespace

bool CorwindExporter::export_scene()
{
	settings.start = float(CorwindAnimControl::min_time().as_units(host_codes::SECONDS));
	settings.end = float(CorwindAnimControl::max_time().as_units(host_codes::SECONDS));
	settings.has_range = settings.start < settings.end;
	settings.rate = 30;

	SceneTreeAllocator tree_allocator(allocator);
	SceneDatabase db(&tree_allocator);
	NodeIndex node_index(&tree_allocator);
	NodeIndexScope index_scope(_node_index, node_index);

	CorwindGlobal::get_active_selection_list(*selection);
	exported.clear();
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
		CorwindDagNodeFn node(path);
		bool root = node.parent_count() == 0;
		if (!root) {
			CorwindDagPath parent;
			CorwindDagPath::path_to(node.parent(0), parent);
			root = !is_exported(parent);
		}
		if (!root || !is_exported(path))
			continue;
		if (!export_node(db, "", path)) {
			log << "Failed exporting node.\n";
			return false;
		}
		db.root_nodes.push_back(node.name().as_utf8());
	}

	export_animations(db);

	log << "-------------------------------------------------\n"
		<< "Serializing SceneTree\n"
		<< " - SceneDatabase -> DynamicConfigValue\n";
	flush_log(log);
	DynamicConfigValue value(allocator);
	write_scene_database(db, value);

	log << " - DynamicConfigValue -> SJSON\n";
	flush_log(log);
	StringStream text(allocator);
	generate_simplified_json(value, text, false);

	log << " - SJSON -> Disc\n";
	flush_log(log);
	return write_file(text._data.begin(), text.size());
}

bool CorwindExporter::write_file(const char *text, uint32_t size)
{
	// The text goes to a temporary file beside the target first, so that a failed write never
	// leaves a partial file under the target's name.
	StringStream temporary(allocator);
	temporary << settings.path << ".partial";
	FileSystem file_system("");

	const char *failure = nullptr;
	{
		Error<SharedPtr<OutputBuffer>> opened = file_system.open_output(temporary.c_str(), allocator, false);
		if (opened.is_error()) {
			log << "Could not open " << settings.path << ": " << opened.error() << "\n";
			return false;
		}
		SharedPtr<OutputBuffer> output = opened.value();
		opened._value.release();
		output->write(text, size);
		output->flush();
		failure = output->error();
	}
	if (!failure && std::rename(temporary.c_str(), settings.path) != 0)
		failure = std::strerror(errno);
	if (failure) {
		file_system.remove_file(temporary.c_str());
		log << "Could not write " << settings.path << ": " << failure << "\n";
		return false;
	}
	return true;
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
