/*
 * Records timed scopes on each thread and gathers them into one frame of events that is measured,
 * checked for stalls and sent to console clients. Scopes append to the calling thread's own
 * ThreadProfiler; closing the outermost one passes the batch to take_events, which runs under the
 * profiler lock. update() then consumes the frame: it turns name requests into watched scopes,
 * sums those, perhaps sends, and finally empties the events. A thread must call
 * acquire_thread_profiler before its first scope and pair it with a release.
 */
#include "foundation/profiler/profiler.h"

#include "foundation/collection/string_stream.h"
#include "foundation/config/dynamic_config_value.h"
#include "foundation/config/number_text.h"
#include "foundation/error/assert.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/network/console_server.h"
#include "foundation/profiler/profiler_names.h"
#include "foundation/thread/thread_manager.h"
#include "foundation/timer/performance_counter.h"
#include "foundation/utility/logging.h"
#include "foundation/utility/murmur_hash.h"
#include "foundation/utility/system.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace gorvane {

namespace {

thread_local ThreadProfiler *t_thread_profiler = nullptr;
// A count rather than a flag, so that holders may nest: hand-overs wait for the lock again only
// when the outermost holder is gone.
thread_local uint32_t t_deferred_hand_over = 0;

const char SPACES[] =
	"                                                                                                    "
	"                                                                                                    ";

ProfilerEvent make_event(ProfilerEventKind kind, uint32_t name, uint32_t thread)
{
	ProfilerEvent e;
	e.kind = kind;
	e.name = name;
	e.counter = performance_counter();
	e.cycles = cycle_counter();
	e.thread = thread;
	e.processor = current_processor();
	return e;
}

double seconds_between(int64_t from, int64_t to, int64_t frequency)
{
	return double(to - from) / double(frequency);
}

// Compares texts, because keys go by address and two literals with the same text may have
// different keys. Key 0 and a null text match nothing.
bool names_equal(uint32_t key, const char *text)
{
	const char *name = profiler_names::text(key);
	return name && text && std::strcmp(name, text) == 0;
}

// Removes element i, keeping the order of the others.
template <class T> void erase_at(Vector<T> &v, uint32_t i)
{
	for (uint32_t j = i; j + 1 < v.size(); ++j)
		v[j] = v[j + 1];
	v.pop_back();
}

} // namespace

// Thread profiler ----------------------------------------------------------------------------------

ThreadProfiler::ThreadProfiler(Allocator &allocator, Profiler *owner)
	: _reference_count(1), _allocator("thread_profiler", allocator, false), _owner(owner),
	  _events(_allocator), _stack(_allocator), _thread_key(0)
{
	const uint32_t id = system::current_thread_id();
	// The same hash, length and seed as hash_id in the thread manager, whose records are searched
	// with this key; if one side changes, the thread table sends empty names.
	_thread_key = murmur_hash_32(&id, 4, 0);
}

ThreadProfiler::~ThreadProfiler()
{
	_events.set_capacity(0);
	_stack.set_capacity(0);
}

void ThreadProfiler::begin_scope(const char *name)
{
	const ProfilerEvent e = make_event(BEGIN, profiler_names::key(name), _thread_key);
	_events.push_back(e);
	_stack.push_back(e);
}

void ThreadProfiler::end_scope()
{
	const uint32_t _size = _stack.size();
	GV_ASSERT(_size > 0);
	ProfilerEvent e = make_event(END, _stack.back().name, _thread_key);
	_events.push_back(e);
	_stack.pop_back();
	if (_stack.size() != 0 || !_owner)
		return;
	// A plain close waits for the profiler lock. Under a ProfilerDeferredHandOver it only tries,
	// and a refused batch stays in _events to go out with a later one.
	if (!ProfilerDeferredHandOver::active())
		_owner->add_events(_events);
	else if (!_owner->try_add_events(_events))
		return; // kept for the next outermost close
	_events.resize(0);
}

// Profiler -----------------------------------------------------------------------------------------

Profiler::Profiler(Allocator &allocator, ThreadManager *threads)
	: _allocator("profiler", allocator, true), _events(_allocator), _requests(_allocator),
	  _watched(_allocator), _frequency(performance_frequency()), _last_send(0), _sending(false),
	  _sent_strings(_allocator), _paused(false), _stall_threshold(STALL_THRESHOLD), _threads(threads),
	  _nesting(0)
{}

Profiler::~Profiler()
{
	_events.set_capacity(0);
	_requests.set_capacity(0);
	_watched.set_capacity(0);
	_sent_strings.set_capacity(0);
}

