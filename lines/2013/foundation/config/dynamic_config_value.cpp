/*
 * Implements copying, teardown, typed access and container lookup for the tree value. Setters that
 * need a heap object go through reset_for_heap, which frees the old payload and recovers its
 * allocator; the new object is then stored and the kind bits are set last. Copying recurses
 * through element and member assignment, teardown through set_nil, which empties nested values
 * before deleting their container. A scalar overwrites the allocator, so a value that held one
 * must be bound again with set_nil(Allocator &) before it can take a heap payload.
 */
#include "foundation/config/dynamic_config_value.h"

#include "foundation/error/assert.h"

#include <cstring>

namespace gorvane {

namespace {

// Some conditions name a field of the value's original layout; the report keeps that text.
#define GV_REQUIRE(condition, text) \
	do { \
		if (__builtin_expect(!(condition), 0)) \
			::gorvane::error::report_assert(__LINE__, __FILE__, "Assertion failed: %s\n\n", text); \
	} while (0)

typedef DynamicConfigValue::Members Members;

// The member of the key, searched by bytes without making a key string.
DynamicConfigValue *find_member(const Members &members, const char *key)
{
	// Descends from the root: entries in a node ascend, so the scan stops at the first one not
	// less than the key, and child i holds what sorts just before entry i. With entries "b" and
	// "f" and key "d", i stops at 1 and child 1 is searched next.
	Members::Node *n = members.root();
	for (;;) {
		uint32_t i = 0;
		int c = 1;
		while (i < n->entries.size() && (c = std::strcmp(n->entries[i].first.c_str(), key)) < 0)
			++i;
		if (i < n->entries.size() && c == 0)
			return &n->entries[i].second;
		if (n->children.size() == 0)
			return nullptr;
		n = n->children[i];
	}
}

// A key text of known length, compared as strcmp compares texts without zeros inside.
struct KeyProbe
{
	const char *text;
	uint32_t length;

