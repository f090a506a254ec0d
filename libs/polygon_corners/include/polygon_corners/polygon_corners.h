#pragma once

// Where a triangle's corners sit in its polygon's vertex list: for a vertex id, the first position
// in the list that names it, or NONE (-1) when none does.
//
// Searching the list for every corner costs a polygon of n vertices n reads a corner, about n^2 in
// all: minutes for one polygon of a few hundred thousand vertices. So a polygon of more than
// DIRECT_SEARCH vertices is entered once into a table of first positions indexed by vertex id, each
// corner is then one read, and the polygon's entries are set back to NONE when it is left: about 2n
// reads for the polygon, however many triangles it has.
//
// The table is the caller's memory (an exporter takes it through its own allocators): one int32_t
// for each vertex id in [0, size), all NONE while no polygon is entered (fill_none() makes a new
// one so; a polygon left leaves it so). Its size is the mesh's vertex count. Ids outside it
// (negative, or past the count: a broken mesh, which fails at that id) are searched for in the
// list, so every answer is the list's own first match, whatever the ids. A polygon of DIRECT_SEARCH
// vertices or fewer is searched directly and needs no table (null, size 0), nor does a mesh of
// such polygons.
//
// Lists are anything with operator[](unsigned) giving an int (the host's integer arrays). A table
// holds one polygon at a time, and its list must not change while it is entered.

#include <cstdint>

namespace polygon_corners {

constexpr int32_t NONE = -1;
// Up to this many vertices a polygon is searched directly: no table to fill and empty again.
constexpr uint32_t DIRECT_SEARCH = 16;

struct Table
{
	int32_t *first = nullptr;
	uint32_t size = 0;
};

// Whether a polygon of `length` vertices is looked up through a table.
inline bool needs_table(uint32_t length) { return length > DIRECT_SEARCH; }

inline void fill_none(Table table)
{
	for (uint32_t i = 0; i < table.size; ++i)
		table.first[i] = NONE;
}

// The table a polygon of `length` vertices is looked up through: none for a short one; else
// `storage` (a growable array of int32_t with size(), resize() and begin(), from the caller's
// allocator), sized to the mesh's `vertex_count` ids with every entry NONE at the first polygon that
// needs it, and kept so for the mesh's other polygons.
template <class Storage> Table table_for(Storage &storage, uint32_t length, uint32_t vertex_count)
{
	Table table;
	if (!needs_table(length))
		return table;
	const bool made = storage.size() == vertex_count;
	storage.resize(vertex_count);
	table.first = storage.begin();
	table.size = vertex_count;
	if (!made)
		fill_none(table);
	return table;
}

// The first position of `vertex` in the list's first `length` ids, or NONE.
template <class List> int32_t search(const List &list, uint32_t length, int vertex)
{
	for (uint32_t i = 0; i < length; ++i) {
		if (list[i] == vertex)
			return int32_t(i);
	}
	return NONE;
}

// One polygon entered into a table for as long as it lives: its corners' positions, each answered
// as search() answers it.
template <class List> class Polygon
{
public:
	Polygon(Table table, const List &list, uint32_t length)
		: _table(needs_table(length) ? table : Table()), _list(list), _length(length),
		  _entered(_table.size ? length : 0)
	{
		for (uint32_t i = 0; i < _entered; ++i) {
			int32_t *entry = slot(_list[i]);
			if (entry && *entry == NONE)
				*entry = int32_t(i);
		}
	}

	~Polygon()
	{
		for (uint32_t i = 0; i < _entered; ++i) {
			if (int32_t *entry = slot(_list[i]))
				*entry = NONE;
		}
	}

	Polygon(const Polygon &) = delete;
	Polygon &operator=(const Polygon &) = delete;

	int32_t position(int vertex) const
	{
		const int32_t *entry = slot(vertex);
		return entry ? *entry : search(_list, _length, vertex);
	}

private:
	// The table's entry of the vertex; null when the table does not cover it.
	int32_t *slot(int vertex) const
	{
		return vertex >= 0 && uint32_t(vertex) < _table.size ? &_table.first[vertex] : nullptr;
	}

	Table _table;
	const List &_list;
	uint32_t _length;
	// The ids put into the table: the whole list, or none when it is searched directly.
	uint32_t _entered;
};

} // namespace polygon_corners
