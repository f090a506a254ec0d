/*
 * Streams a scene database as text, block by block, without building a tree in memory. A first
 * walk, SceneCheck, refuses faulty scenes before a byte reaches the sink; a second, SceneText,
 * borrows the check's node index and writes through BlockText. Records that share a name are
 * merged into one object by NamedRecords, whose slot order also sets the member order. The check
 * has to pass first, because the writing recursion over nodes has no guard of its own against
 * cycles or excessive depth.
 */
#include "scene_tree/scene_text_writer.h"
#include "scene_tree/scene_tree_serialization.h"
#include "scene_tree/stream_values.h"
#include "scene_tree/write_refusals.h"

#include "foundation/collection/array.h"
#include "foundation/collection/hash_map.h"
#include "foundation/config/number_text.h"
#include "foundation/config/text_output.h"
#include "foundation/memory/allocator.h"

#include <cmath>
#include <cstring>

namespace gorvane {

// Returned when the sink turned a block down. Earlier blocks may already have been delivered by
// then, whereas after a refusal by the check the sink has received nothing.
const char *const SCENE_TEXT_SINK_REFUSED = "The output refused a block of the scene text";

namespace {

using stream_values::has_bind_matrix;
using stream_values::u32_number;
using write_refusals::non_finite;

// NaN and both infinities fail; an empty run passes.
bool all_finite(const float *values, uint32_t count)
{
	for (uint32_t i = 0; i < count; ++i)
		if (!std::isfinite(values[i]))
			return false;
	return true;
}

// --- The check ------------------------------------------------------------------------------------

// Walks the database in the order the tree writer fills its tree, so that the first fault found
// is the one that writer reports. Its node index serves the text writer afterwards.
struct SceneCheck
{
	// A node goes from UNSEEN to IN_PROGRESS on entry and to DONE once its whole subtree passed.
	// Meeting IN_PROGRESS again means the walk came back to an ancestor; meeting DONE means a
	// second list, or the same list twice, names the node.
	enum Mark : uint8_t
	{
		UNSEEN,
		IN_PROGRESS,
		DONE
	};

	explicit SceneCheck(const scene_tree_sdk::SceneDatabase &database)
		: _database(database), _index(database.allocator), _marks(database.allocator)
	{
		_index.update(database.nodes);
		_marks.resize(database.nodes.size());
		// memset needs a valid pointer even for zero bytes, so a database without nodes skips the
		// fill.
		if (_marks.size())
			std::memset(_marks.begin(), UNSEEN, _marks.size());
	}

	// Depth-first walk with roots at level 1, so MAX_NODE_DEPTH levels pass and the next is
	// refused. For A with child B with child A, the third call finds A still IN_PROGRESS and
	// reports it as its own descendant. The depth test runs first, so a cycle longer than the
	// limit is reported as too deep.
	const char *node(const scene_tree_sdk::Node &node, uint32_t level)
	{
		if (level > MAX_NODE_DEPTH)
			return write_refusals::too_deep(node.name.c_str(), level);
		// The mark shares the node's index, so `node` must be an element of the database's own
		// vector and not a copy. The reference survives the recursion because the marks are not
		// resized after construction.
		uint8_t &mark = _marks[uint32_t(&node - _database.nodes.begin())];
		if (mark == IN_PROGRESS)
			return write_refusals::own_descendant(node.name.c_str());
		if (mark == DONE)
			return write_refusals::two_parents(node.name.c_str());
		mark = IN_PROGRESS;
		if (!all_finite(node.local, 16))
			return non_finite("Node", node.name.c_str(), "local");
		for (const scene_tree_sdk::string &name : node.children) {
			const scene_tree_sdk::Node *child = _index.find(_database.nodes, name.c_str());
			// A name without a node is no fault: the text leaves it out as well.
			if (!child)
				continue;
			if (const char *failure = this->node(*child, level + 1))
				return failure;
		}
		mark = DONE;
		return nullptr;
	}

	static const char *stream(const scene_tree_sdk::Stream &stream)
	{
		// Data that is not read passes unchecked, since the text omits it too. Otherwise the
		// visit's result is the verdict, false once a run holds a non-finite value. A stream has
		// no name of its own, so the message uses that of its first channel.
		if (!stream_values::data_is_read(stream) ||
			stream_values::visit_data(stream, [](const float *v, uint32_t n) { return all_finite(v, n); }))
			return nullptr;
		return non_finite("Stream", stream.channels.empty() ? "" : stream.channels[0].name.c_str(), "data");
	}

