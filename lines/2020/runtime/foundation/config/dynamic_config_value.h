#pragma once

// DynamicConfigValue: the tree value (nil, bool, int, float, text, bytes, array, object).
//  - The header word holds the kind in bits 0 to 2; the other bits are reserved: kind changes
//    keep them, assignment and copies carry them over from the source.
//  - Every block a tree owns comes from the allocator the value carries. A value holding a
//    scalar has no allocator: it can hold scalars and nil but no text, bytes, array or object.
//  - Assignment and copies are deep. Assigning a value to itself, or to a value below it in its
//    own tree, is safe: the source is copied before the old content goes.
//  - A reference from operator[](key) is valid until the object gets its next member.

#include <cstdint>

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/map.h"
#include "foundation/collection/vector.h"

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
	static constexpr uint32_t KIND_MASK = 7;

	typedef Array<char> TextRecord;
	typedef Vector<DynamicConfigValue> ArrayRecord;
	typedef Map<DynamicString, DynamicConfigValue> ObjectRecord;

	explicit DynamicConfigValue(Allocator *allocator) { _payload.allocator = allocator; }
	explicit DynamicConfigValue(Allocator &allocator) : DynamicConfigValue(&allocator) {}
	// A deep copy made with the other value's allocator.
	DynamicConfigValue(const DynamicConfigValue &other);
	// A deep copy made with `allocator` (how containers copy their elements).
	DynamicConfigValue(Allocator &allocator, const DynamicConfigValue &other);
	~DynamicConfigValue() { set_nil(); }

	DynamicConfigValue &operator=(const DynamicConfigValue &other);
	DynamicConfigValue &operator=(bool b);
	DynamicConfigValue &operator=(int32_t i)
	{
		set_nil();
		set_kind(INTEGER);
		_payload.allocator = nullptr;
		_payload.i = i;
		return *this;
	}
	DynamicConfigValue &operator=(float f)
	{
		set_nil();
		set_kind(FLOAT);
		_payload.allocator = nullptr;
		_payload.f = f;
		return *this;
	}

	Kind kind() const { return Kind(_header & KIND_MASK); }
	bool is_nil() const { return kind() == NIL; }
	bool is_bool() const { return kind() == BOOL; }
	bool is_integer() const { return kind() == INTEGER; }
	bool is_float() const { return kind() == FLOAT; }
	bool is_string() const { return kind() == STRING; }
	bool is_data() const { return kind() == DATA; }
	bool is_array() const { return kind() == ARRAY; }
	bool is_object() const { return kind() == OBJECT; }

	// Null for the scalar kinds.
	Allocator *allocator() const;

	void set_nil()
	{
		const Kind k = kind();
		if (k >= STRING) {
			drop_block();
			return;
		}
		// A scalar holds no allocator; nil keeps its own.
		if (k != NIL)
			_payload.allocator = nullptr;
		set_kind(NIL);
	}
	void set_string(const char *text);
	// The first length bytes of text, which hold no zero.
	void set_string(const char *text, uint32_t length);
	// Takes `text`'s storage as this value's text, without copying: its bytes up to the first zero
	// (a zero is added when it holds none). `text` must draw from this value's allocator; it is
	// left empty.
	void take_string(TextRecord &text);
	void set_data(const void *bytes, uint32_t count);
	void set_empty_array();
	void set_empty_object();

	// Takes the other value's content without copying; the other becomes nil with its allocator.
	// Both must draw from the same allocator.
	void take(DynamicConfigValue &other);

	DynamicConfigValue &push()
	{
		if (!is_array())
			make_array_for_push();
		ArrayRecord &v = *_payload.array;
		v.resize(v.size() + 1);
		return v.back();
	}
	DynamicConfigValue &operator[](uint32_t index);
	DynamicConfigValue &operator[](int index) { return (*this)[uint32_t(index)]; }
	DynamicConfigValue &operator[](const char *key);
	struct Member
	{
		DynamicConfigValue *value;
		bool inserted;
	};
	// operator[] for the first length bytes of key, which hold no zero, telling whether the member
	// is new: one search, and a new member's key is made once at its exact length.
	Member find_or_insert(const char *key, uint32_t length);
	uint32_t size() const;
	// The element, or the shared nil value when this is no array or the index is out of range.
	const DynamicConfigValue &operator[](uint32_t index) const;
	const DynamicConfigValue &operator[](int index) const { return (*this)[uint32_t(index)]; }

	bool to_bool() const { return _payload.b != 0; }
	int32_t to_integer() const { return _payload.i; }
	float to_float() const { return _payload.f; }
	const char *to_string_unsafe() const;
	const TextRecord &text_record() const { return *_payload.text; }
	const ObjectRecord &object() const { return *_payload.object; }
	ObjectRecord &object() { return *_payload.object; }

	uint32_t _header = 0;
	union Payload
	{
		Allocator *allocator;
		uint8_t b;
		int32_t i;
		float f;
		TextRecord *text;
		ArrayRecord *array;
		ObjectRecord *object;
	} _payload;

private:
	void set_kind(Kind k) { _header = (_header & ~KIND_MASK) | k; }
	// set_nil for a text, bytes, array or object: frees the block, keeps its allocator.
	void drop_block();
	void make_array_for_push();
	// Fills this nil value (whose allocator is `a`) with a deep copy of `other`, header included.
	void copy_content(Allocator *a, const DynamicConfigValue &other);
};

// The process-wide nil value without allocator.
const DynamicConfigValue &shared_nil_value();

} // namespace gorvane
