/*
 * Checks string_hash against murmur_hash_32 run over the same bytes with seed 0, then drives a
 * HashMap keyed by DynamicString and a std::unordered_map through one random run of operations and
 * compares them. The map test ends with the table's own check() and a lookup of each key left in
 * the model.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>

#include "foundation/collection/hash.h"
#include "foundation/collection/hash_map.h"
#include "support/memory_globals_fixture.h"

namespace gorvane {
namespace {

class StringHash : public gorvane_test::MemoryGlobals
{};

TEST_F(StringHash, hashes_the_text_without_its_terminator_with_seed_0)
{
	const struct
	{
		// The last text is five bytes for three characters, so the length hashed is a count of
		// bytes.
		const char *text;
	} cases[] = {{""}, {"a"}, {"abc"}, {"a longer key text"}, {"\xc3\xa9t\xc3\xa9"}};
	for (const auto &c : cases) {
		DynamicString s(memory_globals::default_allocator(), c.text);
		EXPECT_EQ(string_hash()(s), murmur_hash_32(c.text, int(std::strlen(c.text)), 0)) << c.text;
	}
	// Equal texts in strings of different capacity hash alike.
	DynamicString grown(memory_globals::default_allocator(), "abc");
	// The text reaches 16 characters, which need 17 bytes with the terminator, before it is cut
	// back to three.
	grown += "defghijklmnop";
	grown = "abc";
	EXPECT_EQ(string_hash()(grown), string_hash()(DynamicString(memory_globals::default_allocator(), "abc")));
}

TEST_F(StringHash, a_map_keyed_by_strings_agrees_with_a_standard_map)
{
	typedef HashMap<DynamicString, DynamicString, string_hash> StringMap;
	Allocator &a = memory_globals::default_allocator();
	std::mt19937 random(7);
	std::unordered_map<std::string, std::string> model;
	{
		StringMap m(a);
		for (int step = 0; step < 4000; ++step) {
			// 4000 steps over 300 keys give about 13 operations a key, so keys are overwritten,
			// erased and inserted again, and some erases name an absent key.
			const std::string key = "k" + std::to_string(random() % 300);
			const DynamicString k(a, key.c_str());
			switch (random() % 3) {
			case 0: {
				const std::string value = "v" + std::to_string(step);
				m[k] = value.c_str();
				model[key] = value;
				break;
			}
			case 1:
				m.erase(k);
				model.erase(key);
				break;
			default: {
				const uint32_t slot = m.find(k);
				const auto it = model.find(key);
				// Absence has to agree first: the slot is usable as an index for node() only when
				// it is not NOT_FOUND.
				ASSERT_EQ(slot == hash_table::NOT_FOUND, it == model.end()) << key;
				if (it != model.end()) {
					ASSERT_STREQ(m.node(slot).value.c_str(), it->second.c_str());
				}
			}
			}
			ASSERT_EQ(m.size(), model.size());
		}
		ASSERT_EQ(m.check(), nullptr);
		for (const auto &kv : model) {
			const uint32_t slot = m.find(DynamicString(a, kv.first.c_str()));
			ASSERT_NE(slot, hash_table::NOT_FOUND);
			EXPECT_STREQ(m.node(slot).value.c_str(), kv.second.c_str());
		}
	}
}

} // namespace
} // namespace gorvane
