// Corners found through the table answer as the plain search of the list does (the first match,
// NONE when missing, any id), leave the table empty, and cost reads linear in the polygon.

#include "polygon_corners/polygon_corners.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using polygon_corners::NONE;

// A vertex list that counts the ids read from it.
struct CountingList
{
	const std::vector<int> &ids;
	mutable uint64_t reads = 0;
	int operator[](unsigned i) const
	{
		++reads;
		return ids[i];
	}
};

// A table over `size` vertex ids, every entry NONE.
struct OwnedTable
{
	explicit OwnedTable(uint32_t size) : entries(size, 12345) { polygon_corners::fill_none(table()); }
	polygon_corners::Table table()
	{
		polygon_corners::Table t;
		t.first = entries.data();
		t.size = uint32_t(entries.size());
		return t;
	}
	bool empty() const
	{
		for (int32_t e : entries)
			if (e != NONE)
				return false;
		return true;
	}
	std::vector<int32_t> entries;
};

std::vector<int> long_list(std::initializer_list<int> head, uint32_t length)
{
	std::vector<int> ids(head);
	for (int v = 100; ids.size() < length; ++v)
		ids.push_back(v);
	return ids;
}

} // namespace

TEST(PolygonCorners, answer_the_first_position_or_none_for_every_id)
{
	// Long lists go through the table; the table covers ids 0 to 199.
	const uint32_t LONG = polygon_corners::DIRECT_SEARCH + 1;
	const struct
	{
		const char *name;
		std::vector<int> list;
		int vertex;
		int32_t position;
	} cases[] = {
		{"short, found", {5, 7, 9}, 9, 2},
		{"short, named twice", {5, 7, 5, 9}, 5, 0},
		{"short, missing", {5, 7, 9}, 4, NONE},
		{"empty", {}, 0, NONE},
		{"long, found at its end", long_list({1, 2}, LONG), 100 + int(LONG) - 3, int32_t(LONG) - 1},
		{"long, named twice", long_list({3, 4, 3, 4}, LONG), 4, 1},
		{"long, named twice far apart", long_list({0, 150, 1, 2, 3, 150}, 200), 150, 1},
		{"long, missing", long_list({1, 2}, LONG), 0, NONE},
		{"long, an id past the table named twice", long_list({7, 250, 250}, LONG), 250, 1},
		{"long, a negative id named twice", long_list({-2, 7, -2}, LONG), -2, 0},
		{"long, an id past the table missing", long_list({7}, LONG), 400, NONE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		OwnedTable owned(200);
		{
			const polygon_corners::Polygon<std::vector<int>> polygon(
				owned.table(), c.list, uint32_t(c.list.size()));
			EXPECT_EQ(polygon.position(c.vertex), c.position);
			EXPECT_EQ(polygon_corners::search(c.list, uint32_t(c.list.size()), c.vertex), c.position);
		}
		EXPECT_TRUE(owned.empty());
	}
}

TEST(PolygonCorners, agree_with_the_search_on_lists_of_every_length_and_kind_of_id)
{
	std::mt19937 random(59);
	const uint32_t vertices = 64;
	OwnedTable owned(vertices);
	for (uint32_t length : {0u, 1u, 3u, 15u, 16u, 17u, 18u, 40u, 300u}) {
		for (int round = 0; round < 20; ++round) {
			// Ids from -4 to 4 past the table: repeats, negatives and ids the table does not cover.
			std::uniform_int_distribution<int> id(-4, int(vertices) + 4);
			std::vector<int> list(length);
			for (int &v : list)
				v = id(random);
			{
				const polygon_corners::Polygon<std::vector<int>> polygon(owned.table(), list, length);
				for (int v = -5; v <= int(vertices) + 5; ++v)
					ASSERT_EQ(polygon.position(v), polygon_corners::search(list, length, v))
						<< "length " << length << ", vertex " << v;
			}
			ASSERT_TRUE(owned.empty()) << "length " << length;
		}
	}
}

TEST(PolygonCorners, without_a_table_every_polygon_is_searched)
{
	const std::vector<int> list = long_list({9, 9, 8}, 40);
	const polygon_corners::Polygon<std::vector<int>> polygon(polygon_corners::Table(), list, 40);
	EXPECT_EQ(polygon.position(9), 0);
	EXPECT_EQ(polygon.position(8), 2);
	EXPECT_EQ(polygon.position(136), 39);
	EXPECT_EQ(polygon.position(5), NONE);
}

// A growable array as the exporters' own are: size(), resize() and begin() giving the elements.
struct Storage
{
	uint32_t size() const { return uint32_t(entries.size()); }
	void resize(uint32_t n) { entries.resize(n, 12345); }
	int32_t *begin() { return entries.data(); }
	std::vector<int32_t> entries;
};

TEST(PolygonCorners, a_mesh_gets_its_table_at_its_first_long_polygon_and_fills_it_once)
{
	Storage storage;
	const uint32_t LONG = polygon_corners::DIRECT_SEARCH + 1;
	const polygon_corners::Table none =
		polygon_corners::table_for(storage, polygon_corners::DIRECT_SEARCH, 50);
	EXPECT_EQ(none.first, nullptr);
	EXPECT_EQ(none.size, 0u);
	EXPECT_EQ(storage.size(), 0u) << "a mesh of short polygons takes no memory";
	const polygon_corners::Table table = polygon_corners::table_for(storage, LONG, 50);
	ASSERT_EQ(table.size, 50u);
	EXPECT_EQ(storage.entries, std::vector<int32_t>(50, NONE));
	// The next long polygon of the mesh finds the table as the last one left it, not filled again.
	storage.entries[7] = 7;
	EXPECT_EQ(polygon_corners::table_for(storage, LONG, 50).first, table.first);
	EXPECT_EQ(storage.entries[7], 7);
}

// One fanned polygon of 100,000 distinct vertices: every corner of its triangles looked up. The
// search alone would read about 5 * 10^9 ids.
TEST(PolygonCorners, cost_a_polygon_reads_linear_in_its_vertices)
{
	const uint32_t n = 100000;
	std::vector<int> ids(n);
	for (uint32_t i = 0; i < n; ++i)
		ids[i] = int(i);
	OwnedTable owned(n);
	const CountingList list{ids};
	{
		const polygon_corners::Polygon<CountingList> polygon(owned.table(), list, n);
		for (uint32_t t = 1; t + 1 < n; ++t) {
			ASSERT_EQ(polygon.position(ids[0]), 0);
			ASSERT_EQ(polygon.position(ids[t]), int32_t(t));
			ASSERT_EQ(polygon.position(ids[t + 1]), int32_t(t + 1));
		}
	}
	EXPECT_LE(list.reads, uint64_t(2) * n);
	EXPECT_TRUE(owned.empty());
}
