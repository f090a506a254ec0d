/*
 * Registers the export command and the file translator with the host, then has the host run the
 * option script from the first folder where that works. Loading is all or nothing: a step that
 * fails undoes the ones before it, and a missing script goes through uninitialize_plugin. The
 * memory services are started before the registrations and shut down after them.
 */
#include "plugin_registration.h"

#include "corwind_host_codes/host_codes.h"
#include "export_command.h"

#include "corwind/corwind_plugin.h"
#include "foundation/collection/string_stream.h"
#include "foundation/memory/memory.h"
#include "foundation/memory/temp_allocator.h"

#include <cstdlib>
#include <cstring>

namespace gorvane {

namespace {

const char OPTION_SCRIPT[] = "kvx_exporter_options.vrl";
const char COMMAND_NAME[] = "kvx_export";
const char TRANSLATOR_NAME[] = "GorvaneIntermediate";

// Runs folder (expanded by the host) + rest + the script name; false for an empty folder.
bool run_candidate(const char *folder, uint32_t folder_length, const char *rest)
{
	if (folder_length == 0)
		return false;
	TempAllocator<1024> ta;
	StringStream raw(ta);
	// An entry of the search path may end at a ';' instead of a zero, so its length is passed
	// along.
	raw.push(folder, folder_length);
	CorwindFileObject file;
	file.set_raw_full_name(CorwindString(raw.c_str()));
	StringStream candidate(ta);
	candidate << file.expanded_full_name().as_utf8() << rest << OPTION_SCRIPT;
	// Running the script is also the test for its presence: if the host reports a failure, the
	// next candidate is tried.
	return CorwindGlobal::source_file(CorwindString(candidate.c_str())).ok();
}

} // namespace

bool run_option_script(const char *script_path, const char *plugin_folder, const char *location)
{
	if (script_path) {
		// Splits without changing the string: "a;;b" yields "a", an empty entry that run_candidate
		// turns down, and "b".
		for (const char *entry = script_path;;) {
			const char *end = std::strchr(entry, ';');
			uint32_t length = uint32_t(end ? end - entry : std::strlen(entry));
			if (run_candidate(entry, length, "/"))
				return true;
			if (!end)
				break;
			entry = end + 1;
		}
	}
	if (plugin_folder && run_candidate(plugin_folder, uint32_t(std::strlen(plugin_folder)), "/"))
		return true;
	if (location) {
		uint32_t length = uint32_t(std::strlen(location));
		if (run_candidate(location, length, "/scripts/") || run_candidate(location, length, "/bin/scripts/"))
			return true;
	}
	return false;
}

CorwindStatus initialize_plugin(CorwindObject plugin)
{
	memory_globals::init();
	CorwindPluginFn fn(plugin, "Gorvane", "0.1", "Any");
	if (!fn.register_command(COMMAND_NAME, ExportCommand::creator, nullptr).ok()) {
		memory_globals::shutdown();
		return CorwindStatus(host_codes::STATUS_FAILURE);
	}
	if (!fn.register_file_translator(
			   TRANSLATOR_NAME, "", IntermediateTranslator::creator, "kv_exporter_options", "", false)
			 .ok()) {
		fn.deregister_command(COMMAND_NAME);
		memory_globals::shutdown();
		return CorwindStatus(host_codes::STATUS_FAILURE);
	}

	const char *script_path = std::getenv("CORWIND_SCRIPT_PATH");
	if (run_option_script(script_path, fn.load_path().as_utf8(), std::getenv("CORWIND_LOCATION")))
		return CorwindStatus(host_codes::STATUS_SUCCESS);

	{
		// The inner scope destroys the stream and its allocator before uninitialize_plugin shuts
		// the memory services down.
		TempAllocator<1024> ta;
		StringStream text(ta);
		text << "Could not find " << OPTION_SCRIPT
			 << ". Please put the file in any of these folders: " << (script_path ? script_path : "");
		CorwindGlobal::display_error(CorwindString(text.c_str()));
	}
	uninitialize_plugin(plugin);
	return CorwindStatus(host_codes::STATUS_NOT_FOUND);
}

CorwindStatus uninitialize_plugin(CorwindObject plugin)
{
	CorwindPluginFn fn(plugin, "Unknown", "Unknown", "Any");
	fn.deregister_command(COMMAND_NAME);
	fn.deregister_file_translator(TRANSLATOR_NAME);
	memory_globals::shutdown();
	return CorwindStatus(host_codes::STATUS_SUCCESS);
}

} // namespace gorvane
