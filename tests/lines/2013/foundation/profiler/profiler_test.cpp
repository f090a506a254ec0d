// The profiler: recording, hand-over, merging, stall reports, scope timing and what it sends to a
// console tool (written in the test, on loopback).

#include "foundation/config/json_writer.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/console_server.h"
#include "foundation/network/network.h"
#include "foundation/profiler/profiler.h"
#include "foundation/profiler/profiler_names.h"
#include "foundation/thread/thread_manager.h"
#include "foundation/timer/performance_counter.h"
#include "foundation/utility/murmur_hash.h"
#include "foundation/utility/system.h"

#include "../network/console_peer.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>

using namespace gorvane;
using console_test::frame;
using console_test::Peer;
using foundation_2013_test::assertion_text;

namespace {

constexpr int64_t MS = 1000000; // counter ticks (nanoseconds)

// Every made-up event carries thread hash 7, which is the "7" in the threads message the console
// tests expect. Its name there is empty, as these tests set no thread manager that could know it.
ProfilerEvent ev(ProfilerEventKind kind, const char *name, int64_t counter)
{
	return ProfilerEvent{kind, profiler_names::key(name), counter, 0, 7, 0};
}

// Spins rather than sleeps, so a scope lasts a few microseconds and not a scheduler's pause. A
// tick is a nanosecond, hence the factor 1000; callers ask for 2 or 3 so that their scopes pass
// the one-microsecond limit below which the profiler drops them.
void spin_for_microseconds(int64_t us)
{
	const int64_t end = performance_counter() + us * 1000;
	while (performance_counter() < end) {
	}
}

// The key as the string table writes it: eight upper-case hex digits, padded with zeros, which
// leaves room in the 12 bytes for the terminator.
std::string key_text(const char *name)
{
	char key[12];
	std::snprintf(key, sizeof key, "%08X", profiler_names::key(name));
	return key;
}

// Gives the test's thread its own thread profiler feeding `profiler`, so events can come two ways:
// measured, through ProfilerScope, or made up with exact counters, through add().
class ProfilerTest : public foundation_2013_test::ThrowingAssertions
{
protected:
	void SetUp() override
	{
		ThrowingAssertions::SetUp();
		profiler = new_object<Profiler>(
			*memory_globals::default_allocator(), *memory_globals::default_allocator(), nullptr);
		profiler::acquire_thread_profiler(*memory_globals::default_allocator(), profiler);
	}
	void TearDown() override
	{
		// A test may leave several references or none, so this releases until the thread has no
		// profiler. It comes before the delete because the thread profiler was acquired with
		// `profiler` as the place it hands its events to, and both must be gone before the memory
		// globals shut down.
		while (profiler::has_thread_profiler())
			profiler::release_thread_profiler(*memory_globals::default_allocator());
		delete_object(*memory_globals::default_allocator(), profiler);
		ThrowingAssertions::TearDown();
	}

	// Hands the events over as one finished batch, past the thread profiler. The batch is what a
	// stall is judged on, so the events of one call belong together.
	void add(std::initializer_list<ProfilerEvent> events)
	{
		Vector<ProfilerEvent> batch(*memory_globals::default_allocator());
		for (const ProfilerEvent &e : events)
			batch.push_back(e);
		profiler->add_events(batch);
	}

	Profiler *profiler = nullptr;
};

} // namespace

TEST_F(ProfilerTest, drops_scopes_shorter_than_a_microsecond)
{
	// 1500 - 1000 is 500 ns, under the limit, so both the begin and the end go; the second scope's
	// 2000 ns keeps both.
	add({ev(BEGIN, "leaf", 1000), ev(END, "leaf", 1500)});
	EXPECT_EQ(profiler->event_count(), 0u);
	add({ev(BEGIN, "leaf", 1000), ev(END, "leaf", 3000)});
	ASSERT_EQ(profiler->event_count(), 2u);
	EXPECT_EQ(profiler->event(0).kind, uint32_t(BEGIN));
	EXPECT_EQ(profiler->event(1).kind, uint32_t(END));
}

