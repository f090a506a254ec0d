/*
 * Tests the SDK's scene records, their lookup by name and the helpers that fill streams. Most
 * tests build records on a CountingAllocator, which must outlive them, and then look at what it
 * counted once they are gone. Lookup is checked two ways: a linear walk gives the reference
 * answer, and the hashed index has to agree with it, first match included. The index does not
 * follow the vector by itself, so update must run after records are added or removed and before
 * find.
 */
#include "counting_allocator.h"

#include "scene_tree_sdk/scene_tree.h"
#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

using namespace scene_tree_sdk;
using gorvane_test::CountingAllocator;

namespace {

Node make_node(IAllocator *a, const char *name)
{
	Node n(a);
	n.name.assign(name);
	return n;
}

} // namespace

TEST(SceneDatabase, starts_empty_with_carried_blocks_at_initial_values_and_frees_nothing)
{
	CountingAllocator a;
	{
		SceneDatabase db(&a);
		EXPECT_EQ(db.allocator, &a);
		EXPECT_TRUE(db.nodes.empty() && db.root_nodes.empty() && db.geometry_instances.empty());
		EXPECT_TRUE(db.geometries.empty() && db.lights.empty() && db.cameras.empty() && db.skins.empty());
		EXPECT_TRUE(db.surface_materials.empty() && db.textures.empty() && db.levels_of_detail.empty());
		EXPECT_TRUE(db.animation_takes.empty() && db.string_pairs.empty() && db.source_path.empty());
		EXPECT_TRUE(db.carried_names_0.empty() && db.carried_names_1.empty() && db.named_block.name.empty());
		const uint8_t zeros[16] = {};
		EXPECT_EQ(std::memcmp(db.flag_block.flags, zeros, 9), 0);
		EXPECT_EQ(db.flag_block.value, 0u);
		EXPECT_EQ(std::memcmp(db.named_block.scalars, zeros, 16), 0);
		EXPECT_EQ(db.named_block.flags.value, 0u);
	}
	// Building, reading and destroying an empty database must not reach the allocator at all, so
	// the empty containers may not allocate ahead of use.
	EXPECT_TRUE(a.calls.empty());
}

// Builds a record in storage filled with 0xAB, so bytes the constructor leaves alone show.
template <class T> struct Dirty
{
	// The fill has to come before the placement new. Fresh memory is often zero by chance, which
	// would hide a field that the constructor never sets.
	explicit Dirty(IAllocator *a)
	{
		std::memset(static_cast<void *>(&storage), 0xAB, sizeof storage);
		record = new (&storage) T(a);
	}
	// Placement new has no matching delete here, so the destructor is called by hand; the storage
	// itself is part of this object.
	~Dirty() { record->~T(); }
	T *operator->() { return record; }

	typename std::aligned_storage<sizeof(T), alignof(T)>::type storage;
	// Points into this object's own storage, so a Dirty has to stay where it was built.
	T *record;
};

