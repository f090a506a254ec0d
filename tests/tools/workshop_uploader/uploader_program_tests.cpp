// Drives the real workshop_uploader program against the stand-in Workshop in a temporary state
// folder, and reads back the configuration file, the item files and the stand-in's journal.
#include "program_runner.h"
#include "steamworks/steam_api.h"
#include "steamworks/workshop_store.h"
#include "test_support/files.h"
#include "test_support/killed_save.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <regex>

namespace {

using test_support::read_text;
using test_support::RunRequest;
using test_support::RunResult;
using test_support::write_text;
using Tags = std::vector<std::string>;

constexpr uint64_t kFirstId = steam_standin::kFirstItemId;

// The sample ends in a newline so that tests can append whole lines. Several tests cut or replace
// pieces of it by exact text and length, so a change of spacing or quoting here breaks them.
const char kConfig[] = R"(title = "Sample";
description = "A sample mod";
preview = "preview.png";
content = "content";
language = "english";
visibility = "public";
tags = ["Maps"];
extra = { keep = true; };
)";

class UploaderProgram : public ::testing::Test
{
protected:
	void SetUp() override
	{
		test_support::make_folder(_root / "state");
		test_support::make_folder(_root / "mod");
		test_support::make_folder(_root / "mod/content");
		write_text(_root / "mod/content/readme.txt", "sample");
		write_text(_root / "mod/preview.png", "png");
		write_text(config_path(), kConfig);
	}

	std::string config_path() const { return _root / "mod/item.cfg"; }
	std::string state() const { return _root / "state"; }

	// The faults and the state folder travel in the child's environment, so they hold for this run
	// alone. The default input answers the licence question with yes; tests of that question or of
	// early exits pass their own.
	RunResult run(
		std::vector<std::string> arguments, const std::string &faults = "", const std::string &input = "y")
	{
		RunRequest request;
		request._arguments = std::move(arguments);
		request._input = input;
		request._working_folder = _root.path();
		request._environment = {{"STEAM_STANDIN_DIR", state()}, {"STEAM_STANDIN_FAULTS", faults}};
		request._file_size_limit = _file_size_limit;
		return test_support::run_program(WORKSHOP_UPLOADER_PROGRAM, request);
	}
	// An upload of the configuration with the answer given on standard input.
	RunResult upload(const std::string &faults = "", std::vector<std::string> more = {})
	{
		// The extra arguments go last, after a complete -x -c pair, so a test can add -s or -n
		// with its text without disturbing them.
		std::vector<std::string> arguments = {"-x", "-c", config_path()};
		arguments.insert(arguments.end(), more.begin(), more.end());
		return run(arguments, faults);
	}

	steam_standin::WorkshopItem item(uint64_t id = kFirstId)
	{
		// The item is read from the state folder on each call, so a call after an upload sees what
		// that upload stored. A missing item is recorded as a failure and an empty item comes
		// back, which lets the test go on without reading an empty optional.
		auto loaded = steam_standin::load_item(state(), id);
		EXPECT_TRUE(loaded) << "no item " << id;
		return loaded.value_or(steam_standin::WorkshopItem{});
	}
	// An item already on the Workshop, with the tags the service gave it, and its id in the config.
	void seed_item(const Tags &tags, const std::string &config_extra = "")
	{
		// Replaces both the stored item and the configuration, so loops can call it to start each
		// round afresh. Title, description and the other fields stay at their defaults; a test can
		// therefore tell whether an upload filled them.
		steam_standin::WorkshopItem seeded;
		seeded._id = kFirstId;
		seeded._app_id = kStandinAppId;
		seeded._tags = tags;
		ASSERT_TRUE(steam_standin::save_item(state(), seeded));
		// The id line has the form the program itself writes after creating an item, so the next
		// upload takes the update path. config_extra follows it as further configuration lines.
		write_text(config_path(),
			std::string(kConfig) + "published_id = " + std::to_string(kFirstId) + "L;\n" + config_extra);
	}
	void set_config(const std::string &text) { write_text(config_path(), text); }
	std::string journal() { return read_text(state() + "/journal.log"); }
	// The result is ignored because there may be no journal yet, as before the first run of a
	// test.
	void clear_journal() { ::unlink((state() + "/journal.log").c_str()); }

