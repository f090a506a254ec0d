#pragma once

// The two dialogs of an export: the modal options dialog (resource 102) and the modeless progress
// window (resource 103). Both get the export object as their creation parameter.

#include "tessary/dialogs.h"

namespace gorvane {

enum DialogResource
{
	OPTIONS_DIALOG = 102,
	PROGRESS_DIALOG = 103
};

enum DialogControl
{
	IDC_EXPORT = 1001,
	IDC_CANCEL = 1003,
	IDC_ALL_OBJECTS = 1004,
	IDC_SELECTED_OBJECTS = 1005,
	IDC_HIDDEN_OBJECTS = 1011,
	IDC_ANIMATIONS_ONLY = 1012,
	IDC_PROGRESS = 1019,
	IDC_LOG = 1021,
	IDC_DONE = 1022,
};

const dialogs::DialogTemplate &options_dialog_template();
const dialogs::DialogTemplate &progress_dialog_template();

intptr_t options_dialog_proc(dialogs::Window *window, unsigned message, uintptr_t wparam, intptr_t lparam);
intptr_t progress_dialog_proc(dialogs::Window *window, unsigned message, uintptr_t wparam, intptr_t lparam);

} // namespace gorvane
