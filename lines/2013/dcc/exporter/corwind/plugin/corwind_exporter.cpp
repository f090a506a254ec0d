// The export driver: playback range, node filter, the walk's top level, serialisation and the file.

#include "corwind_exporter.h"

#include "corwind_host_codes/host_codes.h"

#include "corwind/corwind_plugin.h"
#include "foundation/io/output_buffer.h"
#include "foundation/io/save_output_buffer.h"
#include "foundation/memory/allocator.h"
#include "kvx_scene/write_scene_database.h"
#include "kvx_scene/write_scene_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace gorvane {

void to_matrix4x4(float out[16], const CorwindMatrix &m, float scale)
{
	float rows[4][4];
	m.get(rows);
	std::memcpy(out, rows, sizeof(rows));
	out[12] *= scale;
	out[13] *= scale;
	out[14] *= scale;
}

void flush_log(StringStream &log)
{
	CorwindGlobal::display_info(CorwindString(log.c_str()));
	log.resize(0);
}

bool all_finite(const float *values, uint64_t n)
{
	for (uint64_t i = 0; i < n; ++i) {
		if (!std::isfinite(values[i]))
			return false;
	}
	return true;
}

bool stream_fits(uint32_t count, ChannelType type)
{
	return uint64_t(count) * channel_type_size(type) <= Vector<char>::MAX_CAPACITY &&
		uint64_t(count) * channel_type_floats(type) <= MAX_WRITTEN_NUMBERS;
}

float *add_stream(Vector<Stream> &streams, const char *name, uint32_t index, ChannelType type, uint32_t count)
{
	if (!stream_fits(count, type))
		return nullptr;
	const uint32_t stride = channel_type_size(type);
	streams.resize(streams.size() + 1);
	Stream &stream = streams.back();
	stream.channels.resize(1);
	stream.channels[0].name = name;
	stream.channels[0].index = index;
	stream.channels[0].type = type;
	stream.size = count;
	stream.stride = stride;
	stream.data.resize(count * stride);
	// Not null for an empty stream either: null means "does not fit".
	static float no_elements[1];
	return count ? reinterpret_cast<float *>(stream.data.begin()) : no_elements;
}

CorwindExporter::CorwindExporter(Allocator &a, StringStream &l, ExportSettings &s)
	: allocator(a), log(l), settings(s), unit_scale(0.0f), selection(new_object<CorwindSelectionList>(a)),
	  _skin_links_found(false), _frames(0)
{
	unit_scale = float(CorwindDistance(1.0, CorwindDistance::internal_unit()).as(host_codes::METRES));
}

CorwindExporter::~CorwindExporter() { delete_object(allocator, selection); }

bool CorwindExporter::read_playback_range(int32_t exported_nodes)
{
	ExportSettings::TimeRange &range = settings.range;
	range.start = float(CorwindAnimControl::min_time().as_units(host_codes::SECONDS));
	range.end = float(CorwindAnimControl::end_time().as_units(host_codes::SECONDS));
	range.has_animation = range.end > range.start;
	range.sample_rate = 30;
	_frames = 0;
	if (!range.has_animation)
		return true;
	// Counted before any sample is made: an infinite or huge range has no frame count.
	const double frames = (double(range.end) - double(range.start)) * range.sample_rate + 1.5;
	const double samples = frames * (exported_nodes > 0 ? exported_nodes : 1);
	if (frames < double(MAX_FRAMES) && samples <= double(MAX_SAMPLES)) {
		_frames = uint32_t(frames);
		return true;
	}
	printf(log,
		"The playback range from %g to %g s needs %.0f samples of %i nodes; the exporter takes at most %u a "
		"node and %llu in all.\n",
		double(range.start), double(range.end), std::floor(frames), exported_nodes, MAX_FRAMES,
		(unsigned long long)MAX_SAMPLES);
	return false;
}

bool CorwindExporter::export_top_node(
	SceneDatabase &db, const CorwindDagPath &path, Vector<uint32_t> &exported_above)
{
	// exported_above[d]: exported nodes among the path's first d + 1 nodes. The walk is depth-first,
	// so the entries below the path's own depth belong to its ancestors.
	const uint32_t depth = path.length() ? path.length() - 1 : 0;
	if (exported_above.size() < depth) {
		// An ancestor of another type came between: count on the path itself.
		uint32_t count = 0;
		for (CorwindDagPath above = path; above.length() > 1;) {
			above.pop();
			count += is_exported(above);
		}
		exported_above.resize(depth);
		if (depth)
			exported_above[depth - 1] = count;
	}
	const uint32_t above = depth ? exported_above[depth - 1] : 0;
	const bool exported = is_exported(path);
	exported_above.resize(depth);
	exported_above.push_back(above + (exported ? 1 : 0));
	if (!exported || above != 0)
		return true;

	CorwindString name;
	if (!export_node(db, "", path, depth, 1, &name)) {
		log << "Failed exporting node.\n";
		return false;
	}
	db.root_names.push_back(DynamicString(db.allocator(), name.as_utf8()));
	return true;
}