	test_support::ScratchFolder _root;
	// Stays at -1 unless a test sets a size in bytes; run() hands it on with each request.
	long _file_size_limit = -1;
};

bool contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

TEST_F(UploaderProgram, first_upload_creates_the_item_and_records_its_id)
{
	RunResult result = upload("", {"-n", "First release"});
	ASSERT_EQ(result._exit_code, 0) << result._output;
	EXPECT_TRUE(contains(result._output, "[Info]: Creating new workshop item..\n"));
	EXPECT_TRUE(
		contains(result._output, "[Info]: New workshop item created with publisher_id: 2000000001\n"));
	// The pattern is tied to the end of the output: the finishing line, with its date and time,
	// has to be the last thing printed.
	EXPECT_TRUE(std::regex_search(
		result._output, std::regex(R"(\n\d\d/\d\d/\d\d \d\d:\d\d \[Info\]: Upload finished\n$)")))
		<< result._output;

	// The file as it was, with the id added.
	EXPECT_EQ(read_text(config_path()), std::string(kConfig) + "published_id = 2000000001L;\n");

	steam_standin::WorkshopItem created = item();
	EXPECT_EQ(created._title, "Sample");
	EXPECT_EQ(created._description, "A sample mod");
	EXPECT_EQ(created._language, "english");
	EXPECT_EQ(created._visibility, "public");
	EXPECT_EQ(created._tags, Tags{"Maps"});
	// The configuration says just "content" and "preview.png"; the item has to receive full paths
	// below the mod folder.
	EXPECT_EQ(created._content, _root / "mod/content");
	EXPECT_EQ(created._preview, _root / "mod/preview.png");
	// Tags serves here as a plain list of strings: one upload leaves one change note.
	EXPECT_EQ(created._change_notes, Tags{"First release"});
}

// A save of the configuration killed midway left its whole old content in a copy beside it (the
// user put the text back): the next run that writes the file names that copy, and it is then
// read-only, told.
TEST_F(UploaderProgram, a_copy_a_killed_save_left_is_named_by_the_next_run)
{
	// Gives the configuration a second name. Renaming a new file over item.cfg would part the two
	// names, leaving other.cfg with the old text.
	ASSERT_EQ(::link(config_path().c_str(), (_root / "mod/other.cfg").c_str()), 0);
	ASSERT_TRUE(test_support::save_killed_in_the_copy(config_path(), "cut"));
	write_text(config_path(), kConfig);
	char real[PATH_MAX];
	// The program's message is compared with the resolved folder path, so a temporary folder
	// reached through a symbolic link still matches.
	ASSERT_NE(::realpath((_root / "mod").c_str(), real), nullptr);
	std::string copy;
	// The dot at the end of the prefix keeps item.cfg itself out of the search; the rest of the
	// copy's name is left open.
	for (const std::string &name : test_support::folder_entries(_root / "mod"))
		if (name.rfind("item.cfg.", 0) == 0)
			copy = std::string(real) + "/" + name;
	ASSERT_FALSE(copy.empty()) << "no copy of the old content";

	RunResult result = upload("", {"-n", "First release"});
	ASSERT_EQ(result._exit_code, 0) << result._output;
	EXPECT_TRUE(contains(result._output,
		"an earlier save of this file that was stopped left its old content in " + copy + "\n"))
		<< result._output;
	EXPECT_EQ(read_text(config_path()), std::string(kConfig) + "published_id = 2000000001L;\n");
	struct stat st;
	ASSERT_EQ(::stat(copy.c_str(), &st), 0);
	// The mask drops the file type and keeps the permission bits. 0400, readable by the owner and
	// writable by nobody, is the mark that the user has been told about this copy.
	EXPECT_EQ(st.st_mode & 07777, 0400u) << "not told";
	EXPECT_EQ(read_text(copy), kConfig);
}

