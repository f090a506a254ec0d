/*
 * Keeps a per-thread stack of key and value entries that tells a report what the thread was doing.
 * A Scope pushes one entry when constructed and pops it when destroyed, so entries nest like the
 * blocks that hold them. Both write and fill_report walk the stack from the oldest entry to the
 * newest and get each value's text from format_value. A thread's stack must exist before scopes
 * there can record anything, and it is destroyed through the allocator that created it.
 */
#include "foundation/error/error_context.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/assert.h"
#include "foundation/memory/allocator.h"

#include <cstdio>

namespace gorvane {

namespace {

thread_local Vector<ErrorContext> *_thread_error_context_stack = nullptr;

// Per thread, so that a crash report and a log line on two threads cannot overwrite each other.
constexpr unsigned VALUE_BUFFER_SIZE = 32;
thread_local char _value_buffer[VALUE_BUFFER_SIZE];

// The result points into this thread's buffer and the next call on the thread overwrites it, so it
// must be used before another entry is formatted.
const char *print_value(const char *format, unsigned long long value)
{
	snprintf(_value_buffer, VALUE_BUFFER_SIZE, format, value);
	return _value_buffer;
}

ErrorContext entry(const char *key, uint32_t kind)
{
	ErrorContext e;
	e.key = key;
	e.kind = kind;
	return e;
}

} // namespace

namespace error_context {

void create_thread_stack(Allocator &a)
{
	GV_ASSERT(!_thread_error_context_stack);
	_thread_error_context_stack = new_object<Vector<ErrorContext>>(a, a);
}

void destroy_thread_stack(Allocator &a)
{
	GV_ASSERT(_thread_error_context_stack);
	delete_object(a, _thread_error_context_stack);
	_thread_error_context_stack = nullptr;
}

bool has_thread_stack() { return _thread_error_context_stack != nullptr; }

Vector<ErrorContext> *thread_stack() { return _thread_error_context_stack; }

const char *format_value(const Vector<ErrorContext> &stack, unsigned i)
{
	const ErrorContext &e = stack[i];
	switch (e.kind) {
	case ErrorContext::TEXT: return e.text;
	case ErrorContext::ID32: return print_value("`#ID[%08llx]`", e.id32.id());
	case ErrorContext::ID64: return print_value("`#ID[%016llx]`", e.id64.id());
	// The # flag adds the 0x prefix: 255 gives 0xff, while 0 gives a plain 0.
	case ErrorContext::NUMBER: return print_value("%#llx", e.number);
	default: return "";
	}
}

void write(const Vector<ErrorContext> &stack, StringStream &out)
{
	// Every kind prints its value text; the text field alone is null for ids and numbers.
	for (unsigned i = 0; i < stack.size(); ++i) {
		const char *value = format_value(stack, i);
		out << stack[i].key << ' ' << (value ? value : "") << '\n';
	}
}

void fill_report(DynamicConfigValue &member, StringStream &out)
{
	const Vector<ErrorContext> *stack = _thread_error_context_stack;
	if (!stack)
		return;
	for (unsigned i = 0; i < stack->size(); ++i) {
		const char *key = (*stack)[i].key;
		const char *value = format_value(*stack, i);
		DynamicConfigValue &element = member.push();
		element["key"] = key;
		element["value"] = value;
		out << error::format("%s %s\n", key, value);
	}
}

Scope::Scope(const char *key, const char *text)
{
	ErrorContext e = entry(key, ErrorContext::TEXT);
	e.text = text;
	push(e);
}

Scope::Scope(const char *key, IdString32 id)
{
	ErrorContext e = entry(key, ErrorContext::ID32);
	e.id32 = id;
	push(e);
}

Scope::Scope(const char *key, IdString64 id)
{
	ErrorContext e = entry(key, ErrorContext::ID64);
	e.id64 = id;
	push(e);
}

Scope::Scope(const char *key, uint64_t number)
{
	ErrorContext e = entry(key, ErrorContext::NUMBER);
	e.number = number;
	push(e);
}

void Scope::push(const ErrorContext &entry)
{
	// Without a stack on this thread the entry is dropped and _pushed is not set, so the
	// destructor has nothing to pop.
	if (!_thread_error_context_stack)
		return;
	_thread_error_context_stack->push_back(entry);
	_pushed = true;
}

Scope::~Scope()
{
	// Removes whatever entry is newest, so scopes must end in reverse order of construction and
	// before the thread's stack is destroyed.
	if (_pushed)
		_thread_error_context_stack->pop_back();
}

} // namespace error_context
} // namespace gorvane
