#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/map.h"

#include "memory_globals_scope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace gorvane;
using foundation_2013_test::CountingAllocator;

namespace {

typedef Map<unsigned, unsigned> NumberMap;

std::vector<unsigned> keys_of(const NumberMap::Node *n)
{
	std::vector<unsigned> keys;
	for (const auto &e : n->entries)
		keys.push_back(e.first);
	return keys;
}

std::vector<unsigned> range(unsigned first, unsigned last)
{
	std::vector<unsigned> r;
	for (unsigned k = first; k <= last; ++k)
		r.push_back(k);
	return r;
}

} // namespace

TEST(Map2013, nineteen_keys_stay_in_the_root)
{
	CountingAllocator a;
	NumberMap m(a);
	for (unsigned k = 1; k <= 19; ++k)
		m[k] = k * 10;
	EXPECT_EQ(keys_of(m.root()), range(1, 19));
	EXPECT_EQ(m.root()->children.size(), 0u);
	EXPECT_TRUE(m.check());
}

TEST(Map2013, the_twentieth_key_splits_the_root_which_stays_the_root)
{
	CountingAllocator a;
	NumberMap m(a);
	const NumberMap::Node *root = m.root();
	for (unsigned k = 1; k <= 20; ++k)
		m[k] = k * 10;
	EXPECT_EQ(m.root(), root);
	EXPECT_EQ(keys_of(root), std::vector<unsigned>{11});
	ASSERT_EQ(root->children.size(), 2u);
	EXPECT_EQ(keys_of(root->children[0]), range(1, 10));
	EXPECT_EQ(keys_of(root->children[1]), range(12, 20));
	EXPECT_EQ(root->children[1]->entries.capacity(), 20u);
	EXPECT_EQ(m.size(), 20u);
	EXPECT_EQ(m[20], 200u);
	EXPECT_TRUE(m.check());
}

TEST(Map2013, find_or_make_of_a_present_key_keeps_the_size)
{
	CountingAllocator a;
	NumberMap m(a);
	m[5] = 50;
	EXPECT_EQ(m.find_or_make(5)->second, 50u);
	EXPECT_EQ(m.size(), 1u);
	EXPECT_TRUE(m.has(5));
	EXPECT_FALSE(m.has(6));
}

TEST(Map2013, text_keys_iterate_in_byte_order)
{
	CountingAllocator a;
	Map<DynamicString, unsigned> m(a);
	for (const char *k : {"b", "a", "ab", "B", "_", "\xC3\xA9"})
		m[DynamicString(a, k)] = 1;
	std::vector<std::string> order;
	for (auto &e : m)
		order.push_back(e.first.c_str());
	EXPECT_EQ(order, (std::vector<std::string>{"B", "_", "a", "ab", "b", "\xC3\xA9"}));
}

TEST(Map2013, an_empty_map_begins_at_its_end)
{
	CountingAllocator a;
	NumberMap m(a);
	EXPECT_TRUE(m.begin() == m.end());
	EXPECT_TRUE(m.find(3) == m.end());
}

TEST(Map2013, clear_keeps_the_root_and_counts_again_from_0)
{
	CountingAllocator a;
	NumberMap m(a);
	const NumberMap::Node *root = m.root();
	for (unsigned k = 0; k < 500; ++k)
		m[k] = k;
	m.clear();
	EXPECT_EQ(m.size(), 0u);
	EXPECT_EQ(m.root(), root);
	EXPECT_EQ(a.live(), 3u) << "the root and its two buffers";
	m[7] = 1;
	EXPECT_EQ(m.size(), 1u);
	EXPECT_TRUE(m.check());
}

namespace {

// A text key probe for find_or_make_by, counting the keys it makes.
struct TextProbe
{
	const std::string *text;
	int *made;

	int compare(const DynamicString &key) const { return std::strcmp(key.c_str(), text->c_str()); }
	DynamicString make_key(Allocator &a) const
	{
		++*made;
		return DynamicString(a, text->c_str());
	}
};

} // namespace