TEST_F(UploaderProgram, second_upload_updates_the_same_item_and_keeps_its_review_tags)
{
	ASSERT_EQ(upload()._exit_code, 0);
	// The first upload stored just "Maps". Adding "Approved" to the stored item plays the part of
	// a reviewer, and the configuration knows nothing of it.
	steam_standin::WorkshopItem reviewed = item();
	reviewed._tags = {"Maps", "Approved"}; // the status as the program itself wrote it
	ASSERT_TRUE(steam_standin::save_item(state(), reviewed));
	std::string config = read_text(config_path());

	RunResult result = upload("", {"-n", "Second"});
	ASSERT_EQ(result._exit_code, 0) << result._output;
	EXPECT_TRUE(contains(result._output, "[Info]: Fetching existing Workshop Item tags..\n"));
	EXPECT_TRUE(contains(result._output, "[Info]: Mod is Sanction Approved\n"));
	EXPECT_FALSE(contains(result._output, "Creating new workshop item"));
	// The configuration lists "Maps" alone, so "Approved" can survive only if the program fetched
	// the item's tags and put the status back into the list it sent.
	EXPECT_EQ(item()._tags, (Tags{"Maps", "Approved"}));
	EXPECT_EQ(item()._change_notes, Tags{"Second"});
	EXPECT_EQ(read_text(config_path()), config); // an existing item's file is never rewritten
	// A second item would have taken the next id, so the absence of that file shows that the
	// upload reused the first one.
	EXPECT_FALSE(test_support::file_exists(steam_standin::item_path(state(), kFirstId + 1)));
}

// The new list starts with the configuration's tags, followed by the status tags. In the first row
// "denied" is dropped and "Applied" added, giving Maps, Applied. A false setting removes
// "Applied", while an unset one keeps it. Existing status tags are matched in any case and written
// in the program's own spelling, so "approved" comes back as "Approved".
TEST_F(UploaderProgram, apply_for_sanctioned_status_sets_the_applied_tag)
{
	struct Case
	{
		Tags existing;
		const char *apply; // configuration line, or "" for unset
		Tags expected;
		bool clears_denied;
	} cases[] = {
		{{"denied"}, "apply_for_sanctioned_status = true;", {"Maps", "Applied"}, true},
		{{"Applied"}, "apply_for_sanctioned_status = false;", {"Maps"}, false},
		{{"Applied"}, "", {"Maps", "Applied"}, false},
		{{"approved"}, "apply_for_sanctioned_status = true;", {"Maps", "Applied", "Approved"}, false},
		{{"Denied"}, "", {"Maps", "Denied"}, false},
	};
	for (const Case &c : cases) {
		seed_item(c.existing, c.apply);
		RunResult result = upload();
		ASSERT_EQ(result._exit_code, 0) << result._output;
		EXPECT_EQ(item()._tags, c.expected) << c.apply;
		// Compared as a yes or no, so the message must also be absent in the rows where no denied
		// tag is cleared.
		EXPECT_EQ(
			contains(result._output, "[Info]: Clearing Denied tag since applying for new Sanction review\n"),
			c.clears_denied);
	}
}

TEST_F(UploaderProgram, skip_leaves_content_and_preview_alone)
{
	ASSERT_EQ(upload()._exit_code, 0);
	// Read after the first upload, so the text already holds the published id and the second run
	// updates the same item.
	std::string config = read_text(config_path());
	// The lengths count the quotes: "content" takes 9 characters and "preview.png" takes 13.
	// Neither new name exists, so a run that looked at the files would fail.
	config.replace(config.find("\"content\""), 9, "\"elsewhere\"");
	config.replace(config.find("\"preview.png\""), 13, "\"missing.png\"");
	set_config(config);
	// The first upload set content and preview; without this its journal lines would be found by
	// the checks below.
	clear_journal();
	RunResult result = upload("", {"-s"});
	ASSERT_EQ(result._exit_code, 0) << result._output;
	EXPECT_EQ(item()._content, _root / "mod/content");
	EXPECT_EQ(item()._preview, _root / "mod/preview.png");
	EXPECT_FALSE(contains(journal(), "set_content"));
	EXPECT_FALSE(contains(journal(), "set_preview"));
}

