// Loading and unloading, the option-script search, the command's flags and the translator's options.

#include "export_command.h"
#include "export_fixture.h"
#include "plugin_registration.h"

#include "foundation/memory/memory_globals.h"

#include <cstdlib>

using namespace corwind_standin;

namespace {

const char NOT_FOUND[] =
	"Could not find kvx_exporter_options.vrl. Please put the file in any of these folders: ";

// The search resumes after the inserted text, so a `with` that contains `what` is not expanded
// again. `what` must not be empty: it would match at each position and the loop would not end.
std::string replace_all(std::string text, const std::string &what, const std::string &with)
{
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
		text.replace(at, what.size(), with);
	return text;
}

} // namespace

TEST_F(Export2013, load_registers_the_command_and_translator_under_the_vendor_lumbrik)
{
	initialize();
	ASSERT_EQ(host().plugins.size(), 1u);
	EXPECT_EQ(host().plugins[0]->vendor, "Lumbrik");
	EXPECT_EQ(host().plugins[0]->version, "0.1");
	EXPECT_EQ(host().plugins[0]->required_api, "Any");
	EXPECT_EQ(host().commands.count("kvx_export"), 1u);
	// Asserted rather than expected, because at() on the next line throws when the name is
	// missing.
	ASSERT_EQ(host().translators.count("LumbrikIntermediate"), 1u);
	const TranslatorRecord &t = host().translators.at("LumbrikIntermediate");
	EXPECT_EQ(t.option_script, "kv_exporter_options");
	EXPECT_EQ(t.pixmap, "");
	EXPECT_EQ(t.default_options, "");
	EXPECT_FALSE(t.requires_full_script);

	// The creator hands over a new translator that the test owns and deletes before unloading.
	auto *translator = static_cast<CorwindFileTranslator *>(t.creator());
	ASSERT_NE(translator, nullptr);
	EXPECT_FALSE(translator->have_read_method());
	EXPECT_TRUE(translator->have_write_method());
	EXPECT_EQ(translator->default_extension().text(), "kvx");
	EXPECT_FALSE(translator->can_be_opened());
	delete translator;

	uninitialize();
	EXPECT_TRUE(host().commands.empty());
	EXPECT_TRUE(host().translators.empty());
	EXPECT_FALSE(gorvane::memory_globals::is_inited());
}

// In the cases that load, `tried` ends with the file that was found; with status 7 it lists each
// folder searched.
struct SearchCase
{
	const char *script_path; // CORWIND_SCRIPT_PATH, DIR for the scratch folder; null: unset
	const char *location; // CORWIND_LOCATION; null: unset
	std::vector<const char *> files; // where the script is
	int status;
	std::vector<const char *> tried; // source attempts, in order
};

class OptionScriptSearch : public Export2013, public ::testing::WithParamInterface<SearchCase>
{};

TEST_P(OptionScriptSearch, tries_the_folders_in_order)
{
	const SearchCase &c = GetParam();
	auto expand = [&](const char *text) { return replace_all(text, "DIR", _dir); };
	if (c.script_path)
		setenv("CORWIND_SCRIPT_PATH", expand(c.script_path).c_str(), 1);
	else
		unsetenv("CORWIND_SCRIPT_PATH");
	if (c.location)
		setenv("CORWIND_LOCATION", expand(c.location).c_str(), 1);
	for (const char *file : c.files) {
		const std::string path = expand(file);
		// The folder is the path up to its last slash; it has to exist before the script can be
		// written into it.
		const std::string folder = path.substr(0, path.rfind('/'));
		std::system(("mkdir -p '" + folder + "'").c_str());
		test_support::write_text(path, "// options\n");
	}

	const CorwindStatus status = gorvane::initialize_plugin(_plugin);
	_loaded = status.ok();
	EXPECT_EQ(status.code(), c.status);
	std::vector<std::string> tried;
	for (const char *t : c.tried)
		tried.push_back(expand(t));
	// Comparing the whole list checks the order and also that the search stops at the first hit:
	// with the script in DIR/b, the plug-in's own folder is not tried.
	EXPECT_EQ(host().sourced, tried);
	if (c.status == 0)
		return;
	// Found nowhere: the error names the path variable whole, and everything is undone.
	const std::string path_value = c.script_path ? expand(c.script_path) : "";
	ASSERT_FALSE(host().messages.empty());
	EXPECT_EQ(host().messages.back().kind, Message::Error);
	// For "DIR/a;" the message ends with that value, semicolon included; the plug-in and location
	// folders, though searched, are not named.
	EXPECT_EQ(host().messages.back().text, NOT_FOUND + path_value);
	EXPECT_TRUE(host().commands.empty());
	EXPECT_TRUE(host().translators.empty());
	EXPECT_FALSE(gorvane::memory_globals::is_inited());
}

