#pragma once

// DynamicConfigValue: the tree value of every SJSON and JSON document of this line.
//
// A value is a kind word and a payload word. The kind word's low three bits hold the kind, the bits
// above a source handle (handle * 8) that only the recording parser sets; setters change only the
// kind bits. The payload is the allocator while the value is NIL, the scalar of a BOOL, INTEGER or
// FLOAT (which so forgets its allocator), or the heap object of a STRING, DATA (Vector<char>), ARRAY
// (Vector<DynamicConfigValue>) or OBJECT (Map by key bytes, ascending) made from the value's
// allocator and owned by the value.
//
// Writing lookups (operator[], push) turn a NIL value into the container and always find or make;
// read-only lookups answer the shared nil for what is missing. A reference from a writing lookup
// lasts until the next insertion into the same container. Preconditions are fatal assertions.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/map.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/allocator.h"

#include <cstdint>

namespace gorvane {

class DynamicConfigValue
{
public:
	enum Kind : uint32_t
	{
		NIL = 0,
		BOOL = 1,
		INTEGER = 2,
		FLOAT = 3,
		STRING = 4,
		DATA = 5,
		ARRAY = 6,
		OBJECT = 7,
	};
	typedef Map<DynamicString, DynamicConfigValue> Members;
	typedef Members::Iterator Iterator;

	explicit DynamicConfigValue(Allocator &allocator) : _kind_word(NIL) { _payload.allocator = &allocator; }
	DynamicConfigValue() : _kind_word(NIL) { _payload.allocator = nullptr; }
	DynamicConfigValue(const DynamicConfigValue &source);
	DynamicConfigValue &operator=(const DynamicConfigValue &source);
	// Exchanges the two values whole (kind, source handle and payload, each keeping its allocator),
	// copying nothing.
	void swap(DynamicConfigValue &other)
	{
		const uint32_t kind_word = _kind_word;
		const decltype(_payload) payload = _payload;
		_kind_word = other._kind_word;
		_payload = other._payload;
		other._kind_word = kind_word;
		other._payload = payload;
	}
	// Only a heap payload has anything to free.
	~DynamicConfigValue()
	{
		if (kind() >= STRING)
			set_nil();
	}

	// Null for BOOL, INTEGER and FLOAT.
	Allocator *allocator() const;

	Kind kind() const { return Kind(_kind_word & 7); }
	bool is_nil() const { return kind() == NIL; }
	bool is_bool() const { return kind() == BOOL; }
	bool is_integer() const { return kind() == INTEGER; }
	bool is_float() const { return kind() == FLOAT; }
	bool is_string() const { return kind() == STRING; }
	bool is_data() const { return kind() == DATA; }
	bool is_array() const { return kind() == ARRAY; }
	bool is_object() const { return kind() == OBJECT; }

	uint32_t source_handle() const { return _kind_word >> 3; }
	void set_source_handle(uint32_t handle) { _kind_word = (handle << 3) | (_kind_word & 7); }

	bool to_bool() const;
	int32_t to_integer() const;
	// FLOAT, or an INTEGER converted.
	float to_float() const;
	const char *to_string() const;
	const Vector<char> &data() const;
	// ARRAY element count; 0 for NIL.
	uint32_t size() const;
	bool has(const char *key) const;

	void set_nil();
	// Frees the payload and binds the NIL value to the allocator (a value that held a scalar has none).
	void set_nil(Allocator &allocator);
	void set_bool(bool b);
	void set_integer(int32_t i);
	void set_float(float f);
	void set_string(const char *text);
	// The first length bytes of text, which hold no zero.
	void set_string(const char *text, uint32_t length);
	void set_data(const void *bytes, uint32_t n);
	void set_empty_array();
	// An empty array with room for `capacity` elements.
	void set_empty_array(uint32_t capacity);
	void set_empty_object();

	DynamicConfigValue &operator[](const char *key);
	// operator[] for the first length bytes of key, which hold no zero: one search, and a new member's
	// key is made once at its exact length.
	DynamicConfigValue &find_or_make(const char *key, uint32_t length);
	const DynamicConfigValue &operator[](const char *key) const;
	DynamicConfigValue &operator[](uint32_t i);
	const DynamicConfigValue &operator[](uint32_t i) const;
	DynamicConfigValue &push();

	// Members in ascending key order; a NIL value gives an empty range.
	Iterator begin() const;
	Iterator end() const;

	// The one NIL value without allocator that read-only lookups answer; never written to.
	static const DynamicConfigValue &shared_nil();

private:
	void set_kind(Kind k) { _kind_word = (_kind_word & ~7u) | k; }
	// Resets and checks that an allocator is left for a heap object.
	Allocator &reset_for_heap();
	void copy_payload(const DynamicConfigValue &source, Allocator *a);
	// Teardown helpers: the payloads of a container's values are freed before the container.
	void prefetch_payload() const
	{
		if (kind() >= STRING)
			__builtin_prefetch(_payload.bytes);
	}
	template <class T, class ValueOf> static void release_each(T *items, uint32_t n, ValueOf value_of);
	static void release_members(Members::Node *node);

	uint32_t _kind_word;
	union
	{
		Allocator *allocator;
		uint8_t b;
		int32_t i;
		float f;
		Vector<char> *bytes;
		Vector<DynamicConfigValue> *array;
		Members *object;
	} _payload;
};

static_assert(sizeof(DynamicConfigValue) == 2 * sizeof(void *), "a kind word and a pointer-sized payload");

} // namespace gorvane
