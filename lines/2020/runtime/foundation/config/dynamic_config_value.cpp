/*
 * Manages the storage behind a tree value: making, replacing, copying and freeing its text, bytes,
 * array or object. The payload union holds the allocator of a nil value, a scalar, or a pointer to
 * a block that knows its own allocator. Setters that need a block therefore run in a fixed order:
 * set_nil frees the old block and leaves the allocator in the payload, the setter reads it there,
 * and the kind changes once the new block is in place. Assignment builds a separate copy with
 * copy_content and moves it in with take.
 */
#include "foundation/config/dynamic_config_value.h"

#include <cstring>
#include <new>

#include "foundation/error/assert.h"

namespace gorvane {

namespace {

// Runs after set_nil, so when it fails the old content is already gone and the value is nil. A
// value that held a scalar fails here, since its allocator is null.
void check_allocator(Allocator *a, const char *function)
{
	GV_ASSERT_TEXT(a != nullptr, function, "_allocator", "Assertion failed");
}

DynamicConfigValue::TextRecord *new_text(Allocator &a, const void *bytes, uint32_t size)
{
	DynamicConfigValue::TextRecord *record = make_object<DynamicConfigValue::TextRecord>(a, a);
	if (size == 0)
		return record;
	// Asks for room for at least 10 bytes: "abc" with its terminator is 4 bytes and gets 10, while
	// 13 bytes get 13.
	record->set_capacity(size < 10 ? 10 : size);
	record->resize(size);
	std::memcpy(record->begin(), bytes, size);
	return record;
}

// A key text of known length, compared as the keys' order compares texts without zeros inside.
struct KeyProbe
{
	const char *text;
	uint32_t length;

