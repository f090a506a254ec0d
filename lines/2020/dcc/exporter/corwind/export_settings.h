#pragma once

// The options of one export. The command fills them from its flags and keeps them (with its own
// copy of the path text) for a later redo; the export driver writes the playback range into
// `range` at the start of every export. A zeroed record means: no path, no flags.

#include <cstdint>

namespace gorvane {

struct TimeRange
{
	// The playback range's start lies before its end.
	bool has_animation;
	// Seconds.
	float start;
	float end;
	// Samples per second; always 30.
	int32_t sample_rate;
};

struct ExportSettings
{
	// The output file's UTF-8 path, unchanged; owned by the command.
	const char *path;
	// Nodes whose visibility is off are exported too.
	bool export_hidden;
	// Only nodes in the host's active selection are exported.
	bool selected_only;
	// Animation only: nodes and their sampled transforms, no mesh shapes.
	bool animations;
	TimeRange range;
};

} // namespace gorvane
