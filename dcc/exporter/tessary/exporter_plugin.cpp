/*
 * Answers the host's questions about the plug-in and runs one export from options prompt to closed
 * progress window. The host reaches the descriptor through plugin_class, and its create makes the
 * export object. do_export prepares the allocator, log and progress state, hands the object to
 * both dialogs and lets TessaryExporter process the scene. Meanwhile update_progress copies new
 * log text into a separate window text and posts refreshes; the window reads unshown_text, then
 * calls shown to permit the next one.
 */
#include "exporter_plugin.h"

#include "export_dialogs.h"
#include "host_text.h"
#include "tessary_exporter.h"

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/string_stream.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"

#include <chrono>
#include <exception>
#include <new>

namespace gorvane {

namespace {

// Message boxes in the host's text width.
void show_message(TessaryWindow owner, const char *utf8_text, const TessaryChar *caption)
{
#if TESSARY_TEXT_8BIT
	dialogs::message_box(owner, utf8_text, caption);
#else
	// The array draws on ta, so ta is declared first and outlives it. utf8_to_utf16 adds the
	// terminator that message_box needs.
	TempAllocator<1024> ta;
	Array<char16_t> text(ta);
	utf8_to_utf16(utf8_text, text);
	dialogs::message_box(owner, text.begin(), caption);
#endif
}

} // namespace

// --- Export object -------------------------------------------------------------------------------

int GorvaneExporterPlugIn::ext_count() { return 1; }
const TessaryChar *GorvaneExporterPlugIn::ext(int i) { return i == 0 ? KV_TEXT("kvx") : KV_TEXT(""); }
const TessaryChar *GorvaneExporterPlugIn::long_desc() { return KV_TEXT("Gorvane Intermediate Format"); }
const TessaryChar *GorvaneExporterPlugIn::short_desc() { return KV_TEXT("Gorvane Export"); }
const TessaryChar *GorvaneExporterPlugIn::author_name() { return KV_TEXT("Gorvane"); }
const TessaryChar *GorvaneExporterPlugIn::copyright_message()
{
	return KV_TEXT("Copyright (c) Gorvane. All rights reserved.");
}
const TessaryChar *GorvaneExporterPlugIn::other_message1() { return KV_TEXT("other message 1"); }
const TessaryChar *GorvaneExporterPlugIn::other_message2() { return KV_TEXT("other message 2"); }
unsigned GorvaneExporterPlugIn::version() { return 100; }

void GorvaneExporterPlugIn::show_about(TessaryWindow owner)
{
	dialogs::message_box(owner, KV_TEXT("Gorvane Exporter"), KV_TEXT("Nothing yet.."));
}

int GorvaneExporterPlugIn::supports_options(int ext, uint32_t options)
{
	return ext == 0 && (options & TESSARY_EXPORT_SELECTED) ? 1 : 0;
}

const char *GorvaneExporterPlugIn::window_text() const { return _window_text ? _window_text->c_str() : ""; }

// With 120 bytes of window text and _shown at 100, this points at the last 20. Appending to the
// text may invalidate the pointer.
const char *GorvaneExporterPlugIn::unshown_text() const { return window_text() + _shown; }

void GorvaneExporterPlugIn::shown()
{
	// Everything up to the current length counts as shown, so text appended between the window's
	// reading and this call would be skipped.
	_shown = _window_text ? _window_text->length() : 0;
	_refresh_pending = 0;
}

namespace {

double seconds_now()
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

void GorvaneExporterPlugIn::update_progress(bool refresh)
{
	if (refresh) {
		// The log only grows, so the snapshot takes just what was added since the last refresh.
		const char *text = _log->c_str();
		*_window_text += text + _window_text->length();
		// A total of zero gives 0 instead of a division by zero. The cast cuts the fraction: 1
		// step of 3 gives 33.
		_percent = _steps_total ? int32_t(float(_steps_done) / float(_steps_total) * 100.0f) : 0;
		// A refresh costs the window time: posting one per log line would make the window's share of
		// an export grow with the scene. The final state always gets its refresh.
		const double now = seconds_now();
		// _done overrides the interval but not a pending refresh: the snapshot above already holds
		// the final text, so the waiting message will show it. While the export runs, ten updates
		// within 20 ms post at most one message.
		if (_progress_window && !_refresh_pending && (_done || now - _last_refresh >= REFRESH_INTERVAL)) {
			_refresh_pending = 1;
			_last_refresh = now;
			dialogs::post_message(_progress_window, dialogs::USER, 0, 0);
		}
	}
	dialogs::QueuedMessage m;
	while (dialogs::peek_message(m))
		dialogs::dispatch_message(m);
}

int GorvaneExporterPlugIn::do_export(
	const TessaryChar *name, TessaryExportInterface *ei, TessaryInterface *host, int, uint32_t options)
{
	// The globals must exist before the default allocator is fetched. Both return paths delete the
	// log and window text before shutdown, because they live in that allocator.
	memory_globals::init();
	Allocator &a = memory_globals::default_allocator();
	_log = new_object<StringStream>(a, a);
	_window_text = new_object<DynamicString>(a, a);
	_steps_done = _steps_total = 0;
	_percent = 0;
	_done = _error = 0;
	_refresh_pending = 0;
	_last_refresh = -REFRESH_INTERVAL;
	_shown = 0;
	_options.file_name = name;
	_host = host;
	if (options & TESSARY_EXPORT_SELECTED)
		_options.selected_only = 1;

	int result = 2;
	// The prompt flag is not consulted: the options dialog always shows.
	if (dialogs::run_modal(
			options_dialog_template(), host->main_window(), options_dialog_proc, intptr_t(this)) == 0) {
		delete_object(a, _log);
		delete_object(a, _window_text);
		_log = nullptr;
		_window_text = nullptr;
		memory_globals::shutdown();
		return 2;
	}

	_progress_window = dialogs::create_modeless(
		progress_dialog_template(), host->main_window(), progress_dialog_proc, intptr_t(this));
	if (_progress_window) {
		dialogs::show(_progress_window, true);
		update_progress(true);
	}

	try {
		{
			// The inner scope destroys the exporter before the closing log line and the wait for
			// the window below.
			TessaryExporter exporter(*this, a, &_options, ei, host);
			const bool ok = exporter.export_scene();
			result = ok && !_error ? 1 : 2;
		}
		_done = 1;
		_log->operator<<(_error ? "Export Error!" : "Export Done!\r\n");
		update_progress(true);
		// Keeps the window up so the log can be read. Each pass pumps messages, without which
		// closing it would go unhandled; with no window there is no wait.
		while (_progress_window && dialogs::is_visible(_progress_window))
			update_progress(false);
	} catch (const std::exception &e) {
		show_message(host->main_window(), e.what(), KV_TEXT("Export failure"));
		result = 0;
	} catch (...) {
		show_message(
			host->main_window(), "Export failed due to an unknown exception", KV_TEXT("Export failure"));
		result = 0;
	}

	delete_object(a, _log);
	delete_object(a, _window_text);
	_log = nullptr;
	_window_text = nullptr;
	dialogs::destroy(_progress_window);
	_progress_window = nullptr;
	memory_globals::shutdown();
	return result;
}

// --- Class descriptor ----------------------------------------------------------------------------

int GorvaneExporterPlugInClassDesc::is_public() { return 1; }

void *GorvaneExporterPlugInClassDesc::create(bool)
{
	// The host heap reports failure by exception; the host wants null.
	try {
		// Cast before the conversion to void: the host knows only the base class, whose address
		// inside the object may differ from the object's own.
		return static_cast<TessaryExportPlugin *>(new GorvaneExporterPlugIn);
	} catch (const std::bad_alloc &) {
		return nullptr;
	}
}

const TessaryChar *GorvaneExporterPlugInClassDesc::class_name() { return KV_TEXT("GorvaneExporterPlugIn"); }
uint32_t GorvaneExporterPlugInClassDesc::super_class_id() { return TESSARY_SCENE_EXPORT_CLASS_ID; }
TessaryClassId GorvaneExporterPlugInClassDesc::class_id() { return GORVANE_EXPORTER_CLASS_ID; }
const TessaryChar *GorvaneExporterPlugInClassDesc::category() { return KV_TEXT(""); }

GorvaneExporterPlugInClassDesc &exporter_class_desc()
{
	static GorvaneExporterPlugInClassDesc desc;
	return desc;
}

const TessaryChar *plugin_description() { return KV_TEXT("Gorvane Exporter PlugIn"); }
int plugin_class_count() { return 1; }
TessaryClassInfo *plugin_class(int i) { return i == 0 ? &exporter_class_desc() : nullptr; }
uint32_t plugin_version() { return get_tessary_version(); }

} // namespace gorvane