TEST(SceneDatabase, records_start_with_the_stated_values_and_zeroed_unset_bytes)
{
	CountingAllocator a;
	const float zero16[16] = {};
	const uint8_t zero_bytes[16] = {};
	Dirty<Node> node(&a);
	EXPECT_EQ(node->carried_flags[0], 1);
	EXPECT_EQ(node->carried_flags[1], 0);
	EXPECT_EQ(std::memcmp(node->local, zero16, sizeof zero16), 0);
	Dirty<Geometry> g(&a);
	EXPECT_EQ(g->carried_flag, 1);
	EXPECT_EQ(g->carried_value, 0u);
	// Unlike its neighbours this field starts with all bits set, so zeroing the whole record would
	// be wrong.
	EXPECT_EQ(g->carried_mask, 0xFFFFFFFFu);
	EXPECT_EQ(g->indices.size, 0u);
	EXPECT_EQ(g->indices.type, 0u);
	Dirty<Stream> s(&a);
	EXPECT_EQ(s->size, 0u);
	EXPECT_EQ(s->stride, 0u);
	Dirty<Stream::Channel> c(&a);
	EXPECT_EQ(c->index, 0u);
	EXPECT_EQ(c->type, 0u);
	Dirty<Skin> skin(&a);
	EXPECT_EQ(std::memcmp(skin->bind_matrix, zero16, sizeof zero16), 0);
	EXPECT_EQ(skin->carried_value, 0u);
	Dirty<Skin::Joint> joint(&a);
	EXPECT_EQ(std::memcmp(joint->inv_bind_matrix, zero16, sizeof zero16), 0);
	Dirty<AnimationTake> take(&a);
	EXPECT_EQ(take->start, 0.0f);
	EXPECT_EQ(take->end, 0.0f);
	EXPECT_EQ(take->sample_count, 0u);
	Dirty<SceneDatabase> db(&a);
	EXPECT_EQ(std::memcmp(db->flag_block.flags, zero_bytes, 9), 0);
	EXPECT_EQ(db->flag_block.value, 0u);
	EXPECT_EQ(std::memcmp(db->named_block.scalars, zero_bytes, 16), 0);
	EXPECT_EQ(std::memcmp(db->named_block.flags.flags, zero_bytes, 9), 0);
	EXPECT_EQ(db->named_block.flags.value, 0u);
	Dirty<Light> light(&a);
	EXPECT_EQ(std::memcmp(light->scalars, zero_bytes, 16), 0);
	// The records are still alive here, so this shows that their constructors allocate nothing.
	EXPECT_TRUE(a.calls.empty());
}

TEST(SceneDatabase, every_record_vector_takes_copies_and_the_database_frees_every_byte)
{
	// Declared outside the block so that it outlives the database, its copy and the local records,
	// which all return their memory at the closing brace.
	CountingAllocator a;
	{
		SceneDatabase db(&a);
		db.nodes.push_back(make_node(&a, "root"));
		db.root_nodes.push_back("root");
		db.geometry_instances.push_back(GeometryInstance(&a));
		Geometry g(&a);
		g.name.assign("mesh");
		add_stream<float>(g, "POSITION", 0, CT_FLOAT3, 2);
		g.indices.streams.emplace_back().indices.push_back(7u);
		Geometry::Material m(&a);
		m.name.assign("mat");
		m.primitives.push_back(0u);
		// The local records are copied on the way in: `mat` goes from m into g, then with g into
		// the database, and once more when the database is copied. Each level has to copy deeply
		// for the checks below to hold.
		g.materials.push_back(m);
		g.named_streams.push_back(Geometry::NamedStreams(&a));
		db.geometries.push_back(g);
		db.lights.push_back(Light(&a));
		db.cameras.push_back(Camera(&a));
		Skin &skin = db.skins.emplace_back();
		skin.joints.emplace_back().name.assign("bone");
		SurfaceMaterial sm(&a);
		sm.properties.emplace_back().values.push_back("v");
		db.surface_materials.push_back(sm);
		db.textures.push_back(Texture(&a));
		LevelOfDetail lod(&a);
		lod.steps.emplace_back().names.push_back("n");
		db.levels_of_detail.push_back(lod);
		AnimationTake &take = db.animation_takes.emplace_back();
		take.name.assign("Take 001");
		Animation &anim = take.animations.emplace_back();
		anim.times.push_back(0.0f);
		db.string_pairs.push_back(StringPair(&a));
		db.carried_names_0.push_back("x");
		// Both databases die at the end of the block. If they shared a buffer it would be freed
		// twice, and a forgotten one would show in live_bytes.
		SceneDatabase copy(db);
		EXPECT_STREQ(copy.geometries[0].materials[0].name.c_str(), "mat");
		EXPECT_EQ(copy.geometries[0].indices.streams[0].indices[0], 7u);
		EXPECT_STREQ(copy.levels_of_detail[0].steps[0].names[0].c_str(), "n");
		EXPECT_GT(a.live_bytes, 0u);
	}
	EXPECT_EQ(a.live_bytes, 0u);
	EXPECT_EQ(a.live_blocks(), 0u);
	EXPECT_EQ(a.size_mismatches, 0);
}

