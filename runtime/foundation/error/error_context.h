#pragma once

// Error context: per thread, a stack of labelled values (innermost last) that says what the thread
// is doing; crash reports and warning/error/command log messages carry it. A thread has no stack
// (an empty context) until create_thread_stack runs on it. Entries do not own their texts: the key
// and text must outlive the entry. Value texts of ids and numbers are made in a per-thread buffer.

#include "foundation/collection/id_string.h"
#include "foundation/collection/vector.h"

#include <cstdint>

namespace gorvane {

class Allocator;
class DynamicConfigValue;
class StringStream;

struct ErrorContext
{
	enum Kind
	{
		TEXT = 0,
		ID32 = 1,
		ID64 = 2,
		NUMBER = 3
	};

	const char *key = nullptr;
	uint32_t kind = TEXT;
	const char *text = nullptr;
	IdString32 id32;
	IdString64 id64;
	uint64_t number = 0;
};

namespace error_context {

// Makes the calling thread's stack in a (asserts it has none).
void create_thread_stack(Allocator &a);
// Frees the calling thread's stack; a must be the allocator given to create_thread_stack.
void destroy_thread_stack(Allocator &a);
bool has_thread_stack();
Vector<ErrorContext> *thread_stack();

// Text of entry i's value: the text itself (kind 0), "`#ID[%08x]`", "`#ID[%016llx]`" or "%#llx"
// (kinds 1 to 3, valid until the thread's next call), "" for any other kind.
const char *format_value(const Vector<ErrorContext> &stack, unsigned i);
// One line per entry, outermost first: key, a space, the value text.
void write(const Vector<ErrorContext> &stack, StringStream &out);
// Pushes {"key", "value"} objects onto member and appends "key value\n" lines to out; nothing when
// the thread has no stack.
void fill_report(DynamicConfigValue &member, StringStream &out);

// Keeps one entry on the calling thread's stack for its lifetime (nothing when it has no stack).
class Scope
{
public:
	Scope(const char *key, const char *text);
	Scope(const char *key, IdString32 id);
	Scope(const char *key, IdString64 id);
	Scope(const char *key, uint64_t number);
	~Scope();
	Scope(const Scope &) = delete;
	Scope &operator=(const Scope &) = delete;

private:
	void push(const ErrorContext &entry);
	bool _pushed = false;
};

} // namespace error_context
} // namespace gorvane