// The order is the script path's entries from left to right, the plug-in's folder, then scripts
// and bin/scripts under the location. A script path that is unset just drops out, so the search
// starts at the plug-in's folder.
INSTANTIATE_TEST_SUITE_P(Folders, OptionScriptSearch,
	::testing::Values(SearchCase{"DIR/a;DIR/b", "DIR/loc", {"DIR/b/kvx_exporter_options.vrl"}, 0,
						  {"DIR/a/kvx_exporter_options.vrl", "DIR/b/kvx_exporter_options.vrl"}},
		SearchCase{"DIR/a;DIR/b", "DIR/loc", {}, 7,
			{"DIR/a/kvx_exporter_options.vrl", "DIR/b/kvx_exporter_options.vrl",
				"DIR/plugin/kvx_exporter_options.vrl", "DIR/loc/scripts/kvx_exporter_options.vrl",
				"DIR/loc/bin/scripts/kvx_exporter_options.vrl"}},
		SearchCase{"DIR/a", "DIR/loc", {"DIR/plugin/kvx_exporter_options.vrl"}, 0,
			{"DIR/a/kvx_exporter_options.vrl", "DIR/plugin/kvx_exporter_options.vrl"}},
		SearchCase{nullptr, "DIR/loc", {"DIR/loc/bin/scripts/kvx_exporter_options.vrl"}, 0,
			{"DIR/plugin/kvx_exporter_options.vrl", "DIR/loc/scripts/kvx_exporter_options.vrl",
				"DIR/loc/bin/scripts/kvx_exporter_options.vrl"}},
		// Empty folders name no place: neither an empty entry nor an unset location becomes "/...".
		SearchCase{"DIR/a;", nullptr, {}, 7,
			{"DIR/a/kvx_exporter_options.vrl", "DIR/plugin/kvx_exporter_options.vrl"}}));

TEST_F(Export2013, load_fails_with_1_when_the_host_refuses_a_registration)
{
	set_fault("register_command", "", Fault{});
	EXPECT_EQ(gorvane::initialize_plugin(_plugin).code(), 1);
	EXPECT_TRUE(host().commands.empty());
	// With the first fault still set, the next load would stop at the command and not reach the
	// translator's registration.
	clear_faults();
	gorvane::uninitialize_plugin(_plugin);

	set_fault("register_file_translator", "", Fault{});
	// The command is registered before the translator, so this failure has something to undo.
	EXPECT_EQ(gorvane::initialize_plugin(_plugin).code(), 1);
	EXPECT_TRUE(host().commands.empty()) << "the command is taken back";
	EXPECT_FALSE(gorvane::memory_globals::is_inited());
}

TEST_F(Export2013, unload_after_a_failed_load_and_a_second_unload_do_nothing_more)
{
	unsetenv("CORWIND_SCRIPT_PATH");
	// No script path is set and no script lies in the other folders, so the search ends with
	// status 7.
	ASSERT_EQ(gorvane::initialize_plugin(_plugin).code(), 7);
	EXPECT_FALSE(gorvane::memory_globals::is_inited());
	// The host unloads the library anyway, maybe twice.
	EXPECT_EQ(gorvane::uninitialize_plugin(_plugin).code(), 0);
	EXPECT_EQ(gorvane::uninitialize_plugin(_plugin).code(), 0);
	EXPECT_FALSE(gorvane::memory_globals::is_inited());
	// And a later load works as the first.
	setenv("CORWIND_SCRIPT_PATH", (_dir + "/scripts").c_str(), 1);
	initialize();
	EXPECT_TRUE(gorvane::memory_globals::is_inited());
	// A real export shows that the memory globals set up by the second load can be used.
	load("hierarchy");
	EXPECT_TRUE(export_command("-f " + out("again.kvx")).ok()) << messages_text();
}

struct OptionCase
{
	const char *text;
	bool export_hidden, animations;
};

class TranslatorOptions : public ::testing::TestWithParam<OptionCase>
{};