TEST_F(UploaderProgram, no_tags_and_no_status_leave_the_item_tags_untouched)
{
	seed_item({"UserTag"});
	std::string config = read_text(config_path());
	// Cuts the 16 characters of the tags line and leaves its newline, an empty line in the
	// configuration.
	config.replace(config.find("tags = [\"Maps\"];"), 16, "");
	set_config(config);
	RunResult result = upload();
	ASSERT_EQ(result._exit_code, 0) << result._output;
	EXPECT_EQ(item()._tags, Tags{"UserTag"});
	// Equal tags alone would not show that they were left alone: sending the same list again would
	// look alike. The journal shows that no tag call was made.
	EXPECT_FALSE(contains(journal(), "set_tags"));
}

TEST_F(UploaderProgram, paths_resolve_against_the_configuration_folder)
{
	write_text(_root / "elsewhere.png", "png");
	// This configuration has no content field and no published id, so the run creates an item and
	// has to fall back to a default folder.
	set_config("title = \"   \";\npreview = \"" + (_root / "elsewhere.png") + "\";\n");
	RunResult result = run({"-x", "-c", "mod/item.cfg"}); // relative to the working folder
	ASSERT_EQ(result._exit_code, 0) << result._output;
	EXPECT_EQ(item()._title, "   "); // only spaces is not empty
	EXPECT_EQ(item()._content, _root.path() + "/mod/"); // no content: the folder of the file
	EXPECT_EQ(item()._preview, _root / "elsewhere.png"); // an absolute path stays as it is
	EXPECT_TRUE(
		contains(result._output, "uploading the configuration's folder: " + _root.path() + "/mod/\n"));
}

TEST_F(UploaderProgram, keys_without_echo_answer_the_licence_question)
{
	// Without -x the keys are read one by one and others are skipped: "q" and "w" are passed over
	// until "y" accepts. In the second run "q" is skipped and the capital "N" refuses.
	RunResult accepted = run({"-c", config_path()}, "", "qwy");
	EXPECT_EQ(accepted._exit_code, 0) << accepted._output;
	RunResult refused = run({"-c", config_path()}, "", "qN");
	EXPECT_EQ(refused._exit_code, 1);
	EXPECT_TRUE(contains(refused._output, "You did not agree to the EULA.\n"));
}

