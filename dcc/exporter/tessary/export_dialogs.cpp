/*
 * Describes the options and progress dialogs as control tables and handles their messages. The
 * options dialog shows the plug-in's stored options and writes them back only on Export. The
 * progress dialog redraws its log and bar from the plug-in's state at each USER message. Both
 * reach the plug-in through the window's user data, which INIT_DIALOG sets from lparam, so that
 * message must come before any other that needs the plug-in.
 */
#include "export_dialogs.h"

#include "exporter_plugin.h"
#include "host_text.h"

#include "foundation/collection/array.h"
#include "foundation/memory/temp_allocator.h"

namespace gorvane {

namespace {

const dialogs::ControlTemplate OPTIONS_CONTROLS[] = {
	{IDC_EXPORT, dialogs::PUSH_BUTTON, "Export", 171, 58, 54, 13, 0},
	{IDC_CANCEL, dialogs::PUSH_BUTTON, "Cancel", 2, 57, 54, 14, 0},
	{-1, dialogs::GROUP_BOX, "Export", 3, 5, 222, 49, 0},
	{IDC_ALL_OBJECTS, dialogs::RADIO_BUTTON, "All objects", 9, 20, 49, 10, 0},
	{IDC_SELECTED_OBJECTS, dialogs::RADIO_BUTTON, "Selected objects", 9, 33, 68, 9, 0},
	{IDC_HIDDEN_OBJECTS, dialogs::CHECK_BOX, "Hidden objects", 150, 18, 71, 12, 0},
	{IDC_ANIMATIONS_ONLY, dialogs::CHECK_BOX, "Animations only", 150, 32, 71, 12, 0},
};

// Done starts disabled and is enabled by the progress procedure once the export has ended.
const dialogs::ControlTemplate PROGRESS_CONTROLS[] = {
	{IDC_PROGRESS, dialogs::PROGRESS_BAR, "", 9, 145, 335, 12, 0},
	{IDC_CANCEL, dialogs::PUSH_BUTTON, "Cancel", 7, 160, 61, 12, 0},
	{IDC_LOG, dialogs::EDIT, "", 7, 18, 337, 125, 0},
	{-1, dialogs::STATIC_TEXT, "Log:", 6, 6, 150, 8, 0},
	{IDC_DONE, dialogs::PUSH_BUTTON, "Done", 291, 160, 53, 12, dialogs::DISABLED},
};

// The control count is computed from the array, so a new row needs no second edit.
const dialogs::DialogTemplate OPTIONS = {OPTIONS_DIALOG, "Gorvane TESSARY Exporter", 232, 78, "MS Shell Dlg",
	8, OPTIONS_CONTROLS, int(sizeof OPTIONS_CONTROLS / sizeof OPTIONS_CONTROLS[0])};
const dialogs::DialogTemplate PROGRESS = {PROGRESS_DIALOG, "Export Progress", 351, 179, "MS Shell Dlg", 8,
	PROGRESS_CONTROLS, int(sizeof PROGRESS_CONTROLS / sizeof PROGRESS_CONTROLS[0])};

// Valid only once INIT_DIALOG has stored the pointer; it is not checked for null.
GorvaneExporterPlugIn &plugin_of(dialogs::Window *w)
{
	return *reinterpret_cast<GorvaneExporterPlugIn *>(user_data(w));
}

// The control's id is in the low 16 bits: 0x00010005 gives 5.
int command_id(uintptr_t wparam) { return int(wparam & 0xFFFF); }

} // namespace

const dialogs::DialogTemplate &options_dialog_template() { return OPTIONS; }
const dialogs::DialogTemplate &progress_dialog_template() { return PROGRESS; }

intptr_t options_dialog_proc(dialogs::Window *w, unsigned message, uintptr_t wparam, intptr_t lparam)
{
	if (message == dialogs::INIT_DIALOG) {
		set_user_data(w, lparam);
		const ExportOptions &o = plugin_of(w)._options;
		// Both radio buttons follow from selected_only, so exactly one of them is set.
		check_button(w, IDC_ALL_OBJECTS, !o.selected_only);
		check_button(w, IDC_SELECTED_OBJECTS, o.selected_only != 0);
		check_button(w, IDC_HIDDEN_OBJECTS, o.export_hidden != 0);
		check_button(w, IDC_ANIMATIONS_ONLY, o.animations_only != 0);
		return 1;
	}
	if (message == dialogs::COMMAND) {
		const int id = command_id(wparam);
		if (id == IDC_EXPORT) {
			ExportOptions &o = plugin_of(w)._options;
			// Only the second radio button is read, as it alone decides between the two. Cancel
			// leaves all options alone, and the dialog's result, 1 or 0, tells the two ways out
			// apart.
			o.selected_only = is_button_checked(w, IDC_SELECTED_OBJECTS);
			o.export_hidden = is_button_checked(w, IDC_HIDDEN_OBJECTS);
			o.animations_only = is_button_checked(w, IDC_ANIMATIONS_ONLY);
			end_dialog(w, 1);
		} else if (id == IDC_CANCEL) {
			end_dialog(w, 0);
		}
	}
	return 0;
}

intptr_t progress_dialog_proc(dialogs::Window *w, unsigned message, uintptr_t wparam, intptr_t lparam)
{
	switch (message) {
	case dialogs::ERASE_BACKGROUND: return 1;
	case dialogs::INIT_DIALOG: set_user_data(w, lparam); return 1;
	case dialogs::COMMAND: {
		const int id = command_id(wparam);
		// Closing the window does not stop the export.
		if (id == IDC_CANCEL || id == IDC_DONE)
			show(w, false);
		return 1;
	}
	case dialogs::USER: {
		GorvaneExporterPlugIn &p = plugin_of(w);
		// Only the text added since the last refresh goes to the control.
#if TESSARY_TEXT_8BIT
		append_item_text(w, IDC_LOG, p.unshown_text());
#else
		{
			TempAllocator<1024> ta;
			Array<char16_t> text(ta);
			// The log is kept in UTF-8, while the control takes UTF-16 in this build.
			utf8_to_utf16(p.unshown_text(), text);
			append_item_text(w, IDC_LOG, text.begin());
		}
#endif
		// Must follow the append, which still needs the unshown text.
		p.shown();
		scroll_to_bottom(w, IDC_LOG);
		set_progress_position(w, IDC_PROGRESS, p.percent());
		if (p.done()) {
			// The bar is filled after a failure too; the error state is what marks the difference.
			set_progress_position(w, IDC_PROGRESS, 100);
			if (p.error())
				set_progress_error(w, IDC_PROGRESS);
			enable_item(w, IDC_DONE, true);
			// Done has to be enabled before it takes the focus, and it takes it before Cancel is
			// disabled, so the focus does not stay on a disabled button.
			set_focus(w, IDC_DONE);
			enable_item(w, IDC_CANCEL, false);
		}
		return 1;
	}
	default: return 0;
	}
}

} // namespace gorvane