TEST(SceneDatabase, find_node_returns_the_first_of_equal_names_or_null)
{
	CountingAllocator a;
	SceneDatabase db(&a);
	db.nodes.push_back(make_node(&a, "a"));
	db.nodes.push_back(make_node(&a, "twin"));
	db.nodes.push_back(make_node(&a, "twin"));
	EXPECT_EQ(find_node(db, "twin"), &db.nodes[1]);
	EXPECT_EQ(find_node(db, "a"), &db.nodes[0]);
	EXPECT_EQ(find_node(db, "absent"), nullptr);
	// A prefix of a stored name is no match; whole names are compared.
	EXPECT_EQ(find_node(db, "twi"), nullptr);
	Geometry g(&a);
	g.name.assign("mesh");
	db.geometries.push_back(g);
	EXPECT_EQ(find_geometry(db, "mesh"), &db.geometries[0]);
	// `a` is the name of a node, so this shows that the two lookups keep to their own vectors.
	EXPECT_EQ(find_geometry(db, "a"), nullptr);
}

TEST(SceneDatabase, name_index_gives_the_same_first_match_as_the_linear_walk)
{
	CountingAllocator a;
	{
		SceneDatabase db(&a);
		NodeIndex index(&a);
		index.update(db.nodes);
		EXPECT_EQ(index.find(db.nodes, "x"), nullptr);
		// Enough nodes to grow the table several times, with repeated and empty names.
		for (int i = 0; i < 300; ++i) {
			// Every seventh name from index 3 is `dup`, index 5 is empty, and the rest repeat
			// after 250. So node3 first appears at index 253, since index 3 is a `dup`, and node5
			// never appears, since 5 is the empty name and 255 is another `dup`.
			std::string name = i % 7 == 3 ? "dup" : i == 5 ? "" : "node" + std::to_string(i % 250);
			db.nodes.push_back(make_node(&a, name.c_str()));
			// The index is brought up to date at sizes 1, 51, 101 and so on, so later updates must
			// add to what is there while the vector may have moved its nodes in between.
			if (i % 50 == 0)
				index.update(db.nodes);
		}
		index.update(db.nodes);
		// Names from node250 up were never stored, so the loop also compares misses, where both
		// lookups give null.
		for (int i = 0; i < 260; ++i) {
			std::string name = "node" + std::to_string(i);
			EXPECT_EQ(index.find(db.nodes, name.c_str()), find_node(db, name.c_str())) << name;
		}
		for (const char *name : {"dup", "", "absent", "node"})
			EXPECT_EQ(index.find(db.nodes, name), find_node(db, name)) << name;
		// A shrunk vector is indexed again from the start.
		db.nodes.resize(2);
		index.update(db.nodes);
		// Only node0 and node1 are left. The first `dup` stood at index 3, so an entry kept from
		// before the shrink would point past the end.
		EXPECT_EQ(index.find(db.nodes, "node1"), &db.nodes[1]);
		EXPECT_EQ(index.find(db.nodes, "dup"), nullptr);
	}
	EXPECT_EQ(a.live_blocks(), 0u);
}

namespace {

// A record whose name counts how often it is compared: a comparison is a read of the record.
struct CountedName
{
	// Borrowed, not owned: the string it points to must live as long as the record.
	const char *text;
	// With the terminator, as the SDK's string counts.
	uint32_t size() const { return uint32_t(std::strlen(text)) + 1; }
	const char *c_str() const { return text; }
	bool operator==(const char *other) const
	{
		++compared;
		return std::strcmp(text, other) == 0;
	}
	// Shared by all records, so each phase of the test sets it back to zero before counting.
	static uint64_t compared;
};
uint64_t CountedName::compared = 0;

struct Named
{
	CountedName name;
};

} // namespace

