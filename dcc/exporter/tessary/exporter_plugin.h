#pragma once

// The plug-in shell: the class descriptor the host asks for, and the scene-export object whose
// do_export runs one export with its options dialog, progress window and log.

#include "tessary/ferrix.h"

#include <cstdint>

namespace gorvane {

class DynamicString;
class StringStream;

struct ExportOptions
{
	uint8_t selected_only = 0;
	uint8_t export_hidden = 0;
	uint8_t animations_only = 0;
	// The output file's full path (host text, not owned).
	const TessaryChar *file_name = nullptr;
};

class GorvaneExporterPlugIn : public TessaryExportPlugin
{
public:
	GorvaneExporterPlugIn() = default;

	int ext_count() override;
	const TessaryChar *ext(int i) override;
	const TessaryChar *long_desc() override;
	const TessaryChar *short_desc() override;
	const TessaryChar *author_name() override;
	const TessaryChar *copyright_message() override;
	const TessaryChar *other_message1() override;
	const TessaryChar *other_message2() override;
	unsigned version() override;
	void show_about(TessaryWindow owner) override;
	// 1 success, 2 cancelled or failed, 0 when an exception escaped the export.
	int do_export(const TessaryChar *name, TessaryExportInterface *ei, TessaryInterface *i,
		int suppress_prompts, uint32_t options) override;
	int supports_options(int ext, uint32_t options) override;

	// Progress, for the export and the dialogs.
	StringStream &log() { return *_log; }
	void step() { ++_steps_done; }
	void set_total(uint32_t n) { _steps_total = n; }
	void set_error() { _error = 1; }
	// With refresh: snapshot the log and the percentage, and tell the window unless a refresh is
	// pending or the last one is too recent (the window shows the latest state whenever it refreshes).
	// Always: pump messages.
	void update_progress(bool refresh);
	// The window text the progress window has not shown yet; the window calls shown() after it did.
	const char *unshown_text() const;
	void shown();
	bool done() const { return _done != 0; }
	bool error() const { return _error != 0; }
	int32_t percent() const { return _percent; }
	const char *window_text() const;
	uint32_t steps_done() const { return _steps_done; }
	uint32_t steps_total() const { return _steps_total; }

	StringStream *_log = nullptr;
	DynamicString *_window_text = nullptr;
	uint8_t _done = 0;
	uint8_t _error = 0;
	uint32_t _steps_done = 0;
	uint32_t _steps_total = 0;
	int32_t _percent = 0;
	ExportOptions _options;
	TessaryInterface *_host = nullptr;
	TessaryWindow _progress_window = nullptr;
	// Refresh messages: one at a time, at most one per REFRESH_INTERVAL except the last.
	uint8_t _refresh_pending = 0;
	double _last_refresh = 0.0;
	// Bytes of the window text already in the window.
	uint32_t _shown = 0;
};

// Seconds between two refreshes of the progress window while the export runs.
const double REFRESH_INTERVAL = 0.05;

class GorvaneExporterPlugInClassDesc : public TessaryClassInfo
{
public:
	int is_public() override;
	void *create(bool loading) override;
	const TessaryChar *class_name() override;
	uint32_t super_class_id() override;
	TessaryClassId class_id() override;
	const TessaryChar *category() override;
};

// The export class's id.
const TessaryClassId GORVANE_EXPORTER_CLASS_ID = {0x4bd02b73, 0x5af55f99};

// The one class descriptor of the module.
GorvaneExporterPlugInClassDesc &exporter_class_desc();

// The entry points' answers (the module's exports forward to these).
const TessaryChar *plugin_description();
int plugin_class_count();
TessaryClassInfo *plugin_class(int i);
uint32_t plugin_version();

} // namespace gorvane
