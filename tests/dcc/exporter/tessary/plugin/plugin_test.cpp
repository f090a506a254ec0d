// The built plug-ins, loaded as the host loads them.

#include "plugin_harness.h"

#include "host_runner.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <set>

using namespace kv_test;
using standin_host::HostSession;
using tessary_standin::load_scene;

namespace {

// The order matters: SampleScenesMatchExpectedFiles uses the index as the text width, 0 for the
// 8-bit plug-in and 1 for the 16-bit one.
const char *const PLUGINS[] = {KV_EXPORTER_2012, KV_EXPORTER_2018};

std::string sample(const char *name) { return std::string(TESSARY_SAMPLE_SCENES) + "/" + name + ".json"; }
std::string test_scene(const char *name) { return std::string(TESSARY_TEST_SCENES) + "/" + name + ".json"; }

// A fresh folder named `name` inside a scratch folder that lives until the test program ends.
std::string scratch(const std::string &name)
{
	// Each call adds a ScratchFolder of its own, so tests may ask for the same name without
	// sharing files.
	static std::vector<std::unique_ptr<test_support::ScratchFolder>> folders;
	folders.emplace_back(new test_support::ScratchFolder);
	const std::string path = *folders.back() / name;
	test_support::make_folder(path);
	return path;
}

TEST(KvExporterPlugin, ExportsExactlyTheFourEntryPoints)
{
	for (const char *path : PLUGINS) {
		// With pclose as the deleter the pipe is closed on every way out, also when an ASSERT
		// returns early.
		std::unique_ptr<FILE, int (*)(FILE *)> nm(
			popen(("nm -D --defined-only " + std::string(path)).c_str(), "r"), pclose);
		ASSERT_TRUE(nm);
		std::set<std::string> names;
		char line[512];
		while (fgets(line, sizeof line, nm.get())) {
			std::string l(line);
			// The symbol name follows the last space, and the length leaves out the newline. For
			// "0 T ab\n" rfind gives 3 and the size is 7, so substr(4, 2) is "ab".
			names.insert(l.substr(l.rfind(' ') + 1, l.size() - l.rfind(' ') - 2));
		}
		// Comparing whole sets fails on an extra symbol as well as on a missing one, so a helper
		// that becomes visible by accident is caught.
		EXPECT_EQ(names,
			(std::set<std::string>{"tessary_plugin_class", "tessary_plugin_class_count",
				"tessary_plugin_description", "tessary_plugin_version"}))
			<< path;
	}
}

TEST(KvExporterPlugin, EntryPointsAndClass)
{
	Plugin p(KV_EXPORTER_2018);
	// dlsym gives an untyped address, so each cast must repeat the entry point's real signature.
	// The description is char16_t text in the 2018 plug-in and char text in the 2012 one.
	auto description = reinterpret_cast<const char16_t *(*)()>(p.symbol("tessary_plugin_description"));
	auto count = reinterpret_cast<int (*)()>(p.symbol("tessary_plugin_class_count"));
	auto cls = reinterpret_cast<TessaryClassInfo *(*)(int)>(p.symbol("tessary_plugin_class"));
	auto version = reinterpret_cast<uint32_t (*)()>(p.symbol("tessary_plugin_version"));
	EXPECT_EQ(standin_host::utf8_text(description()), "Gorvane Exporter PlugIn");
	EXPECT_EQ(count(), 1);
	EXPECT_EQ(cls(1), nullptr);
	EXPECT_EQ(cls(-1), nullptr);
	EXPECT_EQ(version(), 2018u);
	Plugin p8(KV_EXPORTER_2012);
	EXPECT_EQ(reinterpret_cast<uint32_t (*)()>(p8.symbol("tessary_plugin_version"))(), 2012u);
	EXPECT_STREQ(reinterpret_cast<const char *(*)()>(p8.symbol("tessary_plugin_description"))(),
		"Gorvane Exporter PlugIn");

	TessaryClassInfo *info = cls(0);
	EXPECT_EQ(info->is_public(), 1);
	EXPECT_EQ(standin_host::utf8_text(info->class_name()), "GorvaneExporterPlugIn");
	EXPECT_EQ(info->super_class_id(), 0xA20u);
	EXPECT_TRUE(info->class_id() == (TessaryClassId{0x4bd02b73, 0x5af55f99}));
	EXPECT_EQ(standin_host::utf8_text(info->category()), "");

	// Baseline for the create and delete pair: the count must rise by exactly one and come back to
	// this value, so the exporter leaves no counted object behind.
	const int live = standin_host::live_heap_objects();
	auto *e = static_cast<TessaryExportPlugin *>(info->create(false));
	EXPECT_EQ(standin_host::live_heap_objects(), live + 1);
	EXPECT_EQ(e->ext_count(), 1);
	EXPECT_EQ(standin_host::utf8_text(e->ext(0)), "kvx");
	EXPECT_EQ(standin_host::utf8_text(e->ext(1)), "");
	EXPECT_EQ(standin_host::utf8_text(e->long_desc()), "Gorvane Intermediate Format");
	EXPECT_EQ(standin_host::utf8_text(e->short_desc()), "Gorvane Export");
	EXPECT_EQ(standin_host::utf8_text(e->author_name()), "Gorvane");
	EXPECT_EQ(standin_host::utf8_text(e->other_message1()), "other message 1");
	EXPECT_EQ(standin_host::utf8_text(e->other_message2()), "other message 2");
	EXPECT_EQ(e->version(), 100u);
	EXPECT_EQ(e->supports_options(0, 1), 1);
	EXPECT_EQ(e->supports_options(0, 0), 0);
	EXPECT_EQ(e->supports_options(1, 1), 0);
	delete e;
	EXPECT_EQ(standin_host::live_heap_objects(), live);
}

// Each sample scene through both plug-ins (as tessary_host runs them) matches its checked-in file
// byte for byte, skins included: joints follow the skin's bone order.
TEST(KvExporterPlugin, SampleScenesMatchExpectedFiles)
{
	const std::string folder = scratch("samples");
	for (const char *scene : {"hierarchy", "skinned", "edge_cases"}) {
		const std::string expected =
			test_support::read_text(std::string(TESSARY_EXPECTED) + "/" + scene + ".kvx");
		// Without this check, an expected file that reads as empty would match an equally empty
		// export.
		ASSERT_FALSE(expected.empty()) << scene;
		for (int width = 0; width < 2; ++width) {
			Plugin p(PLUGINS[width]);
			tessary_standin::RunOptions o;
			o.scene = sample(scene);
			// The suffix keeps the two outputs apart, so a file written by the first plug-in
			// cannot pass for the second's.
			o.out = folder + "/" + scene + (width ? "_16" : "_8") + ".kvx";
			// Each text width has its own run_export. The harness's run() handles only the UTF-16
			// plug-in, so both go through the host runner here, which takes the raw dlopen handle.
			const int result = width ? tessary_text16::standin_host::run_export(p._library, o)
									 : tessary_text8::standin_host::run_export(p._library, o);
			ASSERT_EQ(result, 1) << scene;
			EXPECT_EQ(test_support::read_text(o.out), expected) << scene << " " << PLUGINS[width];
		}
	}
}

TEST(KvExporterPlugin, LogOfAnExportLineByLine)
{
	Plugin p(KV_EXPORTER_2018);
	HostSession session(load_scene(sample("skinned")));
	const std::string out = scratch("log") + "/skinned.kvx";
	const ExportRun r = run(p, session, out, UiScript());
	ASSERT_EQ(r.result, 1);
	// Only Leg carries a mesh, so only its line is followed by the indented part lines. The order
	// is compared too: all nodes are read before the serializing steps begin.
	const std::vector<std::string> expected = {
		"Exporting: 3 nodes",
		"-------------------------------------------------",
		"Exporting Node: Hip",
		"Exporting Node: Knee",
		"Exporting Node: Leg",
		" - Mesh",
		"  - Geometry",
		"  - Topology",
		"  - Materials",
		"  - Skin",
		"-------------------------------------------------",
		"Serializing SceneTree",
		" - SceneDatabase -> DynamicConfigValue",
		" - DynamicConfigValue -> SJSON",
		" - SJSON -> Disc",
		"Export Done!",
	};
	EXPECT_EQ(log_lines(r.log), expected);
	// "Export Done!" is 12 characters and the line end 2, hence 14. This checks the final line
	// end, which log_lines() strips.
	EXPECT_EQ(r.log.substr(r.log.size() - 14), "Export Done!\r\n");
	// The skin modifier was off while the mesh was read, and is on again.
	EXPECT_EQ(session.counters().deformed_reads, 0);
	EXPECT_TRUE(session.modifiers_as_loaded());
	EXPECT_EQ(session.enabled_skin_modifiers(), 1);
}

TEST(KvExporterPlugin, CancelGivesTwoAndNoFileThenASecondExportWorks)
{
	Plugin p(KV_EXPORTER_2018);
	HostSession session(load_scene(sample("hierarchy")));
	const std::string out = scratch("cancel") + "/scene.kvx";
	UiScript cancel;
	cancel.cancel = true;
	// Across these tests 1 is success, 2 is a cancel or a failure reported in the log, and 0 is an
	// export ended by an exception.
	EXPECT_EQ(run(p, session, out, cancel).result, 2);
	EXPECT_FALSE(test_support::file_exists(out));
	// The memory globals were shut down; the next export in the same process starts cleanly.
	EXPECT_EQ(run(p, session, out, UiScript()).result, 1);
	EXPECT_TRUE(test_support::file_exists(out));
	// The file from the run before is still there, so this one also has to replace existing
	// output.
	EXPECT_EQ(run(p, session, out, UiScript()).result, 1);
}

// One filter run: `ui` and `options` go to run(), then the output must contain every text in
// `present` and none in `absent`. These are plain substring searches, so a name in `absent` must
// not occur anywhere in the file, not even inside a longer name.
struct FilterCase
{
	const char *name;
	UiScript ui;
	uint32_t options;
	std::vector<const char *> present;
	std::vector<const char *> absent;
};

TEST(KvExporterPlugin, HiddenSelectedAndAnimationsOnlyFilters)
{
	// `selected` keeps its defaults, so run() clicks neither radio button and the restriction has
	// to come from the options flag alone.
	UiScript hidden, selected, animations;
	hidden.hidden = true;
	animations.animations_only = true;
	// A key with a space is written in quotes and a plain one bare, which is why the texts have
	// two forms.
	const FilterCase cases[] = {
		{"default", UiScript(), 0, {"Hand = {", "Pivot = {"}, {"Hidden Light"}},
		{"hidden", hidden, 0, {"\"Hidden Light\" = {"}, {}},
		// The host asks for the selection: only selected nodes whose parents are selected too.
		{"selected", selected, TESSARY_EXPORT_SELECTED, {"\"Camera Target\" = {"}, {"Root", "Arm", "Hand"}},
		{"animations only", animations, 0,
			{"node = \"Root\"", "node = \"Pivot\"", "node = \"Camera Target\""}, {}},
	};
	Plugin p(KV_EXPORTER_2018);
	const std::string folder = scratch("filters");
	for (const FilterCase &c : cases) {
		HostSession session(load_scene(sample("hierarchy")));
		// All cases share one plug-in and one output path, so each run must set both check boxes
		// to its own values and replace the file of the case before.
		const std::string out = folder + "/out.kvx";
		ASSERT_EQ(run(p, session, out, c.ui, c.options).result, 1) << c.name;
		const std::string text = test_support::read_text(out);
		for (const char *s : c.present)
			EXPECT_NE(text.find(s), std::string::npos) << c.name << ": " << s;
		for (const char *s : c.absent)
			EXPECT_EQ(text.find(s), std::string::npos) << c.name << ": " << s;
	}
	// Animations only: every node sampled, no geometry anywhere.
	HostSession session(load_scene(sample("skinned")));
	const std::string out = folder + "/anim.kvx";
	ASSERT_EQ(run(p, session, out, animations).result, 1);
	EXPECT_EQ(test_support::read_text(out).find("geometries"), std::string::npos);
}

// A selection request opens the dialog on "Selected objects"; Cancel keeps every option.
TEST(KvExporterPlugin, OptionsDialogStartsFromTheRequestAndTheStoredOptions)
{
	Plugin p(KV_EXPORTER_2018);
	HostSession session(load_scene(sample("hierarchy")));
	// Calls do_export() directly, because run() would click before the opening state could be
	// recorded and would use a new exporter for each export. Here one object serves both.
	auto *e = static_cast<TessaryExportPlugin *>(p.class_info()->create(false));
	std::vector<std::vector<bool>> seen;
	dialogs::User user;
	int round = 0;
	user.modal_opened = [&](dialogs::Window *w) {
		EXPECT_EQ(dialogs::state(w).caption, "Gorvane TESSARY Exporter");
		// Recorded in the order radio 1004, radio 1005, box 1011, box 1012; the expected vectors
		// below rely on it.
		seen.push_back({dialogs::is_button_checked(w, 1004), dialogs::is_button_checked(w, 1005),
			dialogs::is_button_checked(w, 1011), dialogs::is_button_checked(w, 1012)});
		if (round++ == 0) {
			// Change everything, then cancel: nothing is kept.
			dialogs::click(w, 1004);
			dialogs::click(w, 1011);
			dialogs::click(w, 1003);
		} else {
			dialogs::click(w, 1003);
		}
	};
	dialogs::User previous = dialogs::set_user(user);
	const std::u16string out = standin_host::host_text(scratch("dialog") + "/x.kvx");
	EXPECT_EQ(
		e->do_export(out.c_str(), session.export_interface(), session.host(), 1, TESSARY_EXPORT_SELECTED), 2);
	EXPECT_EQ(e->do_export(out.c_str(), session.export_interface(), session.host(), 1, 0), 2);
	// The callback holds references to locals of this test, so the previous user must be back
	// before they go out of scope.
	dialogs::set_user(previous);
	delete e;
	ASSERT_EQ(seen.size(), 2u);
	EXPECT_EQ(seen[0], (std::vector<bool>{false, true, false, false}));
	// The second request carries no selection flag, yet 1005 is still on: the choice made by the
	// first request outlives the cancel, while the clicks on 1004 and 1011 are dropped.
	EXPECT_EQ(seen[1], (std::vector<bool>{false, true, false, false}));
}

TEST(KvExporterPlugin, UnopenableOutputFailsWithTheReasonAndTheHostGoesOn)
{
	Plugin p(KV_EXPORTER_2018);
	HostSession session(load_scene(sample("skinned")));
	// Only the scratch folder itself is created, so the folders below it are missing and the
	// output cannot be opened.
	const std::string out = scratch("missing") + "/no/such/folder/scene.kvx";
	const ExportRun r = run(p, session, out, UiScript());
	EXPECT_EQ(r.result, 2);
	const std::vector<std::string> lines = log_lines(r.log);
	ASSERT_GE(lines.size(), 2u);
	EXPECT_EQ(lines.back(), "Export Error!");
	// rfind with position 0 can match only at the start, so this is a starts-with test; the text
	// after the path is left open.
	EXPECT_EQ(lines[lines.size() - 2].rfind("Could not write file: " + out, 0), 0u)
		<< lines[lines.size() - 2];
	EXPECT_TRUE(session.modifiers_as_loaded());
	// Still alive: the next export goes through.
	EXPECT_EQ(run(p, session, scratch("after") + "/ok.kvx", UiScript()).result, 1);
}

TEST(KvExporterPlugin, FullDiskFailsTheExport)
{
	Plugin p(KV_EXPORTER_2018);
	HostSession session(load_scene(sample("skinned")));
	// On Linux /dev/full can be opened, but writes to it fail for lack of space, so this covers an
	// error that comes later than the missing folder does.
	const ExportRun r = run(p, session, "/dev/full", UiScript());
	EXPECT_EQ(r.result, 2);
	EXPECT_NE(r.log.find("Could not write file: /dev/full"), std::string::npos) << r.log;
}

// Runs in a child process: exports under a file-size limit that cuts the write short.
int export_under_size_limit(const std::string &out)
{
	Plugin p(KV_EXPORTER_2018);
	HostSession session(load_scene(sample("hierarchy")));
	// Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
	// ignored the write fails with an error instead, and the exporter can report it.
	signal(SIGXFSZ, SIG_IGN);
	// The soft limit is 100 bytes for any file this process writes, and it stays in force
	// afterwards, so this must not run in the test process itself.
	struct rlimit limit = {100, RLIM_INFINITY};
	setrlimit(RLIMIT_FSIZE, &limit);
	const ExportRun r = run(p, session, out, UiScript());
	const bool logged = r.log.find("Could not write file: " + out) != std::string::npos;
	// Becomes the child's exit status: 0 only if the export failed with 2 and the log names the
	// file.
	return r.result == 2 && logged ? 0 : 1;
}

// A write cut short fails the export and leaves the previous file as it was, with no temporary
// file beside it.
TEST(KvExporterPlugin, ShortWriteFailsTheExportAndKeepsThePreviousFile)
{
	const std::string folder = scratch("short");
	const std::string out = folder + "/scene.kvx";
	test_support::write_text(out, "the previous export\n");
	// The child reports through its exit status, since its memory is not shared with the parent.
	// _Exit skips static destructors, so the child's copy of the scratch folder list is not torn
	// down while the parent still needs the folder.
	EXPECT_EXIT(std::_Exit(export_under_size_limit(out)), ::testing::ExitedWithCode(0), "");
	EXPECT_EQ(test_support::read_text(out), "the previous export\n");
	EXPECT_FALSE(test_support::file_exists(out + ".partial"));
	// A save that succeeds replaces it.
	Plugin p(KV_EXPORTER_2018);
	HostSession session(load_scene(sample("hierarchy")));
	ASSERT_EQ(run(p, session, out, UiScript()).result, 1);
	EXPECT_NE(test_support::read_text(out).find("\nnodes = {"), std::string::npos);
	EXPECT_FALSE(test_support::file_exists(out + ".partial"));
}

TEST(KvExporterPlugin, OnlyTheFileNameIsLowerCased)
{
	Plugin p(KV_EXPORTER_2018);
	HostSession session(load_scene(sample("hierarchy")));
	// The folder name has capitals, so lower-casing the whole path would point to a folder that
	// does not exist.
	const std::string folder = scratch("Mixed Case");
	ASSERT_EQ(run(p, session, folder + "/Scene.KVX", UiScript()).result, 1);
	EXPECT_TRUE(test_support::file_exists(folder + "/scene.kvx"));
	// Relies on a file system that tells case apart; on another one both names would find the same
	// file.
	EXPECT_FALSE(test_support::file_exists(folder + "/Scene.KVX"));
}

TEST(KvExporterPlugin, SkinModifiersComeBackAfterAFailure)
{
	Plugin p(KV_EXPORTER_2018);
	HostSession session(load_scene(test_scene("duplicate")));
	const std::string out = scratch("duplicate") + "/scene.kvx";
	const ExportRun r = run(p, session, out, UiScript());
	EXPECT_EQ(r.result, 2);
	const std::vector<std::string> lines = log_lines(r.log);
	ASSERT_GE(lines.size(), 2u);
	EXPECT_EQ(lines[lines.size() - 2], "A node with name: Twin already found.");
	EXPECT_EQ(lines.back(), "Export Error!");
	// 6 + 2 + 13 = 21 characters. Unlike "Export Done!", the failure line has no line end after
	// it, a difference log_lines() would hide.
	EXPECT_EQ(r.log.substr(r.log.size() - 21), "found.\r\nExport Error!");
	EXPECT_FALSE(test_support::file_exists(out));
	// The progress window ended in its failed state: bar full and red, Done offered, Cancel not.
	const dialogs::WindowState &window = dialogs::destroyed_windows().back();
	// The newest destroyed window is taken to be the progress window; its resource id is checked
	// before the controls are read.
	ASSERT_EQ(window.resource_id, 103);
	for (const dialogs::ControlState &c : window.controls) {
		if (c.id == 1019) {
			EXPECT_EQ(c.progress, 100);
			EXPECT_TRUE(c.progress_error);
		}
		if (c.id == 1022) {
			EXPECT_TRUE(c.enabled && c.focused);
		}
		if (c.id == 1003) {
			EXPECT_FALSE(c.enabled);
		}
		if (c.id == 1021) {
			EXPECT_TRUE(c.scrolled_to_bottom);
		}
	}
	// Both skinned nodes had their skin modifier on; the one switched off in the scene stays off.
	EXPECT_EQ(session.counters().modifier_disables, 2);
	EXPECT_EQ(session.counters().modifier_enables, 2);
	// Two switches off and two back on give 2 + 2 = 4 notifications.
	EXPECT_EQ(session.counters().notifications, 4);
	EXPECT_TRUE(session.modifiers_as_loaded());
	EXPECT_EQ(session.counters().deformed_reads, 0);
}

TEST(KvExporterPlugin, ExceptionsShowAMessageAndReturnZero)
{
	// A scene that makes the export throw, with the message box text expected for it: a general
	// text in the first case, one naming the node in the second.
	struct Case
	{
		const char *scene;
		const char *message;
	} cases[] = {{"throws_object", "Export failed due to an unknown exception"},
		{"throws_name", "Node name cannot be read: Nameless"}};
	Plugin p(KV_EXPORTER_2018);
	for (const Case &c : cases) {
		HostSession session(load_scene(test_scene(c.scene)));
		const std::string out = scratch(c.scene) + "/scene.kvx";
		const ExportRun r = run(p, session, out, UiScript());
		// A failure the exporter reports itself gives 2 and a log line; an exception gives 0 and a
		// message box instead.
		EXPECT_EQ(r.result, 0) << c.scene;
		// run() returns only the boxes opened during its own export, so the second case also
		// expects one. The assertion guards the indexing below.
		ASSERT_EQ(r.boxes.size(), 1u) << c.scene;
		EXPECT_EQ(r.boxes[0].caption, "Export failure");
		EXPECT_EQ(r.boxes[0].text, c.message);
		EXPECT_TRUE(session.modifiers_as_loaded()) << c.scene;
		// One disable shows that the modifier was already off when the exception came; the enabled
		// count of 1 shows that it was put back on the way out.
		EXPECT_EQ(session.counters().modifier_disables, 1);
		EXPECT_EQ(session.enabled_skin_modifiers(), 1);
		EXPECT_FALSE(test_support::file_exists(out));
	}
}

TEST(KvExporterPlugin, TessaryHostAnswersHelpAndExports)
{
	EXPECT_EQ(std::system((std::string(TESSARY_HOST) + " --help > /dev/null").c_str()), 0);
	const std::string out = scratch("host") + "/out.kvx";
	// The shell splits this command at spaces and nothing is quoted, so the paths used here must
	// hold no spaces or shell characters.
	const std::string cmd = std::string(TESSARY_HOST) + " --plugin " + KV_EXPORTER_2012 + " --scene " +
		sample("hierarchy") + " --out " + out + " --ui cancel > /dev/null";
	// A canceled export has to show in the host's exit status; which non-zero value it gives is
	// left open.
	EXPECT_NE(std::system(cmd.c_str()), 0);
	EXPECT_FALSE(test_support::file_exists(out));
}

// The progress window's work per node stays flat: refreshes are posted one at a time at a bounded
// rate, not per log line, and each hands the log control only the text added since the last.
TEST(KvExporterPlugin, ProgressWindowCostDoesNotGrowWithTheScene)
{
	tessary_standin::SceneDescription scene;
	const int nodes = 4000;
	for (int i = 0; i < nodes; ++i) {
		// Only the name is set, so a node adds its one "Exporting Node" line and no part lines,
		// which the line count below depends on.
		tessary_standin::NodeDescription n;
		n.name = "node_" + std::to_string(i);
		scene.nodes.push_back(n);
	}
	Plugin p(KV_EXPORTER_2018);
	HostSession session(scene);
	const ExportRun r = run(p, session, scratch("progress") + "/flat.kvx", UiScript());
	ASSERT_EQ(r.result, 1);
	// The eight other lines are the heading, two rules, the serializing line with its three steps,
	// and the closing line, so 4000 nodes give 4008.
	EXPECT_EQ(log_lines(r.log).size(), size_t(nodes) + 8);
	const dialogs::WindowState &window = dialogs::destroyed_windows().back();
	ASSERT_EQ(window.resource_id, 103);
	// The bound is 400 messages for 4000 nodes; a single message per node would already be ten
	// times that.
	EXPECT_LT(window.messages, nodes / 10);
	const dialogs::ControlState *log = nullptr;
	// `log` stays null if no control has the id 1021, which the assertion after the loop catches.
	for (const dialogs::ControlState &c : window.controls)
		log = c.id == 1021 ? &c : log;
	ASSERT_TRUE(log);
	// Equal totals mean each piece of text was sent once. Sending "ab" and then the whole "abcd"
	// would count 6 received for a text of 4, and the excess would grow with every refresh.
	EXPECT_EQ(log->text_received, log->text.size());
}

} // namespace
