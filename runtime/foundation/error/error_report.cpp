/*
 * Completes a crash report: facts go into the report object as members and into text as readable
 * sections, then the finished text becomes the object's message and is logged. The crash lock and
 * the nesting count stay raised when report_crash returns, and a caller that carries on must undo
 * both with end_returning_report. Crash callbacks sit in a small table under a lock of their own,
 * so registering one does not need the crash lock.
 */
#include "foundation/error/error_report.h"

#include "foundation/collection/id_string.h"
#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/error/assert.h"
#include "foundation/error/crash_allocator.h"
#include "foundation/error/error.h"
#include "foundation/error/error_context.h"
#include "foundation/error/error_settings.h"
#include "foundation/error/lasting_lock.h"
#include "foundation/error/logging.h"
#include "foundation/network/console_server.h"
#include "foundation/thread/critical_section.h"
#include "foundation/thread/thread_manager.h"

namespace gorvane {
namespace error_report {

namespace {

LastingLock _crash_lock_storage;
CriticalSection &_crash_lock = _crash_lock_storage.lock;
// Changed only while the crash lock is held, so a value above 1 means the same thread failed again
// inside its own report.
unsigned _crash_nesting = 0;

LastingLock _crash_callback_lock_storage;
CriticalSection &_crash_callback_lock = _crash_callback_lock_storage.lock;
struct Callback
{
	CrashCallback callback;
	void *user_data;
};
Callback _crash_callbacks[MAX_CRASH_CALLBACKS];
unsigned _num_crash_callbacks = 0;

const char *const CRASH_SYSTEM = "Crash";

void write_property(StringStream &text, const char *title, const char *value)
{
	text << '\n' << title << ": `" << value << "`\n";
}

const char *text_or_null(const DynamicConfigValue &report, const char *key)
{
	const DynamicConfigValue *v = report.find(key);
	return v && v->is_string() ? v->to_string_unsafe() : nullptr;
}

} // namespace

void report_crash(DynamicConfigValue &report, const char *, int, void *context, StringStream &text)
{
	// The thread that holds the lock can enter again, which is how a nested failure reaches the
	// count; other threads wait here.
	_crash_lock.lock();
	++_crash_nesting;
	if (_crash_nesting == 2)
		logging::error(CRASH_SYSTEM, "Crash in crash handler!\n\n");
	if (_crash_nesting > 2) {
		error::exit_by_error_mode("Crash in crash handler");
		return;
	}

	idstring::close_repository();

	// Taking the callback also clears it, so a failure inside it starts a nested report that does
	// not run it again.
	if (error::PreCrashCallback pre = error::take_pre_crash_callback()) {
		const char *e = text_or_null(report, "error");
		pre(e ? e : "", context);
	}

	wait_for_console_connection();

	report["message_type"] = "crash";
	// Must be read before message is replaced by the full text below; error stands in only when
	// there is no string message.
	if (const char *m = text_or_null(report, "message"))
		text << m;
	else if (const char *e = text_or_null(report, "error"))
		text << e;

	report["build_identifier"] = error::build_identifier();
	write_property(text, "Build identifier", error::build_identifier());
	report["product_version"] = error::product_version();
	write_property(text, "Product version", error::product_version());
	const char *thread_name = current_thread_name();
	if (thread_name && thread_name[0]) {
		report["thread_name"] = thread_name;
		write_property(text, "Thread name", thread_name);
	}

	{
		CrashAllocator ca;
		StringStream context_text(ca);
		error_context::fill_report(report["error_context"], context_text);
		if (context_text.size() > 0)
			logging::write_section(text, "Error context", context_text.c_str());
	}

	call_crash_decorator_callbacks(report, text);

	if (const char *info = error::system_information()) {
		report["system_information"] = info;
		logging::write_section(text, "System Information", info);
	}

	// From here on message holds the whole text, so the console and the file log get all the
	// sections with it.
	report["message"] = text.c_str();
	logging::log_message(logging::ERROR, report, -1);
	error::flush_outputs(2.0f);

	// The box ends the process through fatal_exit, which runs the decorators and crash callbacks a
	// second time, on a scratch report.
	if (error::error_mode() != error::MODE_EXIT_NO_BOX && !ConsoleServer::instance_exists())
		error::fatal_error_box("%s", text.c_str());
}

void end_returning_report()
{
	--_crash_nesting;
	_crash_lock.unlock();
}

void add_crash_callback(CrashCallback callback, void *user_data)
{
	CriticalSectionHolder hold(_crash_callback_lock);
	GV_ASSERT(_num_crash_callbacks < MAX_CRASH_CALLBACKS);
	_crash_callbacks[_num_crash_callbacks++] = {callback, user_data};
}

void remove_crash_callback(CrashCallback callback)
{
	CriticalSectionHolder hold(_crash_callback_lock);
	for (unsigned i = 0; i < _num_crash_callbacks; ++i) {
		if (_crash_callbacks[i].callback != callback)
			continue;
		// With three entries, removing the first moves entry 2 to slot 0 and leaves a count of 2,
		// so table order can differ from registration order.
		_crash_callbacks[i] = _crash_callbacks[--_num_crash_callbacks];
		return;
	}
}

void call_crash_decorator_callbacks(DynamicConfigValue &report, StringStream &text)
{
	logging::call_log_decorator_callbacks(report, text);
	CriticalSectionHolder hold(_crash_callback_lock);
	for (unsigned i = 0; i < _num_crash_callbacks; ++i)
		_crash_callbacks[i].callback(_crash_callbacks[i].user_data);
}

void wait_for_console_connection()
{
	ConsoleServer *server = ConsoleServer::instance();
	if (server && server->has_no_clients())
		server->wait_for_connection(error::connection_timeout());
}

} // namespace error_report
} // namespace gorvane
