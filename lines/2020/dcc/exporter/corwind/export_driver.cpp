// The export driver: the temporary allocator and record of one export, the playback range, the
// hierarchy walk, the node filter, serialisation and the file.

#include "corwind_exporter.h"

#include "corwind_host_codes/host_codes.h"

#include "corwind/corwind_plugin.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"
#include "scene_model/scene_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace gorvane {

namespace {

const char RULE[] = "-------------------------------------------------\n";

// Bytes one sample of one node takes: its matrix and its time.
const uint64_t SAMPLE_BYTES = 16 * sizeof(float) + sizeof(float);

// The samples of the range [start, end] at `rate` per second, a little over rather than under
// (the sampling loop adds up its steps); infinite or NaN for a range that has no count.
double estimated_samples(const TimeRange &range)
{
	return (double(range.end) - double(range.start)) * range.sample_rate + 2.0;
}

bool read_time_range(CorwindExporter &e)
{
	TimeRange &range = e.settings->range;
	range.start = float(CorwindAnimControl::min_time().as_units(host_codes::SECONDS));
	range.end = float(CorwindAnimControl::end_time().as_units(host_codes::SECONDS));
	range.has_animation = range.start < range.end;
	range.sample_rate = 30;
	return true;
}

// Checked before anything is sampled: the samples of `count` nodes must fit.
bool samples_fit(CorwindExporter &e, uint32_t count)
{
	const TimeRange &range = e.settings->range;
	if (!range.has_animation || count == 0)
		return true;
	const double bytes = estimated_samples(range) * double(count) * double(SAMPLE_BYTES);
	if (bytes <= double(CorwindExporter::MAX_SAMPLE_BYTES))
		return true;
	*e.log << "The playback range from " << double(range.start) << " to " << double(range.end)
		   << " s needs more samples for " << count << " nodes than the exporter can hold ("
		   << uint32_t(CorwindExporter::MAX_SAMPLE_BYTES >> 20) << " MiB).\n";
	return false;
}

// Exportable transforms, or -1 when the hierarchy cannot be walked.
int64_t count_exported(CorwindExporter &e)
{
	CorwindStatus status;
	CorwindDagIterator it(CorwindDagIterator::kDepthFirst, host_codes::TRANSFORM_TYPE, &status);
	if (!status.ok())
		return -1;
	int64_t count = 0;
	for (; !it.is_done(); it.next()) {
		CorwindDagPath path;
		if (!it.get_path(path).ok())
			return -1;
		count += is_exported(e, path) ? 1 : 0;
	}
	return count;
}

// Exports every exported transform none of whose ancestors is exported; the others are exported
// with their nearest exported ancestor. `above[d]` counts the exported nodes among the first d
// steps of the current path, so each path costs the same whatever its depth.
bool export_roots(CorwindExporter &e, scene::SceneDatabase &db)
{
	CorwindStatus status;
	CorwindDagIterator it(CorwindDagIterator::kDepthFirst, host_codes::TRANSFORM_TYPE, &status);
	if (!status.ok()) {
		*e.log << "Failed walking the scene hierarchy.\n";
		return false;
	}
	Array<uint32_t> above(*e.allocator);
	above.push_back(0);
	// The transforms above the current path while none of them is exported.
	SkippedChain chain;
	for (; !it.is_done(); it.next()) {
		CorwindDagPath path;
		if (!it.get_path(path).ok()) {
			*e.log << "Failed walking the scene hierarchy.\n";
			return false;
		}
		const uint32_t length = path.length();
		if (above.size() > length)
			above.resize(length);
		while (above.size() < length)
			above.push_back(above.back());
		const uint32_t exported_above = above[length - 1];
		const bool exported = is_exported(e, path);
		above.push_back(exported_above + (exported ? 1 : 0));
		if (exported_above > 0)
			continue;
		if (!exported) {
			chain.enter(length - 1, path);
			continue;
		}
		chain.truncate(length - 1);

		CorwindString name = CorwindDagNodeFn(path, &status).name(&status);
		if (!status.ok()) {
			*e.log << "Failed reading the name of node: " << path.full_path_name().c_str() << "\n";
			return false;
		}
		DynamicString root(*e.allocator, name.as_utf8());
		if (!e.export_node(db, "", path, &chain, 1)) {
			*e.log << "Failed exporting node.\n";
			return false;
		}
		db.roots.push_back(root);
	}
	return true;
}

// The text goes to a scratch file beside the path, renamed over it once every byte is written:
// a failed save leaves the previous file as it was.
bool write_file(CorwindExporter &e, const scene::SceneDatabase &db)
{
	const char *path = e.settings->path;
	FileSystem file_system("");
	Error<SharedPtr<OutputBuffer>> opened = file_system.open_output(path, *e.allocator, false, false);
	if (opened.is_error()) {
		*e.log << "Could not open the output file " << path << ": " << opened.error() << "\n";
		return false;
	}
	SharedPtr<OutputBuffer> output = opened.value();
	scene::write_scene_text(db, *output);
	if (!output->finish()) {
		*e.log << "Could not write the output file " << path << ": " << output->error_text() << "\n";
		return false;
	}
	return true;
}

} // namespace

