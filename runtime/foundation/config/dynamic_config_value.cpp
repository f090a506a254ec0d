/*
 * Implements a value that is nil, a bool, a number, or the owner of a heap container for text, raw
 * data, an array or an object. The type tag says which payload is live, and reset() is the one
 * place that frees it. Setters find the allocator with held_allocator(), drop the old payload and
 * install a new one, setting the tag last. The allocator survives these changes, so a value set
 * back to nil can be filled again. Reads of a wrong kind give nil, null or zero, except through
 * the *_unsafe accessors, which assert.
 */
#include "foundation/config/dynamic_config_value.h"

#include "foundation/collection/string.h"
#include "foundation/error/assert.h"

#include <cstring>

namespace gorvane {

namespace {

const char *const INVALID_TYPE = "Invalid dynamic config value type: %d";

// Spill slots for `expected` buckets, in single precision as the scene files' member order needs.
uint32_t spill_for(unsigned expected) { return uint32_t(float(expected) * 0.37f + 1.0f); }

} // namespace

DynamicConfigValue::DynamicConfigValue(const DynamicConfigValue &o)
	: _type(o._type), _source_info(o._source_info), _number(0), _allocator(nullptr)
{
	Allocator *a = o.held_allocator();
	GV_ASSERT_MESSAGE((a != nullptr) || (_type == NIL), "allocator can not be null");
	// Nil until copy_payload() has built the payload, since it returns early on an unknown type
	// and the destructor must then find nothing to free.
	_type = NIL;
	copy_payload(o, a);
}

DynamicConfigValue::~DynamicConfigValue() { reset(); }

// Setting a container payload does not store _allocator, so for those kinds the container itself
// is asked. The result may be null for a value that was never given an allocator.
Allocator *DynamicConfigValue::held_allocator() const
{
	switch (_type) {
	case STRING:
	case DATA: return &_bytes->allocator();
	case ARRAY: return &_array->allocator();
	case OBJECT: return &_object->allocator();
	default: return _allocator;
	}
}

void DynamicConfigValue::reset()
{
	Allocator *a = nullptr;
	switch (_type) {
	case NIL: return;
	case BOOL:
	case NUMBER:
		GV_ASSERT_MESSAGE(_allocator != nullptr, "Allocator can not be null");
		_type = NIL;
		return;
	case STRING:
	case DATA:
		// Read before the delete, because it is reached through the container being destroyed. It
		// is stored in _allocator below so that the value can be refilled.
		a = &_bytes->allocator();
		delete_object(*a, _bytes);
		break;
	case ARRAY:
		a = &_array->allocator();
		delete_object(*a, _array);
		break;
	case OBJECT:
		a = &_object->allocator();
		delete_object(*a, _object);
		break;
	default: return;
	}
	_allocator = a;
	_type = NIL;
}

// Overwrites the payload without freeing it, so the value must hold nothing of its own when this
// is called. New containers come from a, which may be null only for kinds that allocate nothing.
void DynamicConfigValue::copy_payload(const DynamicConfigValue &o, Allocator *a)
{
	switch (o._type) {
	case NIL: _allocator = a; break;
	case BOOL:
		_bool = o._bool;
		_allocator = a;
		break;
	case NUMBER:
		_number = o._number;
		_allocator = a;
		break;
	case STRING:
	case DATA: {
		Array<char> *bytes = new_object<Array<char>>(*a, *a);
		*bytes = *o._bytes;
		_bytes = bytes;
		break;
	}
	case ARRAY: {
		ArrayType *array = new_object<ArrayType>(*a, *a);
		*array = *o._array;
		_array = array;
		break;
	}
	case OBJECT: {
		// Slot for slot, so the copy lists its members in the source's order.
		ObjectType *object = new_object<ObjectType>(*a, *a);
		*object = *o._object;
		_object = object;
		break;
	}
	default: GV_ASSERT_MESSAGE(false, INVALID_TYPE, int(o._type)); return;
	}
	_type = o._type;
	_source_info = o._source_info;
}

// Moves the payload over without allocating; like copy_payload(), it needs a target that owns
// nothing.
void DynamicConfigValue::take_payload(DynamicConfigValue &o)
{
	_type = o._type;
	_source_info = o._source_info;
	_number = o._number;
	_allocator = o._allocator;
	// Marks o as nil so that its destructor does not free the container now owned here; it keeps
	// an allocator and stays usable.
	o._type = NIL;
	o._allocator = held_allocator();
}

DynamicConfigValue &DynamicConfigValue::operator=(const DynamicConfigValue &o)
{
	if (&o == this)
		return *this;
	// The target keeps its own allocator and borrows the source's only when it has none, so
	// assigning between values does not change where the target's memory comes from.
	Allocator *a = held_allocator();
	if (!a)
		a = o.held_allocator();
	// Checked before the copy, on the kind the target is about to take; the text names it so.
	if (!((a != nullptr) || (o._type == NIL)))
		error::report_assert(
			__LINE__, __FILE__, "(a != nullptr) || (_type == NIL)", "Allocator can not be null");
	if (_type == ARRAY || _type == OBJECT) {
		// o may lie inside this tree: copy it before the tree goes.
		DynamicConfigValue copy(a);
		copy.copy_payload(o, a);
		// For v = v["child"], this frees the tree that holds o; the copy already has the content
		// and hands it over next.
		reset();
		take_payload(copy);
		return *this;
	}
	// Other kinds have no child values, so o cannot lie inside this one and can be read after the
	// reset.
	reset();
	copy_payload(o, a);
	return *this;
}

void DynamicConfigValue::set_nil() { reset(); }

void DynamicConfigValue::set_false()
{
	// Leaves the allocator in place. The value needs one, because the next reset() of a BOOL
	// asserts that it is not null.
	reset();
	_bool = 0;
	_type = BOOL;
}

void DynamicConfigValue::set_true()
{
	reset();
	_bool = 1;
	_type = BOOL;
}

void DynamicConfigValue::set_string(const char *s, unsigned length)
{
	Allocator *_allocator = held_allocator();
	GV_ASSERT(_allocator);
	// The length 0xFFFFFFFF means that s is terminated and is to be measured. Any other length is
	// taken as given, so the text may contain zero bytes.
	const unsigned n = length == 0xFFFFFFFFu ? strlen32(s) : length;
	// Built before the reset: s may be this value's own text.
	Array<char> *bytes = new_object<Array<char>>(*_allocator, *_allocator);
	// The stored size includes the terminator: "abc" takes 4 bytes. to_string_unsafe() relies on
	// it.
	bytes->resize(n + 1);
	if (n)
		memcpy(bytes->begin(), s, n);
	bytes->begin()[n] = 0;
	reset();
	this->_bytes = bytes;
	_type = STRING;
}

void DynamicConfigValue::set_data(const void *data, unsigned size)
{
	Allocator *_allocator = held_allocator();
	GV_ASSERT(_allocator);
	Array<char> *bytes = new_object<Array<char>>(*_allocator, *_allocator);
	// Data gets no terminator, so the array size is exactly the size passed in. As in
	// set_string(), the copy is made before the reset because data may point into this value.
	bytes->resize(size);
	if (size)
		memcpy(bytes->begin(), data, size);
	reset();
	this->_bytes = bytes;
	_type = DATA;
}

void DynamicConfigValue::set_empty_array(unsigned capacity)
{
	Allocator *_allocator = held_allocator();
	GV_ASSERT(_allocator);
	reset();
	ArrayType *array = new_object<ArrayType>(*_allocator, *_allocator);
	if (capacity > 0)
		array->reserve(capacity);
	this->_array = array;
	_type = ARRAY;
}

void DynamicConfigValue::set_empty_object(unsigned expected)
{
	Allocator *_allocator = held_allocator();
	GV_ASSERT(_allocator);
	reset();
	// A given count also reserves spill slots: 10 expected members give 10 * 0.37 + 1 = 4.7, cut
	// to 4.
	ObjectType *object = expected == 0
		? new_object<ObjectType>(*_allocator, *_allocator)
		: new_object<ObjectType>(*_allocator, expected, spill_for(expected), *_allocator);
	this->_object = object;
	_type = OBJECT;
}

DynamicConfigValue &DynamicConfigValue::operator[](const char *key)
{
	// A nil value becomes an empty object on first use, which needs an allocator; any other kind
	// fails the assert.
	if (_type != OBJECT) {
		GV_ASSERT(is_nil());
		set_empty_object(0);
	}
	return (*_object)[key];
}

const DynamicConfigValue &DynamicConfigValue::operator[](unsigned i) const
{
	if (_type == ARRAY && i < _array->size())
		return (*_array)[i];
	// A wrong kind or an index past the end yields the shared nil, so the reference is valid in
	// every case.
	return nil();
}

void DynamicConfigValue::make_array_for_push()
{
	GV_ASSERT(is_nil());
	set_empty_array(0);
}

// Counts array elements only; an object reports 0 whatever it holds.
unsigned DynamicConfigValue::size() const { return _type == ARRAY ? _array->size() : 0; }

bool DynamicConfigValue::has(const char *key) const { return _type == OBJECT && _object->has(key); }

const DynamicConfigValue *DynamicConfigValue::find(const char *key) const
{
	if (_type != OBJECT)
		return nullptr;
	uint32_t i = _object->find(key);
	// Points into the object's own node, so it must not be used after this value is reset.
	return i == ObjectType::END ? nullptr : &_object->node(i).second;
}

DynamicConfigValue::Iterator DynamicConfigValue::begin() const
{
	// The cast selects the const begin(): in a const method the pointer is const, but what it
	// points to is not.
	return _type == OBJECT ? Iterator(static_cast<const ObjectType *>(_object)->begin()) : Iterator();
}

DynamicConfigValue::Iterator DynamicConfigValue::end() const
{
	return _type == OBJECT ? Iterator(static_cast<const ObjectType *>(_object)->end()) : Iterator();
}

// Stricter than held_allocator(): a bool or number without an allocator asserts, while a nil value
// may return null.
Allocator *DynamicConfigValue::allocator() const
{
	switch (_type) {
	case NIL: return _allocator;
	case BOOL:
	case NUMBER: GV_ASSERT_MESSAGE(_allocator != nullptr, "Allocator can not be null"); return _allocator;
	case STRING:
	case DATA:
	case ARRAY:
	case OBJECT: return held_allocator();
	default: GV_ASSERT_MESSAGE(false, INVALID_TYPE, int(_type)); return nullptr;
	}
}

const char *DynamicConfigValue::to_string_unsafe() const
{
	GV_ASSERT(is_string());
	return _bytes->begin();
}

double DynamicConfigValue::to_number_unsafe() const
{
	GV_ASSERT(is_number());
	return _number;
}

const Array<char> &DynamicConfigValue::to_data_unsafe() const
{
	GV_ASSERT(is_data());
	return *_bytes;
}

const DynamicConfigValue::ObjectType &DynamicConfigValue::object_unsafe() const
{
	GV_ASSERT(is_object());
	return *_object;
}

const DynamicConfigValue::ArrayType &DynamicConfigValue::array_unsafe() const
{
	GV_ASSERT(is_array());
	return *_array;
}

const DynamicConfigValue &DynamicConfigValue::nil()
{
	// Has no allocator, which the copy constructor and assignment accept for nil alone.
	static const DynamicConfigValue shared(nullptr);
	return shared;
}

} // namespace gorvane
