/*
 * Drives the plugin's entry points and checks what they leave behind: the journal lines, written
 * to the path in CHROMA_JOURNAL, and the text of saved animation files. Tests create an animation,
 * fill its frames, change keys, save it and read the file back. Open animations outlive a single
 * test, so the fixture closes them before each one. The last test loads a variant library and
 * looks up its entries by name.
 */
#include "chroma/chroma_editor.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using test_support::read_lines;
using test_support::ScratchFolder;
using test_support::write_text;

namespace {

class ChromaEditor : public ::testing::Test
{
protected:
	ScratchFolder _folder;
	// Initialised from _folder, so it has to stay declared after it.
	std::string _journal = (_folder / "journal.txt");

	void SetUp() override
	{
		::setenv("CHROMA_JOURNAL", _journal.c_str(), 1);
		// Closing comes before the removal, so that a line this call may write to the journal does
		// not reach the test.
		PluginCloseAll();
		std::remove(_journal.c_str());
	}
	void TearDown() override { ::unsetenv("CHROMA_JOURNAL"); }
};

std::string text_of(const std::string &path)
{
	std::ifstream file(path);
	std::ostringstream text;
	text << file.rdbuf();
	return text.str();
}

TEST_F(ChromaEditor, journals_each_call_on_one_line)
{
	int id = PluginCreateAnimation("keyboard.chroma", 1, 0);
	// Red sits in the lowest byte of the packed colour, which is why 255, 0, 0 appears as 0000ff
	// in the journal.
	int red = PluginGetRGB(255, 0, 0);
	PluginMakeBlankFrames(id, 1, 1.0f, red);
	// A key packs its row and column as row * 256 + column: 258 is 1 * 256 + 2.
	PluginSetKeyColorRGB(id, 0, 258, 1, 2, 3);
	PluginPlayAnimationLoop(id, true);
	std::vector<std::string> expected = {
		"PluginCreateAnimation \"keyboard.chroma\" 1 0 -> " + std::to_string(id),
		"PluginGetRGB 255 0 0 -> 0000ff",
		"PluginMakeBlankFrames " + std::to_string(id) + " 1 1 0000ff -> 0",
		"PluginSetKeyColorRGB " + std::to_string(id) + " 0 258 1 2 3 (row 1, column 2)",
		"PluginPlayAnimationLoop " + std::to_string(id) + " true",
	};
	EXPECT_EQ(read_lines(_journal), expected);
}

TEST_F(ChromaEditor, saved_animation_reopens_with_its_key_colours)
{
	std::string path = (_folder / "keyboard.chroma");
	int id = PluginCreateAnimation(path.c_str(), 1, 0);
	PluginMakeBlankFrames(id, 1, 1.0f, PluginGetRGB(0, 0, 0));
	PluginSetKeyColorRGB(id, 0, 1 * 256 + 2, 16, 32, 48);
	ASSERT_EQ(PluginSaveAnimation(id, path.c_str()), 0);
	ASSERT_EQ(PluginCloseAnimation(id), 0);
	// A closed id is no longer known, so closing it again is refused.
	EXPECT_EQ(PluginCloseAnimation(id), -1);

	int reopened = PluginGetAnimation(path.c_str());
	ASSERT_GE(reopened, 0);
	// The file is loaded under a new id; the id closed above is not handed out again.
	EXPECT_NE(reopened, id);
	std::string copy = (_folder / "copy.chroma");
	ASSERT_EQ(PluginSaveAnimation(reopened, copy.c_str()), 0);
	std::string text = text_of(copy);
	EXPECT_EQ(text, text_of(path));
	// Row 1, column 2 of a 22-column grid is cell 24: the 25th colour of the frame.
	std::istringstream frame(text.substr(text.find("frame ")));
	std::string word;
	// Skips 26 words: "frame", the duration, and the colours of cells 0 to 23. The next word is
	// cell 24, where blue 48, green 32 and red 16 read as 302010.
	for (int i = 0; i < 2 + 24; ++i)
		frame >> word;
	frame >> word;
	EXPECT_EQ(word, "302010");
	EXPECT_EQ(PluginGetAnimation(path.c_str()), reopened); // already open: same id
}

TEST_F(ChromaEditor, opens_from_memory_and_edits_by_name)
{
	std::string source = (_folder / "source.chroma");
	int id = PluginCreateAnimation(source.c_str(), 1, 2);
	PluginMakeBlankFrames(id, 2, 0.5f, PluginGetRGB(200, 100, 50));
	PluginSaveAnimation(id, source.c_str());
	// The call takes no length, so the reader has to find the end of the animation from its
	// contents.
	std::string bytes = text_of(source) + "trailing bytes are not read";

	int opened =
		PluginOpenAnimationFromMemory(reinterpret_cast<const unsigned char *>(bytes.c_str()), "memory");
	ASSERT_GE(opened, 0);
	// Each channel is scaled by its factor out of 255: red 200 stays c8, green 100 drops to 00 and
	// blue 50 stays 32, giving 3200c8.
	PluginMultiplyIntensityAllFramesRGBName("memory", 255, 0, 255);
	std::string out = (_folder / "out.chroma");
	PluginSaveAnimation(opened, out.c_str());
	std::string text = text_of(out);
	EXPECT_NE(text.find("device 1 2 9 7\n"), std::string::npos);
	EXPECT_NE(text.find("frame 0.5 3200c8"), std::string::npos);
	EXPECT_EQ(
		PluginOpenAnimationFromMemory(reinterpret_cast<const unsigned char *>("not an animation"), "bad"),
		-1);
	EXPECT_EQ(PluginOpenAnimationFromMemory(nullptr, "bad"), -1);
}

TEST_F(ChromaEditor, adds_non_black_keys_of_the_source_capped_at_white)
{
	int source = PluginCreateAnimation("source", 1, 0);
	int target = PluginCreateAnimation("target", 1, 0);
	PluginMakeBlankFrames(source, 1, 1.0f, 0);
	PluginMakeBlankFrames(target, 2, 1.0f, PluginGetRGB(200, 10, 0));
	// The one key of the source that is not black, so the other cells of the target must keep
	// 000ac8.
	PluginSetKeyColorRGB(source, 0, 3, 100, 5, 0);
	PluginAddNonZeroAllKeysAllFramesName("source", "target");
	std::string out = (_folder / "target.chroma");
	PluginSaveAnimation(target, out.c_str());
	std::string text = text_of(out);
	// Both target frames take the key from the source's one frame: 200+100 caps at 255, 10+5 is 15.
	size_t first = text.find("frame 1 000ac8 000ac8 000ac8 000fff 000ac8");
	ASSERT_NE(first, std::string::npos) << text;
	// Searching from one past the first match requires a second frame with the same colours.
	EXPECT_NE(text.find("frame 1 000ac8 000ac8 000ac8 000fff 000ac8", first + 1), std::string::npos) << text;
}

TEST_F(ChromaEditor, uninit_closes_everything_and_resets_the_device)
{
	PluginCreateAnimation("a", 1, 0);
	// Neither the fixture nor this test makes an explicit initialising call.
	EXPECT_TRUE(PluginIsInitialized());
	PluginUninit();
	EXPECT_FALSE(PluginIsInitialized());
	// This lookup can also open a saved file, but "a" was not saved here, so an id would mean that
	// the animation had stayed open.
	EXPECT_EQ(PluginGetAnimation("a"), -1);
}

TEST_F(ChromaEditor, calls_with_unknown_ids_or_null_names_change_nothing)
{
	PluginSetKeyColorRGB(99, 0, 3, 1, 1, 1);
	PluginSetKeyColorRGB(-1, -1, -5, 1, 1, 1);
	PluginTrimFrame(99, 0);
	PluginPlayAnimationName(nullptr, true);
	PluginStopAnimationName(nullptr);
	PluginAddNonZeroAllKeysAllFramesName(nullptr, nullptr);
	EXPECT_EQ(PluginCreateAnimation(nullptr, 1, 0), -1);
	EXPECT_EQ(PluginMakeBlankFrames(99, 1, 1.0f, 0), -1);
	EXPECT_EQ(PluginSaveAnimation(99, "x"), -1);
	// The nine calls above are journalled even though they were refused.
	EXPECT_EQ(read_lines(_journal).size(), 9u);
}

TEST(ChromaEditorVariant, lacks_exactly_the_trim_entry)
{
	void *library = ::dlopen(CHROMA_WITHOUT_TRIM_PATH, RTLD_NOW | RTLD_LOCAL);
	// A null handle must stop the test here, because the lookups below would then not be searching
	// the variant.
	ASSERT_NE(library, nullptr) << ::dlerror();
	EXPECT_EQ(::dlsym(library, "PluginTrimFrame"), nullptr);
	EXPECT_NE(::dlsym(library, "PluginSetKeyColorRGB"), nullptr);
	EXPECT_NE(::dlsym(library, "PluginUninit"), nullptr);
	::dlclose(library);
}

} // namespace