TEST(Map2013, find_or_make_by_places_keys_of_every_arrival_order)
{
	std::vector<std::string> ascending;
	for (int i = 0; i < 700; ++i) {
		char key[16];
		std::snprintf(key, sizeof key, "k%05d", i * 3);
		ascending.push_back(key);
	}
	std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
	std::vector<std::string> shuffled = ascending;
	std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(2013));
	// Ascending runs that restart below what is there, and keys between present ones.
	std::vector<std::string> sawtooth;
	for (int run = 0; run < 7; ++run)
		for (int i = run; i < 700; i += 7)
			sawtooth.push_back(ascending[size_t(i)]);
	const std::vector<std::string> *orders[] = {&ascending, &descending, &shuffled, &sawtooth};
	for (const std::vector<std::string> *order : orders) {
		CountingAllocator a;
		Map<DynamicString, unsigned> m(a);
		int made = 0;
		unsigned n = 0;
		for (const std::string &key : *order) {
			m.find_or_make_by(TextProbe{&key, &made})->second = n++;
			ASSERT_TRUE(m.check()) << key;
		}
		// Every key found again, none made twice.
		for (const std::string &key : *order)
			m.find_or_make_by(TextProbe{&key, &made});
		const std::string absent = "k00001";
		EXPECT_EQ(m.find_or_make_by(TextProbe{&absent, &made})->second, 0u);
		EXPECT_EQ(made, int(order->size()) + 1);
		EXPECT_EQ(m.size(), order->size() + 1);
		std::vector<std::string> keys;
		for (const auto &e : m)
			keys.push_back(e.first.c_str());
		std::vector<std::string> expected = ascending;
		expected.insert(expected.begin() + 1, absent);
		EXPECT_EQ(keys, expected);
		n = 0;
		for (const std::string &key : *order)
			EXPECT_EQ(m.find_or_make_by(TextProbe{&key, &made})->second, n++) << key;
	}
}

TEST(Map2013, random_operations_agree_with_std_map)
{
	CountingAllocator a;
	{
		Map<DynamicString, unsigned> m(a);
		std::map<std::string, unsigned> reference;
		std::mt19937 random(2013);
		for (int i = 0; i < 100000; ++i) {
			const std::string key = "k" + std::to_string(random() % 20000);
			const unsigned op = random() % 4;
			if (op == 0) {
				const bool present = reference.count(key) != 0;
				ASSERT_EQ(m.has(DynamicString(a, key.c_str())), present) << key;
			} else {
				m[DynamicString(a, key.c_str())] = unsigned(i);
				reference[key] = unsigned(i);
			}
			if (i % 10000 == 0) {
				ASSERT_TRUE(m.check()) << i;
			}
		}
		ASSERT_TRUE(m.check());
		ASSERT_EQ(m.size(), reference.size());
		auto expected = reference.begin();
		for (auto &e : m) {
			ASSERT_EQ(e.first.c_str(), expected->first);
			ASSERT_EQ(e.second, expected->second);
			++expected;
		}
		EXPECT_TRUE(expected == reference.end());
	}
	EXPECT_EQ(a.live(), 0u);
}

namespace {

// A value with storage of its own that counts its copies.
struct OwnedText
{
	explicit OwnedText(Allocator &a) : text(a) {}
	OwnedText(const OwnedText &other) : text(other.text) { ++copies; }
	OwnedText &operator=(const OwnedText &other)
	{
		text = other.text;
		++copies;
		return *this;
	}
	DynamicString text;
	static uint32_t copies;
};
uint32_t OwnedText::copies = 0;

} // namespace

TEST(Map2013, splits_move_values_with_owned_storage_and_copy_none)
{
	CountingAllocator a;
	{
		Map<DynamicString, OwnedText> m(a);
		std::map<std::string, std::string> reference;
		std::mt19937 random(2013);
		OwnedText::copies = 0;
		// Shuffled, ascending and descending keys split leaves and inner nodes on every side.
		std::vector<std::string> keys;
		for (int i = 0; i < 6000; ++i)
			keys.push_back("r" + std::to_string(random()));
		for (int i = 0; i < 3000; ++i)
			keys.push_back("a" + std::to_string(100000 + i));
		for (int i = 3000; i > 0; --i)
			keys.push_back("d" + std::to_string(100000 + i));
		for (const std::string &key : keys) {
			const std::string value = "value of " + key + std::string(key.size() % 7 * 5, '+');
			m[DynamicString(a, key.c_str())].text = value.c_str();
			reference[key] = value;
		}
		EXPECT_EQ(OwnedText::copies, 0u);
		ASSERT_TRUE(m.check());
		ASSERT_EQ(m.size(), reference.size());
		auto expected = reference.begin();
		for (auto &e : m) {
			ASSERT_EQ(e.first.c_str(), expected->first);
			ASSERT_EQ(e.second.text.c_str(), expected->second);
			++expected;
		}
	}
	EXPECT_EQ(a.live(), 0u);
}

