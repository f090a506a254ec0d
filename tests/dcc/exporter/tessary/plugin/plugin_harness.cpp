/*
 * Drives one export through a plug-in loaded with dlopen, with a scripted user answering its
 * dialogs. A run installs the user callbacks, creates the exporter through the class entry point,
 * exports, deletes it and puts the previous user back. The results are then read from the dialog
 * records, which outlive a run, so counts taken before the export tell its windows and message
 * boxes from earlier ones.
 */
#include "plugin_harness.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace kv_test {

Plugin::Plugin(const char *path) : _library(dlopen(path, RTLD_NOW | RTLD_LOCAL))
{
	if (!_library)
		ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
}

Plugin::~Plugin()
{
	if (_library)
		dlclose(_library);
}

void *Plugin::symbol(const char *name) const { return _library ? dlsym(_library, name) : nullptr; }

TessaryClassInfo *Plugin::class_info() const
{
	auto fn = reinterpret_cast<TessaryClassInfo *(*)(int)>(symbol("tessary_plugin_class"));
	return fn ? fn(0) : nullptr;
}

ExportRun run(const Plugin &plugin, standin_host::HostSession &session, const std::string &out,
	const UiScript &ui, uint32_t options)
{
	ExportRun r;
	dialogs::User user;
	user.modal_opened = [&ui](dialogs::Window *w) {
		if (ui.cancel) {
			dialogs::click(w, 1003);
			return;
		}
		if (ui.selected == 0)
			dialogs::click(w, 1004);
		if (ui.selected == 1)
			dialogs::click(w, 1005);
		// A click toggles the box, so it is sent only on a mismatch; a script with `hidden` false
		// also clears a box that opens checked.
		if (dialogs::is_button_checked(w, 1011) != ui.hidden)
			dialogs::click(w, 1011);
		if (dialogs::is_button_checked(w, 1012) != ui.animations_only)
			dialogs::click(w, 1012);
		dialogs::click(w, 1001);
	};
	user.idle = []() {
		for (dialogs::Window *w : dialogs::windows()) {
			const dialogs::ControlState *done = dialogs::control(w, 1022);
			if (dialogs::is_visible(w) && done && done->enabled)
				dialogs::click(w, 1022);
		}
	};
	dialogs::User previous = dialogs::set_user(user);
	const size_t destroyed = dialogs::destroyed_windows().size();
	const size_t boxes = dialogs::message_boxes().size();
	auto *p = static_cast<TessaryExportPlugin *>(plugin.class_info()->create(false));
	const std::u16string name = standin_host::host_text(out);
	r.result = p->do_export(name.c_str(), session.export_interface(), session.host(), 0, options);
	delete p;
	dialogs::set_user(previous);
	// The last new window with a control 1021 supplies the log; without one it stays empty.
	for (size_t i = destroyed; i < dialogs::destroyed_windows().size(); ++i)
		for (const auto &c : dialogs::destroyed_windows()[i].controls)
			if (c.id == 1021)
				r.log = c.text;
	r.boxes.assign(dialogs::message_boxes().begin() + long(boxes), dialogs::message_boxes().end());
	return r;
}

std::vector<std::string> log_lines(const std::string &log)
{
	std::vector<std::string> lines;
	size_t at = 0;
	while (at < log.size()) {
		const size_t end = log.find("\r\n", at);
		if (end == std::string::npos) {
			lines.push_back(log.substr(at));
			break;
		}
		lines.push_back(log.substr(at, end - at));
		// Skips both characters, so "a\r\nb\r\n" gives "a" and "b" with no empty last line.
		at = end + 2;
	}
	return lines;
}

} // namespace kv_test