StringStream &operator<<(StringStream &log, uint32_t n)
{
	char text[16];
	std::snprintf(text, sizeof text, "%u", n);
	return log << text;
}

StringStream &operator<<(StringStream &log, double d)
{
	char text[32];
	std::snprintf(text, sizeof text, "%g", d);
	return log << text;
}

void flush_log(StringStream &log)
{
	CorwindGlobal::display_info(CorwindString(log.c_str()));
	log._data.clear();
}

void to_float_matrix(const CorwindMatrix &m, float scale, float out[16])
{
	float rows[4][4];
	m.get(rows);
	std::memcpy(out, rows, sizeof rows);
	out[12] *= scale;
	out[13] *= scale;
	out[14] *= scale;
}

bool all_finite(const float *values, uint64_t count)
{
	for (uint64_t i = 0; i < count; ++i)
		if (!std::isfinite(values[i]))
			return false;
	return true;
}

bool run_export(ExportSettings &settings)
{
	TempAllocator<256> allocator(&memory_globals::thread_pool());
	StringStream log(allocator);
	CorwindExporter exporter{&allocator, &log, &settings, 0.0f, nullptr};
	void *block = allocator.allocate(sizeof(CorwindSelectionList), 8);
	exporter.selection = new (block) CorwindSelectionList();
	exporter.unit_scale =
		float(CorwindDistance(1.0, CorwindDistance::internal_unit()).as(host_codes::METRES));

	const bool ok = exporter.export_scene();
	flush_log(log);

	exporter.selection->~CorwindSelectionList();
	allocator.deallocate(block);
	return ok;
}

bool is_exported(const CorwindExporter &e, const CorwindDagPath &path)
{
	CorwindStatus status;
	CorwindDagNodeFn node(path, &status);
	if (!status.ok())
		return false;
	if (node.is_default_node() || node.is_shared() || node.is_intermediate_object())
		return false;
	if (path.has_type(host_codes::EXCLUDED_TYPE) || !path.has_type(host_codes::TRANSFORM_TYPE))
		return false;
	if (e.settings->selected_only && !e.selection->has_item(path, CorwindObject::null()))
		return false;
	// A plug that cannot be read counts as visible, as a node without the plug would.
	bool visible = true;
	CorwindPlug visibility = node.find_plug("visibility", &status);
	if (status.ok())
		visibility.get_value(visible);
	return visible || e.settings->export_hidden;
}

bool CorwindExporter::export_scene()
{
	read_time_range(*this);
	scene::SceneDatabase db(*allocator);
	if (!CorwindGlobal::get_active_selection_list(*selection, false).ok() && settings->selected_only) {
		*log << "Failed reading the active selection.\n";
		return false;
	}
	db.source_path = CorwindFileIO::current_file().as_utf8();

	const int64_t count = count_exported(*this);
	if (count < 0) {
		*log << "Failed walking the scene hierarchy.\n";
		return false;
	}
	if (!samples_fit(*this, uint32_t(count)) || !export_roots(*this, db))
		return false;

	// The text goes into the file's buffer as it is made, block by block: neither the key tree
	// nor the whole text is held. The log keeps its three stages.
	*log << RULE << "Serializing SceneTree\n"
		 << " - SceneDatabase -> DynamicConfigValue\n";
	flush_log(*log);
	*log << " - DynamicConfigValue -> SJSON\n";
	flush_log(*log);
	*log << " - SJSON -> Disc\n";
	flush_log(*log);
	if (!write_file(*this, db))
		return false;
	*log << RULE << "DONE!\n";
	return true;
}

} // namespace gorvane
