/*
 * Registers the export command and the file translator with the host at load, then has the host
 * source the option script from the first folder where that succeeds. The search walks the script
 * path, the plug-in's folder and the location's folders, and one helper builds and sources each
 * candidate. The memory globals start before anything else and are shut down after the
 * registrations are undone, because the search and the error text use temporary allocators in
 * between. A failed search reuses the unload entry to undo the load.
 */
#include "plugin_registration.h"

#include "corwind_host_codes/host_codes.h"
#include "export_command.h"

#include "corwind/corwind_plugin.h"
#include "foundation/collection/string_stream.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/memory/temp_allocator.h"

#include <cstdlib>
#include <cstring>

namespace gorvane {

namespace {

const char SCRIPT_FILE[] = "kvx_exporter_options.vrl";
const char COMMAND_NAME[] = "kvx_export";
const char TRANSLATOR_NAME[] = "LumbrikIntermediate";
const char TRANSLATOR_OPTIONS_SCRIPT[] = "kv_exporter_options";

// The host expands the folder; the tail and the script's name follow it. An empty folder (an unset
// variable, an empty entry of the path) names no folder: "/scripts/..." would be the file system's
// root, which nobody configured.
bool source_candidate(const char *folder, size_t folder_length, const char *tail)
{
	if (folder_length == 0)
		return false;
	TempAllocator ta;
	StringStream raw(ta);
	raw.push(folder, uint32_t(folder_length));
	CorwindFileObject file;
	file.set_raw_full_name(CorwindString(raw.c_str()));
	StringStream candidate(ta);
	candidate << file.expanded_full_name().as_utf8() << tail << SCRIPT_FILE;
	// Any status but ok counts as no match, so the search goes on to the next folder.
	return CorwindGlobal::source_file(CorwindString(candidate.c_str())).ok();
}

const char *env(const char *name)
{
	const char *value = std::getenv(name);
	return value ? value : "";
}

} // namespace

bool source_option_script(const char *script_path, const char *plugin_folder, const char *location)
{
	if (*script_path) {
		// With "a;;b" the entries have lengths 1, 0 and 1, and source_candidate rejects the middle
		// one. A trailing ';' gives one last empty entry.
		for (const char *entry = script_path;;) {
			const char *end = std::strchr(entry, ';');
			const size_t length = end ? size_t(end - entry) : std::strlen(entry);
			if (source_candidate(entry, length, "/"))
				return true;
			if (!end)
				break;
			entry = end + 1;
		}
	}
	if (source_candidate(plugin_folder, std::strlen(plugin_folder), "/"))
		return true;
	const size_t length = std::strlen(location);
	return source_candidate(location, length, "/scripts/") ||
		source_candidate(location, length, "/bin/scripts/");
}

CorwindStatus initialize_plugin(CorwindObject plugin)
{
	memory_globals::init();
	CorwindPluginFn fn(plugin, "Lumbrik", "0.1", "Any");
	if (!fn.register_command(COMMAND_NAME, ExportCommand::creator, nullptr).ok())
		return CorwindStatus(host_codes::STATUS_FAILURE);
	if (!fn.register_file_translator(
			   TRANSLATOR_NAME, "", IntermediateTranslator::creator, TRANSLATOR_OPTIONS_SCRIPT, "", false)
			 .ok()) {
		// The command is already registered at this point, so it is taken back before the load
		// fails.
		fn.deregister_command(COMMAND_NAME);
		memory_globals::shutdown();
		return CorwindStatus(host_codes::STATUS_FAILURE);
	}

	const char *script_path = env("CORWIND_SCRIPT_PATH");
	CorwindStatus load_status;
	const CorwindString plugin_folder = fn.load_path(&load_status);
	if (source_option_script(
			script_path, load_status.ok() ? plugin_folder.as_utf8() : "", env("CORWIND_LOCATION")))
		return CorwindStatus(host_codes::STATUS_SUCCESS);

	{
		// This scope ends the temporary allocator before uninitialize_plugin shuts the memory
		// globals down.
		TempAllocator ta;
		StringStream text(ta);
		text << "Could not find " << SCRIPT_FILE
			 << ". Please put the file in any of these folders: " << script_path;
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
