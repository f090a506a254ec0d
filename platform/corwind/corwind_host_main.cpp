// corwind_host: loads a Corwind exporter plug-in into the stand-in host, opens a scene and runs an
// export through the plug-in's command or its file translator.

#include "corwind/standin.h"

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace corwind_standin;

namespace {

const char usage[] =
	"usage: corwind_host --plugin PATH --scene FILE [--env NAME=VALUE]...\n"
	"                    (--cmd 'kvx_export -f out.kvx [-h] [-a] [-s]' | --translate PATH [--options TEXT] "
	"[--mode N])\n"
	"\n"
	"Loads the plug-in, calls its initialize, runs the command or the file translator's writer on the\n"
	"scene (a JSON scene description), prints the host's script output and the status, and calls its\n"
	"uninitialize. Exits 0 when the status is success, 1 otherwise.\n"
	"  --env NAME=VALUE  set an environment variable before loading (CORWIND_SCRIPT_PATH, ...)\n"
	"  --mode N          translator access mode; 6 exports the selection\n";

struct Options
{
	std::string plugin, scene, cmd, translate, options;
	bool has_cmd = false, has_translate = false;
	int mode = 5;
	std::vector<std::string> env;
};

int fail_usage(const std::string &what)
{
	std::fprintf(stderr, "corwind_host: %s\n%s", what.c_str(), usage);
	return 1;
}

// 0 when parsed, 1 on a usage error, -1 for --help.
int parse(int argc, char **argv, Options &o)
{
	// An argument that takes a value consumes the next one through `++i`, whatever it looks like,
	// so `--cmd -h` stores "-h" as the command instead of asking for help. A repeated option
	// overwrites the earlier value, except `--env`, which collects them all.
	for (int i = 1; i < argc; ++i) {
		std::string a = argv[i];
		if (a == "--help" || a == "-h")
			return -1;
		const char *takes_value[] = {
			"--plugin", "--scene", "--env", "--cmd", "--translate", "--options", "--mode"};
		bool known = false;
		for (const char *k : takes_value)
			known = known || a == k;
		if (!known)
			return fail_usage("unknown argument " + a);
		if (i + 1 >= argc)
			return fail_usage(a + " needs a value");
		std::string v = argv[++i];
		if (a == "--plugin")
			o.plugin = v;
		else if (a == "--scene")
			o.scene = v;
		else if (a == "--env")
			o.env.push_back(v);
		else if (a == "--cmd")
			o.cmd = v, o.has_cmd = true;
		else if (a == "--translate")
			o.translate = v, o.has_translate = true;
		else if (a == "--options")
			o.options = v;
		else {
			char *end = nullptr;
			long mode = std::strtol(v.c_str(), &end, 10);
			// An empty value would leave `end` at the terminator and parse as 0, so it is tested
			// apart. The range test runs on the long, before the cast to int could change the
			// value.
			if (v.empty() || *end || mode < INT_MIN || mode > INT_MAX)
				return fail_usage("--mode needs a number");
			o.mode = int(mode);
		}
	}
	if (o.plugin.empty() || o.scene.empty())
		return fail_usage("--plugin and --scene are required");
	// The flags are equal when both or neither were given, and both cases are refused. They are
	// kept apart from the strings so that an empty `--cmd ""` still counts as given.
	if (o.has_cmd == o.has_translate)
		return fail_usage("give either --cmd or --translate");
	for (const std::string &e : o.env)
		if (e.find('=') == std::string::npos || e[0] == '=')
			return fail_usage("--env needs NAME=VALUE");
	return 0;
}

// Prints what the plug-in wrote to the script output since the last call.
void print_messages(size_t &printed)
{
	// `printed` is the caller's position in the message list, so each call starts where the
	// previous one stopped. Info text goes out unchanged, with no newline added; warnings and
	// errors become one `//` line each.
	const auto &m = host().messages;
	for (; printed < m.size(); ++printed) {
		if (m[printed].kind == Message::Info)
			std::fputs(m[printed].text.c_str(), stdout);
		else
			std::fprintf(stdout, "// %s: %s\n", m[printed].kind == Message::Error ? "Error" : "Warning",
				m[printed].text.c_str());
	}
	// Flushing here gets the text out of the buffer before control goes back into the plug-in, so
	// it is not lost if a later call crashes.
	std::fflush(stdout);
}

typedef CorwindStatus (*EntryPoint)(CorwindObject);

} // namespace