// The rows follow the order of the program's checks. A bad option is reported without the licence
// question, a missing -c after it, and then come errors in the file and in the paths it names.
// With -x the first character decides, so "\ny" is a refusal although a "y" follows. The oversized
// file is padded with a comment, so its size is the only thing wrong with it.
TEST_F(UploaderProgram, bad_input_fails_before_steam_and_leaves_the_file_alone)
{
	struct Case
	{
		std::vector<std::string> arguments;
		std::string config; // "" keeps the sample
		std::string input;
		// Each of these has to appear somewhere in the output; their order is not checked.
		std::vector<std::string> messages;
	} cases[] = {
		{{"-q"}, "", "y", {"invalid parameter: -q\nUsage:\n"}},
		{{""}, "", "y", {"invalid parameter: \nUsage:\n"}},
		{{"-x", "-c"}, "", "y", {"invalid parameter: -c\nUsage:\n"}},
		{{"-x", "-c", "mod/item.cfg", "-n"}, "", "y", {"invalid parameter: -n\nUsage:\n"}},
		{{"-x", "-c", "mod/item.cfg"}, "", "n", {"You did not agree to the EULA.\n"}},
		{{"-x", "-c", "mod/item.cfg"}, "", "\ny", {"You did not agree to the EULA.\n"}},
		{{"-x", "-c", "mod/item.cfg"}, "", "", {"You did not agree to the EULA.\n"}},
		{{"-x"}, "", "y", {"(Y/N)?\nno config file specified\nUsage:\n"}},
		{{"-x", "-c", "mod/absent.cfg"}, "", "y",
			{"[ERROR]: item config file not found\n",
				"[ERROR]: failed to load config file: mod/absent.cfg\n"}},
		{{"-x", "-c", "mod/item.cfg"}, "title = \"x\"\npreview = ;", "y",
			{"[ERROR]: item config file not found\n", "failed to load config file"}},
		{{"-x", "-c", "mod/item.cfg"}, "preview = \"p\";\ntags = [\"\"];", "y",
			{"[ERROR]: tag 1 is empty; the Workshop refuses empty tags\n", "failed to load config file"}},
		{{"-x", "-c", "mod/item.cfg"}, "preview = \"p\";\ntags = [\"a,b\"];", "y",
			{"[ERROR]: tag \"a,b\" holds a comma; the Workshop refuses tags with commas\n",
				"failed to load config file"}},
		{{"-x", "-c", "mod/item.cfg"}, std::string(kConfig) + "# " + std::string(1024 * 1024, '#'), "y",
			{"[ERROR]: item config file is larger than 1 MiB: mod/item.cfg\n", "failed to load config file"}},
		{{"-x", "-c", "mod/item.cfg"},
			"preview = \"preview.png\";\ncontent = \"content\";\ntags = [\"Maps\", \"Approved\"];", "y",
			{"[ERROR]: Upload Failed: invalid tag \"Approved\".\n"}},
		{{"-x", "-c", "mod/item.cfg"}, "preview = \"preview.png\";\ncontent = \"gone\";", "y",
			{"[ERROR]: content folder not found: " + _root / "mod/gone" + "\n"}},
		{{"-x", "-c", "mod/item.cfg"}, "preview = \"content\";\ncontent = \"content\";", "y",
			{"[ERROR]: preview image not found: " + _root / "mod/content" + "\n"}},
		{{"-x", "-c", "mod/item.cfg"}, "preview = \"/no/such/preview.png\";\ncontent = \"content\";", "y",
			{"[ERROR]: preview image not found: /no/such/preview.png\n"}},
		{{"-x", "-c", "mod/item.cfg"}, "title = \"x\";", "y",
			{"[ERROR]: required field: 'preview' was not found in config file\n",
				"failed to load config file"}},
		{{"-x", "-c", "mod/item.cfg"}, "preview = \"p\";\ndescription = 3;", "y",
			{"[ERROR]: config field 'description' must be a text\n", "failed to load config file"}},
		{{"-x", "-c", "mod/item.cfg"}, "preview = \"p\";\ntags = [\"" + std::string(300, 'x') + "\"];", "y",
			{"is longer than 255 characters\n", "failed to load config file"}},
	};
	for (const Case &c : cases) {
		set_config(c.config.empty() ? kConfig : c.config);
		std::string before = read_text(config_path());
		RunResult result = run(c.arguments, "", c.input);
		EXPECT_EQ(result._exit_code, 1) << result._output;
		for (const std::string &message : c.messages)
			EXPECT_TRUE(contains(result._output, message)) << message << "\n--\n" << result._output;
		EXPECT_EQ(read_text(config_path()), before);
		EXPECT_FALSE(test_support::file_exists(state() + "/journal.log")) << "Steam was started";
	}
}

TEST_F(UploaderProgram, help_prints_the_usage_and_the_item_file_keys)
{
	// The second list is a complete upload command with --help at its end, so help has to win over
	// options that were already read.
	for (std::vector<std::string> arguments :
		{std::vector<std::string>{"--help"}, {"-x", "-c", "mod/item.cfg", "--help"}}) {
		// No input is given: a run that stopped at the licence question would get no answer and
		// end with code 1.
		RunResult result = run(arguments, "", "");
		EXPECT_EQ(result._exit_code, 0) << result._output;
		// Position 0 means that nothing, neither a banner nor a question, is printed before the
		// usage.
		EXPECT_EQ(result._output.find("Usage:\n\t-c <config_file>"), 0u) << result._output;
		for (const char *key : {"preview", "content", "title", "visibility", "tags",
				 "apply_for_sanctioned_status", "published_id"})
			EXPECT_TRUE(contains(result._output, key)) << key;
		EXPECT_FALSE(contains(result._output, "EULA")) << result._output;
		EXPECT_FALSE(test_support::file_exists(state() + "/journal.log"));
	}
}

