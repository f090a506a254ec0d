#pragma once

// Map<K, V, Less>: the ordered map of the 2013 line, a B-tree of order 20 whose nodes keep their
// entries in sorted Vectors.
//
// Invariants (check() walks them):
// - Between operations a node holds at most 19 entries, sorted by Less; an inner node has exactly
//   entries + 1 children, a leaf none; child i holds the keys before entry i, the last child those
//   after the last entry; every child's parent is the node; all leaves are at one depth.
// - A node reaching 20 entries splits: the first 10 stay, the 11th moves up, the last 9 go to a new
//   sibling (made with room for 20 entries and 21 children). When the root splits, the root node
//   object stays the root: its contents move into a new child. So root() is one node for the map's
//   whole life, and size() counts every entry.
// - Entries are only added (find_or_make, operator[]) or removed all at once (clear, destructor).
// - An insert takes everything it needs before it changes the tree: its entry (key and value), room
//   in the nodes that grow and the nodes of the splits it causes. An allocation that throws (an
//   allocator that refuses) leaves the map as it was, whole and with the same entries.
// Iteration is in ascending key order; end() is (root, root entry count).

#include "foundation/collection/pair.h"
#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"
#include "foundation/memory/allocator.h"

#include <cstring>
#include <type_traits>

namespace gorvane {

class DynamicString;

template <class K> struct less
{
	bool operator()(const K &a, const K &b) const { return a < b; }
};

// Byte order of the texts, as strcmp: a prefix sorts first.
struct less_text
{
	template <class S> bool operator()(const S &a, const S &b) const
	{
		return std::strcmp(a.c_str(), b.c_str()) < 0;
	}
};

template <> struct less<DynamicString> : less_text
{};

template <class K, class V, class Less = less<K>> class Map
{
public:
	static constexpr uint32_t ORDER = 20;
	typedef Pair<K, V> Entry;

	struct Node
	{
		explicit Node(Allocator &a) : parent(nullptr), entries(a), children(a) {}
		Node *parent;
		Vector<Entry> entries;
		Vector<Node *> children;
	};

	struct Iterator
	{
		Node *node;
		uint32_t index;

		Entry &operator*() const { return node->entries[index]; }
		Entry *operator->() const { return &node->entries[index]; }
		bool operator==(const Iterator &o) const { return node == o.node && index == o.index; }
		bool operator!=(const Iterator &o) const { return !(*this == o); }
		Iterator &operator++()
		{
			if (node->children.size() == 0) {
				++index;
				while (index >= node->entries.size() && node->parent) {
					index = Map::index_in_parent(node);
					node = node->parent;
				}
				return *this;
			}
			node = node->children[index + 1];
			while (node->children.size() != 0)
				node = node->children.front();
			index = 0;
			return *this;
		}
	};

	explicit Map(Allocator &allocator)
		: _root(nullptr), _search_root(nullptr), _order(ORDER), _size(0), _allocator(&allocator)
	{
		_root = _search_root = new_object<Node>(allocator, allocator);
	}

	~Map()
	{
		clear();
		delete_object(*_allocator, _root);
	}

	Map(const Map &) = delete;
	Map &operator=(const Map &) = delete;

	uint32_t size() const { return _size; }
	Node *root() const { return _root; }
	Allocator &allocator() const { return *_allocator; }

	Iterator begin() const
	{
		Node *n = _root;
		while (n->children.size() != 0)
			n = n->children[0];
		return Iterator{n, 0};
	}
	Iterator end() const { return Iterator{_root, _root->entries.size()}; }

	Iterator find(const K &key) const
	{
		Node *n = _search_root;
		for (;;) {
			const uint32_t i = lower_bound(n, key);
			if (i < n->entries.size() && !Less()(key, n->entries[i].first))
				return Iterator{n, i};
			if (n->children.size() == 0)
				return end();
			n = n->children[i];
		}
	}

	bool has(const K &key) const { return find(key) != end(); }

	Iterator find_or_make(const K &key)
	{
		Node *n = _search_root;
		for (;;) {
			const uint32_t i = lower_bound(n, key);
			if (i < n->entries.size() && !Less()(key, n->entries[i].first))
				return Iterator{n, i};
			if (n->children.size() == 0)
				return insert_at(n, i, key);
			n = n->children[i];
		}
	}

	V &operator[](const K &key) { return find_or_make(key)->second; }

	// find_or_make without a key object: the probe answers compare(key) (<0, 0, >0 as the key sorts
	// before, with or after it, consistent with Less) and make_key(allocator), called only when the
	// entry is new, so a lookup of a present key allocates nothing and a new one builds its key once.
	// Each node is searched by bisection after one look at its last entry, so keys that arrive in
	// ascending order (as documents are usually written) cost one comparison a level.
	template <class Probe> Iterator find_or_make_by(const Probe &probe)
	{
		Node *n = _search_root;
		for (;;) {
			uint32_t i = n->entries.size();
			if (i != 0) {
				const int last = probe.compare(n->entries[i - 1].first);
				if (last == 0)
					return Iterator{n, i - 1};
				if (last > 0) {
					// The last entry sorts after the key: the first entry not before it is in [0, i - 1].
					uint32_t lo = 0, hi = i - 1;
					while (lo < hi) {
						const uint32_t mid = (lo + hi) / 2;
						const int c = probe.compare(n->entries[mid].first);
						if (c == 0)
							return Iterator{n, mid};
						if (c < 0)
							lo = mid + 1;
						else
							hi = mid;
					}
					i = lo;
				}
			}
			if (n->children.size() == 0) {
				if (insert_entry(n, i, probe))
					return Iterator{n, i};
				return find_or_make_by(probe);
			}
			n = n->children[i];
		}
	}

	void clear()
	{
		for (Node *child : _root->children)
			destroy_subtree(child);
		_root->entries.resize(0);
		_root->children.resize(0);
		_size = 0;
	}

	static uint32_t index_in_parent(const Node *n)
	{
		const Vector<Node *> &siblings = n->parent->children;
		for (uint32_t i = 0; i < siblings.size(); ++i) {
			if (siblings[i] == n)
				return i;
		}
		GV_ASSERT(false);
		return 0xFFFFFFFF;
	}

	// The structure's invariants and its entry count; false on any breach.
	bool check() const
	{
		uint32_t count = 0;
		int leaf_depth = -1;
		return check_node(_root, nullptr, nullptr, nullptr, 0, leaf_depth, count) && count == _size &&
			_root->parent == nullptr;
	}

private:
	uint32_t lower_bound(const Node *n, const K &key) const
	{
		uint32_t i = 0;
		while (i < n->entries.size() && Less()(n->entries[i].first, key))
			++i;
		return i;
	}

	// Makes a key on the map's allocator from a key of any allocator.
	struct KeyCopy
	{
		const K &key;
		K make_key(Allocator &a) const
		{
			K made(make_empty_key(std::is_constructible<K, Allocator &>(), a));
			made = key;
			return made;
		}
		static K make_empty_key(std::true_type, Allocator &a) { return K(a); }
		static K make_empty_key(std::false_type, Allocator &) { return K(); }
	};

	Iterator insert_at(Node *leaf, uint32_t index, const K &key)
	{
		if (insert_entry(leaf, index, KeyCopy{key}))
			return Iterator{leaf, index};
		return find_or_make(key);
	}

	// Nodes made for the splits of one insert before the tree changes; those not used go back.
	// A split climbs at most the tree's height, which a 32-bit count of entries keeps below this.
	static constexpr uint32_t MAX_SPLITS = 32;
	struct SpareNodes
	{
		explicit SpareNodes(Allocator &a) : allocator(a), count(0) {}
		~SpareNodes()
		{
			while (count != 0)
				delete_object(allocator, nodes[--count]);
		}
		SpareNodes(const SpareNodes &) = delete;
		SpareNodes &operator=(const SpareNodes &) = delete;
		Node *take()
		{
			GV_ASSERT(count != 0);
			return nodes[--count];
		}
		Allocator &allocator;
		Node *nodes[MAX_SPLITS];
		uint32_t count;
	};

	// Makes the entry at (leaf, index) with key_maker's key and a default value, and splits what it
	// fills. True when the entry stays at (leaf, index); false when a split moved it.
	template <class KeyMaker> bool insert_entry(Node *leaf, uint32_t index, const KeyMaker &key_maker)
	{
		SpareNodes spare(*_allocator);
		// Room in every node that takes an entry or a child, and the nodes of the splits: the leaf
		// and each full node above it split, and a root that splits needs a second node.
		leaf->entries.reserve(leaf->entries.size() + 1);
		for (Node *n = leaf; n->entries.size() + 1 >= _order;) {
			GV_ASSERT(spare.count + 2 <= MAX_SPLITS);
			spare.nodes[spare.count] = make_node();
			++spare.count;
			Node *parent = n->parent;
			if (!parent) {
				spare.nodes[spare.count] = make_node();
				++spare.count;
				break;
			}
			parent->entries.reserve(parent->entries.size() + 1);
			parent->children.reserve(parent->children.size() + 1);
			n = parent;
		}
		// The entry is made where it goes; a throw there closes the gap again.
		leaf->entries.emplace(leaf->entries.begin() + index, *_allocator, key_maker);
		// From here nothing allocates.
		++_size;
		if (leaf->entries.size() < _order)
			return true;
		split_node(leaf, spare);
		return false;
	}

	// A node with room for a full node's entries and children. When the room cannot be had, the node
	// goes back.
	Node *make_node()
	{
		Node *n = new_object<Node>(*_allocator, *_allocator);
		GV_ASSERT(n != nullptr);
		try {
			n->entries.reserve(_order);
			n->children.reserve(_order + 1);
		} catch (...) {
			delete_object(*_allocator, n);
			throw;
		}
		return n;
	}

	// Entries and children move by byte copy (as Vector moves elements), so no value is copied and
	// no key reallocated. The new nodes come from `spare`, and every node that takes an entry or a
	// child has room for it: a split allocates nothing.
	void split_node(Node *n, SpareNodes &spare)
	{
		Node *sibling = spare.take();
		sibling->parent = n->parent;
		const uint32_t mid = _order / 2;
		n->entries.move_tail_to(mid + 1, sibling->entries);
		if (n->children.size() != 0) {
			n->children.move_tail_to(mid + 1, sibling->children);
			for (Node *child : sibling->children)
				child->parent = sibling;
		}
		// n's last entry is now the middle one, which moves up.
		if (n == _root) {
			Node *left = spare.take();
			left->entries.swap(n->entries);
			left->children.swap(n->children);
			left->parent = n;
			sibling->parent = n;
			for (Node *child : left->children)
				child->parent = left;
			left->entries.move_back_to(n->entries, 0);
			n->children.push_back(left);
			n->children.push_back(sibling);
			return;
		}
		insert_in_parent(n->parent, n, sibling, spare);
	}

	void insert_in_parent(Node *parent, Node *n, Node *sibling, SpareNodes &spare)
	{
		const uint32_t i = index_in_parent(n);
		if (i == 0xFFFFFFFF)
			return;
		n->entries.move_back_to(parent->entries, i);
		parent->children.insert(parent->children.begin() + i + 1, sibling);
		if (parent->entries.size() >= _order)
			split_node(parent, spare);
	}

	void destroy_subtree(Node *n)
	{
		for (Node *child : n->children)
			destroy_subtree(child);
		delete_object(*_allocator, n);
	}

	bool check_node(const Node *n, const Node *parent, const K *low, const K *high, int depth,
		int &leaf_depth, uint32_t &count) const
	{
		if (n->parent != parent || (n != _root && n->entries.size() == 0) || n->entries.size() >= _order)
			return false;
		for (uint32_t i = 0; i < n->entries.size(); ++i) {
			const K &k = n->entries[i].first;
			if ((i > 0 && !Less()(n->entries[i - 1].first, k)) || (low && !Less()(*low, k)) ||
				(high && !Less()(k, *high)))
				return false;
		}
		count += n->entries.size();
		if (n->children.size() == 0) {
			if (leaf_depth < 0)
				leaf_depth = depth;
			return leaf_depth == depth;
		}
		if (n->children.size() != n->entries.size() + 1)
			return false;
		for (uint32_t i = 0; i < n->children.size(); ++i) {
			const K *child_low = i == 0 ? low : &n->entries[i - 1].first;
			const K *child_high = i == n->entries.size() ? high : &n->entries[i].first;
			if (!check_node(n->children[i], n, child_low, child_high, depth + 1, leaf_depth, count))
				return false;
		}
		return true;
	}

	Node *_root;
	Node *_search_root;
	uint32_t _order;
	uint32_t _size;
	Allocator *_allocator;
};

} // namespace gorvane