	static const char *geometry(const scene_tree_sdk::Geometry &geometry)
	{
		for (const scene_tree_sdk::Stream &s : geometry.streams) {
			if (!stream_values::has_elements(s))
				continue;
			if (const char *failure = stream(s))
				return write_refusals::inside("Geometry", geometry.name.c_str(), failure);
		}
		return nullptr;
	}

	static const char *animation(const scene_tree_sdk::Animation &animation)
	{
		if (!all_finite(animation.times.begin(), animation.times.size()))
			return non_finite("Animation of node", animation.node.c_str(), "times");
		if (const char *failure = stream(animation.stream))
			return write_refusals::inside("Animation of node", animation.node.c_str(), failure);
		return nullptr;
	}

	static const char *skin(const scene_tree_sdk::Skin &skin)
	{
		// Without a bind matrix the field's contents are not written, so they are not judged
		// either.
		if (has_bind_matrix(skin) && !all_finite(skin.bind_matrix, 16))
			return non_finite("Skin", skin.name.c_str(), "bind_matrix");
		for (const scene_tree_sdk::Skin::Joint &j : skin.joints)
			if (!all_finite(j.inv_bind_matrix, 16))
				return write_refusals::inside(
					"Skin", skin.name.c_str(), non_finite("joint", j.name.c_str(), "inv_bind_matrix"));
		return nullptr;
	}

	// Nodes come first here, then geometries, the first take and skins, while the text starts with
	// animations. The fault reported is therefore the first in this order, not necessarily the
	// first in the text. Nodes that no root reaches are neither checked nor written.
	const char *scene()
	{
		for (const scene_tree_sdk::string &name : _database.root_nodes) {
			const scene_tree_sdk::Node *root = _index.find(_database.nodes, name.c_str());
			if (!root)
				continue;
			if (const char *failure = node(*root, 1))
				return failure;
		}
		for (const scene_tree_sdk::Geometry &g : _database.geometries)
			if (const char *failure = geometry(g))
				return failure;
		// Later takes are skipped because the text holds the first take alone.
		if (!_database.animation_takes.empty())
			for (const scene_tree_sdk::Animation &a : _database.animation_takes.front().animations)
				if (const char *failure = animation(a))
					return failure;
		for (const scene_tree_sdk::Skin &s : _database.skins)
			if (const char *failure = skin(s))
				return failure;
		return nullptr;
	}

	const scene_tree_sdk::SceneDatabase &_database;
	scene_tree_sdk::NodeIndex _index;
	scene_tree_sdk::vector<uint8_t> _marks;
};

// --- Member order ---------------------------------------------------------------------------------

// A map of the tree's hash and equality, filled with the same names in the same order, keeps them
// in the slots the tree's object does, so iterating it gives the tree's member order.
template <class Value> using NameSlots = HashMap<const char *, Value, string_hash, equal_to>;

// Ends a chain; it cannot be a record's index, as indices stay below a 32-bit size.
constexpr uint32_t NO_RECORD = 0xFFFFFFFFu;

// The records of one name, in database order: the first, the last, and a link per record.
struct Chain
{
	uint32_t first;
	uint32_t last;
};

// Records of a vector grouped by name, in the slot order of the tree's object of them.
template <class Record> struct NamedRecords
{
	// Links equal names in one pass. Records A, B, A give the slots A{0, 2} and B{1, 1} and the
	// links 2, NO_RECORD, NO_RECORD, so following A visits records 0 and 2. The keys point into
	// the records' own names, so the records must outlive this object and stay unchanged.
	NamedRecords(const scene_tree_sdk::vector<Record> &records, Allocator &a) : _slots(a), _next(a)
	{
		_next.resize(records.size());
		for (uint32_t i = 0; i < records.size(); ++i) {
			_next[i] = NO_RECORD;
			const char *name = records[i].name.c_str();
			const uint32_t slot = _slots.find(name);
			if (slot == NameSlots<Chain>::END) {
				_slots[name] = Chain{i, i};
				continue;
			}
			Chain &chain = _slots.node(slot).second;
			_next[chain.last] = i;
			chain.last = i;
		}
	}

	NameSlots<Chain> _slots;
	Array<uint32_t> _next;
};

// --- The text -------------------------------------------------------------------------------------

// The text's bytes gathered into one block, handed to the sink each time it fills. After a
// refusal nothing more reaches the sink.
class BlockText
{
public:
	// `size` must be above zero, or bytes() would loop without progress. The sink and the block
	// are borrowed and must outlive this object.
	BlockText(const TextSink &sink, char *block, uint32_t size) : _sink(sink), _block(block), _size(size) {}