void Profiler::add_events(const Vector<ProfilerEvent> &batch)
{
	CriticalSectionHolder hold(_lock);
	take_events(batch);
}

bool Profiler::try_add_events(const Vector<ProfilerEvent> &batch)
{
	CriticalSectionHolder hold(_lock, true);
	if (!hold.holds())
		return false;
	take_events(batch);
	return true;
}

// The caller holds the lock. At a frequency of 1000000000, a BEGIN at 5000 and an END at 5800 are
// 0.8 microseconds apart and both vanish, while an END at 6500 is kept. Dropping an inner pair
// uncovers the outer BEGIN, so an equally short outer scope vanishes too.
void Profiler::take_events(const Vector<ProfilerEvent> &batch)
{
	++_nesting;
	for (const ProfilerEvent &e : batch) {
		if (e.kind == END && _events.size() != 0 && _events.back().kind == BEGIN &&
			seconds_between(_events.back().counter, e.counter, _frequency) < MERGE_LIMIT) {
			_events.pop_back();
			continue;
		}
		_events.push_back(e);
	}
	// If the stall warning itself brings a batch back here, which the re-entrant lock allows,
	// _nesting is 2 and that batch is not checked, so reports cannot set off further reports.
	if (_nesting == 1 && batch.size() != 0)
		check_stall(batch);
	--_nesting;
}

void Profiler::check_stall(const Vector<ProfilerEvent> &batch)
{
	const float total = float(seconds_between(batch[0].counter, batch[batch.size() - 1].counter, _frequency));
	if (!(total > _stall_threshold))
		return;
	// A scope is listed when it takes over 5% of the batch, capped at the threshold: with the
	// default 0.1 s, a batch of 0.5 s lists scopes over 25 ms, and one of 3 s those over 100 ms,
	// not 150.
	const double limit = 0.05 * total < _stall_threshold ? 0.05 * total : _stall_threshold;
	StringStream report(_allocator);
	Vector<uint32_t> open(_allocator);
	for (uint32_t i = 0; i < batch.size(); ++i) {
		const ProfilerEvent &e = batch[i];
		if (e.kind == BEGIN) {
			open.push_back(i);
			continue;
		}
		if (open.size() == 0)
			continue;
		const double d = seconds_between(batch[open.back()].counter, e.counter, _frequency);
		const char *name = profiler_names::text(e.name);
		// Lines are written as scopes close, so inner scopes stand above the one that holds them.
		// The closing scope still counts as open: an outermost one is indented by 4, its children
		// by 8.
		if (d > limit && name) {
			// Deeper scopes than the run of spaces covers keep its full width.
			const uint32_t n = 4 * open.size() < sizeof(SPACES) - 1 ? 4 * open.size() : sizeof(SPACES) - 1;
			char ms[number_text::NUMBER_TEXT_SIZE];
			number_text::format_g(d * 1000, ms);
			report << "\n";
			report.push(SPACES, n);
			report << name << " " << ms << " ms";
		}
		open.pop_back();
	}
	if (report.size() != 0)
		logging::warning("Profiler", "Stall:%s", report.c_str());
}

void Profiler::update()
{
	// Declared before the lock holder, so it closes after the lock is released. Until then it
	// keeps this thread's stack non-empty, so scopes closed while sending cannot add a batch to
	// _events while it is being walked.
	ProfilerScope scope("Profiler::update");
	// Serves the console while paused, so that clients are still heard. The lock is held only
	// inside paused() and set_paused(), which lets other threads lift the pause; without a client
	// it ends by itself.
	while (paused()) {
		ConsoleServer *server = console_server::instance();
		if (!server || server->client_count() == 0) {
			set_paused(false);
			break;
		}
		server->update();
	}
	const int64_t frequency = performance_frequency();
	CriticalSectionHolder hold(_lock);
	_frequency = frequency;
	// Requests go first, so that a scope found in this frame is already summed from the same
	// events.
	update_scope_requests();
	update_watched_scopes();
	ConsoleServer *server = console_server::instance();
	if (_sending && (!server || server->client_count() == 0)) {
		_sending = false;
		_sent_strings.resize(0);
	} else if (_sending) {
		const int64_t now = performance_counter();
		// Frames between sends are discarded, not saved up: after a send at 0, updates at 4 and 8
		// ms only empty the events, and the one at 12 ms sends just its own.
		if (seconds_between(_last_send, now, _frequency) > SEND_INTERVAL) {
			send_profiler_data();
			_last_send = now;
		}
	}
	_events.resize(0);
}

