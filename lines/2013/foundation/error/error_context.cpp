/*
 * Keeps one stack of named values for a thread and turns its entries into text for the log or a
 * stream. Making the first stack in the process registers two functions with the outputs table and
 * destroying the last one clears them, so the assertion handler gets here only while some thread
 * has a stack. The stack pointer belongs to the thread, while the atomic count is shared by all
 * threads.
 */
#include "foundation/error/error_context.h"

#include "foundation/error/assert.h"
#include "foundation/error/outputs.h"
#include "foundation/utility/logging.h"

#include <atomic>
#include <cstdio>

namespace gorvane {
namespace error {

namespace {

thread_local Vector<ErrorContext> *_thread_error_context_stack = nullptr;

// The assertion handler asks through the outputs table; it is registered while any stack exists.
std::atomic<uint32_t> stacks{0};
const outputs::ErrorContextOutput output{[] { return has_error_context(); }, [] { log_error_context(); }};

// A new entry has no name yet.
const char *name_of(const ErrorContext &entry) { return entry.name ? entry.name : ""; }

} // namespace

void make_thread_error_context_stack(Allocator &allocator)
{
	GV_ASSERT(!_thread_error_context_stack);
	_thread_error_context_stack = new_object<Vector<ErrorContext>>(allocator, allocator);
	// fetch_add returns the count before the addition: the first stack sees 0 and registers, a
	// second one sees 1 and leaves the table alone.
	if (_thread_error_context_stack && stacks.fetch_add(1) == 0)
		outputs::set_error_context(&output);
}

void destroy_thread_error_context_stack()
{
	GV_ASSERT(_thread_error_context_stack);
	Vector<ErrorContext> *stack = _thread_error_context_stack;
	// Cleared before the deletion, so a report raised while the entries are freed finds no
	// context.
	_thread_error_context_stack = nullptr;
	delete_object(stack->allocator(), stack);
	if (stacks.fetch_sub(1) == 1)
		outputs::set_error_context(nullptr);
}

bool has_error_context() { return _thread_error_context_stack != nullptr; }

Vector<ErrorContext> *thread_error_context() { return _thread_error_context_stack; }

const char *context_value_text(const Vector<ErrorContext> &stack, uint32_t index)
{
	const ErrorContext &entry = stack[index];
	switch (entry.kind) {
	case ErrorContext::TEXT: return entry.text ? entry.text : "";
	case ErrorContext::ID_STRING_32: return entry.id32.to_string();
	case ErrorContext::ID_STRING_64: return entry.id64.to_string();
	case ErrorContext::NUMBER: {
		static char number[32];
		// "%#llx" writes hexadecimal with its prefix, 255 as "0xff" but 0 as plain "0"; 64 bits
		// need at most 18 characters and the terminator.
		std::snprintf(number, sizeof number, "%#llx", (unsigned long long)entry.number);
		return number;
	}
	default: return "";
	}
}

void log_error_context()
{
	const Vector<ErrorContext> *stack = _thread_error_context_stack;
	if (!stack)
		return;
	for (uint32_t i = 0; i < stack->size(); ++i)
		logging::error("Context", "%s %s", name_of((*stack)[i]), context_value_text(*stack, i));
}

void write_error_context(const Vector<ErrorContext> &stack, StringStream &out)
{
	for (uint32_t i = 0; i < stack.size(); ++i) {
		out << name_of(stack[i]) << ' ' << context_value_text(stack, i) << '\n';
	}
}

} // namespace error
} // namespace gorvane