bool CorwindExporter::export_scene()
{
	if (!selection)
		return false;
	if (!CorwindGlobal::get_active_selection_list(*selection, false).ok()) {
		log << "Failed reading the active selection.\n";
		return false;
	}
	SceneDatabase db(allocator);
	db.source_path = CorwindFileIO::current_file().as_utf8();

	const int32_t exported_nodes = count_exported_nodes();
	if (exported_nodes == -1)
		return false;
	if (!read_playback_range(exported_nodes))
		return false;

	CorwindStatus status;
	CorwindDagIterator it(CorwindDagIterator::kDepthFirst, host_codes::TRANSFORM_TYPE, &status);
	if (!status.ok())
		return false;
	Vector<uint32_t> exported_above(allocator);
	for (; !it.is_done(); status = it.next()) {
		CorwindDagPath path;
		if (!status.ok() || !it.get_path(path).ok())
			return false;
		if (!export_top_node(db, path, exported_above))
			return false;
	}

	// The text is made straight from the database and goes to the disc block by block, neither a
	// value tree nor the whole text in memory; the log keeps the stages scripts look for.
	log << "-------------------------------------------------\n"
		<< "Serializing SceneTree\n"
		<< " - SceneDatabase -> DynamicConfigValue\n";
	flush_log(log);
	log << " - DynamicConfigValue -> SJSON\n";
	flush_log(log);
	log << " - SJSON -> Disc\n";
	flush_log(log);
	return write_file(db);
}

namespace {

// Tells the outcome of the save of `path`; whether that named the copies earlier saves left.
bool tell_saved(StringStream &log, const char *path, SaveOutputBuffer &output, int error)
{
	const safe_save::Step step = output.failed_step();
	if (error && step == safe_save::Step::FOLDER) {
		log << "Saved output " << path << ", but the flush of its folder failed: " << std::strerror(error)
			<< "\n";
		return false;
	}
	if (error && step != safe_save::Step::REPLACE && step != safe_save::Step::LOCK) {
		log << "Cannot write output " << path << ": " << output.reason(error) << "\n";
		return true;
	}
	if (error) {
		log << "Cannot replace output " << path << ": " << output.reason(error) << "\n";
		return true;
	}
	if (output.left()[0])
		log << "Saved output " << path << ", but " << output.left() << " could not be removed\n";
	if (output.found()[0])
		log << "Saved output " << path << "; " << output.found() << "\n";
	return true;
}

} // namespace

bool CorwindExporter::write_file(const SceneDatabase &db)
{
	if (!settings.path || !*settings.path) {
		log << "Cannot open output: no file name was given (-f/-file)\n";
		return false;
	}
	// The target is not replaced blindly: links are kept, devices and pipes written in place, a
	// read-only file refused, and the text flushed and put in place only once all of it is stored,
	// so that a failed write never leaves a partial file nor removes the one that was there.
	SaveOutputBuffer output(allocator);
	if (const int refused = output.open(settings.path)) {
		log << "Cannot open output " << settings.path << ": " << output.reason(refused) << "\n";
		return false;
	}
	write_scene_text(db, output);
	const int error = output.commit();
	// Copies of the old content that stopped saves left are shown whatever the outcome, and count as
	// told once they were.
	if (!tell_saved(log, settings.path, output, error) && output.found()[0])
		log << "Saving output " << settings.path << ": " << output.found() << "\n";
	output.told();
	return error == 0;
}

bool CorwindExporter::is_exported(const CorwindDagPath &path) const
{
	CorwindStatus status;
	CorwindDagNodeFn node(path, &status);
	if (!status.ok())
		return false;
	if (node.is_default_node() || node.is_shared() || node.is_intermediate_object())
		return false;
	if (path.has_type(host_codes::EXCLUDED_TYPE) || !path.has_type(host_codes::TRANSFORM_TYPE))
		return false;
	if (settings.selected_only && !selection->has_item(path, CorwindObject()))
		return false;
	if (settings.export_hidden)
		return true;
	// Hidden: the "visibility" plug reads false. A plug that cannot be read hides nothing.
	bool visible = true;
	CorwindPlug visibility = node.find_plug("visibility", &status);
	if (status.ok() && !visibility.get_value(visible).ok())
		visible = true;
	return visible;
}

int32_t CorwindExporter::count_exported_nodes() const
{
	CorwindStatus status;
	CorwindDagIterator it(CorwindDagIterator::kDepthFirst, host_codes::TRANSFORM_TYPE, &status);
	if (!status.ok())
		return -1;
	int32_t count = 0;
	for (; !it.is_done(); status = it.next()) {
		CorwindDagPath path;
		if (!status.ok() || !it.get_path(path).ok())
			return -1;
		if (is_exported(path) && count < INT32_MAX)
			++count;
	}
	return count;
}

} // namespace gorvane