TEST_F(ProfilerTest, reports_a_stall_with_scopes_over_the_limit)
{
	// 0.25 s batch: limit = min(0.05 * 0.25, 0.1) = 12.5 ms.
	testing::internal::CaptureStdout();
	// "short" lasts 5 ms, under the 12.5 ms limit, and is left out; "inner" lasts 20 ms and
	// "frame" 250 ms. Scopes are listed as they close, inner before outer, with four spaces for
	// each open scope, so "inner" at depth two gets eight.
	add({ev(BEGIN, "frame", 0), ev(BEGIN, "short", 1 * MS), ev(END, "short", 6 * MS),
		ev(BEGIN, "inner", 10 * MS), ev(END, "inner", 30 * MS), ev(END, "frame", 250 * MS)});
	EXPECT_EQ(
		testing::internal::GetCapturedStdout(), "[Profiler] Stall:\n        inner 20 ms\n    frame 250 ms\n");

	testing::internal::CaptureStdout();
	// The 39 ms of "inner" is far over 5 percent of this 50 ms batch, yet nothing is printed: the
	// batch as a whole has to be long enough to be a stall before its scopes are looked at.
	add({ev(BEGIN, "calm", 0), ev(BEGIN, "inner", 1 * MS), ev(END, "inner", 40 * MS),
		ev(END, "calm", 50 * MS)});
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ProfilerTest, a_deep_stall_report_indents_at_most_200_spaces)
{
	// Depth 50 needs exactly 200 spaces, 51 would need 204 and is the first to be cut, and 80 is
	// well past the cap.
	for (const uint32_t depth : {50u, 51u, 80u}) {
		// Every scope lasts 300 ms, well over the limit of min(0.05 * 300 ms, 100 ms).
		Vector<ProfilerEvent> batch(*memory_globals::default_allocator());
		for (uint32_t i = 0; i < depth; ++i)
			batch.push_back(ev(BEGIN, "deep", int64_t(i)));
		for (uint32_t i = 0; i < depth; ++i)
			batch.push_back(ev(END, "deep", 300 * MS + int64_t(i)));
		testing::internal::CaptureStdout();
		profiler->add_events(batch);
		const std::string out = testing::internal::GetCapturedStdout();
		std::string expected = "[Profiler] Stall:";
		// Scopes close innermost first, so the expected lines run from the deepest to depth one.
		// The scope at depth `open` began at tick open - 1 and is closed by end number depth -
		// open. For depth 50 the innermost lasts 300 ms less 49 ns, which %g rounds to "300".
		for (uint32_t open = depth; open > 0; --open) {
			char ms[32];
			std::snprintf(
				ms, sizeof ms, "%g", double(300 * MS + int64_t(depth - open) - int64_t(open - 1)) / 1e6);
			expected += "\n" + std::string(open * 4 < 200 ? open * 4 : 200, ' ') + "deep " + ms + " ms";
		}
		EXPECT_EQ(out, expected + "\n") << depth;
	}
}

TEST_F(ProfilerTest, hands_a_batch_over_when_the_outermost_scope_closes)
{
	{
		ProfilerScope outer("outer");
		{
			ProfilerScope inner("inner");
			spin_for_microseconds(3);
		}
		// The inner scope has closed, but its events wait in the thread profiler while "outer" is
		// open; the profiler sees nothing until the whole batch is complete.
		EXPECT_EQ(profiler->event_count(), 0u);
		spin_for_microseconds(3);
	}
	ASSERT_EQ(profiler->event_count(), 4u);
	// Recorded events name their thread by the hash of the four bytes of its id, the same hash the
	// thread manager looks names up by.
	const uint32_t id = system::current_thread_id();
	const uint32_t kinds[] = {BEGIN, BEGIN, END, END};
	const char *names[] = {"outer", "inner", "inner", "outer"};
	for (uint32_t i = 0; i < 4; ++i) {
		const ProfilerEvent e = profiler->event(i);
		EXPECT_EQ(e.kind, kinds[i]) << i;
		EXPECT_STREQ(profiler_names::text(e.name), names[i]) << i;
		EXPECT_EQ(e.thread, murmur_hash_32(&id, 4, 0)) << i;
	}
	EXPECT_LT(profiler->event(0).counter, profiler->event(3).counter);
}