TEST_F(UploaderProgram, a_bad_option_is_refused_before_the_answer_is_read)
{
	// With no input, a refused licence would end in code 1 as well. The missing "EULA" in the
	// output is what shows that the option was rejected first.
	RunResult result = run({"-q"}, "", "");
	EXPECT_EQ(result._exit_code, 1);
	EXPECT_FALSE(contains(result._output, "EULA"));
}

TEST_F(UploaderProgram, every_steam_failure_ends_the_upload_with_its_message)
{
	struct Case
	{
		// Chooses the path: true seeds an item, so the run queries its tags and updates it; false
		// leaves the id out of the configuration, so the run creates one.
		bool existing;
		// A fault is a call's name, with an optional result code that the message repeats in
		// hexadecimal: 15 is shown as 0xf and 33 as 0x21. 77 has no text of its own and falls back
		// to the general one. "submit" without a number gives code 2.
		std::string faults;
		std::string message;
		bool item_kept = true; // false where the Workshop took the update before the failure
	} cases[] = {
		{false, "init", "[ERROR]: SteamAPI_Init failed.\n"},
		{false, "create=15", "[ERROR]: Failed to create workshop item: \"access denied\" (0xf)\n"},
		{false, "create=77", "[ERROR]: Failed to create workshop item: \"unkown error\" (0x4d)\n"},
		{false, "io_failure=create",
			"[ERROR]: Failed to create workshop item: Steam reported an input/output failure.\n"},
		{true, "query_handle", "[ERROR]: Failed to fetch tags from workshop item: Steam internal error.\n"},
		{true, "query=33",
			"[ERROR]: Failed to fetch tags from workshop item: \"failed to aquire ugc lock\", (0x21)\n"},
		{true, "io_failure=query",
			"[ERROR]: Failed to fetch tags from workshop item: Steam reported an input/output failure.\n"},
		{true, "query_count=2", "[ERROR]: Tag query received unexpected number Workshop items: 2\n"},
		{true, "query_result", "[ERROR]: Failed to query workshop item.\n"},
		{true, "submit=25",
			"[ERROR]: Upload Failed: \"preview file too large or steam cloud limit reached\", (0x19)\n"},
		{true, "submit",
			"[ERROR]: Upload Failed: \"generic failure (probably empty content directory)\", (0x2)\n"},
		{true, "io_failure=submit", "[ERROR]: Upload Failed: Steam reported an input/output failure.\n",
			false},
		{false, "submit=8", "[ERROR]: Upload Failed: \"invalid param\", (0x8)\n"},
	};
	for (const Case &c : cases) {
		// Both branches rewrite the configuration. The last row needs this: the rows before it
		// left a published id in the file, which would turn its creation into an update.
		if (c.existing)
			seed_item({"Approved"});
		else
			set_config(kConfig);
		std::string before = read_text(config_path());
		clear_journal();
		RunResult result = upload(c.faults);
		EXPECT_EQ(result._exit_code, 1) << c.faults << "\n" << result._output;
		// Error lines carry a time with seconds and no date, directly followed by the tag, unlike
		// the dated information lines.
		EXPECT_TRUE(std::regex_search(result._output, std::regex(R"(\n\d\d:\d\d:\d\d\[ERROR\]: )")))
			<< result._output;
		EXPECT_TRUE(contains(result._output, c.message)) << c.faults << "\n" << result._output;
		EXPECT_FALSE(contains(result._output, "Upload finished"));
		// Limited to seeded items, since a new one may gain its id before the failure: with
		// "submit=8" the creation succeeds and the later submit fails.
		if (c.existing) {
			EXPECT_EQ(read_text(config_path()), before) << c.faults;
		}
		if (c.existing && c.item_kept) {
			// An update that went through would have added the configuration's "Maps" to the list.
			EXPECT_EQ(item()._tags, Tags{"Approved"}) << c.faults;
		}
		// When the initialisation fails there is nothing to shut down. In the other rows Steam
		// must be shut down with no query left open, including those where the query itself fails.
		if (c.faults != "init") {
			std::string calls = journal();
			EXPECT_TRUE(contains(calls, "SteamAPI_Shutdown open_queries=0\n")) << c.faults << "\n" << calls;
		}
	}
}

