#pragma once

// One export of the open Corwind scene into an intermediate scene file (.kvx), 2020 form.
//
// run_export builds the exporter record on a temporary allocator (everything of the export lives
// there and goes at once at the end), export_scene walks the transforms depth-first, hands every
// exported transform without an exported ancestor to export_node (which records it with its
// sampled transforms, its mesh and its exported descendants), turns the scene database into SJSON
// and writes the file. The log goes to the host's script output stage by stage (flush_log).
//
// Every failure ends the export with false, a line in the log and no file (a file written before
// stays as it was): a host call that reports failure, a name met twice (also below a node of the
// same name), a value the file's reader would refuse (a non-finite number, a node nested deeper
// than MAX_NODE_DEPTH), a playback range whose samples would not fit MAX_SAMPLE_BYTES, an output
// that cannot be opened, written or closed.
//
// A transform whose parent is not exported hangs under its nearest exported ancestor (at the top
// when there is none), its matrices multiplied by those of the transforms skipped in between, so
// that it stays where the host shows it.

#include "export_settings.h"

#include "corwind/corwind_mesh.h"
#include "foundation/collection/string_stream.h"
#include "scene_model/scene_database.h"

#include <vector>

namespace gorvane {

class Allocator;

// The transforms skipped above a node, top first: not exported, between the node and its nearest
// exported ancestor. The matrices of the links from the top down to each link, folded, are made
// once per time (the host's current time and each sample) when first asked for, so a node below a
// long skipped chain costs no more than any other. Past MAX_KEPT_BYTES of folds kept, a fold is
// made again from the nearest one kept.
struct SkippedChain
{
	// The host's current time rather than a sample of the sampling loop.
	static const uint32_t NOW = 0xffffffffu;
	static const uint64_t MAX_KEPT_BYTES = uint64_t(64) << 20;

	struct Link
	{
		CorwindDagPath path;
		bool has_now = false;
		CorwindMatrix now;
		std::vector<CorwindMatrix> samples;
		std::vector<bool> has_sample;
	};
	std::vector<Link> links;
	uint64_t kept_bytes = 0;

	// Keeps the first `count` links.
	void truncate(uint32_t count);
	// `path` becomes the link at `depth`; the links below it are dropped.
	void enter(uint32_t depth, const CorwindDagPath &path);
	// The matrices of the links 0..depth multiplied, the deepest first (a node's matrix times its
	// parent's), at `sample` (or NOW); false when the host fails to give one.
	bool fold(uint32_t depth, uint32_t sample, CorwindMatrix &out);
};

// Numbers in log lines: "%u" and "%g".
StringStream &operator<<(StringStream &log, uint32_t n);
StringStream &operator<<(StringStream &log, double d);

// Shows the log's text in the host's script output as one string and empties it (its capacity
// stays).
void flush_log(StringStream &log);

// The whole export with these settings; true when the file was written.
bool run_export(ExportSettings &settings);

struct CorwindExporter
{
	// The file's reader nests objects at most 256 deep; a node at level L (1 at the top) puts its
	// matrix at depth 2L + 1.
	static const uint32_t MAX_NODE_DEPTH = 127;
	// All samples of one export (one matrix and one time per node and sample).
	static const uint64_t MAX_SAMPLE_BYTES = uint64_t(256) << 20;

	Allocator *allocator;
	StringStream *log;
	ExportSettings *settings;
	// Metres per host length unit.
	float unit_scale;
	CorwindSelectionList *selection;

	bool export_scene();
	// The transform at `path` with its exported descendants, entered after them. The ancestors in
	// `skipped` (none when null) are not exported and their matrices go into its own; `level` is
	// its depth in the file (1 at the top).
	bool export_node(scene::SceneDatabase &db, const char *parent_name, const CorwindDagPath &path,
		SkippedChain *skipped = nullptr, uint32_t level = 1);
	bool export_mesh(scene::SceneDatabase &db, const char *geometry_name, const CorwindDagPath &path);
	// The skin cluster deforming the mesh at `path`, and its input (bind) shape: FOUND, NONE, or
	// FAILED (with a line in the log).
	enum SkinSearch
	{
		NONE,
		FOUND,
		FAILED
	};
	SkinSearch find_skin_cluster(
		const CorwindDagPath &path, CorwindObject &cluster, CorwindObject &input_shape);
	bool export_skin(scene::SceneDatabase &db, const char *geometry_name, scene::Geometry &geometry,
		const CorwindDagPath &path, const CorwindObject &cluster, const CorwindObject &input_shape);
};

// The node filter: a transform that is no default, shared or intermediate node, not of the
// excluded type, selected (with -selected) and visible (or -hidden).
bool is_exported(const CorwindExporter &exporter, const CorwindDagPath &path);

// The host matrix as 16 floats, row by row, the translation (elements 12 to 14) times `scale`.
void to_float_matrix(const CorwindMatrix &m, float scale, float out[16]);
// Whether every value is finite (what the file's reader takes).
bool all_finite(const float *values, uint64_t count);

} // namespace gorvane
