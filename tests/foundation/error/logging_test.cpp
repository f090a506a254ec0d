/*
 * Checks how a log call reaches its outputs and how the error context is built and printed. A
 * message goes to stdout or stderr by level, to the file log with a time stamp, and to the console
 * server as a JSON object; the fakes record the last two. Decorators are a global list, so tests
 * that add one in this process remove it again. The error context is a stack per thread that must
 * be created before Scope objects use it and destroyed after they end.
 */
#include "foundation/config/parse_simplified_json.h"
#include "foundation/error/error_context.h"
#include "foundation/error/logging.h"

#include "support/fake_outputs.h"
#include "support/installed_thread_manager.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace gorvane {
namespace {

// A non-constant index: a literal 0 would also convert to a key pointer.
unsigned index_of(unsigned i) { return i; }

// The recorded console message `i` as a tree in `a`.
struct Message
{
	// Must stay above `v`, which is built on this allocator and has to be destroyed before it.
	SystemAllocator a;
	DynamicConfigValue v{a};
	explicit Message(const std::string &json)
	{
		EXPECT_EQ(nullptr, parse_simplified_json(Buffer((char *)json.data(), unsigned(json.size())), v));
	}
	std::string text(const char *key) const
	{
		const DynamicConfigValue *m = v.find(key);
		return m && m->is_string() ? m->to_string_unsafe() : std::string(m ? "<not a text>" : "<absent>");
	}
	bool has(const char *key) const { return v.has(key); }
};

TEST(Logging, console_lines_by_level)
{
	const struct
	{
		// The three level functions share this signature, so one table can drive them all. A null
		// system name prints as empty brackets.
		void (*log)(const char *, const char *);
		const char *system;
		bool on_stderr;
		const char *line;
	} cases[] = {
		{logging::info, "X", false, "[X] hello\n"},
		{logging::warning, "X", false, "[X] hello\n"},
		{logging::error, "X", true, "[X] hello\n"},
		{logging::info, nullptr, false, "[] hello\n"},
	};
	for (const auto &c : cases) {
		// Both streams are captured for every case, so a line sent to the wrong one fails as well
		// as a missing line.
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		c.log(c.system, "hello");
		std::string out = testing::internal::GetCapturedStdout();
		std::string err = testing::internal::GetCapturedStderr();
		EXPECT_EQ(c.on_stderr ? "" : c.line, out);
		EXPECT_EQ(c.on_stderr ? c.line : "", err);
	}
}

TEST(Logging, file_lines_carry_a_time_stamp)
{
	test::FakeOutputs fakes;
	testing::internal::CaptureStdout();
	logging::info("X", "hello");
	testing::internal::GetCapturedStdout();
	ASSERT_EQ(1u, test::recorded().file_lines.size());
	EXPECT_TRUE(std::regex_match(
		test::recorded().file_lines[0], std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\[X\\] hello\n")))
		<< test::recorded().file_lines[0];
}

TEST(Logging, message_objects)
{
	test::FakeOutputs fakes;
	testing::internal::CaptureStdout();
	logging::info("X", "hello");
	logging::command_output("result", 7);
	testing::internal::GetCapturedStdout();
	ASSERT_EQ(2u, test::recorded().messages.size());

	Message info(test::recorded().messages[0]);
	EXPECT_EQ("X", info.text("system"));
	EXPECT_EQ("hello", info.text("message"));
	// The plain message stays as passed; the decorated one gets a line break even when no
	// decorator ran.
	EXPECT_EQ("hello\n", info.text("decorated_message"));
	EXPECT_EQ("message", info.text("type"));
	EXPECT_EQ("info", info.text("level"));
	EXPECT_FALSE(info.has("error_context"));
	// A normal message is recorded with client -1, while command_output passes on the client it
	// was given, 7 below.
	EXPECT_EQ(-1, test::recorded().clients[0]);

	Message command(test::recorded().messages[1]);
	EXPECT_EQ("command_output", command.text("message_type"));
	EXPECT_EQ("result", command.text("message"));
	EXPECT_EQ("info", command.text("level"));
	EXPECT_EQ("", command.text("system"));
	EXPECT_EQ(7, test::recorded().clients[1]);
}

TEST(Logging, warnings_carry_the_error_context)
{
	test::FakeOutputs fakes;
	SystemAllocator a;
	error_context::create_thread_stack(a);
	testing::internal::CaptureStdout();
	{
		// Both messages below are logged inside this scope, so it is the level that decides
		// whether the context is attached. The 32-bit id is padded to eight hex digits: 0x12ab
		// becomes 000012ab.
		error_context::Scope scope("resource", IdString32(uint32_t(0x12ab)));
		logging::warning("X", "careful");
		logging::info("X", "plain");
	}
	testing::internal::GetCapturedStdout();
	error_context::destroy_thread_stack(a);

	Message warning(test::recorded().messages[0]);
	EXPECT_EQ("careful\n\nError context\n----------------------------------------\n\n    resource "
			  "`#ID[000012ab]`\n",
		warning.text("decorated_message"));
	EXPECT_EQ("warning", warning.text("level"));
	Message info(test::recorded().messages[1]);
	EXPECT_EQ("plain\n", info.text("decorated_message"));
	EXPECT_FALSE(info.has("error_context"));
}

void add_line(DynamicConfigValue &message, StringStream &text, void *user)
{
	message["decorated_by"] = (const char *)user;
	text << "added\n";
}

TEST(Logging, decorators)
{
	SystemAllocator a;
	DynamicConfigValue message(a);
	StringStream text(a);
	logging::add_log_decorator(add_line, (void *)"first");
	logging::call_log_decorator_callbacks(message, text);
	logging::remove_log_decorator(add_line);
	// Runs after the removal and must add nothing, so the text still holds `added` only once.
	// Calling the callbacks directly works without a thread manager, unlike going through log().
	logging::call_log_decorator_callbacks(message, text);
	EXPECT_EQ("added\n", std::string(text.c_str(), text.size()));
	EXPECT_STREQ("first", message["decorated_by"].to_string_unsafe());
}

// Without a thread manager no thread counts as the main thread, so log() runs no decorator.
TEST(Logging, decorators_run_only_on_the_main_thread)
{
	test::FakeOutputs fakes;
	logging::add_log_decorator(add_line, (void *)"log");
	testing::internal::CaptureStdout();
	logging::warning("X", "careful");
	testing::internal::GetCapturedStdout();
	logging::remove_log_decorator(add_line);
	Message warning(test::recorded().messages[0]);
	EXPECT_EQ("careful\n", warning.text("decorated_message"));
	EXPECT_FALSE(warning.has("decorated_by"));
}

// With a thread manager, the thread that made it is the main thread: only its log lines are decorated.
TEST(Logging, decorators_run_on_the_thread_that_made_the_manager)
{
	gorvane_test::InstalledThreadManager installed;
	test::FakeOutputs fakes;
	logging::add_log_decorator(add_line, (void *)"log");
	testing::internal::CaptureStdout();
	logging::warning("X", "main");
	std::thread other([] { logging::warning("X", "other"); });
	// Joining here fixes the order of the recorded messages: index 0 is from the main thread and
	// index 1 from the other.
	other.join();
	testing::internal::GetCapturedStdout();
	logging::remove_log_decorator(add_line);
	Message on_main(test::recorded().messages[0]);
	Message on_other(test::recorded().messages[1]);
	EXPECT_EQ("main\nadded\n", on_main.text("decorated_message"));
	EXPECT_EQ("log", on_main.text("decorated_by"));
	EXPECT_EQ("other\n", on_other.text("decorated_message"));
	EXPECT_FALSE(on_other.has("decorated_by"));
}

void noop_decorator(DynamicConfigValue &, StringStream &, void *) {}

TEST(LoggingDeathTest, a_fifth_decorator_is_an_assertion)
{
	// The list holds four decorators, so i = 4 asserts. The entries exist only in the child
	// process.
	EXPECT_EXIT(
		{
			for (int i = 0; i < 5; ++i)
				logging::add_log_decorator(noop_decorator, nullptr);
		},
		testing::ExitedWithCode(1), "_num_log_decorators < MAX_LOG_DECORATORS");
}

// Each message's outputs are one unit: the console-server stand-in is never entered twice at once.
TEST(Logging, threads_do_not_interleave_messages)
{
	test::FakeOutputs fakes;
	testing::internal::CaptureStdout();
	std::vector<std::thread> threads;
	// Eight threads with 100 lines each give the 800 file lines and 800 console lines checked
	// below.
	for (int t = 0; t < 8; ++t)
		threads.emplace_back([t] {
			std::string line = "thread " + std::to_string(t);
			for (int i = 0; i < 100; ++i)
				logging::info("T", line.c_str());
		});
	for (std::thread &t : threads)
		t.join();
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_FALSE(test::recorded().overlapped);
	EXPECT_EQ(800u, test::recorded().file_lines.size());
	// The pattern must cover the whole output, so one torn or mixed line fails it. The order of
	// the threads is left open.
	EXPECT_TRUE(std::regex_match(out, std::regex("(\\[T\\] thread [0-7]\n){800}")));
}

TEST(ErrorContext, value_texts_by_kind)
{
	SystemAllocator a;
	// A stack built by hand, so format_value and write can be tried without the thread's own
	// stack.
	Vector<ErrorContext> stack(a);
	ErrorContext e;
	e.key = "k";
	const struct
	{
		// Selects the field to print: 0 the text, 1 the 32-bit id, 2 the 64-bit id, 3 the number
		// in hex. An unknown kind such as 9 gives an empty text.
		uint32_t kind;
		const char *text;
	} cases[] = {{0, "label"}, {1, "`#ID[000012ab]`"}, {2, "`#ID[00000000000012ab]`"}, {3, "0xff"}, {9, ""}};
	for (const auto &c : cases) {
		// Every entry gets all the value fields, so a wrong choice by kind would show up as
		// another field's text.
		e.kind = c.kind;
		e.text = "label";
		e.id32 = IdString32(uint32_t(0x12ab));
		e.id64 = IdString64(uint64_t(0x12ab));
		e.number = 255;
		stack.push_back(e);
	}
	for (unsigned i = 0; i < 5; ++i)
		EXPECT_STREQ(cases[i].text, error_context::format_value(stack, i)) << i;
	stack[0].number = 0;
	// Zero is printed as `0`, without the `0x` that 255 gets.
	stack[3].number = 0;
	EXPECT_STREQ("0", error_context::format_value(stack, 3));

	StringStream out(a);
	// Each entry is written as key, space, value and line break; the entry of unknown kind
	// therefore ends in a bare space.
	error_context::write(stack, out);
	EXPECT_EQ("k label\nk `#ID[000012ab]`\nk `#ID[00000000000012ab]`\nk 0\nk \n",
		std::string(out.c_str(), out.size()));
}

TEST(ErrorContext, fill_report_without_a_stack_leaves_the_member_nil)
{
	SystemAllocator a;
	DynamicConfigValue member(a);
	StringStream out(a);
	error_context::fill_report(member, out);
	// Without a stack the member stays nil instead of becoming an empty array.
	EXPECT_TRUE(member.is_nil());
	EXPECT_EQ(0u, out.size());
}

TEST(ErrorContext, fill_report_lists_the_entries_in_stack_order)
{
	SystemAllocator a;
	error_context::create_thread_stack(a);
	{
		// The tree and the text live in this inner block so that their memory is back before
		// total_allocated() is checked at the end.
		DynamicConfigValue member(a);
		StringStream out(a);
		error_context::Scope outer("outer", "one");
		// Declared second, so it ends first: entries leave the stack in reverse order, and the
		// stack must be empty after the block.
		error_context::Scope inner("inner", uint64_t(16));
		error_context::fill_report(member, out);
		ASSERT_EQ(2u, member.size());
		EXPECT_STREQ("outer", member[index_of(0)].find("key")->to_string_unsafe());
		EXPECT_STREQ("0x10", member[1u].find("value")->to_string_unsafe());
		EXPECT_EQ("outer one\ninner 0x10\n", std::string(out.c_str(), out.size()));
	}
	EXPECT_EQ(0u, error_context::thread_stack()->size());
	error_context::destroy_thread_stack(a);
	EXPECT_FALSE(error_context::has_thread_stack());
	EXPECT_EQ(0u, a.total_allocated());
}

TEST(ErrorContextDeathTest, stacks_are_made_and_freed_once)
{
	SystemAllocator a;
	EXPECT_EXIT(
		error_context::destroy_thread_stack(a), testing::ExitedWithCode(1), "_thread_error_context_stack");
	// The first create succeeds and the second asserts, both in the child, so the parent is left
	// with no stack to free.
	EXPECT_EXIT(
		{
			error_context::create_thread_stack(a);
			error_context::create_thread_stack(a);
		},
		testing::ExitedWithCode(1), "!_thread_error_context_stack");
}

} // namespace
} // namespace gorvane