// Inserts under an allocator that refuses one request: the k-th of the insert, for every k in turn.
// Whatever the refused request was for (the key, the value, room in a node, a node of a split), the
// map is left as it was: the same entries, the invariants whole, and it destroys cleanly on an
// allocator that frees (and spoils what it frees).
namespace {

class RefusingAllocator : public CountingAllocator
{
public:
	// The `n`-th request from now is refused; 0 refuses none.
	void refuse(uint32_t n) { _countdown = n; }
	bool refused() const { return _refused; }

	void *allocate(uint32_t size, uint32_t alignment) override
	{
		if (_countdown != 0 && --_countdown == 0) {
			_refused = true;
			throw AllocationRefused();
		}
		return CountingAllocator::allocate(size, alignment);
	}

private:
	uint32_t _countdown = 0;
	bool _refused = false;
};

// A value with storage of its own, made when its entry is.
struct HeldText
{
	explicit HeldText(Allocator &a) : text(a, "v") {}
	DynamicString text;
};

struct Probe
{
	const char *text;
	int compare(const DynamicString &key) const { return std::strcmp(key.c_str(), text); }
	DynamicString make_key(Allocator &a) const { return DynamicString(a, text); }
};

std::string text_key(unsigned k)
{
	char key[16];
	std::snprintf(key, sizeof key, "k%06u", k);
	return key;
}

// The ways an insert reaches the tree, over the map types that own storage in keys and values.
template <class M> struct Inserter;

template <> struct Inserter<Map<unsigned, HeldText>>
{
	typedef Map<unsigned, HeldText> M;
	static void insert(M &m, unsigned k, Allocator &) { m[k].text = "set"; }
	static std::string key_of(const M::Entry &e) { return text_key(e.first); }
	static const char *name() { return "unsigned keys, operator[]"; }
};

template <> struct Inserter<Map<DynamicString, HeldText>>
{
	typedef Map<DynamicString, HeldText> M;
	static void insert(M &m, unsigned k, Allocator &a) { m[DynamicString(a, text_key(k).c_str())]; }
	static std::string key_of(const M::Entry &e) { return e.first.c_str(); }
	static const char *name() { return "text keys, operator[]"; }
};

struct ByProbe
{
	typedef Map<DynamicString, HeldText> M;
	static void insert(M &m, unsigned k, Allocator &)
	{
		const std::string key = text_key(k);
		m.find_or_make_by(Probe{key.c_str()});
	}
	static std::string key_of(const M::Entry &e) { return e.first.c_str(); }
	static const char *name() { return "text keys, find_or_make_by"; }
};

template <class M>
std::vector<std::string> keys_in(const M &m, std::string (*key_of)(const typename M::Entry &))
{
	std::vector<std::string> keys;
	for (auto it = m.begin(); it != m.end(); ++it)
		keys.push_back(key_of(*it));
	return keys;
}

// The maps under test hold the even keys 0, 2, ..., 2 * (count - 1), made in ascending order.
template <class M, class I> void fill(M &m, unsigned count, Allocator &a)
{
	for (unsigned k = 0; k < count; ++k)
		I::insert(m, 2 * k, a);
}

// How many nodes the insert of a key after the last adds: each full node on the path to the last
// leaf, from the leaf up, splits into two; a root that splits makes two.
template <class M> uint32_t nodes_added_at_end(const M &m)
{
	std::vector<const typename M::Node *> path;
	for (const typename M::Node *n = m.root();; n = n->children[n->children.size() - 1]) {
		path.push_back(n);
		if (n->children.size() == 0)
			break;
	}
	uint32_t added = 0;
	for (size_t i = path.size(); i-- > 0;) {
		if (path[i]->entries.size() + 1 < M::ORDER)
			return added;
		++added;
	}
	return added + 1;
}

// For k = 1, 2, ...: a fresh map of `count` keys, the insert of `next` with its k-th request refused,
// the map checked and destroyed; until an insert takes no refusal. Answers how many requests the
// insert made.
template <class M, class I> uint32_t refuse_each_request(unsigned count, unsigned next)
{
	std::vector<std::string> expected;
	for (unsigned k = 0; k < count; ++k)
		expected.push_back(text_key(2 * k));
	std::sort(expected.begin(), expected.end());
	for (uint32_t k = 1;; ++k) {
		RefusingAllocator a;
		{
			M m(a);
			fill<M, I>(m, count, a);
			a.refuse(k);
			bool threw = false;
			try {
				I::insert(m, next, a);
			} catch (const AllocationRefused &) {
				threw = true;
			}
			a.refuse(0);
			if (!threw) {
				EXPECT_TRUE(m.check());
				EXPECT_EQ(m.size(), count + 1);
				return k - 1;
			}
			EXPECT_TRUE(a.refused());
			EXPECT_TRUE(m.check()) << I::name() << ": request " << k;
			EXPECT_EQ(m.size(), count) << I::name() << ": request " << k;
			EXPECT_EQ(keys_in(m, &I::key_of), expected) << I::name() << ": request " << k;
			// The map still takes the key once its allocator gives again.
			I::insert(m, next, a);
			EXPECT_TRUE(m.check()) << I::name() << ": request " << k;
			EXPECT_EQ(m.size(), count + 1) << I::name() << ": request " << k;
		}
		EXPECT_EQ(a.live(), 0u) << I::name() << ": request " << k;
		if (k > 64) {
			ADD_FAILURE() << I::name() << ": the insert never completed";
			return 0;
		}
	}
}

template <class M, class I> void refuse_in_every_shape()
{
	SCOPED_TRACE(I::name());
	// The smallest maps of ascending keys where the next key splits no node, the root, and three
	// levels (a leaf, its parent and the root).
	unsigned counts[3] = {0, 0, 0};
	{
		RefusingAllocator a;
		M m(a);
		for (unsigned count = 0; count < 20000 && counts[2] == 0; ++count) {
			const uint32_t nodes = nodes_added_at_end(m);
			if (nodes == 0 && counts[0] == 0 && count > 5)
				counts[0] = count;
			if (nodes == 2 && counts[1] == 0)
				counts[1] = count;
			if (nodes == 4)
				counts[2] = count;
			I::insert(m, 2 * count, a);
		}
	}
	ASSERT_NE(counts[0], 0u);
	ASSERT_EQ(counts[1], 19u) << "the 20th key splits the root";
	ASSERT_NE(counts[2], 0u) << "no three-level split found";
	for (int shape = 0; shape < 3; ++shape) {
		const unsigned count = counts[shape];
		SCOPED_TRACE(count);
		// A key after the last, where ascending keys split, and one between present keys, whose
		// insert moves the entries after it.
		const uint32_t at_end = refuse_each_request<M, I>(count, 2 * count);
		const uint32_t between = refuse_each_request<M, I>(count, 2 * (count / 2) + 1);
		// The value's text, and a node and its two buffers for each node a split adds.
		const uint32_t nodes[3] = {0, 2, 4};
		EXPECT_GE(at_end, 1 + 3 * nodes[shape]);
		EXPECT_GE(between, 1u);
	}
}

} // namespace

TEST(Map2013, an_insert_whose_allocation_is_refused_leaves_the_map_as_it_was)
{
	refuse_in_every_shape<Map<unsigned, HeldText>, Inserter<Map<unsigned, HeldText>>>();
	refuse_in_every_shape<Map<DynamicString, HeldText>, Inserter<Map<DynamicString, HeldText>>>();
	refuse_in_every_shape<Map<DynamicString, HeldText>, ByProbe>();
}
