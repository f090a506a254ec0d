// The mesh export's two small helpers: corners of a triangle within its polygon, and the bounded
// append of one triangle's element numbers.

#include "export_fixture.h"

#include "foundation/memory/memory_globals.h"

#include <vector>

namespace {

CorwindIntArray ints(std::initializer_list<int> values)
{
	CorwindIntArray a;
	for (int v : values)
		a.append(v);
	return a;
}

struct CornerCase
{
	std::initializer_list<int> polygon, triangle;
	int corners[3];
};

} // namespace

// Each case twice: as written, searched directly, and with ids no triangle names appended past
// the direct search's length, so that the polygon is looked up through a table over ids 0 to 19.
TEST(TriangleCorners, are_positions_in_the_polygon_or_minus_1_never_what_was_there)
{
	const CornerCase cases[] = {
		{{5, 7, 9}, {9, 5, 7}, {2, 0, 1}},
		{{5, 7, 9, 11}, {5, 9, 11}, {0, 2, 3}},
		{{5, 7, 9}, {9, 5, 4}, {2, 0, -1}}, // a vertex the polygon does not have
		{{5, 5, 9}, {5, 9, 5}, {0, 2, 0}}, // the first match
		{{5, 7, 9}, {7, 9}, {1, 2, -1}}, // a short triangle
		{{5, 7, 9}, {9, 25, -1}, {2, -1, -1}}, // ids the table does not cover
		{{5, 25, 7, 25}, {25, 7, 5}, {1, 2, 0}},
		{{}, {1, 2, 3}, {-1, -1, -1}},
	};
	std::vector<int32_t> entries(20, polygon_corners::NONE);
	polygon_corners::Table table;
	table.first = entries.data();
	table.size = uint32_t(entries.size());
	for (const CornerCase &c : cases) {
		for (const bool padded : {false, true}) {
			CorwindIntArray polygon = ints(c.polygon);
			for (int pad = 1000; padded && polygon.length() <= polygon_corners::DIRECT_SEARCH; ++pad)
				polygon.append(pad);
			int corners[3] = {77, 77, 77};
			{
				const gorvane::PolygonCorners entered(table, polygon, polygon.length());
				gorvane::triangle_corner_indices(entered, ints(c.triangle), corners);
			}
			EXPECT_EQ(corners[0], c.corners[0]) << padded;
			EXPECT_EQ(corners[1], c.corners[1]) << padded;
			EXPECT_EQ(corners[2], c.corners[2]) << padded;
			EXPECT_EQ(entries, std::vector<int32_t>(20, polygon_corners::NONE)) << "the table is left empty";
		}
	}
}

TEST(TriangleIndices, append_three_numbers_only_when_all_are_below_the_streams_count)
{
	gorvane::memory_globals::init();
	{
		gorvane::Allocator &a = *gorvane::memory_globals::default_allocator();
		gorvane::Geometry geometry(a);
		ASSERT_NE(gorvane::add_stream(geometry.streams, "POSITION", 0, gorvane::CT_FLOAT3, 4), nullptr);
		geometry.indices.streams.resize(1);
		const struct
		{
			int ids[3];
			bool taken;
		} cases[] = {{{0, 1, 3}, true}, {{0, 4, 1}, false}, {{-1, 0, 1}, false}, {{3, 3, 3}, true}};
		uint32_t expected_size = 0;
		for (const auto &c : cases) {
			EXPECT_EQ(gorvane::add_triangle_indices(geometry, 0, c.ids), c.taken);
			expected_size += c.taken ? 3 : 0;
			EXPECT_EQ(geometry.indices.streams[0].size(), expected_size);
		}
		EXPECT_EQ(geometry.indices.streams[0][3], 3u);
	}
	gorvane::memory_globals::shutdown();
}

TEST(AddStream, sizes_the_data_by_the_types_bytes_and_refuses_what_32_bits_cannot_hold)
{
	gorvane::memory_globals::init();
	{
		gorvane::Allocator &a = *gorvane::memory_globals::default_allocator();
		gorvane::Vector<gorvane::Stream> streams(a);
		ASSERT_NE(gorvane::add_stream(streams, "ALPHA", 0, gorvane::CT_FLOAT1, 3), nullptr);
		ASSERT_NE(gorvane::add_stream(streams, "TEXCOORD", 2, gorvane::CT_FLOAT2, 0), nullptr);
		EXPECT_EQ(gorvane::add_stream(streams, "POSITION", 0, gorvane::CT_FLOAT3, 0x20000000u), nullptr);
		ASSERT_EQ(streams.size(), 2u);
		EXPECT_EQ(streams[0].stride, 4u);
		EXPECT_EQ(streams[0].data.size(), 12u);
		EXPECT_EQ(streams[1].channels[0].index, 2u);
		EXPECT_EQ(streams[1].stride, 8u);
		EXPECT_EQ(streams[1].size, 0u);
	}
	gorvane::memory_globals::shutdown();
}

// A stream's numbers are written as one array of values, whose block has a 32-bit size: a mesh of
// 2^28 / 3 vertices fits the data's bytes but not the written positions.
TEST(AddStream, refuses_before_allocating_a_count_whose_written_numbers_do_not_fit)
{
	gorvane::memory_globals::init();
	{
		gorvane::Allocator &a = *gorvane::memory_globals::default_allocator();
		const uint64_t values = 0xFFFFFFFFu / sizeof(gorvane::DynamicConfigValue);
		for (const gorvane::ChannelType type : {gorvane::CT_FLOAT1, gorvane::CT_FLOAT2, gorvane::CT_FLOAT3,
				 gorvane::CT_FLOAT4, gorvane::CT_MATRIX4x4}) {
			const uint32_t floats = gorvane::channel_type_floats(type);
			const uint32_t largest = uint32_t(values / floats);
			EXPECT_TRUE(gorvane::stream_fits(largest, type)) << type;
			EXPECT_FALSE(gorvane::stream_fits(largest + 1, type)) << type;
			gorvane::Vector<gorvane::Stream> streams(a);
			const uint32_t before = a.total_allocated();
			EXPECT_EQ(gorvane::add_stream(streams, "S", 0, type, largest + 1), nullptr) << type;
			EXPECT_EQ(streams.size(), 0u);
			EXPECT_EQ(a.total_allocated(), before) << type;
		}
	}
	gorvane::memory_globals::shutdown();
}
