/*
 * Runs the Corwind exporter under a test fixture and compares the written file, status code and
 * message log with what is expected. An export test loads a scene, calls initialize, then exports
 * through the command, the translator or both. Tables drive two of the tests: sample scenes sent
 * through both entries, which must give the same file, and option texts for the translator's
 * parser. The last test needs no scene; it creates the command and the translator in a buffer of
 * known alignment.
 */
#include "export_fixture.h"

#include "export_command.h"
#include "export_settings.h"

#include "foundation/memory/allocator.h"

#include <csignal>
#include <sys/resource.h>

using namespace corwind_standin;
using gorvane::ExportSettings;

namespace {

// One scene exported in two ways, by flags for the command and by options and mode for the
// translator, both giving the expected file.
struct SampleCase
{
	const char *scene;
	const char *flags;
	const char *options;
	// The option text has no way to ask for the selection only; the rows whose flags do ask for it
	// use mode 6.
	int mode;
	const char *expected;
};

void PrintTo(const SampleCase &c, std::ostream *os)
{
	*os << c.scene << " " << c.flags << " / " << c.options << " mode " << c.mode;
}

class SampleExport : public CorwindExport, public ::testing::WithParamInterface<SampleCase>
{};

TEST_P(SampleExport, by_command_and_by_translator_gives_the_expected_file)
{
	const SampleCase &c = GetParam();
	load(c.scene);
	initialize();
	std::string by_command = out("command.kvx");
	ASSERT_EQ(export_command("-f " + by_command + " " + c.flags).code(), 0) << messages_text();
	EXPECT_EQ(read_text(by_command), expected(c.expected));

	// The scene is not loaded again, so a change made to it by the first export could show here.
	std::string by_translator = out("translator.kvx");
	ASSERT_EQ(export_translator(by_translator, c.options, c.mode).code(), 0) << messages_text();
	EXPECT_EQ(read_text(by_translator), expected(c.expected));
}

// In both hierarchy_hidden_selected rows only one side asks for animations, so the file must not
// depend on that flag there. TRUE in capitals does not set export_hidden, so that shaded_mesh row
// matches a command without flags.
INSTANTIATE_TEST_SUITE_P(Samples, SampleExport,
	::testing::Values(SampleCase{"hierarchy", "", "", 5, "hierarchy"},
		SampleCase{
			"hierarchy", "-h -s", "export_hidden=true;animation_only=true", 6, "hierarchy_hidden_selected"},
		SampleCase{"hierarchy", "-hidden -selected -animations", "export_hidden=true", 6,
			"hierarchy_hidden_selected"},
		SampleCase{"shaded_mesh", "", "export_hidden=TRUE", 5, "shaded_mesh"},
		SampleCase{"shaded_mesh", "-a", "animation_only=true", 1, "shaded_mesh"},
		SampleCase{"skinned_strip", "", "", 0, "skinned_strip"},
		// Long and short polygons that name a vertex twice: each corner is found at the first.
		SampleCase{"polygons_naming_a_vertex_twice", "", "", 5, "polygons_naming_a_vertex_twice"}));

TEST_F(CorwindExport, the_log_shows_each_stage)
{
	load("hierarchy");
	initialize();
	ASSERT_EQ(export_command("-f " + out("h.kvx")).code(), 0);
	EXPECT_EQ(messages_text(),
		"Exporting Node: root\nExporting Node: arm\nExporting Node: hand\nExporting Node: leg\n"
		"Exporting Node: lamp\nExporting Animations\n"
		"-------------------------------------------------\nSerializing SceneTree\n"
		" - SceneDatabase -> DynamicConfigValue\n - DynamicConfigValue -> SJSON\n"
		" - SJSON -> Disc\n");
}

TEST_F(CorwindExport, command_arguments_that_do_not_parse_export_nothing)
{
	load("hierarchy");
	initialize();
	// In turn: no output path, -f without its value, an unknown flag, a stray argument.
	EXPECT_EQ(export_command("-h").code(), 1);
	EXPECT_EQ(export_command("-f").code(), 1);
	EXPECT_EQ(export_command("-f " + out("a.kvx") + " -x").code(), 1);
	EXPECT_EQ(export_command("-f " + out("a.kvx") + " extra").code(), 1);
	EXPECT_FALSE(file_exists(out("a.kvx")));
	EXPECT_EQ(messages_text(), "");
}

TEST_F(CorwindExport, the_command_cannot_be_undone_and_redo_exports_again)
{
	load("hierarchy");
	initialize();
	// The command is made here rather than by export_command, so that undo and redo reach the
	// object that did the export.
	gorvane::ExportCommand *command = static_cast<gorvane::ExportCommand *>(
		static_cast<CorwindCommand *>(gorvane::ExportCommand::creator()));
	std::string path = out("redo.kvx");
	ASSERT_EQ(command->do_it(CorwindArgList({"-f", path})).code(), 0);
	EXPECT_EQ(command->undo_it().code(), 1);
	// With the first file gone, the text read below can only come from the redo.
	ASSERT_EQ(std::remove(path.c_str()), 0);
	EXPECT_EQ(command->redo_it().code(), 0);
	EXPECT_EQ(read_text(path), expected("hierarchy"));
	delete command;
}

TEST_F(CorwindExport, the_output_path_keeps_its_case)
{
	load("hierarchy");
	initialize();
	ASSERT_EQ(export_command("-f " + out("Scene.KVX")).code(), 0);
	EXPECT_TRUE(file_exists(out("Scene.KVX")));
	// Needs a file system that tells upper from lower case.
	EXPECT_FALSE(file_exists(out("scene.kvx")));
}

TEST_F(CorwindExport, the_translator_path_goes_through_utf8_whatever_the_native_encoding)
{
	load("hierarchy");
	initialize();
	host().latin1_chars = true;
	// C3 A8 is the UTF-8 form of an accented e whose Latin-1 form is the single byte E8; a path
	// taken in Latin-1 would create the file that the last check looks for.
	std::string path = out("sc\xc3\xa8ne.kvx");
	ASSERT_EQ(export_translator(path, "", 5).code(), 0) << messages_text();
	EXPECT_EQ(read_text(path), expected("hierarchy"));
	EXPECT_FALSE(file_exists(out("sc\xe8ne.kvx")));
}

TEST_F(CorwindExport, an_output_that_cannot_be_opened_fails_with_a_line_and_no_file)
{
	load("hierarchy");
	initialize();
	std::string path = out("missing/out.kvx");
	EXPECT_EQ(export_command("-f " + path).code(), 1);
	std::string log = messages_text();
	EXPECT_NE(log.find(" - SJSON -> Disc\nCould not open " + path + ": "), std::string::npos) << log;
	EXPECT_FALSE(file_exists(path));
	EXPECT_FALSE(file_exists(path + ".partial"));

	host().messages.clear();
	EXPECT_EQ(export_translator(path, "", 5).code(), 1);
	EXPECT_NE(messages_text().find("Could not open " + path + ": "), std::string::npos);
}

TEST_F(CorwindExport, a_failing_write_fails_the_export_and_keeps_the_old_file)
{
	load("hierarchy");
	initialize();
	std::string path = out("full.kvx");
	{
		test_support::write_text(path, "previous");
	}
	// Writes beyond 100 bytes fail (EFBIG) while the limit holds.
	struct rlimit old_limit;
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
	// Only the soft limit is lowered, so it can be raised again without privileges.
	struct rlimit small = old_limit;
	small.rlim_cur = 100;
	// Passing the limit raises SIGXFSZ, which by default ends the process; with the signal
	// ignored, the write just fails.
	void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
	CorwindStatus status = export_command("-f " + path);
	// Restored before the checks, because the limit holds for every file the process writes, a
	// redirected test report included.
	setrlimit(RLIMIT_FSIZE, &old_limit);
	std::signal(SIGXFSZ, old_handler);

	EXPECT_EQ(status.code(), 1);
	EXPECT_NE(messages_text().find("Could not write " + path + ": "), std::string::npos) << messages_text();
	EXPECT_EQ(read_text(path), "previous");
	EXPECT_FALSE(file_exists(path + ".partial"));
}

struct OptionCase
{
	const char *text;
	bool hidden;
	bool animations;
};

void PrintTo(const OptionCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class TranslatorOptions : public ::testing::TestWithParam<OptionCase>
{};

TEST_P(TranslatorOptions, set_the_two_flags_by_exact_true)
{
	ExportSettings settings;
	gorvane::parse_translator_options(GetParam().text, settings);
	EXPECT_EQ(bool(settings.export_hidden), GetParam().hidden);
	EXPECT_EQ(bool(settings.animations), GetParam().animations);
	EXPECT_EQ(settings.selected_only, 0);
}

// A later pair replaces an earlier one, keys and values are case-sensitive, a trailing space
// spoils the value, and text after a second = is ignored.
INSTANTIATE_TEST_SUITE_P(Table, TranslatorOptions,
	::testing::Values(OptionCase{"", false, false}, OptionCase{"export_hidden=true", true, false},
		OptionCase{"export_hidden=true;animation_only=yes", true, false},
		OptionCase{"export_hidden=TRUE;animation_only=true", false, true},
		OptionCase{"animation_only=true;export_hidden=true;", true, true},
		OptionCase{"export_hidden=true;export_hidden=false", false, false},
		OptionCase{"export_hidden;animation_only", false, false}, OptionCase{";;=true;x=true", false, false},
		OptionCase{"Export_Hidden=true", false, false}, OptionCase{"export_hidden=true=x", true, false},
		OptionCase{"export_hidden=true ", false, false}));

// Gives blocks aligned to exactly the alignment asked for, never more.
class JustAlignedAllocator : public gorvane::Allocator
{
public:
	gorvane::AllocationResult alloc(uint64_t size, uint32_t align) override
	{
		uintptr_t base = reinterpret_cast<uintptr_t>(_buffer);
		// Rounds up to a multiple of 128 and adds align: for 16 the address is 128k + 16, a
		// multiple of 16 but not of 32. This works for powers of two up to 64.
		uintptr_t p = (base + 2 * 64 - 1) / (2 * 64) * (2 * 64) + align;
		_last_size = size;
		return gorvane::AllocationResult(reinterpret_cast<void *>(p), 0);
	}
	uint64_t dealloc(void *) override { return 0; }
	uint64_t allocated_size(void *) override { return _last_size; }

	alignas(256) unsigned char _buffer[4096];
	uint64_t _last_size = 0;
};

TEST(HostObjects, are_allocated_with_their_own_alignment)
{
	JustAlignedAllocator a;
	gorvane::ExportCommand *command = gorvane::new_host_object<gorvane::ExportCommand>(a);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(command) % alignof(gorvane::ExportCommand), 0u);
	EXPECT_EQ(a._last_size, sizeof(gorvane::ExportCommand));
	// The object lies in the allocator's buffer, so it is destroyed but not deleted; the next one
	// reuses the place.
	command->~ExportCommand();
	gorvane::IntermediateTranslator *translator =
		gorvane::new_host_object<gorvane::IntermediateTranslator>(a);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(translator) % alignof(gorvane::IntermediateTranslator), 0u);
	EXPECT_TRUE(translator->have_write_method());
	EXPECT_FALSE(translator->have_read_method());
	EXPECT_FALSE(translator->can_be_opened());
	EXPECT_STREQ(translator->default_extension().as_utf8(), "kvx");
	translator->~IntermediateTranslator();
}

} // namespace