TEST_F(ProfilerTest, dynamic_scope_runs_inner_scopes_one_after_another)
{
	{
		ProfilerDynamicScope scope("load");
		// The first next() has no inner scope to end and just begins "read"; the second ends
		// "read" before it begins "parse". Leaving the block ends "parse" and then "load", so the
		// batch is complete when the events are read below.
		scope.next("read");
		spin_for_microseconds(3);
		scope.next("parse");
		spin_for_microseconds(3);
	}
	std::string seen;
	for (uint32_t i = 0; i < profiler->event_count(); ++i)
		seen += std::string(profiler->event(i).kind == BEGIN ? "+" : "-") +
			profiler_names::text(profiler->event(i).name) + " ";
	EXPECT_EQ(seen, "+load +read -read +parse -parse -load ");
}

TEST_F(ProfilerTest, name_keys_are_stable_per_text_address)
{
	// Two named arrays are distinct objects with distinct addresses. Two equal string literals
	// would not do here, as the compiler may store them once.
	static const char a[] = "same text";
	static const char b[] = "same text";
	const uint32_t ka = profiler_names::key(a);
	EXPECT_EQ(profiler_names::key(a), ka);
	EXPECT_NE(profiler_names::key(b), ka); // names are told apart by address
	uint32_t from_thread = 0;
	std::thread([&] { from_thread = profiler_names::key(a); }).join();
	EXPECT_EQ(from_thread, ka);
	// Compares pointers, not characters: the text that comes back for a key is the very address
	// that was given, so a name has to outlive its key's use.
	EXPECT_EQ(profiler_names::text(ka), a);
	EXPECT_EQ(profiler_names::key(nullptr), 0u);
	EXPECT_EQ(profiler_names::text(0), nullptr);
}

TEST_F(ProfilerTest, times_a_scope_from_the_update_after_it_was_asked_for)
{
	// Starts at 99 so that the zero below is seen to be written by the call. This first call finds
	// nothing and registers the request.
	uint32_t count = 99;
	EXPECT_EQ(profiler->scope_time("work", count), 0.0);
	EXPECT_EQ(count, 0u);
	// Two runs of "work", 3 ms and 1 ms, are summed to 0.004 s with a count of 2.
	add({ev(BEGIN, "work", 0), ev(END, "work", 3 * MS), ev(BEGIN, "work", 4 * MS), ev(END, "work", 5 * MS)});
	profiler->update();
	EXPECT_DOUBLE_EQ(profiler->scope_time("work", count), 0.004);
	EXPECT_EQ(count, 2u);
	// Nobody asks for ten updates: it is forgotten and starts over as a request.
	for (int i = 0; i < 11; ++i)
		profiler->update();
	// These events arrive before the new request, so they are not counted: the call below answers
	// zero again, as the very first one did.
	add({ev(BEGIN, "work", 0), ev(END, "work", 3 * MS)});
	EXPECT_EQ(profiler->scope_time("work", count), 0.0);
	EXPECT_EQ(count, 0u);
}

TEST_F(ProfilerTest, thread_profilers_are_counted_replaced_and_restored)
{
	Allocator &a = *memory_globals::default_allocator();
	ThreadProfiler *first = profiler::thread_profiler();
	// SetUp holds the first reference, so this acquire counts up to two on the same object and the
	// release after it leaves the thread profiler in place.
	profiler::acquire_thread_profiler(a, profiler);
	EXPECT_EQ(profiler::thread_profiler(), first);
	EXPECT_EQ(first->_reference_count, 2u);
	profiler::release_thread_profiler(a);
	EXPECT_EQ(profiler::thread_profiler(), first);

	// The replaced profiler is handed back to the caller, not released, and has to go back through
	// restore_thread_profiler; its reference is still the one SetUp took.
	ThreadProfiler *old = profiler::replace_thread_profiler(a, profiler);
	EXPECT_EQ(old, first);
	EXPECT_NE(profiler::thread_profiler(), first);
	profiler::restore_thread_profiler(a, old);
	EXPECT_EQ(profiler::thread_profiler(), first);

	EXPECT_NE(assertion_text([] { profiler::end_scope(); }).find("_size > 0"), std::string::npos);
	EXPECT_NE(assertion_text([&] { profiler::restore_thread_profiler(a, nullptr); }).find("profiler"),
		std::string::npos);
	// Gives up SetUp's reference, the last one, so a further release asserts and the loop in
	// TearDown finds nothing to do.
	profiler::release_thread_profiler(a);
	EXPECT_FALSE(profiler::has_thread_profiler());
	EXPECT_NE(assertion_text([&] { profiler::release_thread_profiler(a); }).find("has_thread_profiler()"),
		std::string::npos);
}