void Profiler::update_scope_requests()
{
	for (uint32_t i = 0; i < _requests.size();) {
		// scope_time resets the age, so a request nobody repeats survives ten updates and goes in
		// the eleventh.
		if (++_requests[i].age > MAX_AGE)
			erase_at(_requests, i);
		else
			++i;
	}
	for (uint32_t e = 0; e < _events.size() && _requests.size() != 0; ++e) {
		for (uint32_t r = 0; r < _requests.size(); ++r) {
			if (!names_equal(_events[e].name, _requests[r].name.c_str()))
				continue;
			_watched.push_back(WatchedScope{_events[e].name, 0, 0, 0, 0});
			erase_at(_requests, r);
			break;
		}
	}
}

void Profiler::update_watched_scopes()
{
	for (uint32_t i = 0; i < _watched.size();) {
		WatchedScope &w = _watched[i];
		if (++w.age > MAX_AGE) {
			erase_at(_watched, i);
			continue;
		}
		w.count = 0;
		w.total = 0;
		++i;
	}
	for (const ProfilerEvent &e : _events) {
		for (WatchedScope &w : _watched) {
			if (w.name != e.name)
				continue;
			if (e.kind == BEGIN) {
				++w.count;
				w.last_begin = uint64_t(e.counter);
			} else {
				w.total += uint64_t(e.counter) - w.last_begin;
			}
		}
	}
}

// The caller holds the lock and has checked that a server with a client exists. Names go out even
// when the ring limit skips the events, so a name marked as sent stays valid for later frames.
void Profiler::send_profiler_data()
{
	ProfilerScope scope("Profiler::send_profiler_data");
	ConsoleServer &server = *console_server::instance();
	TempAllocator ta;
	Vector<uint32_t> threads(ta);
	{
		ProfilerScope table("string table");
		DynamicConfigValue message(ta);
		bool any = false;
		for (const ProfilerEvent &e : _events) {
			const bool named = e.name != 0 && e.name <= profiler_names::count();
			if (named && e.name >= _sent_strings.size())
				_sent_strings.resize(profiler_names::count() + 1);
			if (named && !_sent_strings[e.name]) {
				_sent_strings[e.name] = 1;
				char key[12];
				std::snprintf(key, sizeof key, "%08X", unsigned(e.name));
				message["strings"][key].set_string(profiler_names::text(e.name));
				any = true;
			}
			bool known = false;
			for (uint32_t t : threads)
				known = known || t == e.thread;
			if (!known)
				threads.push_back(e.thread);
		}
		if (any) {
			message["type"].set_string("profiler_strings");
			server.send(message);
		}
	}
	{
		ProfilerScope table("thread table");
		if (threads.size() != 0) {
			DynamicConfigValue message(ta);
			for (uint32_t t : threads) {
				char key[12];
				std::snprintf(key, sizeof key, "%x", unsigned(t));
				const char *name = _threads ? _threads->thread_name_by_hash(t) : nullptr;
				message["threads"][key].set_string(name ? name : "");
			}
			message["type"].set_string("profiler_threads");
			server.send(message);
		}
	}
	ProfilerScope build("build data");
	const uint64_t size = uint64_t(sizeof(ProfilerEvent)) * _events.size();
	DynamicConfigValue message(ta);
	message["big_endian"].set_bool(false);
	message["binary_data_length"].set_integer(int32_t(size));
	char frequency[24];
	std::snprintf(frequency, sizeof frequency, "%" PRId64, _frequency);
	message["frequency"].set_string(frequency);
	message["type"].set_string("profiler_data");
	// The shift divides by 131072. 2000 events are 64000 bytes: with 30000 pending the result is
	// 71 and the events are skipped, with 20000 it is 64 and they are sent.
	const uint64_t percent = ((size + server.largest_pending_output()) * 100) >> 17;
	if (percent < RING_PERCENT_LIMIT)
		server.send(message, _events.begin(), uint32_t(size));
}

// Asking keeps a scope measured, since each call resets the age of its watch or request. The first
// call stores a request and returns 0; once an update finds an event of that name, the request
// becomes a watch and calls return its sums.
double Profiler::scope_time(const char *name, uint32_t &count)
{
	CriticalSectionHolder hold(_lock);
	for (WatchedScope &w : _watched) {
		if (names_equal(w.name, name)) {
			w.age = 0;
			count = w.count;
			return double(w.total) / double(_frequency);
		}
	}
	count = 0;
	for (ScopeRequest &r : _requests) {
		if (std::strcmp(r.name.c_str(), name) == 0) {
			r.age = 0;
			return 0;
		}
	}
	_requests.resize(_requests.size() + 1);
	ScopeRequest &r = _requests.back();
	r.name = name;
	r.age = 0;
	return 0;
}

