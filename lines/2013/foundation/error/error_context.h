#pragma once

// The calling thread's error context: a stack of named values (a text, a string id or a 64-bit
// number) that code pushes while it works, so that a crash report says what the thread was doing.
// The stack exists only between make_thread_error_context_stack and
// destroy_thread_error_context_stack on that thread (each asserts the other state); while any thread
// has one, the assertion handler logs the failing thread's entries. Per thread, so no lock.

#include "foundation/collection/string_stream.h"
#include "foundation/collection/vector.h"
#include "foundation/utility/id_string.h"

#include <cstdint>

namespace gorvane {

struct ErrorContext
{
	enum Kind : uint32_t
	{
		TEXT = 0,
		ID_STRING_32 = 1,
		ID_STRING_64 = 2,
		NUMBER = 3,
	};
	const char *name = nullptr;
	uint32_t kind = TEXT;
	const char *text = nullptr;
	IdString32 id32;
	alignas(8) IdString64 id64;
	uint64_t number = 0;
};

namespace error {

void make_thread_error_context_stack(Allocator &allocator);
void destroy_thread_error_context_stack();
bool has_error_context();
Vector<ErrorContext> *thread_error_context();
// Kind 3 goes through one static buffer, valid until the next such call.
const char *context_value_text(const Vector<ErrorContext> &stack, uint32_t index);
// "%s %s" of each entry's name and value, level error, system "Context".
void log_error_context();
// Each entry as its name, a blank, its value and a line feed.
void write_error_context(const Vector<ErrorContext> &stack, StringStream &out);

} // namespace error
} // namespace gorvane
