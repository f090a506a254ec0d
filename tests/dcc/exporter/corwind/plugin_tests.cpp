#include "export_fixture.h"

#include "plugin_registration.h"

#include "foundation/memory/memory.h"

#include "test_support/tool_output.h"

#include <dlfcn.h>

#include <cstdio>
#include <sys/stat.h>

using namespace corwind_standin;

namespace {

const char SCRIPT[] = "kvx_exporter_options.vrl";
const char NOT_FOUND[] =
	"Could not find kvx_exporter_options.vrl. Please put the file in any of these folders: ";

// One arrangement of the two environment variables and the script's place, with the exact list of
// files the plug-in should try.
struct SearchCase
{
	// Folders below the scratch folder; "$" stands for it, "-" for an unset variable.
	const char *script_path;
	const char *location;
	// Where the script is: a folder below the scratch folder, or "" for nowhere.
	const char *script_in;
	// Status 0 means the script is found at the last candidate; 7 means that every candidate
	// failed and the start-up must be undone.
	int status;
	// The candidates tried, in order, with "$" for the scratch folder.
	std::vector<std::string> tried;
};

void PrintTo(const SearchCase &c, std::ostream *os)
{
	*os << "path " << c.script_path << " location " << c.location << " script in " << c.script_in;
}

// Puts the scratch folder in place of each "$", so with a folder of /t the text "$/a;$/b" becomes
// "/t/a;/t/b".
std::string expand(const std::string &text, const std::string &dir)
{
	std::string out;
	for (char c : text)
		out += c == '$' ? dir : std::string(1, c);
	return out;
}

class OptionScriptSearch : public CorwindExport, public ::testing::WithParamInterface<SearchCase>
{};

TEST_P(OptionScriptSearch, tries_the_folders_in_order)
{
	const SearchCase &c = GetParam();
	if (std::string(c.script_path) == "-")
		unsetenv("CORWIND_SCRIPT_PATH");
	else
		setenv("CORWIND_SCRIPT_PATH", expand(c.script_path, _dir).c_str(), 1);
	if (std::string(c.location) == "-")
		unsetenv("CORWIND_LOCATION");
	else
		setenv("CORWIND_LOCATION", expand(c.location, _dir).c_str(), 1);
	// The copy in the scripts folder is removed, so that only script_in decides where a script can
	// be found.
	std::remove((_dir + "/scripts/" + SCRIPT).c_str());
	if (*c.script_in) {
		std::string folder = _dir + "/" + c.script_in;
		std::system(("mkdir -p '" + folder + "'").c_str());
		test_support::write_text(folder + "/" + SCRIPT, "// options\n");
	}

	// Called directly and not through the fixture's initialize, which would fail the test on the
	// expected status 7. _loaded is then set by hand, so TearDown uninitializes only after a
	// success.
	CorwindStatus status = gorvane::initialize_plugin(_plugin);
	_loaded = status.ok();
	EXPECT_EQ(status.code(), c.status);
	std::vector<std::string> tried;
	for (const std::string &t : c.tried)
		tried.push_back(expand(t, _dir));
	// The whole list is compared, so a candidate too many, too few or out of order fails the case.
	EXPECT_EQ(host().sourced, tried);
	if (c.status == 0) {
		// Only the last candidate may have run: the search stops at the first script that works.
		EXPECT_EQ(host().sourced_ok, std::vector<std::string>{tried.back()});
		EXPECT_EQ(host().commands.count("kvx_export"), 1u);
		EXPECT_EQ(host().translators.count("GorvaneIntermediate"), 1u);
		EXPECT_EQ(messages_text(), "");
		return;
	}
	// The message ends with the variable exactly as set, empty entries included, and with nothing
	// when it is unset.
	const char *value = std::getenv("CORWIND_SCRIPT_PATH");
	EXPECT_EQ(messages_text(), NOT_FOUND + std::string(value ? value : ""));
	ASSERT_EQ(host().messages.size(), 1u);
	EXPECT_EQ(host().messages[0].kind, Message::Error);
	// Everything is undone.
	EXPECT_TRUE(host().commands.empty());
	EXPECT_TRUE(host().translators.empty());
	EXPECT_FALSE(gorvane::memory_globals::is_inited());
}

// Begins with a slash, so it can be added straight to a folder: "$/a" + S is the script inside
// folder a.
const std::string S = std::string("/") + SCRIPT;

// The third case walks the full order: the path's folders, the plug-in's own folder, then scripts
// and bin/scripts below the location.
INSTANTIATE_TEST_SUITE_P(Table, OptionScriptSearch,
	::testing::Values(
		// The first folder of the path is tried and fails, the second runs.
		SearchCase{"$/a;$/b", "-", "b", 0, {"$/a" + S, "$/b" + S}},
		// Without the path, the plug-in's own folder.
		SearchCase{"-", "-", "plugin", 0, {"$/plugin" + S}},
		// Then the location's scripts folders.
		SearchCase{"$/a", "$/loc", "loc/bin/scripts", 0,
			{"$/a" + S, "$/plugin" + S, "$/loc/scripts" + S, "$/loc/bin/scripts" + S}},
		SearchCase{"-", "$/loc", "loc/scripts", 0, {"$/plugin" + S, "$/loc/scripts" + S}},
		// Nowhere: empty entries of the path give no candidate, nor does an unset or empty location.
		SearchCase{"$/a;;$/b;", "-", "", 7, {"$/a" + S, "$/b" + S, "$/plugin" + S}},
		SearchCase{"", "", "", 7, {"$/plugin" + S}}, SearchCase{"-", "-", "", 7, {"$/plugin" + S}},
		SearchCase{";", "$/loc", "", 7, {"$/plugin" + S, "$/loc/scripts" + S, "$/loc/bin/scripts" + S}}));

// Follows one good registration through its removal, then makes each of the two registrations fail
// in turn. After either failure no command or translator may remain and the memory services must
// be down again.
TEST_F(CorwindExport, registration_texts_and_failures)
{
	initialize();
	PluginRecord &record = *host().plugins.back();
	EXPECT_EQ(record.vendor + "," + record.version + "," + record.required_api, "Gorvane,0.1,Any");
	const TranslatorRecord &t = host().translators.at("GorvaneIntermediate");
	EXPECT_EQ(t.option_script, "kv_exporter_options");
	EXPECT_EQ(t.pixmap, "");
	EXPECT_EQ(t.default_options, "");
	EXPECT_FALSE(t.requires_full_script);
	uninitialize();
	// The same record is read again here: uninitializing changes the vendor and version to
	// Unknown.
	EXPECT_EQ(record.vendor + "," + record.version + "," + record.required_api, "Unknown,Unknown,Any");
	EXPECT_TRUE(host().commands.empty());
	EXPECT_FALSE(gorvane::memory_globals::is_inited());

	// The command must not stay behind when the translator cannot be registered.
	set_fault("register_file_translator", "", Fault());
	EXPECT_EQ(gorvane::initialize_plugin(_plugin).code(), 1);
	EXPECT_TRUE(host().commands.empty());
	EXPECT_FALSE(gorvane::memory_globals::is_inited());
	clear_faults();
	// Holds the scripts run by the earlier starts; it is emptied so that the check below sees only
	// whether the failed command registration still went on to the script.
	host().sourced.clear();
	set_fault("register_command", "", Fault());
	EXPECT_EQ(gorvane::initialize_plugin(_plugin).code(), 1);
	EXPECT_TRUE(host().translators.empty());
	EXPECT_TRUE(host().sourced.empty());
	EXPECT_FALSE(gorvane::memory_globals::is_inited());
}

// Three exports share one initialization and must write the same text, whether they go through the
// command or the translator, so no export may leave state behind that changes the next.
TEST_F(CorwindExport, the_memory_services_live_across_exports)
{
	load("hierarchy");
	initialize();
	ASSERT_EQ(export_command("-f " + out("1.kvx")).code(), 0);
	EXPECT_TRUE(gorvane::memory_globals::is_inited());
	ASSERT_EQ(export_translator(out("2.kvx"), "", 5).code(), 0);
	ASSERT_EQ(export_command("-f " + out("3.kvx")).code(), 0);
	EXPECT_EQ(read_text(out("1.kvx")), read_text(out("3.kvx")));
	EXPECT_EQ(read_text(out("2.kvx")), read_text(out("3.kvx")));
}

std::string run(const std::string &command, int &exit_code)
{
	return test_support::command_output(command, exit_code);
}

// Lists the names defined in the library's dynamic symbol table. The comparison is exact, so any
// further exported symbol fails the test.
TEST(KvxExporterLibrary, exports_only_its_entry_points_and_api_version)
{
	int code = 0;
	std::string symbols =
		run(std::string("nm -D --defined-only ") + KVX_EXPORTER_SO + " | awk '{print $3}' | sort", code);
	ASSERT_EQ(code, 0);
	EXPECT_EQ(symbols, "CorwindApiVersion\ncorwind_plugin_initialize\ncorwind_plugin_uninitialize\n");
}

TEST_F(CorwindExport, the_library_loads_and_exports_through_its_entry_points)
{
	load("skinned_strip");
	// RTLD_NOW resolves every symbol at load, so a missing one shows up here as a failed dlopen.
	// RTLD_LOCAL keeps the library's names out of later lookups by other libraries.
	void *library = dlopen(KVX_EXPORTER_SO, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(library, nullptr) << dlerror();
	const char *version = static_cast<const char *>(dlsym(library, "CorwindApiVersion"));
	ASSERT_NE(version, nullptr);
	EXPECT_STREQ(version, "20180000");
	typedef CorwindStatus (*EntryPoint)(CorwindObject);
	EntryPoint initialize = reinterpret_cast<EntryPoint>(dlsym(library, "corwind_plugin_initialize"));
	EntryPoint uninitialize = reinterpret_cast<EntryPoint>(dlsym(library, "corwind_plugin_uninitialize"));
	ASSERT_TRUE(initialize && uninitialize);
	// The mangled C++ name of the core's initialize function must not be reachable from outside.
	EXPECT_EQ(dlsym(library, "_ZN7gorvane17initialize_pluginE13CorwindObject"), nullptr);

	ASSERT_EQ(initialize(_plugin).code(), 0) << messages_text();
	EXPECT_EQ(export_command("-f " + out("dl.kvx")).code(), 0);
	EXPECT_EQ(export_translator(out("dl2.kvx"), "", 6).code(), 0);
	EXPECT_EQ(uninitialize(_plugin).code(), 0);
	// The command must be gone before dlclose, since its code lives in the library that is about
	// to be unloaded.
	EXPECT_TRUE(host().commands.empty());
	dlclose(library);
	EXPECT_EQ(read_text(out("dl.kvx")), expected("skinned_strip"));
	// Nothing is selected: mode 6 exports no node.
	EXPECT_EQ(read_text(out("dl2.kvx")), "\nsource_path = \"/projects/corwind/skinned_strip.cwa\"\n");
}

// Arguments for the host program and the expected file; OUT in the arguments marks where the
// output path goes.
struct HostCase
{
	const char *scene;
	const char *arguments;
	const char *expected;
};

void PrintTo(const HostCase &c, std::ostream *os) { *os << c.scene << " " << c.arguments; }

class CorwindHost : public CorwindExport, public ::testing::WithParamInterface<HostCase>
{};

TEST_P(CorwindHost, exports_a_sample_to_the_expected_file)
{
	const HostCase &c = GetParam();
	std::string path = out("host.kvx");
	std::string args = c.arguments;
	// Each case must contain OUT, because replace throws when the position is npos. Only the first
	// one is replaced.
	size_t at = args.find("OUT");
	args.replace(at, 3, path);
	int code = -1;
	std::string output = run(std::string(CORWIND_HOST) + " --plugin " + KVX_EXPORTER_SO + " --scene " +
			sample(c.scene) + " --env CORWIND_SCRIPT_PATH=" + _dir + "/scripts " + args,
		code);
	EXPECT_EQ(code, 0) << output;
	// The export's last step must be followed directly by status 0, with no message in between.
	EXPECT_NE(output.find(" - SJSON -> Disc\n// status 0\n"), std::string::npos) << output;
	EXPECT_EQ(read_text(path), expected(c.expected));
}

// Command and translator cases are paired on the same expected file: for example the flags -h -s
// must give the same output as export_hidden and animation_only in mode 6.
INSTANTIATE_TEST_SUITE_P(Samples, CorwindHost,
	::testing::Values(HostCase{"hierarchy", "--cmd 'kvx_export -f OUT'", "hierarchy"},
		HostCase{"hierarchy", "--translate OUT", "hierarchy"},
		HostCase{"hierarchy", "--cmd 'kvx_export -h -s -f OUT'", "hierarchy_hidden_selected"},
		HostCase{"hierarchy", "--translate OUT --options 'export_hidden=true;animation_only=true' --mode 6",
			"hierarchy_hidden_selected"},
		HostCase{"shaded_mesh", "--cmd 'kvx_export -file OUT'", "shaded_mesh"},
		HostCase{"shaded_mesh", "--translate OUT --options animation_only=true", "shaded_mesh"},
		HostCase{"skinned_strip", "--cmd 'kvx_export -a -f OUT'", "skinned_strip"},
		HostCase{"skinned_strip", "--translate OUT --mode 5", "skinned_strip"}));

TEST_F(CorwindExport, the_host_reports_a_missing_option_script_and_a_failed_export)
{
	int code = -1;
	// A copy of the plug-in in a folder without the script.
	std::system(
		("mkdir -p '" + _dir + "/plugin' && cp " + KVX_EXPORTER_SO + " '" + _dir + "/plugin/'").c_str());
	// The copied plug-in is used because its own folder is searched too, and that folder must hold
	// no script.
	std::string base = std::string(CORWIND_HOST) + " --plugin " + _dir + "/plugin/kvx_exporter.so --scene " +
		sample("hierarchy");
	// CORWIND_LOCATION is unset, so its scripts folders cannot supply the script either.
	std::string output = run("env -u CORWIND_LOCATION " + base + " --env CORWIND_SCRIPT_PATH='" + _dir +
			"/none;x' --cmd 'kvx_export -f " + out("n.kvx") + "'",
		code);
	EXPECT_EQ(code, 1);
	EXPECT_NE(
		output.find(std::string("// Error: ") + NOT_FOUND + _dir + "/none;x\n// initialize: status 7\n"),
		std::string::npos)
		<< output;
	EXPECT_FALSE(file_exists(out("n.kvx")));

	// This time the script is found and initialization passes; the export fails because the folder
	// "no" does not exist.
	output = run(base + " --env CORWIND_SCRIPT_PATH=" + _dir + "/scripts --cmd 'kvx_export -f " +
			out("no/n.kvx") + "'",
		code);
	EXPECT_EQ(code, 1);
	EXPECT_NE(output.find("// status 1\n"), std::string::npos) << output;
}

} // namespace