// Growth and probes that meet other names read no record: the index keeps each name's hash, so a
// record is compared only where the hashes agree (here, only for the name asked about).
TEST(SceneDatabase, name_index_reads_a_record_only_where_the_hash_agrees)
{
	CountingAllocator a;
	{
		const int count = 3000;
		// Both lists are complete before a record takes a c_str() from them. Growing names later
		// could move its short strings and leave the records with dangling pointers.
		std::vector<std::string> names, absent;
		for (int i = 0; i < count; ++i) {
			names.push_back("node_" + std::to_string(i));
			absent.push_back("other_" + std::to_string(i));
		}
		vector<Named> records(&a);
		for (const std::string &n : names)
			records.push_back(Named{{n.c_str()}});
		NameIndex<Named> index(&a);
		CountedName::compared = 0;
		// Runs 30 times. The first update indexes 3000 different names without a comparison; each
		// later one meets a single repeat, whose hash equals that of the first record and costs
		// one comparison.
		for (int i = 0; i < count; i += 100) {
			index.update(records);
			records.push_back(Named{{names[size_t(i)].c_str()}}); // a repeat keeps the first record
		}
		// Needed for the last repeat, which was pushed after the loop's final update.
		index.update(records);
		EXPECT_EQ(CountedName::compared, uint64_t(count / 100)) << "growth or inserts read records";

		CountedName::compared = 0;
		for (const std::string &n : absent)
			EXPECT_EQ(index.find(records, n.c_str()), nullptr) << n;
		EXPECT_EQ(CountedName::compared, 0u) << "misses read records";
		// A hit costs exactly one comparison, 3000 in all, and must give the record below index
		// 3000, not the repeat behind it.
		for (int i = 0; i < count; ++i)
			EXPECT_EQ(index.find(records, names[size_t(i)].c_str()), &records[uint32_t(i)])
				<< names[size_t(i)];
		EXPECT_EQ(CountedName::compared, uint64_t(count));
	}
	EXPECT_EQ(a.live_blocks(), 0u);
}

TEST(SceneDatabase, add_stream_makes_a_one_channel_stream_of_count_elements)
{
	CountingAllocator a;
	Geometry g(&a);
	float *positions = add_stream<float>(g, "POSITION", 0, CT_FLOAT3, 3);
	ASSERT_EQ(g.streams.size(), 1u);
	const Stream &s = g.streams[0];
	ASSERT_EQ(s.channels.size(), 1u);
	EXPECT_STREQ(s.channels[0].name.c_str(), "POSITION");
	EXPECT_EQ(s.channels[0].index, 0u);
	EXPECT_EQ(s.channels[0].type, uint32_t(CT_FLOAT3));
	EXPECT_EQ(s.size, 3u);
	// Three floats of 4 bytes make 12, and three elements of 12 make the 36 bytes of data.
	EXPECT_EQ(s.stride, 12u);
	EXPECT_EQ(s.data.size(), 36u);
	EXPECT_EQ(reinterpret_cast<uint8_t *>(positions), s.data.begin());
	for (int i = 0; i < 9; ++i)
		positions[i] = float(i);

	// Further streams leave the first one, and the pointer into it, as they were.
	for (uint32_t set = 0; set < 12; ++set)
		add_stream<float>(g, "TEXCOORD", set, CT_FLOAT2, 5);
	EXPECT_EQ(g.streams.size(), 13u);
	// The vector of streams has grown from 1 to 13, so the Stream object may have moved. Its data
	// buffer has to move along with it and not be copied, or callers would lose the pointer they
	// were given.
	EXPECT_EQ(reinterpret_cast<uint8_t *>(positions), g.streams[0].data.begin());
	for (int i = 0; i < 9; ++i)
		EXPECT_EQ(positions[i], float(i));
	EXPECT_EQ(g.streams[0].size, 3u);
	EXPECT_STREQ(g.streams[12].channels[0].name.c_str(), "TEXCOORD");
	EXPECT_EQ(g.streams[12].channels[0].index, 11u);
	EXPECT_EQ(g.streams[12].stride, 8u);
}