TEST_F(UploaderProgram, an_unknown_item_is_a_query_without_result)
{
	// No item with this id is stored, so the query succeeds with zero items. The run has to stop
	// there and not treat the answer as an item without tags.
	set_config(std::string(kConfig) + "published_id = 31337;\n");
	RunResult result = upload();
	EXPECT_EQ(result._exit_code, 1);
	EXPECT_TRUE(contains(result._output, "Tag query received unexpected number Workshop items: 0\n"));
}

// Without -s the files are not looked at: a missing content folder and preview still upload.
TEST_F(UploaderProgram, skip_needs_neither_content_nor_preview)
{
	set_config("preview = \"gone.png\";\ncontent = \"gone\";\ntitle = \"T\";\n");
	RunResult result = upload("", {"-s"});
	EXPECT_EQ(result._exit_code, 0) << result._output;
	// The configuration has no published id, so this item was newly created, without content or
	// preview.
	EXPECT_EQ(item()._title, "T");
}

TEST_F(UploaderProgram, reserved_tags_are_refused_in_any_case)
{
	for (const char *tag : {"Approved", "denied", "APPLIED", "aPPROVED"}) {
		seed_item({"Maps"});
		std::string config = read_text(config_path());
		// Replaces the 8 characters of ["Maps"] with a list of two tags, the second being the
		// reserved word in the case under test. The message below has to repeat that spelling
		// unchanged.
		config.replace(config.find("[\"Maps\"]"), 8, std::string("[\"Maps\", \"") + tag + "\"]");
		set_config(config);
		RunResult result = upload();
		EXPECT_EQ(result._exit_code, 1) << tag;
		EXPECT_TRUE(
			contains(result._output, std::string("[ERROR]: Upload Failed: invalid tag \"") + tag + "\".\n"))
			<< result._output;
		// The seed is still as it was: one reserved tag stops the upload as a whole, and is not
		// just left out of the list.
		EXPECT_EQ(item()._tags, Tags{"Maps"});
	}
}

TEST_F(UploaderProgram, failing_setters_are_logged_and_the_upload_goes_on)
{
	seed_item({"Maps"});
	// Faults can be joined with commas. The tag call is left out of the list on purpose, because
	// its failure does end the run with code 1, as the next test shows.
	RunResult result =
		upload("set_title,set_description,set_language,set_visibility,set_content,set_preview");
	EXPECT_EQ(result._exit_code, 0) << result._output;
	for (const char *call : {"SetItemTitle", "SetItemDescription", "SetItemUpdateLanguage",
			 "SetItemVisibility", "SetItemContent", "SetItemPreview"})
		EXPECT_TRUE(contains(result._output, std::string("[ERROR]: ") + call + " failed.\n")) << call;
	EXPECT_TRUE(contains(result._output, "Upload finished"));
	// The seeded item had no title; "Sample" here would mean that the failing setter had stored
	// its value after all.
	EXPECT_EQ(item()._title, "");
}

