/*
 * Opens a plug-in library, asks it for its record and copies the entries one by one into a
 * LoadedPlugin. Data runs from dlopen through the exported get_plugin_api to read_at, which picks
 * values out by byte offset; the api tag and the reserved words are checked before any function
 * pointer is taken. load_plugin resets its output first, and unload_plugin closes the library and
 * resets it again, so entries copied elsewhere must not be called after that.
 */
#include "plugin_loader.h"

#include <dlfcn.h>

#include <cstring>

namespace engine {
namespace {

// Byte offsets of the plug-in record.
constexpr size_t OFFSET_TAG = 0x00;
constexpr size_t OFFSET_VARIANT = 0x04;
constexpr size_t OFFSET_SETUP_COMPILER = 0x10;
constexpr size_t OFFSET_REGISTER_RESOURCES = 0x28;
constexpr size_t OFFSET_SETUP_RUNTIME = 0x38;
constexpr size_t OFFSET_UPDATE_RUNTIME = 0x40;
constexpr size_t OFFSET_SHUTDOWN_RUNTIME = 0x48;
constexpr size_t OFFSET_PLUGIN_ID = 0x60;
constexpr size_t OFFSET_PLUGIN_NAME = 0x68;
constexpr size_t RECORD_SIZE = 0x70;
// Words no plug-in fills.
constexpr size_t RESERVED_WORDS[] = {0x08, 0x18, 0x20, 0x30, 0x50, 0x58};

// Copies with memcpy, so the record needs no matching C++ type and no particular alignment; T must
// be trivially copyable.
template <typename T> T read_at(const void *record, size_t offset)
{
	T value;
	std::memcpy(&value, static_cast<const char *>(record) + offset, sizeof(T));
	return value;
}

bool load_failed(std::string *error, const std::string &text)
{
	*error = text;
	return false;
}

} // namespace

bool load_plugin(const char *path, LoadedPlugin *plugin, std::string *error)
{
	*plugin = LoadedPlugin{};
	// A later failure leaves this handle in *plugin, so the caller can still release the library
	// with unload_plugin.
	plugin->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
	if (!plugin->library)
		return load_failed(error, std::string("cannot load plug-in: ") + dlerror());
	using GetPluginApi = void *(*)(uint32_t);
	auto get_plugin_api = reinterpret_cast<GetPluginApi>(dlsym(plugin->library, "get_plugin_api"));
	if (!get_plugin_api)
		return load_failed(error, std::string("plug-in `") + path + "` exports no get_plugin_api");
	const void *record = get_plugin_api(0);
	if (!record)
		return load_failed(error, "get_plugin_api(0) returned null");
	plugin->record = record;
	plugin->api_tag = read_at<uint32_t>(record, OFFSET_TAG);
	plugin->api_variant = read_at<uint32_t>(record, OFFSET_VARIANT);
	if (plugin->api_tag != PLUGIN_API_TAG) {
		return load_failed(
			error, "plug-in record has api tag " + std::to_string(plugin->api_tag) + ", not 128");
	}
	// A plug-in that fills one of these words is refused rather than loaded with that entry
	// ignored.
	for (size_t offset : RESERVED_WORDS) {
		if (read_at<uint64_t>(record, offset) != 0) {
			return load_failed(
				error, "plug-in record word at offset " + std::to_string(offset) + " is not null");
		}
	}
	plugin->setup_compiler = read_at<decltype(plugin->setup_compiler)>(record, OFFSET_SETUP_COMPILER);
	plugin->register_resources =
		read_at<decltype(plugin->register_resources)>(record, OFFSET_REGISTER_RESOURCES);
	plugin->setup_runtime = read_at<decltype(plugin->setup_runtime)>(record, OFFSET_SETUP_RUNTIME);
	plugin->update_runtime = read_at<decltype(plugin->update_runtime)>(record, OFFSET_UPDATE_RUNTIME);
	plugin->shutdown_runtime = read_at<decltype(plugin->shutdown_runtime)>(record, OFFSET_SHUTDOWN_RUNTIME);
	plugin->plugin_id = read_at<decltype(plugin->plugin_id)>(record, OFFSET_PLUGIN_ID);
	plugin->plugin_name = read_at<decltype(plugin->plugin_name)>(record, OFFSET_PLUGIN_NAME);
	static_assert(OFFSET_PLUGIN_NAME + 8 == RECORD_SIZE, "the name entry ends the record");
	return true;
}

void unload_plugin(LoadedPlugin *plugin)
{
	// library is null after a failed dlopen or an earlier unload; then only the reset happens.
	if (plugin->library)
		dlclose(plugin->library);
	*plugin = LoadedPlugin{};
}

} // namespace engine