	// Negative when key sorts before the probe. The common length is compared first, then the
	// shorter text comes first: key "ab" against probe "abc" matches on 2 bytes and gives -1.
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

} // namespace

DynamicConfigValue::DynamicConfigValue(const DynamicConfigValue &other)
{
	_payload.allocator = nullptr;
	copy_content(other.allocator(), other);
}

DynamicConfigValue::DynamicConfigValue(Allocator &allocator, const DynamicConfigValue &other)
{
	_payload.allocator = &allocator;
	copy_content(&allocator, other);
}

Allocator *DynamicConfigValue::allocator() const
{
	switch (kind()) {
	case NIL: return _payload.allocator;
	case STRING:
	case DATA: return &_payload.text->allocator();
	case ARRAY: return &_payload.array->allocator();
	case OBJECT: return &_payload.object->allocator();
	default: return nullptr;
	}
}

void DynamicConfigValue::drop_block()
{
	// Read before the delete, because only the block itself knows its allocator.
	Allocator *a = allocator();
	switch (kind()) {
	case STRING:
	case DATA: delete_object(*a, _payload.text); break;
	case ARRAY: delete_object(*a, _payload.array); break;
	case OBJECT: delete_object(*a, _payload.object); break;
	default: break;
	}
	_payload.allocator = a;
	set_kind(NIL);
}

DynamicConfigValue &DynamicConfigValue::operator=(bool b)
{
	set_nil();
	set_kind(BOOL);
	// Clears the whole pointer-wide slot, not just the byte that b uses. The allocator goes with
	// it, so a later set_string on this value fails its check.
	_payload.allocator = nullptr;
	_payload.b = b ? 1 : 0;
	return *this;
}

void DynamicConfigValue::set_string(const char *text)
{
	// The text must not point into this value's own content, which is freed here before the copy
	// is made.
	set_nil();
	Allocator *a = _payload.allocator;
	check_allocator(a, "gorvane::DynamicConfigValue::set_string");
	if (!text) {
		_payload.text = new_text(*a, "", 1);
	} else {
		_payload.text = new_text(*a, text, uint32_t(std::strlen(text)) + 1);
	}
	set_kind(STRING);
}

void DynamicConfigValue::set_string(const char *text, uint32_t length)
{
	set_nil();
	Allocator *a = _payload.allocator;
	check_allocator(a, "gorvane::DynamicConfigValue::set_string");
	TextRecord *record = make_object<TextRecord>(*a, *a);
	record->set_capacity(length + 1 < 10 ? 10 : length + 1);
	record->resize(length + 1);
	std::memcpy(record->begin(), text, length);
	(*record)[length] = 0;
	_payload.text = record;
	set_kind(STRING);
}

void DynamicConfigValue::take_string(TextRecord &text)
{
	set_nil();
	Allocator *a = _payload.allocator;
	check_allocator(a, "gorvane::DynamicConfigValue::take_string");
	TextRecord *record = make_object<TextRecord>(*a, *a);
	*record = static_cast<TextRecord &&>(text);
	const void *zero = record->size() ? std::memchr(record->begin(), 0, record->size()) : nullptr;
	if (zero) {
		// Keeps the first zero as the terminator: with bytes "ab", zero, "cd" its offset is 2, so
		// the size becomes 3.
		record->resize(uint32_t(static_cast<const char *>(zero) - record->begin()) + 1);
	} else {
		// Within the capacity the text was made with; the empty text gets the usual capacity.
		if (record->capacity() == 0)
			record->set_capacity(10);
		record->push_back(0);
	}
	_payload.text = record;
	set_kind(STRING);
}

void DynamicConfigValue::set_data(const void *bytes, uint32_t count)
{
	set_nil();
	Allocator *a = _payload.allocator;
	check_allocator(a, "gorvane::DynamicConfigValue::set_data");
	// No terminator is added, so the record's size is exactly count, while a string's record
	// counts its zero.
	_payload.text = new_text(*a, bytes, count);
	set_kind(DATA);
}

void DynamicConfigValue::set_empty_array()
{
	set_nil();
	Allocator *a = _payload.allocator;
	check_allocator(a, "gorvane::DynamicConfigValue::set_empty_array");
	_payload.array = make_object<ArrayRecord>(*a, *a);
	set_kind(ARRAY);
}

void DynamicConfigValue::set_empty_object()
{
	set_nil();
	Allocator *a = _payload.allocator;
	check_allocator(a, "gorvane::DynamicConfigValue::set_empty_object");
	_payload.object = make_object<ObjectRecord>(*a, *a);
	set_kind(OBJECT);
}

void DynamicConfigValue::take(DynamicConfigValue &other)
{
	if (&other == this)
		return;
	// Destroys this value's old tree first, so other must not live inside it.
	set_nil();
	_header = other._header;
	_payload = other._payload;
	// allocator() goes by the kind, so it is asked before the kind bits are cleared. Clearing them
	// keeps other's destructor from freeing the block that now belongs to this value.
	Allocator *a = other.allocator();
	other._payload.allocator = a;
	other._header &= ~KIND_MASK;
}

void DynamicConfigValue::make_array_for_push()
{
	GV_ASSERT_TEXT(is_nil(), "gorvane::DynamicConfigValue::push", "is_nil()", "Assertion failed");
	set_empty_array();
}

DynamicConfigValue &DynamicConfigValue::operator[](uint32_t index)
{
	if (!is_array()) {
		GV_ASSERT_TEXT(is_nil(), "gorvane::DynamicConfigValue::operator[]", "is_nil()", "Assertion failed");
		set_empty_array();
	}
	ArrayRecord &v = *_payload.array;
	// Index 3 on an array of 1 makes the size 4, with elements 1 to 3 nil. Growing may move the
	// elements, so references taken earlier stop being valid.
	if (index >= v.size())
		v.resize(index + 1);
	return v[index];
}

DynamicConfigValue &DynamicConfigValue::operator[](const char *key)
{
	if (!is_object()) {
		GV_ASSERT_TEXT(is_nil(), "gorvane::DynamicConfigValue::operator[]", "is_nil()", "Assertion failed");
		set_empty_object();
	}
	return *find_or_insert(key, uint32_t(std::strlen(key))).value;
}

DynamicConfigValue::Member DynamicConfigValue::find_or_insert(const char *key, uint32_t length)
{
	if (!is_object()) {
		GV_ASSERT_TEXT(
			is_nil(), "gorvane::DynamicConfigValue::find_or_insert", "is_nil()", "Assertion failed");
		set_empty_object();
	}
	const auto found = _payload.object->find_or_insert_by(KeyProbe{key, length});
	return {&found.first->value, found.inserted};
}

uint32_t DynamicConfigValue::size() const { return is_array() ? _payload.array->size() : 0; }

const DynamicConfigValue &DynamicConfigValue::operator[](uint32_t index) const
{
	if (!is_array() || index >= _payload.array->size())
		return shared_nil_value();
	return (*_payload.array)[index];
}

const char *DynamicConfigValue::to_string_unsafe() const
{
	GV_ASSERT_TEXT(
		is_string(), "gorvane::DynamicConfigValue::to_string_unsafe", "is_string()", "Assertion failed");
	return _payload.text->begin();
}

DynamicConfigValue &DynamicConfigValue::operator=(const DynamicConfigValue &other)
{
	if (&other == this)
		return *this;
	// The source may live inside this value's tree: copy it first, then drop the old content.
	DynamicConfigValue copy(allocator());
	copy.copy_content(allocator(), other);
	// Frees the old tree, and other with it when it sits inside, as in v = v[0]; only the copy is
	// needed by now.
	take(copy);
	return *this;
}

void DynamicConfigValue::copy_content(Allocator *a, const DynamicConfigValue &other)
{
	// The header is set last: a failed check leaves this value a valid nil.
	switch (other.kind()) {
	// Nil takes the allocator passed in, not the source's, so later content comes from the
	// target's allocator.
	case NIL: _payload.allocator = a; break;
	case BOOL:
	case INTEGER:
	case FLOAT: _payload = other._payload; break;
	case STRING:
	case DATA:
		GV_ASSERT_TEXT(a != nullptr, "gorvane::DynamicConfigValue::operator=", "a", "Assertion failed");
		_payload.text = new_text(*a, other._payload.text->begin(), other._payload.text->size());
		break;
	case ARRAY: {
		GV_ASSERT_TEXT(a != nullptr, "gorvane::DynamicConfigValue::operator=", "a", "Assertion failed");
		const ArrayRecord &src = *other._payload.array;
		ArrayRecord *v = make_object<ArrayRecord>(*a, *a);
		// The new elements are nil and carry the allocator a, which each assignment below then
		// uses for its deep copy, level by level.
		v->resize(src.size());
		for (uint32_t i = 0; i < src.size(); ++i)
			(*v)[i] = src[i];
		_payload.array = v;
		break;
	}
	case OBJECT: {
		GV_ASSERT_TEXT(a != nullptr, "gorvane::DynamicConfigValue::operator=", "a", "Assertion failed");
		ObjectRecord *m = make_object<ObjectRecord>(*a, *a);
		m->copy_from(*other._payload.object);
		_payload.object = m;
		break;
	}
	}
	_header = other._header;
}

const DynamicConfigValue &shared_nil_value()
{
	// A function-local static: made once even when two threads arrive together.
	static const DynamicConfigValue nil(static_cast<Allocator *>(nullptr));
	return nil;
}

} // namespace gorvane
