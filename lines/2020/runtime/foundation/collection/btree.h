#pragma once

// BTree: the ordered tree under Map and Set, of order 20.
//  - Every node keeps its items sorted by `Less`, no two keys equal; an inner node has exactly one
//    child more than items, child i holding the keys between item i - 1 and item i.
//  - A node that reaches 20 items splits at once around its 11th item (10 items stay, 9 move to a
//    new right sibling, the middle goes up), so between operations a node holds at most 19 items
//    and every node but the root at least 9. All leaves lie at the same depth.
//  - The root node keeps its address for the tree's life: when the tree grows a level its
//    contents move down into a new node.
//  - Items are never removed one by one; clear() empties the whole tree.
//  - Nodes, their vectors and the items' own storage come from the tree's allocator. Items move
//    between nodes by their bytes.
//  - An insertion takes every block it needs (the new item's own, the node's room, the nodes of
//    every split it causes) before the tree changes: when the allocator throws, the tree is left
//    as it was, whole, and may be used on.
// check() walks these rules; tests call it.

#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/collection/vector.h"
#include "foundation/error/assert.h"
#include "foundation/memory/allocator.h"

namespace gorvane {

template <class Item, class Key, class KeyOf, class Less> class BTree
{
public:
	struct Node
	{
		explicit Node(Allocator &a) : items(a), children(a) {}
		Node *parent = nullptr;
		Vector<Item> items;
		Vector<Node *> children;
		bool is_leaf() const { return children.size() == 0; }
	};

	struct Iterator
	{
		Node *node;
		uint32_t index;
		Item &operator*() const { return node->items[index]; }
		Item *operator->() const { return &node->items[index]; }
		bool operator==(const Iterator &o) const { return node == o.node && index == o.index; }
		bool operator!=(const Iterator &o) const { return !(*this == o); }
		Iterator &operator++()
		{
			if (!node->is_leaf()) {
				node = node->children[index + 1];
				while (!node->is_leaf())
					node = node->children[0];
				index = 0;
				return *this;
			}
			++index;
			climb();
			return *this;
		}
		// Moves up while the index is past the node's items, stopping at the root.
		void climb()
		{
			while (index == node->items.size() && node->parent) {
				index = index_in_parent(node);
				node = node->parent;
			}
		}
	};

	static constexpr uint32_t ORDER = 20;

	explicit BTree(Allocator &allocator) : _allocator(&allocator)
	{
		_root_node = make_object<Node>(allocator, allocator);
		_root = _root_node;
	}
	BTree(const BTree &) = delete;
	BTree &operator=(const BTree &) = delete;
	~BTree()
	{
		clear();
		delete_object(*_allocator, _root_node);
	}

	// Clears this tree, then inserts every item of `other` in ascending order (copying items).
	void copy_from(const BTree &other)
	{
		if (this == &other)
			return;
		clear();
		_order = other._order;
		for (Iterator i = other.begin(); i != other.end(); ++i)
			*find_or_insert(KeyOf()(*i)).first = *i;
	}

	Iterator begin() const
	{
		Iterator i = {_root, 0};
		while (!i.node->is_leaf())
			i.node = i.node->children[0];
		i.climb();
		return i;
	}
	Iterator end() const { return {_root, _root->items.size()}; }

	Iterator find(const Key &key) const
	{
		Iterator at;
		return search(key, at) ? at : end();
	}

	struct Inserted
	{
		Item *first;
		bool inserted;
	};
	// The item with `key`, inserted (default item, then its key set) when absent.
	Inserted find_or_insert(const Key &key)
	{
		Iterator at;
		if (search(key, at))
			return {&*at, false};
		Spare spare(*_allocator);
		reserve_insertion(at.node, spare);
		alignas(Item) unsigned char made[sizeof(Item)];
		Item *item = reinterpret_cast<Item *>(made);
		construct::make_default(item, *at.node->items._allocator);
		try {
			KeyOf()(*item) = key;
		} catch (...) {
			item->~Item();
			throw;
		}
		if (Item *placed = place(at, made, spare))
			return {placed, true};
		search(key, at);
		return {&*at, true};
	}

	// find_or_insert without a key object: the probe answers compare(key) (<0, 0, >0 as the key
	// sorts before, with or after it, consistent with Less), and a new item is made in place as
	// Item(allocator, probe), so a present key costs no allocation and a new one is built once.
	template <class Probe> Inserted find_or_insert_by(const Probe &probe)
	{
		Iterator at;
		if (search_by(probe, at))
			return {&*at, false};
		Spare spare(*_allocator);
		reserve_insertion(at.node, spare);
		alignas(Item) unsigned char made[sizeof(Item)];
		new (made) Item(*at.node->items._allocator, probe);
		if (Item *placed = place(at, made, spare))
			return {placed, true};
		search_by(probe, at);
		return {&*at, true};
	}

	uint32_t size() const { return _size; }
	uint32_t order() const { return _order; }
	Allocator &allocator() const { return *_allocator; }

	void clear()
	{
		for (Node *child : _root->children)
			free_subtree(child);
		_root->items.resize(0);
		_root->children._size = 0;
		_size = 0;
	}

	// Null when every rule of the header holds, else the first broken one.
	const char *check() const
	{
		uint32_t counted = 0;
		int leaf_depth = -1;
		const Item *previous = nullptr;
		const char *broken = check_node(_root, 0, leaf_depth, counted, previous);
		if (!broken && counted != _size)
			return "the item count is not the size";
		return broken;
	}

	Node *_root_node;
	Node *_root;
	uint32_t _order = ORDER;
	uint32_t _size = 0;
	Less _less;
	Allocator *_allocator;

private:
	static uint32_t index_in_parent(const Node *node)
	{
		const Node *parent = node->parent;
		for (uint32_t i = 0; i < parent->children.size(); ++i)
			if (parent->children[i] == node)
				return i;
		GV_ASSERT_TEXT(false, "index_in_parent", "false", "Assertion failed");
		return 0;
	}

	// True when found (at = its place); else at = the leaf and position to insert at.
	bool search(const Key &key, Iterator &at) const
	{
		Node *node = _root;
		for (;;) {
			const uint32_t count = node->items.size();
			uint32_t i = 0;
			while (i < count && _less(KeyOf()(node->items[i]), key))
				++i;
			if (i < count && !_less(key, KeyOf()(node->items[i]))) {
				at = {node, i};
				return true;
			}
			if (node->is_leaf()) {
				at = {node, i};
				return false;
			}
			node = node->children[i];
		}
	}

	template <class Probe> bool search_by(const Probe &probe, Iterator &at) const
	{
		Node *node = _root;
		for (;;) {
			const uint32_t count = node->items.size();
			uint32_t i = 0;
			int c = 1;
			while (i < count && (c = probe.compare(KeyOf()(node->items[i]))) < 0)
				++i;
			if (i < count && c == 0) {
				at = {node, i};
				return true;
			}
			if (node->is_leaf()) {
				at = {node, i};
				return false;
			}
			node = node->children[i];
		}
	}

	// Opens `count` unconstructed places at `position`, growing by the vector rule.
	template <class T> static void make_room(Vector<T> &v, uint32_t position, uint32_t count)
	{
		if (v._size + count > v._capacity)
			v.set_capacity(array_storage::grown_capacity(v._capacity, v._size + count));
		std::memmove(static_cast<void *>(v._data + position + count), v._data + position,
			sizeof(T) * (v._size - position));
		v._size += count;
	}

	template <class T> static void put_bytes(Vector<T> &v, uint32_t position, const void *bytes)
	{
		make_room(v, position, 1);
		std::memcpy(static_cast<void *>(v._data + position), bytes, sizeof(T));
	}

	template <class T> static void grow_for_one(Vector<T> &v)
	{
		if (v._size + 1 > v._capacity)
			v.set_capacity(array_storage::grown_capacity(v._capacity, v._size + 1));
	}

	// Nodes made for the splits of one insertion before it changes the tree; those not used are
	// freed with it. A tree of 2^32 items is less than 11 levels deep (every node but the root has
	// at least 10 children).
	struct Spare
	{
		static constexpr uint32_t MOST = 24;
		explicit Spare(Allocator &a) : allocator(a) {}
		~Spare()
		{
			while (count)
				delete_object(allocator, nodes[--count]);
		}
		Spare(const Spare &) = delete;
		Spare &operator=(const Spare &) = delete;
		Node *take()
		{
			GV_ASSERT_TEXT(count > 0, "gorvane::BTree::Spare::take", "count > 0", "Assertion failed");
			return nodes[--count];
		}
		Allocator &allocator;
		Node *nodes[MOST];
		uint32_t count = 0;
	};

	Node *make_split_node()
	{
		Node *node = make_object<Node>(*_allocator, *_allocator);
		try {
			node->items.set_capacity(_order);
			node->children.set_capacity(_order + 1);
		} catch (...) {
			delete_object(*_allocator, node);
			throw;
		}
		return node;
	}

	// Takes every block that inserting one item into `leaf` needs: the leaf's room and, for each
	// node the insertion fills up to the order (from the leaf up), its new sibling, its parent's
	// room for one more item and child, or, at the root, the node its contents move down into.
	void reserve_insertion(Node *leaf, Spare &spare)
	{
		grow_for_one(leaf->items);
		for (Node *n = leaf; n->items.size() + 1 >= _order; n = n->parent) {
			GV_ASSERT_TEXT(spare.count + 2 <= Spare::MOST, "gorvane::BTree::reserve_insertion",
				"spare.count + 2 <= Spare::MOST", "Assertion failed");
			spare.nodes[spare.count++] = make_split_node();
			if (n == _root) {
				spare.nodes[spare.count++] = make_split_node();
				return;
			}
			grow_for_one(n->parent->items);
			grow_for_one(n->parent->children);
		}
	}

	// Puts the made item (its bytes) at `at` and splits what it fills, from the blocks reserved:
	// nothing here allocates or throws. The placed item, or null when a split moved it (the caller
	// looks it up again).
	Item *place(const Iterator &at, const void *made, Spare &spare)
	{
		Vector<Item> &items = at.node->items;
		put_bytes(items, at.index, made);
		++_size;
		if (items.size() < _order)
			return &items[at.index];
		split(at.node, spare);
		return nullptr;
	}

	void split(Node *n, Spare &spare)
	{
		const uint32_t m = _order / 2;
		Node *right = spare.take();
		right->parent = n->parent;
		alignas(Item) unsigned char middle[sizeof(Item)];
		std::memcpy(middle, n->items._data + m, sizeof(Item));
		const uint32_t moved = n->items._size - m - 1;
		std::memcpy(static_cast<void *>(right->items._data), n->items._data + m + 1, sizeof(Item) * moved);
		right->items._size = moved;
		n->items._size = m;
		if (!n->is_leaf()) {
			const uint32_t moved_children = n->children._size - (m + 1);
			std::memcpy(right->children._data, n->children._data + m + 1, sizeof(Node *) * moved_children);
			right->children._size = moved_children;
			n->children._size = m + 1;
			for (Node *child : right->children)
				child->parent = right;
		}
		if (n != _root) {
			Node *parent = n->parent;
			const uint32_t p = index_in_parent(n);
			put_bytes(parent->items, p, middle);
			put_bytes(parent->children, p + 1, &right);
			if (parent->items.size() >= _order)
				split(parent, spare);
			return;
		}
		Node *left = spare.take();
		left->items = static_cast<Vector<Item> &&>(n->items);
		left->children = static_cast<Vector<Node *> &&>(n->children);
		left->parent = n;
		right->parent = n;
		for (Node *child : left->children)
			child->parent = left;
		put_bytes(n->items, 0, middle);
		n->children.push_back(left);
		n->children.push_back(right);
	}

	void free_subtree(Node *node)
	{
		for (Node *child : node->children)
			free_subtree(child);
		delete_object(*_allocator, node);
	}

	const char *check_node(
		const Node *node, int depth, int &leaf_depth, uint32_t &counted, const Item *&previous) const
	{
		const uint32_t count = node->items.size();
		if (count >= _order)
			return "a node holds order items or more";
		if (node != _root && count < (_order - 1) / 2)
			return "a node below the root holds too few items";
		if (!node->is_leaf() && node->children.size() != count + 1)
			return "an inner node's child count is not its item count plus one";
		if (node->is_leaf()) {
			if (leaf_depth >= 0 && leaf_depth != depth)
				return "leaves lie at different depths";
			leaf_depth = depth;
		}
		for (uint32_t i = 0; i <= count; ++i) {
			if (!node->is_leaf()) {
				if (node->children[i]->parent != node)
					return "a child does not name its parent";
				if (const char *broken =
						check_node(node->children[i], depth + 1, leaf_depth, counted, previous))
					return broken;
			}
			if (i == count)
				break;
			if (previous && !_less(KeyOf()(*previous), KeyOf()(node->items[i])))
				return "keys are not in ascending order";
			previous = &node->items[i];
			++counted;
		}
		return nullptr;
	}
};

} // namespace gorvane