int main(int argc, char **argv)
{
	Options o;
	int parsed = parse(argc, argv, o);
	if (parsed < 0) {
		std::fputs(usage, stdout);
		return 0;
	}
	if (parsed > 0)
		return 1;

	for (const std::string &e : o.env) {
		// The split is at the first `=`, so `A=b=c` sets A to `b=c`. This runs before dlopen, so
		// the plug-in's static initializers already see the values; the last argument of 1
		// replaces an inherited variable.
		size_t eq = e.find('=');
		setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
	}

	std::string error;
	if (!load_scene(o.scene, error)) {
		std::fprintf(stderr, "corwind_host: %s\n", error.c_str());
		return 1;
	}

	char resolved[PATH_MAX];
	// An absolute path keeps dlopen from searching the library directories for a bare file name.
	// If the path cannot be resolved, the name is passed as given and dlopen reports the error.
	std::string plugin_path = realpath(o.plugin.c_str(), resolved) ? resolved : o.plugin;
	// RTLD_NOW makes an unresolved function fail here with a dlerror text instead of in the middle
	// of an export.
	void *library = dlopen(plugin_path.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!library) {
		std::fprintf(stderr, "corwind_host: cannot load %s: %s\n", o.plugin.c_str(), dlerror());
		return 1;
	}
	// dlsym returns the symbol's address, which is used directly as the text, so
	// `CorwindApiVersion` has to be a character array and not a pointer to one.
	const char *version = static_cast<const char *>(dlsym(library, "CorwindApiVersion"));
	EntryPoint initialize = reinterpret_cast<EntryPoint>(dlsym(library, "corwind_plugin_initialize"));
	EntryPoint uninitialize = reinterpret_cast<EntryPoint>(dlsym(library, "corwind_plugin_uninitialize"));
	if (!version || !initialize || !uninitialize) {
		std::fprintf(stderr,
			"corwind_host: %s is not a Corwind plug-in (CorwindApiVersion, "
			"corwind_plugin_initialize and corwind_plugin_uninitialize are needed)\n",
			o.plugin.c_str());
		dlclose(library);
		return 1;
	}
	// The type ids depend on the API version the plug-in was built for, so they are set before any
	// of its entry points is called.
	host().types = type_ids_for_api_version(version);
	std::printf("// Loaded %s (API %s)\n", plugin_path.c_str(), version);

	size_t printed = 0;
	CorwindObject plugin = plugin_object(plugin_path);
	CorwindStatus status = initialize(plugin);
	print_messages(printed);
	// A plug-in whose initialize fails is closed without a call to its uninitialize.
	if (!status.ok()) {
		std::printf("// initialize: status %d\n", status.code());
		dlclose(library);
		return 1;
	}

	if (o.has_cmd) {
		status = run_command(o.cmd);
	} else if (host().translators.empty()) {
		CorwindGlobal::display_error("The plug-in registered no file translator.");
		status = CorwindStatus(kCorwindFailure);
	} else {
		// Only the first entry of the translators container is run, even if the plug-in registered
		// several.
		status = run_translator_writer(host().translators.begin()->first, o.translate, o.options, o.mode);
	}
	print_messages(printed);
	std::printf("// status %d\n", status.code());

	// This status is kept apart from the export's: a failing uninitialize is printed, but the exit
	// code follows `status` alone.
	CorwindStatus unloaded = uninitialize(plugin);
	print_messages(printed);
	if (!unloaded.ok())
		std::printf("// uninitialize: status %d\n", unloaded.code());
	dlclose(library);
	return status.ok() ? 0 : 1;
}
