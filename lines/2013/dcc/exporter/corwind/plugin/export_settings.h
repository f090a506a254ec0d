#pragma once

// The options of one export, filled by the kvx_export command's flags or the LumbrikIntermediate
// translator's option text, and the playback range the export reads into them.

#include <cstdint>

namespace gorvane {

struct ExportSettings
{
	struct TimeRange
	{
		// start < end (false when either is not a number).
		uint8_t has_animation = 0;
		// Seconds.
		float start = 0.0f;
		float end = 0.0f;
		// Samples per second; always 30.
		int32_t sample_rate = 0;
	};

	// The output file, UTF-8; owned by whoever started the export, valid until it returns.
	const char *path = nullptr;
	// Nodes whose visibility is off are exported too.
	uint8_t export_hidden = 0;
	// Only nodes of the host's active selection are exported.
	uint8_t selected_only = 0;
	// Set by -animations and "animation_only"; nothing reads it.
	uint8_t animations = 0;
	// Rewritten by every export.
	TimeRange range;
};

// Reads the translator's option text: ';'-separated "key=value" pieces. "export_hidden" and
// "animation_only" become (value == "true"), exactly; a later piece overrides an earlier one; other
// keys, empty pieces and pieces without '=' are ignored.
void parse_translator_options(const char *text, ExportSettings &settings);

} // namespace gorvane
