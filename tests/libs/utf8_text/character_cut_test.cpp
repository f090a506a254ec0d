// Where a text is cut to fit: at a character's start, whatever the bytes.

#include "utf8_text/character_cut.h"
#include "utf8_text/utf8_sequence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Cut
{
	const char *text;
	uint32_t most;
	uint32_t kept;
};

TEST(CharacterCut, keeps_whole_characters)
{
	const Cut cases[] = {
		{"plain", 10, 5},
		{"plain", 5, 5},
		{"plain", 3, 3},
		{"plain", 0, 0},
		// é is C3 A9: a cut inside it keeps what came before.
		{"ab\xC3\xA9", 3, 2},
		{"ab\xC3\xA9", 4, 4},
		{"ab\xC3\xA9z", 4, 4},
		// U+20AC (E2 82 AC) and U+1F600 (F0 9F 98 80), cut at each of their bytes.
		{"x\xE2\x82\xAC", 2, 1},
		{"x\xE2\x82\xAC", 3, 1},
		{"x\xF0\x9F\x98\x80y", 2, 1},
		{"x\xF0\x9F\x98\x80y", 3, 1},
		{"x\xF0\x9F\x98\x80y", 4, 1},
		{"x\xF0\x9F\x98\x80y", 5, 5},
		// Nothing but a character that does not fit.
		{"\xE2\x82\xAC", 2, 0},
		// Stray continuation bytes start no character either: the cut moves back past them all.
		{"a\x80\x80\x80", 2, 0},
		{"ab\x80\x80", 3, 1},
	};
	for (const Cut &c : cases) {
		const uint32_t size = uint32_t(std::strlen(c.text));
		EXPECT_EQ(utf8_text::cut_size(c.text, size, c.most), c.kept) << c.text << " at " << c.most;
	}
}

TEST(CharacterCut, a_valid_text_stays_valid_at_every_cut)
{
	const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xC3\xA9";
	for (uint32_t most = 0; most <= text.size(); ++most) {
		const uint32_t kept = utf8_text::cut_size(text.data(), uint32_t(text.size()), most);
		EXPECT_LE(kept, most);
		EXPECT_GT(kept + 4, most) << "at most one character goes";
		EXPECT_TRUE(utf8_text::is_valid(text.data(), kept)) << most;
	}
}

} // namespace