TEST_F(ProfilerTest, stops_sending_without_a_console_server)
{
	ASSERT_FALSE(console_server::exists());
	profiler->set_sending(true);
	// Both flags are set so that the one update has to clear both when there is no server to send
	// to.
	profiler->set_paused(true);
	profiler->update();
	EXPECT_FALSE(profiler->sending());
	EXPECT_FALSE(profiler->paused());
}

// With a console tool connected.
class ProfilerConsoleTest : public ProfilerTest
{
protected:
	void SetUp() override
	{
		ProfilerTest::SetUp();
		// A loaded machine's slow update would be a stall, whose warning reaches the tool before the
		// frames these tests read.
		profiler->set_stall_threshold(3600);
		network::init();
		// Port 0 lets the system pick a free port, so the peer has to ask the server which one it
		// got. The server takes connects in its update, hence the loop, which gives up after 2000
		// rounds of about 1 ms.
		console_server::init(0);
		ASSERT_TRUE(peer.connect(console_server::instance()->listen_address()._port));
		for (int i = 0; i < 2000 && console_server::instance()->client_count() == 0; ++i, usleep(1000))
			console_server::instance()->update();
		ASSERT_EQ(console_server::instance()->client_count(), 1u);
	}
	void TearDown() override
	{
		// Taken down in the reverse order of SetUp: the peer, the server, the network beneath it,
		// and last the profiler.
		peer.close();
		console_server::shutdown();
		network::shutdown();
		ProfilerTest::TearDown();
	}
	Peer peer;
};

TEST_F(ProfilerConsoleTest, sends_names_threads_and_32_byte_events)
{
	const ProfilerEvent events[] = {ev(BEGIN, "alpha", 10 * MS), ev(BEGIN, "beta", 11 * MS),
		ev(END, "beta", 12 * MS), ev(END, "alpha", 13 * MS)};
	add({events[0], events[1], events[2], events[3]});
	profiler->set_sending(true);
	// The profiler's update queues its messages with the console server; nothing need reach the
	// peer until the server's own update, so reading a frame takes both, in this order.
	profiler->update();
	console_server::instance()->update();

	const std::string strings = "{ \"strings\" : { \"" + key_text("alpha") + "\" : \"alpha\", \"" +
		key_text("beta") + "\" : \"beta\"}, \"type\" : \"profiler_strings\"}";
	EXPECT_EQ(peer.read_frame(), frame(strings));
	EXPECT_EQ(peer.read_frame(), frame("{ \"threads\" : { \"7\" : \"\"}, \"type\" : \"profiler_threads\"}"));
	const std::string data =
		"{ \"big_endian\" : false, \"binary_data_length\" : 128, \"frequency\" : \"1000000000\", "
		"\"type\" : \"profiler_data\"}";
	// The binary part is the events' own memory, byte for byte: four events of 32 bytes make the
	// 128 announced in the header. A change to the layout of ProfilerEvent changes what a tool
	// receives.
	EXPECT_EQ(
		peer.read_frame(), frame(data, std::string(reinterpret_cast<const char *>(events), sizeof events)));
	EXPECT_EQ(sizeof events, 128u);

	// The names went out once: the next frame with the same names sends no string table.
	add({ev(BEGIN, "alpha", 20 * MS), ev(END, "alpha", 21 * MS)});
	std::this_thread::sleep_for(std::chrono::milliseconds(11));
	profiler->update();
	console_server::instance()->update();
	// A string table does come, for the scopes the first update recorded about itself, but "alpha"
	// is no longer in it.
	const std::string next = peer.read_frame();
	EXPECT_NE(next.find("profiler_strings"), std::string::npos) << "the update's own scope names are new";
	EXPECT_EQ(next.find("\"alpha\""), std::string::npos) << next;
}

