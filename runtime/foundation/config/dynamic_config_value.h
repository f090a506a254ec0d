#pragma once

// DynamicConfigValue: the foundation's tree value (nil, bool, number, text, bytes, array, object).
//
// Invariant: a value holds either its allocator (NIL, BOOL, NUMBER) or one owned container
// (STRING, DATA: Array<char>; ARRAY: Vector<DynamicConfigValue>; OBJECT: HashMap), never both;
// the container was made in, and is bound to, the value's allocator, and so is everything under it.
// Resetting a value frees its container and puts the container's allocator back in the pointer slot.
// Elements and members always live in their container's allocator, so copying into them re-homes.
// Nothing here locks: one thread at a time.

#include "foundation/collection/array.h"
#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/vector.h"
#include "foundation/memory/allocator.h"

namespace gorvane {

class DynamicConfigValue
{
public:
	enum Type
	{
		NIL = 0,
		BOOL = 1,
		NUMBER = 2,
		STRING = 3,
		DATA = 4,
		ARRAY = 5,
		OBJECT = 6
	};

	typedef Vector<DynamicConfigValue> ArrayType;
	typedef HashMap<DynamicString, DynamicConfigValue> ObjectType;

	// Walks the members of an object in slot order; a value that is no object walks nothing.
	class Iterator
	{
	public:
		Iterator() {}
		explicit Iterator(const ObjectType::const_iterator &it) : _it(it) {}
		const char *key() const { return (*_it).first.c_str(); }
		const DynamicString &key_string() const { return (*_it).first; }
		DynamicConfigValue &value() const { return const_cast<DynamicConfigValue &>((*_it).second); }
		Iterator &operator++()
		{
			++_it;
			return *this;
		}
		bool operator!=(const Iterator &o) const { return _it != o._it; }
		bool operator==(const Iterator &o) const { return !(_it != o._it); }

	private:
		ObjectType::const_iterator _it;
	};

	// NIL bound to a (which may be null for a value that stays NIL).
	explicit DynamicConfigValue(Allocator &a) : _type(NIL), _source_info(0), _number(0), _allocator(&a) {}
	explicit DynamicConfigValue(Allocator *a = nullptr)
		: _type(NIL), _source_info(0), _number(0), _allocator(a)
	{}
	// Takes o's allocator (unlike assignment).
	DynamicConfigValue(const DynamicConfigValue &o);
	~DynamicConfigValue();

	// Deep copy into this value's allocator (o's allocator when this one has none).
	// Safe when o lies inside this value's own tree.
	DynamicConfigValue &operator=(const DynamicConfigValue &o);
	DynamicConfigValue &operator=(int v)
	{
		set_number(double(v));
		return *this;
	}
	DynamicConfigValue &operator=(double v)
	{
		set_number(v);
		return *this;
	}
	DynamicConfigValue &operator=(const char *s)
	{
		set_string(s);
		return *this;
	}

	// Setters: each resets the value first.
	void set_nil();
	void set_false();
	void set_true();
	void set_bool(bool b)
	{
		if (b)
			set_true();
		else
			set_false();
	}
	void set_number(double v)
	{
		if (_type != NIL)
			reset();
		_number = v;
		_type = NUMBER;
	}
	// length 0xFFFFFFFF: up to the terminator. The stored text always ends with one zero byte.
	void set_string(const char *s, unsigned length = 0xFFFFFFFFu);
	void set_data(const void *data, unsigned size);
	void set_empty_array(unsigned capacity = 0);
	// expected buckets; spill slots int(expected * 0.37f + 1); 0 makes a map without slots.
	void set_empty_object(unsigned expected = 0);

	// Member of an object; NIL becomes an empty object first; inserts a NIL member when absent.
	DynamicConfigValue &operator[](const char *key);
	// Element i of an array, or the shared nil value (never fails).
	const DynamicConfigValue &operator[](unsigned i) const;
	// Appends a NIL element; NIL becomes an empty array first. Valid until the array grows.
	DynamicConfigValue &push()
	{
		if (_type != ARRAY)
			make_array_for_push();
		_array->resize(_array->size() + 1);
		return _array->back();
	}

	// Number of elements of an array; 0 for every other kind (objects too).
	unsigned size() const;
	bool has(const char *key) const;
	// The member value of an object, or null when absent or not an object.
	const DynamicConfigValue *find(const char *key) const;

	Iterator begin() const;
	Iterator end() const;

	unsigned source_info() const { return _source_info; }
	void set_source_info(unsigned handle) { _source_info = handle & 0x1FFFFFFFu; }

	Allocator *allocator() const;
	Type type() const { return Type(_type); }

	bool is_nil() const { return _type == NIL; }
	bool is_true() const { return _type == BOOL && _bool != 0; }
	bool is_false() const { return _type == BOOL && _bool == 0; }
	bool is_bool() const { return _type == BOOL; }
	bool is_number() const { return _type == NUMBER; }
	bool is_string() const { return _type == STRING; }
	bool is_data() const { return _type == DATA; }
	bool is_array() const { return _type == ARRAY; }
	bool is_object() const { return _type == OBJECT; }

	// Unchecked readers: assert the kind.
	const char *to_string_unsafe() const;
	double to_number_unsafe() const;
	const Array<char> &to_data_unsafe() const;
	// The object's map / the array's vector (assert the kind).
	const ObjectType &object_unsafe() const;
	const ArrayType &array_unsafe() const;

	// The process-wide NIL value with a null allocator.
	static const DynamicConfigValue &nil();

private:
	void reset();
	void make_array_for_push();
	// The allocator in the pointer slot or of the container, without any check.
	Allocator *held_allocator() const;
	void copy_payload(const DynamicConfigValue &o, Allocator *a);
	// Takes over o's payload; o is left NIL.
	void take_payload(DynamicConfigValue &o);

	unsigned _type : 3;
	unsigned _source_info : 29;
	union
	{
		unsigned char _bool;
		double _number;
	};
	union
	{
		Allocator *_allocator;
		Array<char> *_bytes;
		ArrayType *_array;
		ObjectType *_object;
	};
};

} // namespace gorvane
