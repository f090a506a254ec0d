// The SDK opens its width namespace inline; it must come before the runner's declarations.
#include "tessary/standin.h"

#include "host_runner.h"

#include <dlfcn.h>

#include <cstdio>
#include <iostream>

// Drives one scene export from start to finish without a screen. The plug-in's entry points are
// looked up and checked, the scene file becomes the open session, and a scripted dialog user
// stands in for the person. The plug-in's export then runs against that session, its dialogs
// answered by the user's two callbacks. Afterwards the result code and the log text of windows
// destroyed during the run go to standard output, while failures go to standard error.
inline namespace TESSARY_TEXT_NAMESPACE {
namespace standin_host {

namespace {

// Control ids of the exporter's dialogs that the person at the console operates.
enum
{
	EXPORT = 1001,
	CANCEL = 1003,
	SELECTED = 1005,
	HIDDEN = 1011,
	ANIMATIONS_ONLY = 1012,
	DONE = 1022,
	LOG = 1021
};

bool has_control(dialogs::Window *w, int id) { return dialogs::control(w, id) != nullptr; }

// Clicking toggles a check box, so the click happens only when the current state differs; the
// dialog may open with the box already set.
void set_check(dialogs::Window *w, int id, bool wanted)
{
	if (dialogs::is_button_checked(w, id) != wanted)
		dialogs::click(w, id);
}

} // namespace

int run_export(void *library, const tessary_standin::RunOptions &o)
{
	typedef TessaryClassInfo *(*ClassFn)(int);
	typedef int (*CountFn)();
	ClassFn class_fn = reinterpret_cast<ClassFn>(dlsym(library, "tessary_plugin_class"));
	CountFn count_fn = reinterpret_cast<CountFn>(dlsym(library, "tessary_plugin_class_count"));
	if (!class_fn || !count_fn || count_fn() < 1) {
		std::cerr << "tessary_host: the plug-in offers no class\n";
		return -1;
	}
	TessaryClassInfo *info = class_fn(0);
	if (!info || info->super_class_id() != TESSARY_SCENE_EXPORT_CLASS_ID) {
		std::cerr << "tessary_host: class 0 of the plug-in is no scene exporter\n";
		return -1;
	}

	SceneDescription scene;
	try {
		scene = tessary_standin::load_scene(o.scene);
	} catch (const tessary_standin::SceneError &e) {
		std::cerr << "tessary_host: " << e.what() << "\n";
		return -1;
	}
	// Must exist before the plug-in object is made and outlive it, since the SDK's free functions
	// read the open session.
	HostSession session(scene);

	dialogs::User user;
	user.console = true;
	user.modal_opened = [&o](dialogs::Window *w) {
		if (o.cancel) {
			std::cout << "Options: Cancel\n";
			dialogs::click(w, CANCEL);
			return;
		}
		// Without the option nothing is clicked, so the dialog's initial choice stands; the
		// summary below therefore reads the controls, not the options.
		if (o.selected)
			dialogs::click(w, SELECTED);
		set_check(w, HIDDEN, o.hidden);
		set_check(w, ANIMATIONS_ONLY, o.animations_only);
		std::cout << "Options: "
				  << (dialogs::is_button_checked(w, SELECTED) ? "selected objects" : "all objects")
				  << (dialogs::is_button_checked(w, HIDDEN) ? ", hidden objects" : "")
				  << (dialogs::is_button_checked(w, ANIMATIONS_ONLY) ? ", animations only" : "")
				  << "; Export\n";
		dialogs::click(w, EXPORT);
	};
	// The person closes the progress window once its Done button is offered.
	user.idle = []() {
		for (dialogs::Window *w : dialogs::windows())
			if (dialogs::is_visible(w) && has_control(w, DONE) && dialogs::control(w, DONE)->enabled)
				dialogs::click(w, DONE);
	};
	// From here each return must put the previous user back, because the new one holds a reference
	// to `o`.
	dialogs::User previous = dialogs::set_user(user);

	// `create` returns an untyped pointer; the cast relies on the super class check above.
	TessaryExportPlugin *plugin = static_cast<TessaryExportPlugin *>(info->create(false));
	if (!plugin) {
		dialogs::set_user(previous);
		std::cerr << "tessary_host: the plug-in made no export object\n";
		return -1;
	}
	const std::basic_string<TessaryChar> out = host_text(o.out);
	// The journal outlives a single run: with 2 windows already recorded, the loop below starts at
	// index 2.
	const size_t destroyed_before = dialogs::destroyed_windows().size();
	const int result = plugin->do_export(
		out.c_str(), session.export_interface(), session.host(), 0, o.selected ? TESSARY_EXPORT_SELECTED : 0);
	// Deleted while the scripted user and the session are still in place, and before the journal
	// is read.
	delete plugin;
	dialogs::set_user(previous);

	std::cout << "Result: " << result << "\n";
	const auto &destroyed = dialogs::destroyed_windows();
	for (size_t i = destroyed_before; i < destroyed.size(); ++i) {
		for (const dialogs::ControlState &c : destroyed[i].controls) {
			if (c.id != LOG)
				continue;
			// The window shows "\r\n" line ends; the console wants "\n".
			std::string text;
			for (char ch : c.text)
				if (ch != '\r')
					text += ch;
			// "a\r\nb" prints as "a\nb" plus a closing newline; an empty log prints nothing.
			std::cout << text;
			if (!text.empty() && text.back() != '\n')
				std::cout << "\n";
		}
	}
	return result;
}

} // namespace standin_host
} // namespace TESSARY_TEXT_NAMESPACE