TEST_F(ProfilerConsoleTest, drops_the_data_while_a_ring_is_70_percent_full)
{
	// The filler has to put the ring over 70 percent by itself, and it stays there because the
	// server's update is not called until the profiler's has run.
	std::string filler_payload(92000, 'f');
	DynamicConfigValue filler(*memory_globals::default_allocator());
	filler["type"].set_string("filler");
	console_server::instance()->send(filler, filler_payload.data(), uint32_t(filler_payload.size()));
	add({ev(BEGIN, "gamma", 10 * MS), ev(END, "gamma", 12 * MS)});
	profiler->set_sending(true);
	profiler->update();
	// A message sent after the profiler's update comes after whatever that update sent.
	DynamicConfigValue mark(*memory_globals::default_allocator());
	mark["type"].set_string("mark");
	console_server::instance()->send(mark);
	console_server::instance()->update();
	EXPECT_NE(peer.read_frame().find("filler"), std::string::npos);
	EXPECT_NE(peer.read_frame().find("profiler_strings"), std::string::npos);
	EXPECT_NE(peer.read_frame().find("profiler_threads"), std::string::npos);
	// The mark follows the thread names directly, where the data would have stood: names and
	// threads still go out while the ring is that full.
	EXPECT_NE(peer.read_frame().find("\"mark\""), std::string::npos) << "no profiler_data";
}

TEST_F(ProfilerConsoleTest, sends_every_name_again_to_the_next_tool)
{
	add({ev(BEGIN, "delta", 10 * MS), ev(END, "delta", 12 * MS)});
	profiler->set_sending(true);
	profiler->update();
	console_server::instance()->update();
	EXPECT_NE(peer.read_frame().find("\"delta\""), std::string::npos);
	peer.close();
	// The server has to notice the closed connection first, so that the profiler's next update
	// finds no client and turns sending off.
	for (int i = 0; i < 2000 && console_server::instance()->client_count() != 0; ++i, usleep(1000))
		console_server::instance()->update();
	profiler->update();
	EXPECT_FALSE(profiler->sending());

	Peer next;
	ASSERT_TRUE(next.connect(console_server::instance()->listen_address()._port));
	for (int i = 0; i < 2000 && console_server::instance()->client_count() == 0; ++i, usleep(1000))
		console_server::instance()->update();
	// Sending does not come back with the new client and is asked for again. The same name "delta"
	// is used on purpose: it has to be sent once more, since this tool has not seen it.
	profiler->set_sending(true);
	add({ev(BEGIN, "delta", 10 * MS), ev(END, "delta", 12 * MS)});
	std::this_thread::sleep_for(std::chrono::milliseconds(11)); // at most one send per 10 ms
	profiler->update();
	console_server::instance()->update();
	EXPECT_NE(next.read_frame().find("\"delta\""), std::string::npos);
}

TEST_F(ProfilerConsoleTest, threads_record_while_frames_are_sent)
{
	std::atomic<bool> stop{false};
	std::vector<std::thread> workers;
	for (int t = 0; t < 4; ++t) {
		workers.emplace_back([&] {
			// Each worker needs a thread profiler of its own, released on the same thread before
			// it ends. "outer" closes on every round, so batches reach the profiler while the main
			// thread is inside update().
			profiler::acquire_thread_profiler(*memory_globals::default_allocator(), profiler);
			while (!stop) {
				ProfilerScope outer("worker");
				ProfilerScope inner("step");
				spin_for_microseconds(2);
			}
			profiler::release_thread_profiler(*memory_globals::default_allocator());
		});
	}
	// Reads whatever comes until the connection ends, however long load holds the senders off.
	std::thread reader([&] {
		char bytes[65536];
		while (::recv(peer.fd, bytes, sizeof bytes, 0) > 0) {
		}
	});
	profiler->set_sending(true);
	for (int i = 0; i < 50; ++i) {
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
		profiler->update();
		console_server::instance()->update();
	}
	// The workers are joined first, since they use the profiler TearDown deletes. The reader goes
	// on draining the socket until the shut-down makes its recv return, and is joined before the
	// peer is closed.
	stop = true;
	for (std::thread &w : workers)
		w.join();
	EXPECT_TRUE(profiler->sending());
	peer.shut_down();
	reader.join();
}