TEST_P(TranslatorOptions, set_an_option_only_for_exactly_true)
{
	gorvane::ExportSettings settings;
	gorvane::parse_translator_options(GetParam().text, settings);
	EXPECT_EQ(bool(settings.export_hidden), GetParam().export_hidden) << GetParam().text;
	EXPECT_EQ(bool(settings.animations), GetParam().animations) << GetParam().text;
	// The selection is no part of the option text; for the translator it comes from the access
	// mode.
	EXPECT_FALSE(settings.selected_only);
}

// Keys are read from left to right and the last one wins, so true followed by false gives false.
// The value must match "true" to the letter: "TRUE", "truex" and "true=" leave the option off.
// Empty entries, a key with no value and unknown keys are passed over without disturbing the
// options around them.
INSTANTIATE_TEST_SUITE_P(Texts, TranslatorOptions,
	::testing::Values(OptionCase{"", false, false},
		OptionCase{"export_hidden=true;animation_only=false", true, false},
		OptionCase{"export_hidden=TRUE", false, false}, OptionCase{"animation_only=true", false, true},
		OptionCase{"export_hidden=true;export_hidden=false", false, false},
		OptionCase{"export_hidden=true;;animation_only;x=true;", true, false},
		OptionCase{"animation_only=true=", false, false}, OptionCase{"export_hidden=truex", false, false}));

TEST_F(Export2013, translator_access_mode_6_alone_exports_the_selection)
{
	initialize();
	load("hierarchy");
	// Mode 5 with the same scene and selection is the baseline, so the difference between the
	// files comes from the mode alone.
	ASSERT_TRUE(export_translator(out("all.kvx"), "", 5).ok()) << messages_text();
	ASSERT_TRUE(export_translator(out("selected.kvx"), "", 6).ok()) << messages_text();
	const std::string all = read_text(out("all.kvx")), selected = read_text(out("selected.kvx"));
	EXPECT_NE(all.find("\troot = {"), std::string::npos);
	// The sample's root node is outside the selection, so its entry has to be missing here.
	EXPECT_EQ(selected.find("\troot = {"), std::string::npos) << selected;
	EXPECT_LT(selected.size(), all.size());
}

TEST_F(Export2013, command_redo_repeats_the_export_and_undo_fails)
{
	initialize();
	load("hierarchy");
	// Cast down to the concrete class so that the test can look at `settings`.
	auto *command = static_cast<gorvane::ExportCommand *>(
		static_cast<CorwindCommand *>(host().commands.at("kvx_export")()));
	ASSERT_NE(command, nullptr);
	ASSERT_TRUE(command->do_it(CorwindArgList::from_command_line("-s -f " + out("sel.kvx"))).ok());
	EXPECT_TRUE(command->settings.selected_only);
	EXPECT_FALSE(command->settings.export_hidden);
	const std::string first = read_text(out("sel.kvx"));
	// With the first file gone, the text read after the redo can come only from the redo.
	std::remove(out("sel.kvx").c_str());
	// A parse failure keeps the settings, so the redo still repeats the first export.
	EXPECT_FALSE(command->do_it(CorwindArgList::from_command_line("-unknown")).ok());
	EXPECT_TRUE(command->redo_it().ok());
	EXPECT_EQ(read_text(out("sel.kvx")), first);
	// Undo reports failure and leaves the exported file where it is.
	EXPECT_EQ(command->undo_it().code(), 1);
	EXPECT_TRUE(file_exists(out("sel.kvx")));
	delete command;
}

TEST_F(Export2013, command_flags_long_and_short_set_the_same_settings)
{
	initialize();
	load("hierarchy");
	auto *command = static_cast<gorvane::ExportCommand *>(
		static_cast<CorwindCommand *>(host().commands.at("kvx_export")()));
	ASSERT_TRUE(
		command->do_it(CorwindArgList::from_command_line("-hidden -animations -file " + out("l.kvx"))).ok());
	EXPECT_TRUE(command->settings.export_hidden);
	EXPECT_TRUE(command->settings.animations);
	EXPECT_FALSE(command->settings.selected_only);
	// The argument list was a temporary that died with the do_it statement, so `path` must point
	// at text that outlives it. Wrapping it in a string compares the characters, not the pointers.
	EXPECT_EQ(std::string(command->settings.path), out("l.kvx"));
	delete command;
}