	// Negative when the stored key sorts before the probe. The shorter length is compared first
	// and length breaks a tie: "ab" against the probe "abc" matches on two bytes and gives -1.
	// This order must agree with the strcmp in find_member, or members inserted through the probe
	// would not be found there.
	int compare(const DynamicString &key) const
	{
		const uint32_t n = key.length();
		const int c = std::memcmp(key.c_str(), text, n < length ? n : length);
		if (c != 0)
			return c;
		return n < length ? -1 : (n > length ? 1 : 0);
	}
	DynamicString make_key(Allocator &a) const { return DynamicString(a, text, length); }
};

Vector<char> *make_bytes(Allocator &a, const void *bytes, uint32_t n, uint32_t capacity)
{
	Vector<char> *v = new_object<Vector<char>>(a, a);
	if (capacity)
		v->set_capacity(capacity);
	v->push_bytes(static_cast<const char *>(bytes), n);
	return v;
}

} // namespace

const DynamicConfigValue &DynamicConfigValue::shared_nil()
{
	// A function-local static: made once even when threads ask at the same time.
	static const DynamicConfigValue nil;
	return nil;
}

// The payload word has room for either the allocator or the heap pointer, so a value with a heap
// object reads the allocator back from that object.
Allocator *DynamicConfigValue::allocator() const
{
	switch (kind()) {
	case NIL: return _payload.allocator;
	case STRING:
	case DATA: return &_payload.bytes->allocator();
	case ARRAY: return &_payload.array->allocator();
	case OBJECT: return &_payload.object->allocator();
	default: return nullptr;
	}
}

// The copy lives in the source's allocator; copying a scalar therefore gives a value without one.
DynamicConfigValue::DynamicConfigValue(const DynamicConfigValue &source) : _kind_word(NIL)
{
	_payload.allocator = source.allocator();
	copy_payload(source, source.allocator());
}

// Unlike the copy constructor, assignment keeps the destination's own allocator. A destination
// without one still accepts NIL and scalars, but a heap payload is a fatal assertion.
DynamicConfigValue &DynamicConfigValue::operator=(const DynamicConfigValue &source)
{
	set_nil();
	Allocator *a = _payload.allocator;
	switch (source.kind()) {
	case STRING:
	case DATA:
	case ARRAY:
	case OBJECT: GV_REQUIRE(a, "a"); break;
	default: break;
	}
	copy_payload(source, a);
	return *this;
}

void DynamicConfigValue::copy_payload(const DynamicConfigValue &source, Allocator *a)
{
	switch (source.kind()) {
	case NIL: _payload.allocator = a; break;
	case BOOL:
		// Clears the whole pointer-sized word before the narrower scalar goes in, so no part of an
		// old pointer stays beside it.
		_payload.allocator = nullptr;
		_payload.b = source._payload.b;
		break;
	case INTEGER:
		_payload.allocator = nullptr;
		_payload.i = source._payload.i;
		break;
	case FLOAT:
		_payload.allocator = nullptr;
		_payload.f = source._payload.f;
		break;
	case STRING:
	case DATA: {
		const Vector<char> &from = *source._payload.bytes;
		// The stored size of a STRING counts its ending zero, so the zero is copied with the text.
		// Capacity is exact here, without the minimum of 10 the setters use.
		_payload.bytes = make_bytes(*a, from.begin(), from.size(), from.size());
		break;
	}
	case ARRAY: {
		const Vector<DynamicConfigValue> &from = *source._payload.array;
		_payload.array = new_object<Vector<DynamicConfigValue>>(*a, *a);
		// The loop below runs operator=, so an element that receives a heap value must already
		// have an allocator from resize.
		_payload.array->resize(from.size());
		for (uint32_t i = 0; i < from.size(); ++i)
			(*_payload.array)[i] = from[i];
		break;
	}
	case OBJECT: {
		_payload.object = new_object<Members>(*a, *a);
		for (const Members::Entry &member : *source._payload.object)
			_payload.object->find_or_make(member.first)->second = member.second;
		break;
	}
	}
	// Takes the whole word, so the copy carries the source handle as well as the kind.
	_kind_word = source._kind_word;
}

void DynamicConfigValue::set_nil()
{
	Allocator *a = nullptr;
	switch (kind()) {
	// Leaves the payload alone, because for NIL it is the allocator that must survive.
	case NIL: return;
	case STRING:
	case DATA:
		// Read before the delete, since the allocator is known only through the object being
		// freed.
		a = &_payload.bytes->allocator();
		delete_object(*a, _payload.bytes);
		break;
	case ARRAY: {
		Vector<DynamicConfigValue> *v = _payload.array;
		a = &v->allocator();
		// Elements become NIL first, so their destructors find nothing left to free when the
		// vector goes.
		release_each(v->begin(), v->size(), [](DynamicConfigValue &e) -> DynamicConfigValue & { return e; });
		delete_object(*a, v);
		break;
	}
	case OBJECT:
		a = &_payload.object->allocator();
		release_members(_payload.object->root());
		delete_object(*a, _payload.object);
		break;
	default: break;
	}
	// Changes only the kind bits: the source handle outlives the reset. A scalar arrives here with
	// a null allocator.
	set_kind(NIL);
	_payload.allocator = a;
}

template <class T, class ValueOf>
void DynamicConfigValue::release_each(T *items, uint32_t n, ValueOf value_of)
{
	// A tree is torn down through pointers to objects spread over the heap: each value's object is
	// asked for a few values ahead, so the walk does not wait on every one in turn.
	constexpr uint32_t AHEAD = 4;
	// Primes the first values; the main loop then asks for the one four places ahead. With six
	// values, 0 to 3 are fetched here, 4 and 5 while releasing 0 and 1.
	for (uint32_t i = 0; i < n && i < AHEAD; ++i)
		value_of(items[i]).prefetch_payload();
	for (uint32_t i = 0; i < n; ++i) {
		if (i + AHEAD < n)
			value_of(items[i + AHEAD]).prefetch_payload();
		value_of(items[i]).set_nil();
	}
}

// Empties the values of a whole subtree, children first. Nodes and keys stay in place until
// set_nil deletes the map.
void DynamicConfigValue::release_members(Members::Node *node)
{
	for (Members::Node *child : node->children)
		release_members(child);
	release_each(node->entries.begin(), node->entries.size(),
		[](Members::Entry &e) -> DynamicConfigValue & { return e.second; });
}

void DynamicConfigValue::set_nil(Allocator &allocator)
{
	// The old payload must go back to the allocator it came from before the new one is bound.
	set_nil();
	_payload.allocator = &allocator;
}

Allocator &DynamicConfigValue::reset_for_heap()
{
	set_nil();
	GV_REQUIRE(_payload.allocator, "_allocator");
	return *_payload.allocator;
}

bool DynamicConfigValue::to_bool() const
{
	GV_ASSERT(is_bool());
	return _payload.b != 0;
}

int32_t DynamicConfigValue::to_integer() const
{
	GV_ASSERT(is_integer());
	return _payload.i;
}

float DynamicConfigValue::to_float() const
{
	if (is_float())
		return _payload.f;
	GV_ASSERT(is_integer());
	return float(_payload.i);
}

// The pointer leads into the value's own bytes, so it lasts only until the value is changed or
// destroyed.
const char *DynamicConfigValue::to_string() const
{
	GV_ASSERT(is_string());
	return _payload.bytes->begin();
}

const Vector<char> &DynamicConfigValue::data() const
{
	GV_ASSERT(is_data());
	return *_payload.bytes;
}

uint32_t DynamicConfigValue::size() const
{
	if (is_array())
		return _payload.array->size();
	GV_ASSERT(is_nil());
	return 0;
}

// Answers false for any kind but OBJECT without asserting. A member whose value is NIL still
// counts as present.
bool DynamicConfigValue::has(const char *key) const
{
	return is_object() && find_member(*_payload.object, key) != nullptr;
}

void DynamicConfigValue::set_bool(bool b)
{
	// Relies on the order of Kind: STRING and everything after it own a heap object, while NIL and
	// the scalars can simply be overwritten.
	if (kind() >= STRING)
		set_nil();
	set_kind(BOOL);
	_payload.allocator = nullptr;
	_payload.b = b ? 1 : 0;
}

void DynamicConfigValue::set_integer(int32_t i)
{
	if (kind() >= STRING)
		set_nil();
	set_kind(INTEGER);
	_payload.allocator = nullptr;
	_payload.i = i;
}

void DynamicConfigValue::set_float(float f)
{
	if (kind() >= STRING)
		set_nil();
	set_kind(FLOAT);
	_payload.allocator = nullptr;
	_payload.f = f;
}

void DynamicConfigValue::set_string(const char *text)
{
	Allocator &a = reset_for_heap();
	// Counts the ending zero. "abc" gives n = 4 and a capacity of 10; a text of 20 characters
	// gives 21 for both.
	const uint32_t n = uint32_t(std::strlen(text)) + 1;
	_payload.bytes = make_bytes(a, text, n, n > 10 ? n : 10);
	set_kind(STRING);
}

void DynamicConfigValue::set_string(const char *text, uint32_t length)
{
	Allocator &a = reset_for_heap();
	const uint32_t n = length + 1;
	// The capacity already includes the zero pushed next, so that push needs no growth.
	Vector<char> *v = make_bytes(a, text, length, n > 10 ? n : 10);
	v->push_back(0);
	_payload.bytes = v;
	set_kind(STRING);
}

void DynamicConfigValue::set_data(const void *bytes, uint32_t n)
{
	Allocator &a = reset_for_heap();
	// Data gets no ending zero, and empty data reserves nothing; 4 bytes reserve 10, 12 bytes
	// reserve 12.
	_payload.bytes = make_bytes(a, bytes, n, n == 0 ? 0 : (n > 10 ? n : 10));
	set_kind(DATA);
}

void DynamicConfigValue::set_empty_array()
{
	Allocator &a = reset_for_heap();
	_payload.array = new_object<Vector<DynamicConfigValue>>(a, a);
	set_kind(ARRAY);
}

void DynamicConfigValue::set_empty_array(uint32_t capacity)
{
	set_empty_array();
	_payload.array->set_capacity(capacity);
}

void DynamicConfigValue::set_empty_object()
{
	Allocator &a = reset_for_heap();
	_payload.object = new_object<Members>(a, a);
	set_kind(OBJECT);
}

DynamicConfigValue &DynamicConfigValue::operator[](const char *key)
{
	if (!is_object()) {
		GV_ASSERT(is_nil());
		set_empty_object();
	}
	return find_or_make(key, uint32_t(std::strlen(key)));
}

DynamicConfigValue &DynamicConfigValue::find_or_make(const char *key, uint32_t length)
{
	if (!is_object()) {
		GV_ASSERT(is_nil());
		set_empty_object();
	}
	// The probe carries the length, so the key may be a slice of a larger text with no zero after
	// it.
	return _payload.object->find_or_make_by(KeyProbe{key, length})->second;
}

// Since NIL is accepted and a missing key answers NIL, chained reads such as v["a"]["b"] work when
// "a" is absent.
const DynamicConfigValue &DynamicConfigValue::operator[](const char *key) const
{
	GV_ASSERT(is_object() || is_nil());
	if (!is_object())
		return shared_nil();
	const DynamicConfigValue *found = find_member(*_payload.object, key);
	return found ? *found : shared_nil();
}

DynamicConfigValue &DynamicConfigValue::operator[](uint32_t i)
{
	if (!is_array()) {
		GV_ASSERT(is_nil());
		set_empty_array();
	}
	// Writing past the end grows the array to include i: index 5 of an empty array makes six
	// elements.
	if (i >= _payload.array->size())
		_payload.array->resize(i + 1);
	return (*_payload.array)[i];
}

const DynamicConfigValue &DynamicConfigValue::operator[](uint32_t i) const
{
	GV_ASSERT(is_array() || is_nil());
	if (!is_array() || i >= _payload.array->size())
		return shared_nil();
	return (*_payload.array)[i];
}

DynamicConfigValue &DynamicConfigValue::push()
{
	if (!is_array()) {
		GV_ASSERT(is_nil());
		set_empty_array();
	}
	Vector<DynamicConfigValue> &v = *_payload.array;
	// Grows capacity geometrically, from zero to 10, 30, then 70. After set_empty_array(n), the
	// first n pushes fit without growth.
	if (v.size() + 1 > v.capacity())
		v.set_capacity(2 * v.capacity() + 10);
	v.resize(v.size() + 1);
	return v.back();
}

DynamicConfigValue::Iterator DynamicConfigValue::begin() const
{
	GV_ASSERT(is_object() || is_nil());
	if (!is_object())
		return Iterator{nullptr, 0};
	return _payload.object->begin();
}

DynamicConfigValue::Iterator DynamicConfigValue::end() const
{
	GV_ASSERT(is_object() || is_nil());
	// The same null iterator as in begin, so a loop over NIL ends at once.
	if (!is_object())
		return Iterator{nullptr, 0};
	return _payload.object->end();
}

} // namespace gorvane

#undef GV_REQUIRE
