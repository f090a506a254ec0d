#pragma once

// Values of the Corwind host API stand-in: status codes, texts, object handles, arrays, matrices,
// times and distances. Every exporter line of the tool set compiles against these headers; the
// stand-in library (libcorwind_standin.so) implements them over an in-memory scene.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#define CORWIND_API __attribute__((visibility("default")))

namespace corwind_standin {
struct Node;
}

// Status codes the host answers with.
enum CorwindStatusCode
{
	kCorwindSuccess = 0,
	kCorwindFailure = 1,
	// A polygon corner has no uv in the asked set (get_uv_index only).
	kCorwindNoUv = 3,
	kCorwindNotFound = 7,
};

class CORWIND_API CorwindStatus
{
public:
	CorwindStatus(int code = kCorwindSuccess) : _code(code) {}
	int code() const { return _code; }
	bool ok() const { return _code == kCorwindSuccess; }
	explicit operator bool() const { return ok(); }
	bool operator==(const CorwindStatus &o) const { return _code == o._code; }

private:
	int _code;
};

// Stores `code` through `status` when it is not null; returns code.
inline CorwindStatus corwind_set_status(CorwindStatus *status, int code)
{
	if (status)
		*status = CorwindStatus(code);
	return CorwindStatus(code);
}

// What the stand-in's objects hold is allocated and freed inside the stand-in's library, as a host
// SDK's objects are: construction, copies, growth and destruction are out of line (below, and
// for arrays of the element types the headers name, in the library), so a plug-in's own global
// operator new and delete never meet the host's memory.
template <class T> class CORWIND_API CorwindArray
{
public:
	CorwindArray();
	CorwindArray(const CorwindArray &other);
	CorwindArray &operator=(const CorwindArray &other);
	~CorwindArray();
	unsigned length() const { return unsigned(_items.size()); }
	T &operator[](unsigned i) { return _items[i]; }
	const T &operator[](unsigned i) const { return _items[i]; }
	void append(const T &v);
	void set_length(unsigned n);
	void clear();
	std::vector<T> &items() { return _items; }
	const std::vector<T> &items() const { return _items; }

private:
	std::vector<T> _items;
};

class CorwindString;
typedef CorwindArray<CorwindString> CorwindStringArray;

// A text. The host keeps texts in UTF-8; as_chars gives the host's native 8-bit encoding, which is
// UTF-8 too unless the stand-in is switched to Latin-1.
class CORWIND_API CorwindString
{
public:
	CorwindString();
	CorwindString(const char *text);
	CorwindString(const std::string &text);
	CorwindString(const CorwindString &other);
	CorwindString &operator=(const CorwindString &other);
	~CorwindString();
	const char *as_utf8() const { return _text.c_str(); }
	const char *as_chars() const;
	unsigned length() const { return unsigned(_text.size()); }
	// Splits at `separator` into `out` (empty parts kept).
	CorwindStatus split(char separator, CorwindStringArray &out) const;
	bool operator==(const CorwindString &o) const { return _text == o._text; }
	const std::string &text() const { return _text; }

private:
	std::string _text;
	mutable std::string _native;
};

class CorwindMatrix;

// A handle on a host object: a node, a component of a node (a vertex), a data object (a matrix)
// or a plug-in record. Null when it names nothing.
class CORWIND_API CorwindObject
{
public:
	CorwindObject() = default;
	static CorwindObject null() { return CorwindObject(); }
	bool is_null() const { return !_p && !_data; }
	bool operator==(const CorwindObject &o) const
	{
		return _p == o._p && _component == o._component && _data == o._data;
	}
	bool operator!=(const CorwindObject &o) const { return !(*this == o); }

	// Stand-in side.
	const void *_p = nullptr;
	int _component = -1;
	std::shared_ptr<const CorwindMatrix> _data;
};

// A lasting handle on an object, with a hash code for lookups keyed by objects.
class CORWIND_API CorwindObjectHandle
{
public:
	explicit CorwindObjectHandle(const CorwindObject &object) : _object(object) {}
	unsigned hash_code() const;
	const CorwindObject &object() const { return _object; }

private:
	CorwindObject _object;
};

struct CORWIND_API CorwindPoint
{
	double x = 0, y = 0, z = 0, w = 1;
};

struct CORWIND_API CorwindFloatVector
{
	float x = 0, y = 0, z = 0;
};

struct CORWIND_API CorwindColor
{
	float r = 0, g = 0, b = 0, a = 1;
};

typedef CorwindArray<int> CorwindIntArray;
typedef CorwindArray<float> CorwindFloatArray;
typedef CorwindArray<CorwindPoint> CorwindPointArray;
typedef CorwindArray<CorwindFloatVector> CorwindFloatVectorArray;
typedef CorwindArray<CorwindColor> CorwindColorArray;
typedef CorwindArray<CorwindObject> CorwindObjectArray;

// A 4x4 transform in row-vector convention: the translation is in row 3.
class CORWIND_API CorwindMatrix
{
public:
	CorwindMatrix();
	double m[4][4];
	// The 16 values as floats, row by row.
	CorwindStatus get(float out[4][4]) const;
};

// Time units: 3 seconds, 4 milliseconds, 6 film frames (24/s), 8 video frames (30/s).
class CORWIND_API CorwindTime
{
public:
	enum Unit
	{
		kSeconds = 3,
		kMilliseconds = 4,
		kFilm = 6,
		kNtsc = 8
	};
	CorwindTime(double value = 0, int unit = kSeconds);
	double as_units(int unit) const;
	double seconds() const { return _seconds; }

private:
	double _seconds;
};

// Length units: 1 inches, 2 feet, 3 yards, 4 miles, 5 millimetres, 6 centimetres, 7 kilometres,
// 8 metres.
class CORWIND_API CorwindDistance
{
public:
	enum Unit
	{
		kInches = 1,
		kFeet,
		kYards,
		kMiles,
		kMillimeters,
		kCentimeters,
		kKilometers,
		kMeters
	};
	CorwindDistance(double value, int unit);
	// The scene's internal length unit.
	static int internal_unit();
	double as(int unit) const;

private:
	double _metres;
};