void Profiler::clear()
{
	CriticalSectionHolder hold(_lock);
	_events.resize(0);
}

void Profiler::set_sending(bool on)
{
	CriticalSectionHolder hold(_lock);
	_sending = on;
}

void Profiler::set_paused(bool on)
{
	CriticalSectionHolder hold(_lock);
	_paused = on;
}

void Profiler::set_stall_threshold(float seconds)
{
	CriticalSectionHolder hold(_lock);
	_stall_threshold = seconds;
}

bool Profiler::sending()
{
	CriticalSectionHolder hold(_lock);
	return _sending;
}

bool Profiler::paused()
{
	CriticalSectionHolder hold(_lock);
	return _paused;
}

uint32_t Profiler::event_count()
{
	CriticalSectionHolder hold(_lock);
	return _events.size();
}

// i must be below event_count(). Hold lock() around both calls, or another thread may change the
// events in between.
ProfilerEvent Profiler::event(uint32_t i)
{
	CriticalSectionHolder hold(_lock);
	return _events[i];
}

ProfilerDeferredHandOver::ProfilerDeferredHandOver() { ++t_deferred_hand_over; }
ProfilerDeferredHandOver::~ProfilerDeferredHandOver() { --t_deferred_hand_over; }
bool ProfilerDeferredHandOver::active() { return t_deferred_hand_over != 0; }

// Scopes -------------------------------------------------------------------------------------------

ProfilerScope::ProfilerScope(const char *name) { profiler::begin_scope(name); }
ProfilerScope::~ProfilerScope() { profiler::end_scope(); }

ProfilerDynamicScope::ProfilerDynamicScope(const char *name) : _inner_open(false)
{
	profiler::begin_scope(name);
}

// The inner scope goes first, since end_scope closes the newest open scope.
ProfilerDynamicScope::~ProfilerDynamicScope()
{
	if (_inner_open)
		profiler::end_scope();
	profiler::end_scope();
}

void ProfilerDynamicScope::next(const char *name)
{
	if (_inner_open)
		profiler::end_scope();
	profiler::begin_scope(name);
	_inner_open = true;
}

namespace profiler {

ThreadProfiler *thread_profiler() { return t_thread_profiler; }
bool has_thread_profiler() { return t_thread_profiler != nullptr; }
void set_thread_profiler(ThreadProfiler *tp) { t_thread_profiler = tp; }

void begin_scope(const char *name)
{
	GV_ASSERT(has_thread_profiler());
	t_thread_profiler->begin_scope(name);
}

void end_scope()
{
	GV_ASSERT(has_thread_profiler());
	t_thread_profiler->end_scope();
}

// A repeated acquire only raises the count; its allocator and owner are not used.
void acquire_thread_profiler(Allocator &allocator, Profiler *owner)
{
	if (t_thread_profiler) {
		++t_thread_profiler->_reference_count;
		return;
	}
	t_thread_profiler = new_object<ThreadProfiler>(allocator, allocator, owner);
}

// The last release destroys the object, so it needs the allocator given to the first acquire.
void release_thread_profiler(Allocator &allocator)
{
	GV_ASSERT(has_thread_profiler());
	if (--t_thread_profiler->_reference_count != 0)
		return;
	delete_object(allocator, t_thread_profiler);
	t_thread_profiler = nullptr;
}

ThreadProfiler *replace_thread_profiler(Allocator &allocator, Profiler *owner)
{
	GV_ASSERT(has_thread_profiler());
	ThreadProfiler *old = t_thread_profiler;
	// With the slot empty, acquire builds a fresh profiler instead of raising the old one's count.
	// The old one keeps its count and open scopes for restore_thread_profiler.
	t_thread_profiler = nullptr;
	acquire_thread_profiler(allocator, owner);
	return old;
}

void restore_thread_profiler(Allocator &allocator, ThreadProfiler *tp)
{
	GV_ASSERT_MESSAGE(tp != nullptr, "profiler");
	// This destroys the replacement only when its count is 1, so acquires made since the
	// replacement must be released before.
	release_thread_profiler(allocator);
	t_thread_profiler = tp;
}

} // namespace profiler

} // namespace gorvane
