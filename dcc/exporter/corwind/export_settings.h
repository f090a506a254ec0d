#pragma once

// The settings of one export, filled by the kvx_export command's flags or the file translator's
// option text.

#include <cstdint>

namespace gorvane {

struct ExportSettings
{
	// The output file's full path, UTF-8; owned by the caller for the export's duration.
	const char *path = nullptr;
	// Export nodes whose visibility is off.
	uint8_t export_hidden = 0;
	// Export only selected nodes.
	uint8_t selected_only = 0;
	// Set by the animations flag or option; nothing in the export reads it.
	uint8_t animations = 0;
	// Filled by the export: the playback range is not empty.
	uint8_t has_range = 0;
	float start = 0.0f;
	float end = 0.0f;
	int32_t rate = 0;
};

// Reads the translator's option text: ';'-separated "key=value" options; "export_hidden" and
// "animation_only" are set by the value "true" (exact, case-sensitive) and cleared by any other;
// other keys, and options without '=', are ignored.
void parse_translator_options(const char *text, ExportSettings &settings);

} // namespace gorvane