	bool failed() const { return _failed; }

	// A full block is handed over when the next byte arrives, not when it fills, so the last one
	// waits for finish().
	void put(char c)
	{
		if (_used == _size)
			hand_over();
		_block[_used++] = c;
	}

	void bytes(const char *p, size_t n)
	{
		// Fills and hands over blocks until the rest fits. With a block of 8, 6 used and 5 bytes
		// to add, 2 go in, the block is handed over, and the remaining 3 start the next one.
		while (n > _size - _used) {
			const uint32_t part = _size - _used;
			std::memcpy(_block + _used, p, part);
			_used = _size;
			p += part;
			n -= part;
			hand_over();
		}
		std::memcpy(_block + _used, p, n);
		_used += uint32_t(n);
	}

	// As the foundation's text appenders write (text_output).
	void push(const char *p, size_t n) { bytes(p, n); }
	BlockText &operator<<(char c)
	{
		put(c);
		return *this;
	}

	// N counts the terminator, which is left out. The argument must be a string literal, not a
	// larger buffer.
	template <size_t N> void literal(const char (&text)[N]) { bytes(text, N - 1); }

	// The foundation's number text, so that every digit is the tree writer's; made in place when
	// the block has room for the longest.
	void number(double v)
	{
		if (_size - _used >= NUMBER_TEXT_SIZE) {
			_used += number_text(v, *reinterpret_cast<char(*)[NUMBER_TEXT_SIZE]>(_block + _used));
			return;
		}
		// Near the end of the block the number is made aside and bytes() may split it over two
		// blocks. A block smaller than NUMBER_TEXT_SIZE takes this path for all its numbers.
		char text[NUMBER_TEXT_SIZE];
		bytes(text, number_text(v, text));
	}

	void quoted(const char *s) { text_output::quoted(*this, s, std::strlen(s)); }

	void key(const char *s)
	{
		const size_t n = std::strlen(s);
		if (text_output::is_bare_key(s, n))
			bytes(s, n);
		else
			text_output::quoted(*this, s, n);
	}

	// A member of an object whose own members stand at `depth`.
	void member(uint32_t depth, const char *name)
	{
		put('\n');
		text_output::indent(*this, depth);
		key(name);
		literal(" = ");
	}
	// Closes an object whose members stood at depth + 1.
	void close_object(uint32_t depth)
	{
		put('\n');
		text_output::indent(*this, depth);
		put('}');
	}

	// The space goes before the value, so an array is opened with `[` and closed with ` ]`: 1 and
	// 2 give `[ 1 2 ]`.
	void floats(const float *values, uint32_t count)
	{
		for (uint32_t i = 0; i < count; ++i) {
			put(' ');
			number(double(values[i]));
		}
	}
	void u32s(const scene_tree_sdk::vector<uint32_t> &values)
	{
		for (uint32_t v : values) {
			put(' ');
			number(u32_number(v));
		}
	}

	// Hands the last, partial block over.
	void finish()
	{
		if (_used)
			hand_over();
	}

private:
	void hand_over()
	{
		// The first refusal sticks. The block is emptied even then, so callers can keep writing
		// without testing for failure; their bytes are overwritten in the block and dropped.
		if (!_failed)
			_failed = !_sink(_block, _used);
		_used = 0;
	}

	const TextSink &_sink;
	char *_block;
	uint32_t _size;
	uint32_t _used = 0;
	bool _failed = false;
};

// Writes the objects of the tree writer at the same depths: an object at depth d lists its
// members at d + 1 and closes at d; array elements stand one level below their array.
struct SceneText
{
	const scene_tree_sdk::SceneDatabase &_database;
	const scene_tree_sdk::NodeIndex &_index;
	Allocator &_scratch;
	BlockText &_out;

