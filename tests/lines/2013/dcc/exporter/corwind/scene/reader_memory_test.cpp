#include "kvx_scene/read_scene_database.h"

#include "memory_globals_scope.h"
#include "scene_builders.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace gorvane;
using namespace kvx_scene_2013_test;
using foundation_2013_test::assertion_text;
using foundation_2013_test::CountingAllocator;

namespace {

class SceneReaderMemory2013 : public foundation_2013_test::ThrowingAssertions
{};

// The most bytes live at once, and the largest block asked for.
class PeakAllocator : public CountingAllocator
{
public:
	void *allocate(uint32_t size, uint32_t alignment) override
	{
		live_bytes += size;
		peak = live_bytes > peak ? live_bytes : peak;
		largest = size > largest ? size : largest;
		return CountingAllocator::allocate(size, alignment);
	}
	void deallocate(void *p) override
	{
		if (p)
			live_bytes -= allocated_size(p);
		CountingAllocator::deallocate(p);
	}
	uint64_t live_bytes = 0;
	uint64_t peak = 0;
	uint32_t largest = 0;
};

// What parsing and reading a text took, and how it ended ("" when it read).
struct Reading
{
	std::string report;
	uint64_t peak; // parse and read
	uint64_t reader_peak; // the most the reader held beside the value tree
	uint32_t largest;
};

Reading read_measured(const std::string &text)
{
	PeakAllocator a;
	Reading reading;
	uint64_t tree = 0, parse_peak = 0;
	reading.report = assertion_text([&] {
		DynamicConfigValue root(a);
		parse_simplified_json(text.data(), uint32_t(text.size()), root);
		tree = a.live_bytes;
		parse_peak = a.peak;
		a.peak = a.live_bytes;
		SceneDatabase db(a);
		read_scene_database(db, root);
	});
	reading.peak = a.peak > parse_peak ? a.peak : parse_peak;
	reading.reader_peak = a.peak - tree;
	reading.largest = a.largest;
	return reading;
}

// A geometry "mesh" with one CT_FLOAT3 stream of `elements` elements (the numbers 0 to 9 in turn),
// as the export writes it, its stride then rewritten to `stride`.
std::string position_file(uint32_t elements, uint32_t stride)
{
	Allocator &a = *memory_globals::default_allocator();
	SceneDatabase db(a);
	add_node(db, "root", "", identity());
	add_text(find_or_make_node(db, "root").geometries, "mesh");
	std::vector<float> numbers(3 * elements);
	for (uint32_t i = 0; i < numbers.size(); ++i)
		numbers[i] = float(i % 10);
	add_stream(find_or_make_geometry(db, "mesh").streams, {{"POSITION", 0, CT_FLOAT3}}, numbers);
	std::string text = kvx_text(db);
	const std::string packed = "stride = 12";
	const size_t at = text.find(packed);
	EXPECT_NE(at, std::string::npos) << text;
	text.replace(at, packed.size(), "stride = " + std::to_string(stride));
	return text;
}

// n copies of `item` between `before` and `after`.
std::string repeated(const char *before, const char *item, uint32_t n, const char *after)
{
	std::string text = before;
	for (uint32_t i = 0; i < n; ++i)
		text += item;
	return text + after;
}

// The i-th shortest bare key: "", "a", ..., "_", "aa", ...
std::string short_key(uint32_t i)
{
	static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
	const uint32_t base = sizeof LETTERS - 1;
	std::string key;
	while (i != 0) {
		--i;
		key += LETTERS[i % base];
		i /= base;
	}
	return key;
}

// n members with the shortest distinct keys, each holding `value`.
std::string keyed(const char *before, const char *value, uint32_t n, const char *after)
{
	std::string text = before;
	for (uint32_t i = 0; i < n; ++i)
		text += short_key(i) + "=" + value;
	return text + after;
}

// The bounds stated in the reader's header for parsing and reading a text, and for what the reader
// adds to the value tree (64-bit builds; 32-bit ones take less).
constexpr uint64_t BYTES_PER_TEXT_BYTE = 192;
constexpr uint64_t READER_BYTES_PER_TEXT_BYTE = 96;
constexpr uint64_t FIXED_ALLOWANCE = 64 * 1024;

} // namespace

