// tessary_host: loads a Tessary exporter plug-in as the host would and exports a scene file with it.

#include "host_runner.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <iostream>

namespace {

const char *const USAGE =
	"Usage: tessary_host --plugin PATH --scene FILE --out PATH [--ui export|cancel] [--selected] [--hidden]\n"
	"                    [--animations-only]\n"
	"Loads the exporter plug-in PATH (kv_exporter_<version>.so), opens the scene description FILE (JSON, "
	"see\n"
	"platform/tessary/README.md) and exports it to PATH, answering the options dialog as the flags say.\n"
	"Prints the result code and the progress window's log; exits 0 when the export succeeded, else 1.\n";

// All of these are looked up before the plug-in is called, so a library of another kind is turned
// away with the name of the first symbol it lacks.
const char *const EXPORTS[] = {"tessary_plugin_description", "tessary_plugin_class_count",
	"tessary_plugin_class", "tessary_plugin_version"};

// Returns the exit code, so that main can print and leave in one statement.
int usage_error(const char *what)
{
	std::cerr << "tessary_host: " << what << "\n" << USAGE;
	return 1;
}

} // namespace

int main(int argc, char **argv)
{
	tessary_standin::RunOptions o;
	std::string plugin;
	for (int i = 1; i < argc; ++i) {
		const std::string a = argv[i];
		// Takes the next argument whatever it looks like and moves the loop past it: in "--out
		// --hidden" the path is "--hidden".
		auto value = [&](std::string &out) {
			if (i + 1 >= argc)
				return false;
			out = argv[++i];
			return true;
		};
		if (a == "--help" || a == "-h") {
			std::cout << USAGE;
			return 0;
		} else if (a == "--plugin") {
			if (!value(plugin))
				return usage_error("--plugin needs a path");
		} else if (a == "--scene") {
			if (!value(o.scene))
				return usage_error("--scene needs a file");
		} else if (a == "--out") {
			if (!value(o.out))
				return usage_error("--out needs a path");
		} else if (a == "--ui") {
			std::string ui;
			if (!value(ui) || (ui != "export" && ui != "cancel"))
				return usage_error("--ui takes export or cancel");
			o.cancel = ui == "cancel";
		} else if (a == "--selected") {
			o.selected = true;
		} else if (a == "--hidden") {
			o.hidden = true;
		} else if (a == "--animations-only") {
			o.animations_only = true;
		} else {
			return usage_error(("unknown argument " + a).c_str());
		}
	}
	// An empty value counts as a missing one.
	if (plugin.empty() || o.scene.empty() || o.out.empty())
		return usage_error("--plugin, --scene and --out are required");

	// RTLD_NOW makes a function that cannot be resolved fail here, not in the middle of the
	// export. RTLD_LOCAL keeps the plug-in's symbols out of the lookups of other libraries.
	void *library = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!library) {
		std::cerr << "tessary_host: cannot load " << plugin << ": " << dlerror() << "\n";
		return 1;
	}
	for (const char *name : EXPORTS) {
		if (!dlsym(library, name)) {
			std::cerr << "tessary_host: " << plugin << " does not export " << name << "\n";
			return 1;
		}
	}
	typedef uint32_t (*VersionFn)();
	// The loop above has already found this symbol. The version picks which of the two run_export
	// functions gets the library.
	const uint32_t version = reinterpret_cast<VersionFn>(dlsym(library, "tessary_plugin_version"))();
	std::cout << "Plug-in: " << plugin << " (host version " << version << ")\n";
	// Host versions up to 2012 speak 8-bit text, later ones UTF-16.
	const int result = version <= 2012 ? tessary_text8::standin_host::run_export(library, o)
									   : tessary_text16::standin_host::run_export(library, o);
	// Only after run_export has returned, since the code it calls lives in the library.
	dlclose(library);
	// Only a result of 1 counts as success; 0 and any other value exit with 1.
	return result == 1 ? 0 : 1;
}