	// Data and channels are left out when there is nothing to list, while size and stride are
	// written regardless. For a stream at depth 3, "data" stands at 4, the channel objects at 5
	// and their members at 6.
	void stream(const scene_tree_sdk::Stream &stream, uint32_t depth)
	{
		_out.put('{');
		if (stream_values::data_is_read(stream) && stream_values::element_floats(stream) > 0) {
			_out.member(depth + 1, "data");
			_out.put('[');
			stream_values::visit_data(stream, [this](const float *values, uint32_t count) {
				_out.floats(values, count);
				// Returning false asks the visit to stop, as further numbers would be dropped
				// anyway.
				return !_out.failed();
			});
			_out.literal(" ]");
		}
		if (!stream.channels.empty()) {
			_out.member(depth + 1, "channels");
			_out.put('[');
			for (const scene_tree_sdk::Stream::Channel &c : stream.channels) {
				_out.literal(" {");
				_out.member(depth + 3, "type");
				_out.quoted(channel_type_name(c.type));
				_out.member(depth + 3, "name");
				_out.quoted(c.name.c_str());
				_out.member(depth + 3, "index");
				_out.number(u32_number(c.index));
				_out.close_object(depth + 2);
			}
			_out.literal(" ]");
		}
		_out.member(depth + 1, "size");
		_out.number(u32_number(stream.size));
		_out.member(depth + 1, "stride");
		_out.number(u32_number(stream.stride));
		_out.close_object(depth);
	}

	// The records of one chain, in database order.
	template <class Record, class Visit>
	static void each(const scene_tree_sdk::vector<Record> &records, const NamedRecords<Record> &named,
		const Chain &chain, Visit &&visit)
	{
		for (uint32_t i = chain.first; i != NO_RECORD; i = named._next[i])
			visit(records[i]);
	}

	// Whether the tree writer puts anything into a geometry's object.
	static bool has_members(const scene_tree_sdk::Geometry &g)
	{
		for (const scene_tree_sdk::Stream &s : g.streams)
			if (stream_values::has_elements(s))
				return true;
		return !g.indices.streams.empty() || !g.materials.empty() || !g.smoothing.empty() || !g.skin.empty();
	}

	// The index lists the tree writer keeps: those whose vertex stream has elements or is missing.
	static bool index_list_kept(const scene_tree_sdk::Geometry &g, uint32_t i)
	{
		// List i belongs to stream i. With two streams of which the second has no elements, and
		// three lists, lists 0 and 2 are kept and list 1 is dropped. Dropping a list together with
		// its stream keeps a geometry's other lists aligned with the streams written.
		return !(i < g.streams.size() && !stream_values::has_elements(g.streams[i]));
	}

	// Merges all geometries of one name in two passes. The first finds which members have content,
	// so that no empty member is opened; the second writes them. Arrays are joined in database
	// order, whereas skin, index type and index size come from the last record that has them.
	void geometry(const NamedRecords<scene_tree_sdk::Geometry> &named, const Chain &chain, uint32_t depth)
	{
		const scene_tree_sdk::vector<scene_tree_sdk::Geometry> &all = _database.geometries;
		bool streams = false, materials = false, indices = false, index_lists = false, smoothing = false;
		const scene_tree_sdk::Geometry *skin = nullptr, *last_indices = nullptr;
		each(all, named, chain, [&](const scene_tree_sdk::Geometry &g) {
			for (const scene_tree_sdk::Stream &s : g.streams)
				streams = streams || stream_values::has_elements(s);
			materials = materials || !g.materials.empty();
			smoothing = smoothing || !g.smoothing.empty();
			// An empty skin does not replace an earlier one: "a" followed by "" still writes "a".
			if (!g.skin.empty())
				skin = &g;
			// Leaves this record's visit only; the chain goes on with the next record.
			if (g.indices.streams.empty())
				return;
			indices = true;
			last_indices = &g;
			for (uint32_t i = 0; i < g.indices.streams.size(); ++i)
				index_lists = index_lists || index_list_kept(g, i);
		});

		_out.put('{');
		if (streams) {
			_out.member(depth + 1, "streams");
			_out.put('[');
			each(all, named, chain, [&](const scene_tree_sdk::Geometry &g) {
				for (const scene_tree_sdk::Stream &s : g.streams) {
					if (!stream_values::has_elements(s))
						continue;
					_out.put(' ');
					stream(s, depth + 2);
				}
			});
			_out.literal(" ]");
		}
		if (skin) {
			_out.member(depth + 1, "skin");
			_out.quoted(skin->skin.c_str());
		}
		if (materials) {
			_out.member(depth + 1, "materials");
			_out.put('[');
			each(all, named, chain, [&](const scene_tree_sdk::Geometry &g) {
				for (const scene_tree_sdk::Geometry::Material &m : g.materials) {
					_out.literal(" {");
					_out.member(depth + 3, "name");
					_out.quoted(m.name.c_str());
					if (!m.primitives.empty()) {
						_out.member(depth + 3, "primitives");
						_out.put('[');
						_out.u32s(m.primitives);
						_out.literal(" ]");
					}
					_out.close_object(depth + 2);
				}
			});
			_out.literal(" ]");
		}
		if (indices) {
			_out.member(depth + 1, "indices");
			_out.put('{');
			_out.member(depth + 2, "type");
			_out.quoted(primitive_type_name(last_indices->indices.type));
			if (index_lists) {
				_out.member(depth + 2, "streams");
				_out.put('[');
				each(all, named, chain, [&](const scene_tree_sdk::Geometry &g) {
					for (uint32_t i = 0; i < g.indices.streams.size(); ++i) {
						if (!index_list_kept(g, i))
							continue;
						const scene_tree_sdk::vector<uint32_t> &list = g.indices.streams[i].indices;
						// The null holds the place of an empty list, so the lists after it keep
						// their positions.
						if (list.empty()) {
							_out.literal(" null");
							continue;
						}
						_out.literal(" [");
						_out.u32s(list);
						_out.literal(" ]");
					}
				});
				_out.literal(" ]");
			}
			_out.member(depth + 2, "size");
			_out.number(u32_number(last_indices->indices.size));
			_out.close_object(depth + 1);
		}
		if (smoothing) {
			_out.member(depth + 1, "smoothing");
			_out.put('[');
			each(all, named, chain, [&](const scene_tree_sdk::Geometry &g) { _out.u32s(g.smoothing); });
			_out.literal(" ]");
		}
		_out.close_object(depth);
	}