TEST_F(SceneReaderMemory2013,
	a_stride_the_numbers_do_not_pay_for_fails_naming_the_stream_before_its_data_is_allocated)
{
	const struct
	{
		const char *name;
		uint32_t elements;
		uint32_t stride;
		const char *report;
	} cases[] = {
		{"one element, stride 2147483647", 1, 2147483647u,
			"stream \"size\" 1 times \"stride\" 2147483647 is 2147483647 bytes of data, past the 160 its 3 "
			"\"data\" "
			"numbers allow (stream 0 of geometry \"mesh\")"},
		{"4000 elements, stride 1000000", 4000, 1000000u,
			"stream \"size\" 4000 times \"stride\" 1000000 is 4000000000 bytes of data, past the 384064 its "
			"12000 \"data\" numbers allow (stream 0 of geometry \"mesh\")"},
		{"4000 elements, packed", 4000, 12, ""},
		{"4000 elements, padded eight times", 4000, 96, ""},
		{"4000 elements, one byte past eight times", 4000, 97,
			"stream \"size\" 4000 times \"stride\" 97 is 388000 bytes of data, past the 384064 its 12000 "
			"\"data\" "
			"numbers allow"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string text = position_file(c.elements, c.stride);
		const Reading reading = read_measured(text);
		if (c.report[0] == 0) {
			EXPECT_EQ(reading.report, "");
		} else {
			EXPECT_NE(reading.report.find(c.report), std::string::npos) << reading.report;
			// The data is refused before it is sized: no block beyond what the text itself makes.
			EXPECT_LT(reading.largest, 1u << 20);
		}
		std::printf("%s: %zu bytes of text, peak %llu bytes, largest block %u\n", c.name, text.size(),
			(unsigned long long)reading.peak, reading.largest);
		EXPECT_LE(reading.peak, BYTES_PER_TEXT_BYTE * text.size() + FIXED_ALLOWANCE);
		EXPECT_LE(reading.reader_peak, READER_BYTES_PER_TEXT_BYTE * text.size() + FIXED_ALLOWANCE);
	}
}

TEST_F(SceneReaderMemory2013, no_text_makes_the_reader_take_more_than_a_fixed_multiple_of_its_bytes)
{
	// Each shape packs as many of one record (or value) as it can into about 64 KiB: lists of records
	// whose elements fail at once, records at their smallest, and the value tree's costliest forms.
	constexpr uint32_t N = 8000;
	const struct
	{
		const char *name;
		std::string text;
	} cases[] = {
		{"numbers", repeated("geometries = { g = { smoothing = [", "0", 8 * N, "] } }")},
		{"index lists",
			repeated("geometries = { g = { indices = { size = 0 type = \"T\" streams = [", "[0]", 2 * N,
				"] } } }")},
		{"empty objects as streams", repeated("geometries = { g = { streams = [", "{}", 4 * N, "] } }")},
		{"numbers as streams", repeated("geometries = { g = { streams = [", "0", 8 * N, "] } }")},
		{"smallest streams",
			repeated("geometries = { g = { streams = [", "{size=0 stride=0}", N / 2, "] } }")},
		{"streams at the allowance",
			repeated("geometries = { g = { streams = [", "{size=1 stride=64}", N / 2, "] } }")},
		{"numbers as channels",
			repeated("geometries = { g = { streams = [ { size = 0 stride = 0 channels = [", "0", 8 * N,
				"] } ] } }")},
		{"numbers as materials", repeated("geometries = { g = { materials = [", "0", 8 * N, "] } }")},
		{"numbers as animations", repeated("animations = [", "0", 8 * N, "]")},
		{"empty objects as animations", repeated("animations = [", "{}", 4 * N, "]")},
		{"numbers as joints",
			repeated("skins = { s = { bind_matrix = [0000000000000000] joints = [", "0", 8 * N, "] } }")},
		{"numbers as times",
			repeated("animations = [ { node = \"n\" parameter = \"p\" times = [", "0", 8 * N, "] } ]")},
		{"arrays of one number", repeated("geometries = { g = { smoothing = [", "[0]", 2 * N, "] } }")},
		{"empty arrays", repeated("geometries = { g = { smoothing = [", "[]", 4 * N, "] } }")},
		{"objects of one member",
			repeated("geometries = { g = { smoothing = [", "{a=0}", 8 * N / 5, "] } }")},
		{"objects in objects", repeated("geometries = { g = { smoothing = [", "{a={}}", 8 * N / 6, "] } }")},
		{"nested objects",
			repeated("geometries = { g = { smoothing = [", "{a={a={a={a={a={a={a={}}}}}}}}", N / 4, "] } }")},
		{"nested objects, empty keys",
			repeated("geometries = { g = { smoothing = [", "{={={={={={={={}}}}}}}}", N / 3, "] } }")},
		{"nodes", keyed("nodes = {", "{local=[0000000000000000]}", N / 3, "}")},
		{"children",
			keyed("nodes = { n = { local = [0000000000000000] children = {", "{local=[0000000000000000]}",
				N / 3, "} } }")},
		{"keys", keyed("geometries = { g = {", "0 ", 2 * N, "} }")},
		{"geometries", keyed("geometries = {", "{}", 2 * N, "}")},
		{"skins", keyed("skins = {", "{bind_matrix=[0000000000000000]}", N / 3, "}")},
		{"materials", repeated("geometries = { g = { materials = [", "{name=\"\"}", N, "] } }")},
		{"a long name", repeated("source_path = \"", "x", 8 * N, "\"")},
		{"one element, stride 2147483647", position_file(1, 2147483647u)},
		{"4000 elements, stride 1000000", position_file(4000, 1000000u)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const Reading reading = read_measured(c.text);
		std::printf("%s: %zu bytes, peak %llu (%.1f a byte), the reader's own %llu (%.1f a byte)\n", c.name,
			c.text.size(), (unsigned long long)reading.peak, double(reading.peak) / double(c.text.size()),
			(unsigned long long)reading.reader_peak, double(reading.reader_peak) / double(c.text.size()));
		// The shape is a text that parses: the reader had it.
		EXPECT_EQ(reading.report.find("Parse error"), std::string::npos) << reading.report;
		EXPECT_LE(reading.peak, BYTES_PER_TEXT_BYTE * c.text.size() + FIXED_ALLOWANCE);
		EXPECT_LE(reading.reader_peak, READER_BYTES_PER_TEXT_BYTE * c.text.size() + FIXED_ALLOWANCE);
	}
}