// Tags that did not reach the item fail the run; the rest of the update still goes up.
TEST_F(UploaderProgram, a_failed_tag_call_fails_the_run)
{
	// The new item comes first, while kFirstId is still free, so item() finds it. The second round
	// then seeds over the same id.
	for (bool existing : {false, true}) {
		if (existing)
			seed_item({"Approved"});
		else
			set_config(kConfig);
		RunResult result = upload("set_tags");
		EXPECT_EQ(result._exit_code, 1) << result._output;
		EXPECT_TRUE(contains(result._output, "[ERROR]: SetItemTags failed.\n")) << result._output;
		EXPECT_TRUE(
			contains(result._output, "[ERROR]: The item's tags were not set; run the upload again.\n"));
		EXPECT_EQ(item()._title, "Sample");
		// The new item stays without tags, and the existing one keeps "Approved" without gaining
		// "Maps".
		EXPECT_EQ(item()._tags, existing ? Tags{"Approved"} : Tags{});
	}
}

TEST_F(UploaderProgram, truncated_tags_leave_the_item_tags_unchanged)
{
	// The setting asks for "Applied", so there is a tag change to make. With a truncated list the
	// program cannot see "Approved", and sending Maps, Applied would erase it.
	seed_item({"Maps", "Approved"}, "apply_for_sanctioned_status = true;\n");
	RunResult result = upload("truncated_tags");
	EXPECT_EQ(result._exit_code, 0) << result._output;
	EXPECT_TRUE(contains(result._output,
		"[ERROR]: Unable to fetch tags, list truncated due to length, assuming all flags false.\n"));
	EXPECT_TRUE(contains(result._output, "Leaving the item's tags unchanged"));
	EXPECT_EQ(item()._tags, (Tags{"Maps", "Approved"}));
	EXPECT_EQ(item()._title, "Sample"); // the rest of the update went through
	EXPECT_FALSE(contains(journal(), "set_tags"));
}

TEST_F(UploaderProgram, a_failed_rewrite_keeps_the_old_file_and_names_the_id)
{
#ifdef __SANITIZE_THREAD__
	GTEST_SKIP() << "The file-size limit also stops the thread sanitizer's runtime in the child.";
#endif
	// A long unknown key makes the rewritten file larger than the limit, while the item files stay below it.
	std::string original = std::string(kConfig) + "notes = \"" + std::string(48 * 1024, 'n') + "\";\n";
	// The test writes this file itself, before the limit is set; the limit goes to the child
	// through the run request.
	set_config(original);
	// In bytes: 32 KiB, below the 48 KiB of the notes value alone, so the rewritten configuration
	// cannot fit.
	_file_size_limit = 32 * 1024;
	RunResult result = upload();
	// The upload completes, yet the run counts as failed: the id is missing from the
	// configuration, and the next run would create a second item.
	EXPECT_EQ(result._exit_code, 1) << result._output;
	EXPECT_TRUE(contains(result._output, "New workshop item created with publisher_id: 2000000001\n"));
	EXPECT_TRUE(contains(result._output, "add published_id = 2000000001L to it by hand.\n"))
		<< result._output;
	EXPECT_TRUE(contains(result._output, "Upload finished")); // the new item is not left empty
	EXPECT_EQ(read_text(config_path()), original);
	// The exact listing shows that the failed rewrite left no partial or temporary file beside the
	// configuration.
	EXPECT_EQ(test_support::folder_entries(_root / "mod"), (Tags{"content", "item.cfg", "preview.png"}));
	EXPECT_EQ(item()._title, "Sample");
}

TEST_F(UploaderProgram, a_query_is_released_and_steam_shut_down)
{
	seed_item({"Maps"});
	ASSERT_EQ(upload()._exit_code, 0);
	std::string calls = journal();
	size_t release = calls.find("ReleaseQueryUGCRequest\n");
	size_t shutdown = calls.find("SteamAPI_Shutdown open_queries=0\n");
	// Both positions are checked first because npos is the largest size_t: with no shutdown line,
	// the comparison below would pass for any release.
	ASSERT_NE(release, std::string::npos) << calls;
	ASSERT_NE(shutdown, std::string::npos) << calls;
	EXPECT_LT(release, shutdown);
	// Without -n the change note is passed as a null pointer, not as an empty text; the journal
	// prints the two differently.
	EXPECT_TRUE(contains(calls, "SubmitItemUpdate note=(null)\n"));
}

} // namespace
