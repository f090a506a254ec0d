#include "plugin_harness.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/generate_simplified_json.h"
#include "foundation/config/parse_simplified_json.h"
#include "foundation/memory/memory.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace kv_test {

using namespace gorvane;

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
	for (size_t i = destroyed; i < dialogs::destroyed_windows().size(); ++i)
		for (const auto &c : dialogs::destroyed_windows()[i].controls)
			if (c.id == 1021)
				r.log = c.text;
	r.boxes.assign(dialogs::message_boxes().begin() + long(boxes), dialogs::message_boxes().end());
	return r;
}

namespace {

DynamicConfigValue &element(const DynamicConfigValue &array, unsigned i)
{
	return const_cast<DynamicConfigValue &>(array.array_unsafe()[i]);
}

void canonical_skins(DynamicConfigValue &root)
{
	DynamicConfigValue *skins = const_cast<DynamicConfigValue *>(root.find("skins"));
	DynamicConfigValue *geometries = const_cast<DynamicConfigValue *>(root.find("geometries"));
	if (!skins || !geometries)
		return;
	for (auto s = skins->begin(); s != skins->end(); ++s) {
		DynamicConfigValue &skin = s.value();
		const DynamicConfigValue *joints = skin.find("joints");
		if (!joints)
			continue;
		// Joint number by name order.
		std::vector<std::pair<std::string, unsigned>> order;
		for (unsigned i = 0; i < joints->size(); ++i)
			order.push_back({element(*joints, i).find("name")->to_string_unsafe(), i});
		std::sort(order.begin(), order.end());
		std::vector<unsigned> renumber(order.size());
		DynamicConfigValue sorted(*root.allocator());
		for (unsigned k = 0; k < order.size(); ++k) {
			renumber[order[k].second] = k;
			sorted.push() = element(*joints, order[k].second);
		}
		skin["joints"] = sorted;
		// The geometry of the same name holds the blend indices.
		DynamicConfigValue *geometry = const_cast<DynamicConfigValue *>(geometries->find(s.key()));
		const DynamicConfigValue *streams = geometry ? geometry->find("streams") : nullptr;
		const DynamicConfigValue *weights = nullptr;
		DynamicConfigValue *indices = nullptr;
		for (unsigned i = 0; streams && i < streams->size(); ++i) {
			DynamicConfigValue &stream = element(*streams, i);
			const std::string name = element(*stream.find("channels"), 0).find("name")->to_string_unsafe();
			if (name == "BLENDWEIGHTS")
				weights = stream.find("data");
			if (name == "BLENDINDICES")
				indices = const_cast<DynamicConfigValue *>(stream.find("data"));
		}
		if (!weights || !indices || weights->size() != indices->size())
			continue;
		for (unsigned v = 0; v < indices->size(); ++v) {
			DynamicConfigValue &value = element(*indices, v);
			const unsigned joint = unsigned(value.to_number_unsafe());
			// A padding slot (weight 0) names no joint.
			if (element(*weights, v).to_number_unsafe() == 0.0 || joint >= renumber.size())
				value.set_number(0.0);
			else
				value.set_number(double(renumber[joint]));
		}
	}
}

} // namespace

std::string canonical_kvx(const std::string &text)
{
	memory_globals::init();
	std::string out;
	{
		Allocator &a = memory_globals::default_allocator();
		DynamicConfigValue root(a);
		std::vector<char> copy(text.begin(), text.end());
		copy.push_back(0);
		if (const char *error = parse_simplified_json(Buffer(copy.data(), uint32_t(text.size())), root)) {
			out = std::string("parse error: ") + error;
		} else {
			canonical_skins(root);
			StringStream s(a);
			generate_simplified_json(root, s, false);
			out.assign(s.c_str(), s.size());
		}
	}
	memory_globals::shutdown();
	return out;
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
		at = end + 2;
	}
	return lines;
}

} // namespace kv_test