	void animation(const scene_tree_sdk::Animation &animation, uint32_t depth)
	{
		_out.put('{');
		_out.member(depth + 1, "node");
		_out.quoted(animation.node.c_str());
		_out.member(depth + 1, "stream");
		// The stream is a member's value, not an array element, so it closes at the member's own
		// depth; geometry() passes one level more.
		stream(animation.stream, depth + 1);
		if (!animation.times.empty()) {
			_out.member(depth + 1, "times");
			_out.put('[');
			_out.floats(animation.times.begin(), animation.times.size());
			_out.literal(" ]");
		}
		_out.member(depth + 1, "parameter");
		_out.quoted(animation.parameter.c_str());
		_out.close_object(depth);
	}

	// Merges same-named skins as geometry() does. Their bind matrices are joined in one array, so
	// two skins that both have one give 32 numbers.
	void skin(const NamedRecords<scene_tree_sdk::Skin> &named, const Chain &chain, uint32_t depth)
	{
		const scene_tree_sdk::vector<scene_tree_sdk::Skin> &all = _database.skins;
		bool bind = false, joints = false;
		each(all, named, chain, [&](const scene_tree_sdk::Skin &s) {
			bind = bind || has_bind_matrix(s);
			joints = joints || !s.joints.empty();
		});
		_out.put('{');
		if (bind) {
			_out.member(depth + 1, "bind_matrix");
			_out.put('[');
			each(all, named, chain, [&](const scene_tree_sdk::Skin &s) {
				if (has_bind_matrix(s))
					_out.floats(s.bind_matrix, 16);
			});
			_out.literal(" ]");
		}
		if (joints) {
			_out.member(depth + 1, "joints");
			_out.put('[');
			each(all, named, chain, [&](const scene_tree_sdk::Skin &s) {
				for (const scene_tree_sdk::Skin::Joint &j : s.joints) {
					_out.literal(" {");
					_out.member(depth + 3, "name");
					_out.quoted(j.name.c_str());
					_out.member(depth + 3, "inv_bind_matrix");
					_out.put('[');
					_out.floats(j.inv_bind_matrix, 16);
					_out.literal(" ]");
					_out.close_object(depth + 2);
				}
			});
			_out.literal(" ]");
		}
		_out.close_object(depth);
	}