TEST(SceneDatabase, channel_type_sizes)
{
	// Indexed by the type's value: entry 2, CT_FLOAT3, is 12 bytes and entry 4, CT_MATRIX4x4, is
	// 64. Type 15 is the last valid one.
	const uint32_t expected[16] = {4, 8, 12, 16, 64, 16, 4, 2, 4, 6, 8, 4, 2, 4, 6, 8};
	for (uint32_t type = 0; type < 16; ++type)
		EXPECT_EQ(channel_type_size(type), expected[type]) << type;
}

TEST(SceneDatabaseDeath, channel_type_above_fifteen_fails)
{
	EXPECT_DEATH(channel_type_size(16),
		test_support::library_assertion_pattern(
			"Invalid ChannelType: 16", "false", "scene_tree_sdk/scene_tree.h"));
}

TEST(SceneDatabaseDeath, add_stream_of_no_elements_fails_the_bound_check)
{
	// With no elements the data stays empty, so there is no first element to point at and the
	// vector's own check stops the call. Callers must ask for at least one element.
	CountingAllocator a;
	Geometry g(&a);
	EXPECT_DEATH(add_stream<float>(g, "POSITION", 0, CT_FLOAT3, 0),
		test_support::library_assertion_pattern(
			"Vector index out of bounds 0 >= 0", "i < _size", "scene_tree_sdk/vector.h"));
}

TEST(SceneDatabase, a_copied_node_owns_equal_contents_on_the_source_allocator)
{
	CountingAllocator a, b;
	Node source(&a);
	source.name.assign("arm");
	source.parent.assign("body");
	source.children.push_back("hand");
	source.geometries.push_back("arm_mesh");
	for (int i = 0; i < 16; ++i)
		source.local[i] = float(i);
	Node copy(source);
	EXPECT_STREQ(copy.name.c_str(), "arm");
	EXPECT_STREQ(copy.parent.c_str(), "body");
	EXPECT_STREQ(copy.children[0].c_str(), "hand");
	EXPECT_STREQ(copy.geometries[0].c_str(), "arm_mesh");
	EXPECT_EQ(std::memcmp(copy.local, source.local, sizeof source.local), 0);
	// Copy construction takes over the allocator of the source, down to the strings inside its
	// vectors.
	EXPECT_EQ(copy.children.allocator(), &a);
	EXPECT_EQ(copy.children[0].allocator(), &a);
	// Changes to the copy at each depth, a string in a vector, the vector and a plain array, must
	// not reach the source.
	copy.children[0].assign("foot");
	copy.children.push_back("toe");
	copy.local[0] = 99.0f;
	EXPECT_STREQ(source.children[0].c_str(), "hand");
	EXPECT_EQ(source.children.size(), 1u);
	EXPECT_EQ(source.local[0], 0.0f);

	Node assigned(&b);
	// Assignment copies the contents but keeps the allocator of the target, unlike copy
	// construction above.
	assigned = source;
	EXPECT_EQ(assigned.children.allocator(), &b);
	EXPECT_STREQ(assigned.children[0].c_str(), "hand");
}

TEST(SceneDatabase, append_bytes_adds_the_64_bytes_of_a_matrix)
{
	CountingAllocator a;
	Animation anim(&a);
	Matrix m;
	for (int i = 0; i < 16; ++i)
		m[i] = float(i) * 0.5f;
	append_bytes(anim.stream.data, m);
	append_bytes(anim.stream.data, m);
	ASSERT_EQ(anim.stream.data.size(), 128u);
	// The second matrix starts at byte 64, so appending must leave the earlier bytes and add after
	// them.
	EXPECT_EQ(std::memcmp(anim.stream.data.begin() + 64, m, 64), 0);
}
