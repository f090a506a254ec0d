// The plug-in library as the engine loads it.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// Owns the library handle. Pointers obtained from the library, such as the record, are valid only
// while this object lives.
struct LoadedLibrary
{
	void *handle = dlopen(LOREKEEP_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
	~LoadedLibrary()
	{
		if (handle)
			dlclose(handle);
	}
};

TEST(LorekeepPluginRecord, only_id_zero_gives_the_record_and_always_the_same_one)
{
	LoadedLibrary library;
	ASSERT_NE(library.handle, nullptr) << dlerror();
	auto get_plugin_api = reinterpret_cast<void *(*)(uint32_t)>(dlsym(library.handle, "get_plugin_api"));
	ASSERT_NE(get_plugin_api, nullptr);
	EXPECT_EQ(get_plugin_api(1), nullptr);
	const unsigned char *record = static_cast<const unsigned char *>(get_plugin_api(0));
	ASSERT_NE(record, nullptr);
	EXPECT_EQ(get_plugin_api(0), record);
	uint32_t tag, variant;
	std::memcpy(&tag, record, 4);
	std::memcpy(&variant, record + 4, 4);
	EXPECT_EQ(tag, 128u);
	EXPECT_EQ(variant, 3u);
	// Walks the 13 eight-byte slots after the two leading 32-bit fields, from 0x08 to 0x68.
	// Exactly three may be filled, so an entry that is added or moved shows up with its offset.
	for (size_t offset = 0x08; offset < 0x70; offset += 8) {
		uint64_t word;
		std::memcpy(&word, record + offset, 8);
		bool provided = offset == 0x38 || offset == 0x48 || offset == 0x68;
		EXPECT_EQ(word != 0, provided) << "offset " << offset;
	}
	const char *(*plugin_name)();
	// Copies the pointer out of its slot by bytes, which avoids reading the record through an
	// unrelated type.
	std::memcpy(&plugin_name, record + 0x68, 8);
	EXPECT_STREQ(plugin_name(), "lorekeep");
	EXPECT_EQ(get_plugin_api(1), nullptr);
	EXPECT_EQ(tag, *reinterpret_cast<const uint32_t *>(record));
}

} // namespace