	// The named nodes that exist, as the members of one object at `depth`; false when none does
	// (the tree then has no object).
	bool nodes(
		const scene_tree_sdk::vector<scene_tree_sdk::string> &names, uint32_t depth, const char *member)
	{
		// Members come out in slot order, not in the order of `names`. The keys point into
		// `names`, which outlives this map. The check has already refused repeated names, so no
		// entry is assigned twice.
		NameSlots<const scene_tree_sdk::Node *> slots(_scratch);
		for (const scene_tree_sdk::string &name : names)
			if (const scene_tree_sdk::Node *n = _index.find(_database.nodes, name.c_str()))
				slots[name.c_str()] = n;
		if (slots.empty())
			return false;
		_out.member(depth, member);
		_out.put('{');
		// After a refusal the loop ends early to avoid walking the remaining subtrees for nothing.
		for (auto it = slots.begin(); it != slots.end() && !_out.failed(); ++it) {
			_out.member(depth + 1, it->first);
			node(*it->second, depth + 1);
		}
		_out.close_object(depth);
		return true;
	}

	void node(const scene_tree_sdk::Node &node, uint32_t depth)
	{
		_out.put('{');
		if (!node.geometries.empty()) {
			_out.member(depth + 1, "geometries");
			_out.put('[');
			for (const scene_tree_sdk::string &g : node.geometries) {
				_out.put(' ');
				_out.quoted(g.c_str());
			}
			_out.literal(" ]");
		}
		_out.member(depth + 1, "local");
		_out.put('[');
		_out.floats(node.local, 16);
		_out.literal(" ]");
		// Recurses through nodes(), which puts a child two levels below its parent: a root stands
		// at depth 1, its children at 3, their children at 5.
		if (!node.children.empty())
			nodes(node.children, depth + 1, "children");
		if (!node.parent.empty()) {
			_out.member(depth + 1, "parent");
			_out.quoted(node.parent.c_str());
		}
		_out.close_object(depth);
	}

	// The top level has no braces and its members stand at depth 0. As a member begins with a line
	// break, so does the text; "source_path" is written even for an empty database.
	void scene()
	{
		const scene_tree_sdk::SceneDatabase &db = _database;
		if (!db.animation_takes.empty() && !db.animation_takes.front().animations.empty()) {
			_out.member(0, "animations");
			_out.put('[');
			for (const scene_tree_sdk::Animation &a : db.animation_takes.front().animations) {
				_out.put(' ');
				animation(a, 1);
			}
			_out.literal(" ]");
		}
		if (!db.geometries.empty()) {
			const NamedRecords<scene_tree_sdk::Geometry> named(db.geometries, _scratch);
			_out.member(0, "geometries");
			_out.put('{');
			for (auto it = named._slots.begin(); it != named._slots.end() && !_out.failed(); ++it) {
				bool filled = false;
				each(db.geometries, named, it->second,
					[&](const scene_tree_sdk::Geometry &g) { filled = filled || has_members(g); });
				// Names whose records have nothing to write are dropped here, but "geometries" is
				// already open, so it can end up as an empty object.
				if (!filled)
					continue;
				_out.member(1, it->first);
				geometry(named, it->second, 1);
			}
			_out.close_object(0);
		}
		nodes(db.root_nodes, 0, "nodes");
		if (!db.skins.empty()) {
			const NamedRecords<scene_tree_sdk::Skin> named(db.skins, _scratch);
			_out.member(0, "skins");
			_out.put('{');
			for (auto it = named._slots.begin(); it != named._slots.end() && !_out.failed(); ++it) {
				_out.member(1, it->first);
				skin(named, it->second, 1);
			}
			_out.close_object(0);
		}
		_out.member(0, "source_path");
		_out.quoted(db.source_path.c_str());
		_out.put('\n');
	}
};

} // namespace

// Runs the same check that write_scene_text makes, for callers that want the verdict without any
// output.
const char *check_scene_database(const scene_tree_sdk::SceneDatabase &database)
{
	SceneCheck check(database);
	return check.scene();
}

const char *write_scene_text(const scene_tree_sdk::SceneDatabase &database, const TextSink &sink,
	Allocator &scratch, uint32_t block_size)
{
	GV_ASSERT(block_size > 0);
	SceneCheck check(database);
	if (const char *failure = check.scene())
		return failure;
	// Allocated after the check, so that a refusal can return without anything to free.
	char *block = static_cast<char *>(scratch.allocate(block_size, 16));
	BlockText out(sink, block, block_size);
	// Borrows the index inside `check`, which therefore has to live until the text is written.
	SceneText text{database, check._index, scratch, out};
	text.scene();
	// The last block is handed over here and may be refused too, so failed() is read afterwards.
	// The block is freed after this call, since the sink reads from it.
	out.finish();
	scratch.deallocate(block);
	return out.failed() ? SCENE_TEXT_SINK_REFUSED : nullptr;
}

} // namespace gorvane
