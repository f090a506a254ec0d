/*
 * Checks the whole crash report: its text, the JSON message sent to the console server, the
 * callbacks around it and the way it ends. Tests that end the process run in a child through
 * EXPECT_EXIT and read its stderr. The others use the CrashReport fixture, whose mode lets a
 * report return, and then parse the last message the fake outputs recorded. Modes, properties,
 * callbacks and decorators are global state, so each test that changes them in this process has to
 * undo it.
 */
#include "foundation/config/parse_simplified_json.h"
#include "foundation/error/assert.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/error/error_report.h"
#include "foundation/error/error_settings.h"
#include "foundation/error/logging.h"

#include "support/fake_outputs.h"
#include "support/installed_thread_manager.h"
#include "test_support/literal_pattern.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace gorvane {
namespace {

using test_support::literal_pattern;

const char *const ASSERT_TEXT = "Assertion failed\n\nAssertion failed `x > 0` at `dir/file.cpp:12`\n";
const char *const DEFAULT_PROPERTIES =
	"\nBuild identifier: `(no build identifier)`\n\nProduct version: `(no product version)`\n";

// Reads member `key` (a text) of a recorded JSON message.
std::string member(const std::string &json, const char *key)
{
	SystemAllocator a;
	DynamicConfigValue v(a);
	EXPECT_EQ(nullptr, parse_simplified_json(Buffer((char *)json.data(), unsigned(json.size())), v));
	const DynamicConfigValue *m = v.find(key);
	// A missing member and one of another type give different marker texts, so tests can also
	// check for absence by comparing with `<absent>`.
	return m && m->is_string() ? m->to_string_unsafe() : std::string(m ? "<not a text>" : "<absent>");
}

// Error mode 3 returns to the caller; with the fake console server the report returns too.
class CrashReport : public ::testing::Test
{
protected:
	void SetUp() override { error::set_error_mode(error::MODE_RETURN); }
	void TearDown() override
	{
		error::set_error_mode(error::MODE_EXIT);
		// Drops the system information, since report_members_and_text expects that member to be
		// absent.
		error::set_system_information(nullptr);
	}
	std::string last_report() { return test::recorded().messages.back(); }
	test::FakeOutputs fakes;
};

TEST(CrashReportDeathTest, default_report_ends_in_the_message_box_with_exit_code_one)
{
	std::string expected = std::string("Fatal Error!\n") + ASSERT_TEXT + DEFAULT_PROPERTIES;
	EXPECT_EXIT(error::report_assert(12, "dir/file.cpp", "x > 0", "Assertion failed"),
		::testing::ExitedWithCode(1), literal_pattern(expected));
}

TEST(CrashReportDeathTest, report_is_logged_at_error_level_before_the_box)
{
	// The pattern runs from the end of the logged report straight into the box title, which proves
	// the order: log first, then box.
	std::string logged = std::string("[] ") + ASSERT_TEXT + DEFAULT_PROPERTIES + "\nFatal Error!";
	EXPECT_EXIT(error::report_assert(12, "dir/file.cpp", "x > 0", "Assertion failed"),
		::testing::ExitedWithCode(1), literal_pattern(logged));
}

TEST(CrashReportDeathTest, mode_four_shows_no_box_and_exits_with_code_one)
{
	// The pattern is anchored at both ends, so a box text after the report would break the match.
	// `(.|\n)*` skips the lines between the error and the last property.
	EXPECT_EXIT(
		{
			error::set_error_mode(error::MODE_EXIT_NO_BOX);
			error::report_error("plain error");
		},
		::testing::ExitedWithCode(1),
		"^\\[\\] plain error\n(.|\n)*\nProduct version: `\\(no product version\\)`\n\n$");
}

// Asserts while a report is already being made, which sends the error code back into itself on the
// same thread.
void failing_callback(void *) { GV_ASSERT_MESSAGE(false, "inside the handler"); }

TEST(CrashReportDeathTest, a_failure_inside_the_report_is_a_crash_in_the_crash_handler)
{
	EXPECT_EXIT(
		{
			error_report::add_crash_callback(failing_callback, nullptr);
			error::report_error("first");
		},
		::testing::ExitedWithCode(1), literal_pattern("[Crash] Crash in crash handler!\n\n\n"));
}

void noop_callback(void *) {}

TEST(CrashReportDeathTest, a_fifth_crash_callback_is_an_assertion)
{
	// Four registrations fit and the fifth, at i = 4, asserts. The same function counts anew each
	// time, so duplicates are not merged. The child process keeps these entries away from the
	// other tests.
	EXPECT_EXIT(
		{
			for (int i = 0; i < 5; ++i)
				error_report::add_crash_callback(noop_callback, nullptr);
		},
		::testing::ExitedWithCode(1), "_num_crash_callbacks < MAX_CRASH_CALLBACKS");
}

TEST_F(CrashReport, report_members_and_text)
{
	error::report_assert(12, "dir/file.cpp", "x > 0", "Assertion failed");
	std::string r = last_report();
	EXPECT_EQ(std::string(ASSERT_TEXT) + DEFAULT_PROPERTIES, member(r, "message"));
	// `error` holds only the message and a line break, while `message` holds the full text with
	// position and properties.
	EXPECT_EQ("Assertion failed\n", member(r, "error"));
	EXPECT_EQ("x > 0", member(r, "assert"));
	EXPECT_EQ("dir/file.cpp", member(r, "file"));
	EXPECT_EQ("crash", member(r, "message_type"));
	EXPECT_EQ("(no build identifier)", member(r, "build_identifier"));
	EXPECT_EQ("(no product version)", member(r, "product_version"));
	EXPECT_EQ("<absent>", member(r, "thread_name"));
	EXPECT_EQ("<absent>", member(r, "system_information"));
	EXPECT_EQ("error", member(r, "level"));
	EXPECT_EQ("message", member(r, "type"));
	EXPECT_EQ("", member(r, "system"));
	EXPECT_EQ(-1, test::recorded().clients.back());
}

TEST_F(CrashReport, names_the_thread_when_a_manager_knows_it)
{
	gorvane_test::InstalledThreadManager installed("exporter");
	error::report_error("E");
	EXPECT_EQ("exporter", member(last_report(), "thread_name"));
	EXPECT_NE(std::string::npos, member(last_report(), "message").find("\nThread name: `exporter`\n"));
	// The manager knows only the thread named above, so a report from this new thread must leave
	// the member out instead of sending a made-up name.
	std::thread unnamed([] { error::report_error("F"); });
	unnamed.join();
	EXPECT_EQ("<absent>", member(last_report(), "thread_name"));
}

TEST_F(CrashReport, settings_and_sections)
{
	error::set_build_identifier("build 7");
	error::set_build_identifier("");
	error::set_product_version("1.2.3");
	error::set_system_information("cpu: test\nram: plenty\n");
	SystemAllocator a;
	error_context::create_thread_stack(a);
	{
		// The scopes close before destroy_thread_stack below, because they take their entries off
		// that stack as they end. The report lists them outermost first, and the number 255 is
		// written as 0xff.
		error_context::Scope scope1("compiling", "box.kvx");
		error_context::Scope scope2("resource", uint64_t(255));
		error::report_error("E");
	}
	error_context::destroy_thread_stack(a);
	std::string expected =
		"E\nBuild identifier: `build 7`\n\nProduct version: `1.2.3`\n"
		"\nError context\n----------------------------------------\n\n    compiling box.kvx\n    resource "
		"0xff\n"
		"\nSystem Information\n----------------------------------------\n\n    cpu: test\n    ram: plenty\n";
	EXPECT_EQ(expected, member(last_report(), "message"));
	// The member keeps the system information as it was set; only the readable text indents each
	// line by four spaces.
	EXPECT_EQ("cpu: test\nram: plenty\n", member(last_report(), "system_information"));
	EXPECT_NE(std::string::npos, last_report().find("\"key\" : \"compiling\"")) << last_report();
	EXPECT_NE(std::string::npos, last_report().find("\"value\" : \"0xff\"")) << last_report();
	// The fixture does not reset these two, so the default texts are put back by hand; other tests
	// compare with DEFAULT_PROPERTIES.
	error::set_build_identifier("(no build identifier)");
	error::set_product_version("(no product version)");
	EXPECT_EQ(0u, a.total_allocated());
}

std::string _calls;
// The three callbacks have the same body but must be separate functions, because
// remove_crash_callback finds an entry by its function pointer.
void callback_a(void *user) { _calls += *(const char *)user; }
void callback_b(void *user) { _calls += *(const char *)user; }
void callback_c(void *user) { _calls += *(const char *)user; }
void decorator(DynamicConfigValue &message, StringStream &text, void *)
{
	// A decorator can change both forms of the report: the member goes into the JSON message, the
	// line into the text.
	message["decorated"].set_true();
	text << "decorated line\n";
}
void pre_crash(const char *error, void *context)
{
	_calls += std::string("pre:") + error + (const char *)context;
}

TEST_F(CrashReport, decorators_callbacks_and_pre_crash_callback)
{
	// The registered callbacks keep pointers to these locals, so all three must be removed before
	// the test returns.
	const char a = 'a', b = 'b', c = 'c';
	_calls.clear();
	error_report::add_crash_callback(callback_a, (void *)&a);
	error_report::add_crash_callback(callback_b, (void *)&b);
	error_report::add_crash_callback(callback_c, (void *)&c);
	logging::add_log_decorator(decorator, nullptr);
	error::set_pre_crash_callback(pre_crash);

	// The pre-crash callback runs first and gets the error text and the context, here `!`; the
	// crash callbacks then follow in order of registration, which gives `pre:first!abc`.
	error::report_error_at("first", "f.cpp", 3, (void *)"!");
	EXPECT_EQ("pre:first!abc", _calls);
	EXPECT_NE(std::string::npos, member(last_report(), "message").find("decorated line\n"));
	EXPECT_NE(std::string::npos, last_report().find("\"decorated\" : true"));

	_calls.clear();
	error_report::remove_crash_callback(callback_b);
	error::report_error("second");
	EXPECT_EQ("ac", _calls); // the pre-crash callback ran once; c took b's place

	_calls.clear();
	error_report::remove_crash_callback(callback_b); // not registered: nothing
	error_report::remove_crash_callback(callback_a);
	error::report_error("third");
	EXPECT_EQ("c", _calls);
	error_report::remove_crash_callback(callback_c);
	logging::remove_log_decorator(decorator);
}

TEST_F(CrashReport, mode_one_throws_the_whole_report_text)
{
	error::set_error_mode(error::MODE_THROW);
	try {
		error::report_assert(12, "dir/file.cpp", "x > 0", "Assertion failed");
		ADD_FAILURE() << "no exception";
	} catch (const std::runtime_error &e) {
		EXPECT_EQ(std::string(ASSERT_TEXT) + DEFAULT_PROPERTIES, e.what());
	}
}

// A report that returned leaves the crash lock: a later report on another thread completes and is
// not taken for a crash inside the crash handler.
TEST_F(CrashReport, returning_reports_leave_the_crash_lock)
{
	// The lock is tried against three ways out of a report: a non-fatal return on a thread that
	// then ends, an exception, and a plain return by mode.
	std::thread([] { error::report_assert_non_fatal(1, "a.cpp", nullptr, "non fatal"); }).join();
	error::set_error_mode(error::MODE_THROW);
	EXPECT_THROW(error::report_error("thrown"), std::runtime_error);
	error::set_error_mode(error::MODE_RETURN);
	error::report_error("returned");

	// A crash lock left held would keep this thread waiting for good: the test's time limit ends it.
	std::thread([] { error::report_error("from another thread"); }).join();
	// Looks at every recorded message, since a wrongly detected nested crash could show up in any
	// of the reports above.
	for (const std::string &m : test::recorded().messages)
		EXPECT_EQ(std::string::npos, m.find("Crash in crash handler")) << m;
	EXPECT_EQ(std::string("from another thread") + DEFAULT_PROPERTIES, member(last_report(), "message"));
}

// Returning modes keep the file log (flushed); exiting modes close it.
TEST_F(CrashReport, returning_modes_keep_the_file_log)
{
	error::report_error("kept");
	EXPECT_EQ(0, test::recorded().destroys);
	EXPECT_GT(test::recorded().flushes, 0);
	logging::info("after", "still logged");
	// `still logged\n` has 13 characters, so taking the last 13 drops the time stamp and system
	// name in front.
	EXPECT_EQ("still logged\n",
		test::recorded().file_lines.back().substr(test::recorded().file_lines.back().size() - 13));
}

TEST(CrashReportDeathTest, exiting_modes_close_the_file_log)
{
	// The fakes are made inside the child and the console server is taken away again. The anchored
	// pattern allows only the line about the destroyed file log, so even the text `bye` must not
	// be printed here.
	EXPECT_EXIT(
		{
			test::FakeOutputs fakes;
			ConsoleServer::replace_instance(nullptr);
			error::set_error_mode(error::MODE_EXIT_NO_BOX);
			error::exit_by_error_mode("bye");
		},
		::testing::ExitedWithCode(1), "^file log destroyed\n$");
}

} // namespace
} // namespace gorvane
