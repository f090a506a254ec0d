// The file-server client against a fake server written in the tests (fake_file_server.h).

#include "foundation/network/file_client.h"

#include "foundation/config/parse_simplified_json.h"
#include "foundation/io/file_system.h"
#include "foundation/memory/memory_globals.h"
#include "foundation/network/file_client_input_buffer.h"
#include "foundation/network/network.h"
#include "foundation/thread/thread_manager.h"
#include "foundation/utility/system.h"

#include "fake_file_server.h"
#include "safe_save/safe_save.h"
#include "test_support/files.h"
#include "test_support/folder_flush.h"
#include "test_support/killed_save.h"
#include "test_support/scratch_folder.h"
#include "throwing_assertions.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace gorvane;
using foundation_2013_test::assertion_text;
using foundation_2013_test::FakeFileServer;
using foundation_2013_test::FakeRequest;
using foundation_2013_test::json_member;

namespace {

// How long a caller waits for its reply. The served replies must all come within it however
// loaded the machine, and a test of a stalled reply waits it out once.
constexpr float REPLY_SECONDS = 5.0f;

// The server is a member, so it already has its port when SetUp runs, and it outlives the client,
// which TearDown destroys before the members go. Tests set `server.files` and the handler first
// and then call connect(), since the client starts asking as soon as it exists.
class FileClient2013 : public foundation_2013_test::ThrowingAssertions
{
protected:
	// The thread allocator has to exist before the ThreadManager is made, and the manager before a
	// client, which is given a reference to it. No client is made here, so a test can change the
	// settings or the handler before it connects.
	void SetUp() override
	{
		ThrowingAssertions::SetUp();
		thread_manager::create_thread_allocator();
		manager = new_object<ThreadManager>(*memory_globals::default_allocator(), "main");
		// Read before the next line overwrites them: the settings are shared by the whole process,
		// and TearDown puts these back for the tests that follow.
		defaults = file_client_settings();
		set_file_client_settings({server.port(), 5.0f, REPLY_SECONDS});
	}
	void TearDown() override
	{
		// The reverse of SetUp: the client holds on to the manager it was given, so it goes first.
		// Tests that made no client, or destroyed it themselves, pass through here too, so the
		// call has to accept that there is none.
		destroy_file_client();
		set_file_client_settings(defaults);
		delete_object(*memory_globals::default_allocator(), manager);
		thread_manager::destroy_thread_allocator();
		ThrowingAssertions::TearDown();
	}
	// Returns what make_file_client returned. True does not always mean that a client exists: with
	// `drop_after_connect` the connect succeeds and no client stays behind, so client() must not
	// be used then.
	bool connect(const char *host = "127.0.0.1", bool drop_after_connect = false)
	{
		return make_file_client(host, "proj", true, *memory_globals::default_allocator(), *manager, 0,
			drop_after_connect, "", 0, false);
	}
	// Dereferences the global instance without a check, so it may be called only after a connect()
	// that left a client and before destroy_file_client().
	FileClient &client() { return *file_client_instance(); }
	// Installs "conf" over a hard-linked file of 120,000 old bytes in `folder`, with `pwrite` as the
	// save's; what was logged.
	std::string install_failing(
		const std::string &folder, ssize_t (*pwrite)(int, const void *, size_t, int64_t));
	// The whole remote file through a routed FileSystem.
	std::string read_all(const char *name)
	{
		// A FileSystem with an empty root goes to the file client while one is connected, so
		// connect() must have succeeded before this. The install tests pass a real folder and 1
		// instead, and those files land on the local disk.
		const FileSystem fs("");
		SharedPtr<InputBuffer> in = fs.open_input(name, *memory_globals::default_allocator());
		std::string out;
		if (!in)
			return "<none>";
		// size() is asked again on each pass because a failed read lowers it to the bytes that
		// came; the loop then ends instead of waiting for the rest. ensure(1) brings at least one
		// byte if it can, and the pass takes the whole window, however large it is.
		while (out.size() < in->size()) {
			in->ensure(1);
			out.append(reinterpret_cast<const char *>(in->cursor()), in->available());
			in->consume(in->available());
		}
		return out;
	}

	FakeFileServer server;
	ThreadManager *manager = nullptr;
	FileClientSettings defaults{};
};

// The string is built from a pair of iterators, so zero bytes inside the random content stay part
// of it and the length is exactly n.
std::string bytes(size_t n, uint32_t seed)
{
	const std::vector<char> b = test_support::random_bytes(n, seed);
	return std::string(b.begin(), b.end());
}

} // namespace

TEST_F(FileClient2013, connect_is_the_first_request_and_ids_count_up_from_0)
{
	server.files["a.txt"] = "hello";
	ASSERT_TRUE(connect());
	EXPECT_TRUE(use_file_client);
	EXPECT_TRUE(client().exists("a.txt"));
	EXPECT_FALSE(client().exists("b.txt"));
	const std::vector<std::string> lines = server.lines();
	// Three calls, three lines: connect took id 0 and the two exists questions ids 1 and 2. The
	// exact text of the first two also pins the member order and the spacing that the client
	// writes.
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0],
		"{ \"bundled\" : true, \"command\" : \"connect\", \"id\" : 0, \"platform\" : \"win32\", "
		"\"project\" : \"proj\"}");
	EXPECT_EQ(lines[1], "{ \"command\" : \"exists\", \"file\" : \"a.txt\", \"id\" : 1}");
	EXPECT_EQ(json_member(lines[2], "id"), "2");
}

TEST_F(FileClient2013, queries_answer_what_the_server_says)
{
	server.files["a.txt"] = "hello";
	server.files["empty"] = "";
	ASSERT_TRUE(connect());
	EXPECT_EQ(client().size("a.txt"), 5);
	EXPECT_EQ(client().size("empty"), 0);
	EXPECT_EQ(client().size("missing"), -1) << "a negative size is no size";
	EXPECT_STREQ(client().hash("a.txt").c_str(), "0123abcd");
	const RemoteFile f = client().open("a.txt");
	EXPECT_TRUE(f.opened);
	EXPECT_EQ(f.handle, 1u);
	EXPECT_EQ(f.size, 5u);
	EXPECT_EQ(f.position, 0u);
	client().close(f.handle);
	// The id counts every request so far: connect 0, three sizes 1 to 3, hash 4, open 5, and so
	// close 6. Adding a query above changes this number.
	EXPECT_EQ(server.lines().back(), "{ \"command\" : \"close\", \"handle\" : 1, \"id\" : 6}");
	const FileSystem routed("");
	EXPECT_TRUE(routed.routes_to_file_client());
	EXPECT_TRUE(routed.exists("a.txt"));
	EXPECT_EQ(routed.size("a.txt"), 5u);
	// FileSystem::size is unsigned and says 0 for a missing file, where the client's own size()
	// says -1; through the FileSystem a missing file and an empty one look alike.
	EXPECT_EQ(routed.size("missing"), 0u);
}

TEST_F(FileClient2013, remote_files_read_byte_exact_across_windows_and_positions)
{
	// 300,000 bytes need at least five reads at 65,536 bytes each: four full ones make 262,144,
	// and 37,856 remain. The small file fits in one.
	const std::string big = bytes(300000, 7);
	server.files["big.bin"] = big;
	server.files["small.txt"] = "0123456789";
	ASSERT_TRUE(connect());
	EXPECT_EQ(read_all("big.bin"), big);
	EXPECT_EQ(read_all("small.txt"), "0123456789");

	const FileSystem fs("");
	SharedPtr<InputBuffer> in = fs.open_input("big.bin", *memory_globals::default_allocator());
	in->ensure(100);
	// Position 50 lies inside the 100 bytes already ensured, so this is a step back within the
	// window. The jump to 200,000 below leaves the first window, and its 60,000 bytes end at
	// 260,000, short of the end of the file.
	in->set_position(50);
	in->ensure(10);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(in->cursor()), 10), big.substr(50, 10));
	in->set_position(200000);
	in->ensure(60000);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(in->cursor()), 60000), big.substr(200000, 60000));
	EXPECT_TRUE(in->poll());
	for (const std::string &line : server.lines()) {
		if (json_member(line, "command") == "read") {
			// The limit holds for each request, however much the caller ensured: the 60,000 bytes
			// above and the whole-file read must both have been asked for in pieces of at most
			// 65,536.
			EXPECT_LE(std::stoll(json_member(line, "size")), 65536) << line;
		}
	}
}

TEST_F(FileClient2013, a_file_the_server_lacks_is_the_assertion_and_a_missing_read_the_ensure_check)
{
	ASSERT_TRUE(connect());
	const FileSystem fs("");
	// The fixture turns an assertion into an exception, and assertion_text hands back its text, or
	// an empty string when nothing was raised. The text must carry both the file name and the
	// condition that failed.
	const std::string text =
		assertion_text([&] { fs.open_input("nope.txt", *memory_globals::default_allocator()); });
	EXPECT_NE(text.find("File does not exist nope.txt"), std::string::npos) << text;
	EXPECT_NE(text.find("exists(file)"), std::string::npos) << text;
}

TEST_F(FileClient2013, replies_out_of_order_reach_their_own_callers)
{
	server.files["one"] = "1";
	server.files["three"] = "333";
	std::vector<FakeRequest> held;
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "size")
			return false;
		// The first size question is kept without an answer. When the second comes, both are
		// answered in reverse, so the caller that asked last hears first and the ids alone can
		// match the replies to their callers.
		held.push_back(r);
		if (held.size() == 2) {
			s.answer_standard(held[1]);
			s.answer_standard(held[0]);
		}
		return true;
	});
	ASSERT_TRUE(connect());
	int32_t one = 0, three = 0;
	std::thread first([&] { one = client().size("one"); });
	// Two lines are the connect and the first size question. Waiting for them before the second
	// thread starts makes held[0] the question about "one". On failure the thread must be joined
	// before FAIL returns, because destroying a joinable std::thread ends the process.
	if (!server.wait_for_lines(2)) {
		first.join();
		FAIL() << "the first question never came";
	}
	std::thread second([&] { three = client().size("three"); });
	first.join();
	second.join();
	EXPECT_EQ(one, 1);
	EXPECT_EQ(three, 3);
}

TEST_F(FileClient2013, a_reply_line_longer_than_the_scratch_buffer_and_empty_lines_are_read)
{
	const std::string long_hash(200000, 'f');
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "hash")
			return false;
		// Two empty lines stand before the reply; the client has to pass over them instead of
		// taking them for replies that do not parse.
		s.send("\n\n");
		s.answer(r.id, "\"hash\" : \"" + long_hash + "\"");
		return true;
	});
	ASSERT_TRUE(connect());
	EXPECT_EQ(std::string(client().hash("x").c_str()), long_hash);
	EXPECT_TRUE(client().connected());
}

// The three files cover an ordinary small one, one of 150,000 bytes that needs more than one read,
// and an empty one three folders deep. None of the folders exists beforehand, so the install has
// to make them.
TEST_F(FileClient2013, install_copies_every_listed_file_below_the_destination)
{
	test_support::ScratchFolder folder;
	const std::string big = bytes(150000, 3);
	server.files["a/b.txt"] = "bee";
	server.files["c.bin"] = big;
	server.files["d/e/f/empty"] = "";
	ASSERT_TRUE(connect());
	const FileSystem destination(folder.path().c_str(), 1);
	client().install(destination);
	EXPECT_EQ(test_support::read_text(folder / "a/b.txt"), "bee");
	EXPECT_EQ(test_support::read_text(folder / "c.bin"), big);
	EXPECT_EQ(test_support::read_text(folder / "d/e/f/empty"), "");
	EXPECT_EQ(test_support::folder_entries(folder.path()), (std::vector<std::string>{"a", "c.bin", "d"}));
}

TEST_F(FileClient2013, install_skips_entries_that_would_land_outside_the_destination)
{
	test_support::ScratchFolder outer;
	test_support::make_folder(outer / "dest");
	server.files["good.txt"] = "good";
	// The handler lists entries that each leave the root in another way and answers "raw" for them
	// with a handle and a size. A client that let one through would therefore get as far as a
	// file, and the folder checks below would show it.
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		if (r.command == "list") {
			// The entries try parent steps with both kinds of slash, another root, an empty name,
			// a root that is only a prefix ("rootx"), a doubled slash, a drive letter, a number
			// instead of a string and a text shorter than the root. The good entry comes last, so
			// it is installed only if the others are skipped one by one.
			s.answer(r.id,
				"\"root\" : \"root\", \"list\" : [\"root/../evil1\", \"other/evil2\", "
				"\"root/a/../../evil3\", "
				"\"root\\\\..\\\\evil4\", \"root/\", \"rootx/evil5\", \"root//evil6\", \"root/c:/evil7\", 5, "
				"\"ro\", \"root/good.txt\"]");
			return true;
		}
		if (r.command == "raw" && r.file != "root/good.txt") {
			s.answer(r.id, "\"handle\" : 9, \"size\" : 4");
			return true;
		}
		return false;
	});
	ASSERT_TRUE(connect());
	const FileSystem destination((outer / "dest").c_str(), 1);
	client().install(destination);
	// The destination is a folder inside `outer` so that a file one level too high would show up
	// here, beside "dest".
	EXPECT_EQ(test_support::folder_entries(outer.path()), std::vector<std::string>{"dest"});
	EXPECT_EQ(test_support::folder_entries(outer / "dest"), std::vector<std::string>{"good.txt"});
	EXPECT_EQ(test_support::read_text(outer / "dest/good.txt"), "good");
	for (const std::string &line : server.lines()) {
		if (json_member(line, "command") == "raw") {
			// Refused entries are dropped before the server is asked for them: the only "raw"
			// request is the one for the good file.
			EXPECT_EQ(json_member(line, "file"), "root/good.txt");
		}
	}
}

// The copy goes beside the file and over it only when whole: a server that stops in the middle
// used to leave the installed file removed.
TEST_F(FileClient2013, an_install_that_breaks_off_leaves_the_file_that_was_there)
{
	test_support::ScratchFolder folder;
	test_support::write_text(folder / "kept.txt", "old contents");
	server.files["kept.txt"] = bytes(150000, 5);
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		// Handles start at 1 and `opened` at 0, hence the minus one. The read at position 0 is
		// answered as usual and the connection closes on a later one, so the install breaks off
		// after some of the 150,000 bytes have already come.
		if (r.command == "read" && s.opened.at(size_t(r.handle - 1)) == "kept.txt" && r.position > 0) {
			s.close_connection();
			return true;
		}
		return false;
	});
	ASSERT_TRUE(connect());
	const FileSystem destination(folder.path().c_str(), 1);
	client().install(destination);
	EXPECT_EQ(test_support::read_text(folder / "kept.txt"), "old contents");
	// The half-written copy must be gone as well; a leftover under another name would appear as a
	// second entry.
	EXPECT_EQ(test_support::folder_entries(folder.path()), std::vector<std::string>{"kept.txt"});
}

TEST_F(FileClient2013, an_install_replaces_a_file_that_was_there)
{
	test_support::ScratchFolder folder;
	test_support::write_text(folder / "kept.txt", "old contents");
	server.files["kept.txt"] = "new";
	ASSERT_TRUE(connect());
	client().install(FileSystem(folder.path().c_str(), 1));
	EXPECT_EQ(test_support::read_text(folder / "kept.txt"), "new");
	EXPECT_EQ(test_support::folder_entries(folder.path()), std::vector<std::string>{"kept.txt"});
}

// The folder's flush fails once the file was replaced: the log says the file was installed, not
// that it was left as it was.
TEST_F(FileClient2013, an_install_whose_folder_flush_fails_says_the_file_was_installed)
{
	test_support::ScratchFolder folder;
	test_support::write_text(folder / "kept.txt", "old contents");
	server.files["kept.txt"] = "new";
	ASSERT_TRUE(connect());
	// The safe-save code reaches the system through this table of calls, so swapping one entry
	// makes just the folder flush fail while the rest of the save runs for real.
	safe_save::calls().fsync = test_support::fail_folder_flush;
	// Both streams are captured and joined, so the check does not depend on which of the two the
	// log writes to. The install runs on this thread between the capture and its end, so its lines
	// are in the text.
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	client().install(FileSystem(folder.path().c_str(), 1));
	const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	// The table is shared by the process. It is put back before the first check, so nothing after
	// this line runs with the failing call.
	safe_save::calls() = safe_save::system_calls();
	EXPECT_EQ(test_support::read_text(folder / "kept.txt"), "new");
	EXPECT_NE(log.find("Installed kept.txt, but the flush of its folder failed: Input/output error"),
		std::string::npos)
		<< log;
	EXPECT_EQ(log.find("left as it was"), std::string::npos) << log;
}

namespace {

// Writes into the installed file `g_conf` fail from its second block of 64 KiB on: new content
// only (the old goes back), or every write (the old cannot go back).
ino_t g_conf = 0;

// The descriptor carries no name, so the file is recognised by its inode number; a copy made
// beside it has another inode and is written normally. A block of 65,536 bytes at offset 0 ends at
// 65,536 and passes, and the next one, at offset 65,536, ends beyond it and matches.
bool into_conf(int fd, size_t size, int64_t offset)
{
	struct stat st;
	return ::fstat(fd, &st) == 0 && st.st_ino == g_conf && offset + int64_t(size) > 65536;
}

// Old content is all 'o' and new content all 'n', so the first byte of a block tells which one is
// being written. New blocks fail from the second on, while putting the old content back succeeds.
ssize_t new_content_into_conf_fails(int fd, const void *data, size_t size, int64_t offset)
{
	if (into_conf(fd, size, offset) && static_cast<const char *>(data)[0] == 'n') {
		errno = EIO;
		return -1;
	}
	return ::pwrite(fd, data, size, off_t(offset));
}

// Fails whatever the content is, so the attempt to put the old bytes back fails as well and the
// copy beside the file is the only whole version left.
ssize_t every_write_into_conf_fails(int fd, const void *data, size_t size, int64_t offset)
{
	if (into_conf(fd, size, offset)) {
		errno = EIO;
		return -1;
	}
	return ::pwrite(fd, data, size, off_t(offset));
}

// Refuses as a file system without cloning does, so the save takes the same path whatever file
// system the scratch folder is on.
int no_clone(int, int)
{
	errno = EOPNOTSUPP;
	return -1;
}

} // namespace

// Sets up a save that has to write into the existing file: a second hard link would be cut off if
// a new file were renamed over the name. It then runs the install with the failing write and
// returns the log. connect() must have succeeded before the call.
std::string FileClient2013::install_failing(
	const std::string &folder, ssize_t (*pwrite)(int, const void *, size_t, int64_t))
{
	test_support::write_text(folder + "/conf", std::string(120000, 'o'));
	EXPECT_EQ(::link((folder + "/conf").c_str(), (folder + "/second").c_str()), 0);
	struct stat st;
	EXPECT_EQ(::stat((folder + "/conf").c_str(), &st), 0);
	// The write functions compare against this inode, so it has to be set before the install and
	// after the file was made. Until then it is 0 from its definition.
	g_conf = st.st_ino;
	// Old and new content are both 120,000 bytes, which is one block of 65,536 and a rest of
	// 54,464; the first block goes in and the failure comes with the rest, when the file already
	// holds part of the new content.
	server.files["conf"] = std::string(120000, 'n');
	safe_save::calls().clone = no_clone;
	safe_save::calls().pwrite = pwrite;
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	client().install(FileSystem(folder.c_str(), 1));
	const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	safe_save::calls() = safe_save::system_calls();
	return log;
}

// A copy into the file that fails says what the file holds: as it was where the old content went
// back, else where the copy of the old content is, by its full path; never "as it was" then.
TEST_F(FileClient2013, a_failed_install_says_what_the_file_holds)
{
	test_support::ScratchFolder folder;
	ASSERT_TRUE(connect());
	const std::string log = install_failing(folder.path(), new_content_into_conf_fails);
	EXPECT_NE(log.find("Could not install conf (Input/output error); the file is left as it was"),
		std::string::npos)
		<< log;
	// "second" is the other name of the same inode, so reading it shows what the shared file
	// holds. The two entries counted below are the two names: no copy stays once the old content
	// is back.
	EXPECT_TRUE(test_support::read_text(folder / "second") == std::string(120000, 'o'));
	EXPECT_EQ(test_support::folder_entries(folder.path()).size(), 2u);
}

TEST_F(FileClient2013, a_failed_install_names_the_kept_copy)
{
	test_support::ScratchFolder folder;
	ASSERT_TRUE(connect());
	const std::string log = install_failing(folder.path(), every_write_into_conf_fails);
	char real[PATH_MAX];
	// The message gives the full path with links resolved, and the scratch folder may itself be
	// reached through a link, so the expected text is built from the real path.
	ASSERT_NE(::realpath(folder.path().c_str(), real), nullptr);
	// Ends at "conf." because the rest of the copy's name is chosen by the save. The test reads
	// that rest from the log.
	const std::string said = "Could not install conf (Input/output error; the old content is kept in " +
		std::string(real) + "/conf.";
	const size_t at = log.find(said);
	ASSERT_NE(at, std::string::npos) << log;
	EXPECT_EQ(log.find("left as it was"), std::string::npos) << log;
	// 8 is the length of "kept in ", so `from` is the first character of the path, which runs up
	// to the closing bracket. Opening exactly this path proves that the message leads to the old
	// content.
	const size_t from = log.find("kept in ", at) + 8;
	const std::string kept = log.substr(from, log.find(')', from) - from);
	EXPECT_TRUE(test_support::read_text(kept) == std::string(120000, 'o')) << kept;
}

// An install killed as it wrote into a hard-linked file left the old content in a copy beside it:
// the next install names that copy, which is then read-only (told), and the one after does not.
TEST_F(FileClient2013, an_install_names_a_copy_a_killed_save_left_once)
{
	test_support::ScratchFolder folder;
	ASSERT_TRUE(connect());
	const std::string old_text(120000, 'o');
	test_support::write_text(folder / "conf", old_text);
	ASSERT_EQ(::link((folder / "conf").c_str(), (folder / "second").c_str()), 0);
	// Leaves behind what a save stopped in the middle leaves: the file partly written and the old
	// content in a copy beside it.
	ASSERT_TRUE(test_support::save_killed_in_the_copy(folder / "conf", std::string(120000, 'n')));
	char real[PATH_MAX];
	ASSERT_NE(::realpath(folder.path().c_str(), real), nullptr);
	// The copy is found by its prefix: rfind at position 0 is a "starts with" test. "conf" without
	// the dot and "second" do not match, so the name kept is that of the copy.
	std::string copy;
	for (const std::string &name : test_support::folder_entries(folder.path()))
		if (name.rfind("conf.", 0) == 0)
			copy = std::string(real) + "/" + name;
	ASSERT_FALSE(copy.empty()) << "no copy of the old content";
	server.files["conf"] = std::string(1000, 'n');
	// Each call captures its own output, so the second install's log can be searched without the
	// lines of the first.
	const auto install = [&] {
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		client().install(FileSystem(folder.path().c_str(), 1));
		return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	};
	const std::string said = "an earlier save of this file that was stopped left its old content in " + copy;
	const std::string log = install();
	EXPECT_NE(log.find("Installing conf: " + said), std::string::npos) << log;
	EXPECT_TRUE(test_support::read_text(folder / "second") == server.files["conf"]);
	struct stat st;
	ASSERT_EQ(::stat(copy.c_str(), &st), 0);
	// Mode 0400 is the mark that the copy has been reported. The next install sees it and stays
	// silent, while the copy and its content remain for the user.
	EXPECT_EQ(st.st_mode & 07777, 0400u) << "not told";
	EXPECT_TRUE(test_support::read_text(copy) == old_text);
	// The same install again; the only thing that changed for the copy is its mode, and that has
	// to be enough to keep it out of this log.
	const std::string again = install();
	EXPECT_EQ(again.find(said), std::string::npos) << again;
}

// Installing replaces each file the safe way: a link at the name or beside it is not written
// through, other hard links and the mode stay, and a name of 250 bytes installs.
TEST_F(FileClient2013, an_install_keeps_what_each_name_stands_for)
{
	test_support::ScratchFolder folder;
	// 246 and the 4 bytes of ".txt" make 250, close to the usual limit of 255 for a file name. A
	// temporary name made by adding ".partial" would have 258 and could not be created.
	const std::string long_name = std::string(246, 'n') + ".txt";
	test_support::write_text(folder / "elsewhere", "not the server's");
	// A link waits at the name that a simple "write beside it, then rename" would use for
	// planted.txt. Writing through it would change "elsewhere", which is checked first below.
	ASSERT_EQ(::symlink((folder / "elsewhere").c_str(), (folder / "planted.txt.partial").c_str()), 0);
	test_support::write_text(folder / "real.txt", "old");
	ASSERT_EQ(::symlink("real.txt", (folder / "link.txt").c_str()), 0);
	test_support::write_text(folder / "linked.txt", "old");
	ASSERT_EQ(::link((folder / "linked.txt").c_str(), (folder / "second.txt").c_str()), 0);
	test_support::write_text(folder / "private.txt", "old");
	ASSERT_EQ(::chmod((folder / "private.txt").c_str(), 0600), 0);
	// Each file's content is "new " and the first 8 characters of its name, such as "new linked.t"
	// for linked.txt, so a mix-up between two files would show in the text.
	for (const std::string &name : {std::string("planted.txt"), std::string("link.txt"),
			 std::string("linked.txt"), std::string("private.txt"), long_name})
		server.files[name] = "new " + name.substr(0, 8);
	ASSERT_TRUE(connect());
	client().install(FileSystem(folder.path().c_str(), 1));
	EXPECT_EQ(test_support::read_text(folder / "elsewhere"), "not the server's");
	EXPECT_EQ(test_support::read_text(folder / "planted.txt"), "new planted.");
	// The link stays a link and its target gets the new text; the readlink check below shows that
	// the link itself was not replaced by a file.
	EXPECT_EQ(test_support::read_text(folder / "real.txt"), "new link.txt");
	char target[64] = {};
	// readlink writes no terminator. The array starts as zeros and the last byte is held back, so
	// `target` is a proper string for the comparison.
	EXPECT_GT(::readlink((folder / "link.txt").c_str(), target, sizeof(target) - 1), 0);
	EXPECT_STREQ(target, "real.txt");
	EXPECT_EQ(test_support::read_text(folder / "second.txt"), "new linked.t");
	struct stat st;
	ASSERT_EQ(::stat((folder / "private.txt").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	EXPECT_EQ(test_support::read_text(folder / long_name), "new nnnnnnnn");
	// Nine names: elsewhere, the planted link, planted.txt, real.txt, link.txt, linked.txt,
	// second.txt, private.txt and the long one. A tenth would be a leftover temporary file.
	EXPECT_EQ(test_support::folder_entries(folder.path()).size(), 9u);
}

// What the server lists cannot end the process through the disk: an entry whose folder cannot be
// made (a name too long, a file of that name) or that names a folder fails alone, with a line
// naming it, and the install goes on.
struct ListedConflict
{
	// Becomes part of the test's name, where GoogleTest allows only letters, digits and
	// underscores.
	const char *name;
	// The listed entries below the root, in order; every one is served with its own name as bytes.
	std::vector<std::string> entries;
	// Installed files, relative to the destination.
	std::vector<std::string> installed;
	// The entry that fails.
	std::string refused;
};

// Longer than the 255 bytes that common file systems allow for one name, so making the folder
// fails. It has to be defined above `listed_conflicts`, which copies it during initialization:
// objects in one source file are initialized in the order of their definitions.
const std::string long_folder = std::string(300, 'd');

// The order of the entries makes the conflict. With "same" first, a file stands where a folder is
// needed; with "twin/inner.txt" first, a folder stands where a file is needed. "good.txt" comes
// last in each list, so it is there only if the install went on after the failure.
const ListedConflict listed_conflicts[] = {
	{"folder_name_of_300_bytes", {long_folder + "/f.txt", "good.txt"}, {"good.txt"}, long_folder + "/f.txt"},
	{"file_before_folder", {"same", "same/inner.txt", "good.txt"}, {"good.txt", "same"}, "same/inner.txt"},
	{"folder_before_file", {"twin/inner.txt", "twin", "good.txt"}, {"good.txt", "twin/inner.txt"}, "twin"},
};

class FileClientListedConflict2013 : public FileClient2013, public testing::WithParamInterface<ListedConflict>
{};

TEST_P(FileClientListedConflict2013, fails_that_entry_alone)
{
	const ListedConflict &c = GetParam();
	test_support::ScratchFolder folder;
	for (const std::string &e : c.entries)
		server.files[e] = e;
	std::string list;
	// The list is written by hand because `server.files` is a sorted map and would lose the order
	// the case depends on: "twin" would come before "twin/inner.txt". For the second case the text
	// begins "root/same", "root/same/inner.txt".
	for (const std::string &e : c.entries)
		list += (list.empty() ? "\"root/" : ", \"root/") + e + "\"";
	server.set_handler([list](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "list")
			return false;
		s.answer(r.id, "\"list\" : [" + list + "], \"root\" : \"root\"");
		return true;
	});
	ASSERT_TRUE(connect());
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	const std::string assertion =
		assertion_text([&] { client().install(FileSystem(folder.path().c_str(), 1)); });
	const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	// Empty means that no assertion was raised: a conflict on the disk is reported in the log and
	// never through the assertion handler.
	EXPECT_EQ(assertion, "");
	for (const std::string &file : c.installed)
		EXPECT_EQ(test_support::read_text(folder / file), file);
	EXPECT_NE(log.find("Not installed: " + c.refused), std::string::npos) << log;
	EXPECT_TRUE(client().connected());
}

INSTANTIATE_TEST_SUITE_P(Lists, FileClientListedConflict2013, testing::ValuesIn(listed_conflicts),
	[](const testing::TestParamInfo<ListedConflict> &info) { return std::string(info.param.name); });

// Names the server lists reach the log escaped as the console escapes a peer's text.
TEST_F(FileClient2013, install_escapes_the_names_it_logs)
{
	test_support::ScratchFolder folder;
	// The literal is split because a hex escape takes in every hex digit that follows: joined,
	// \x9b and the 2 would be read as one number. The bytes c2 9b are the UTF-8 form of a control
	// character that a terminal may act on just like the escape byte.
	const std::string name = "\x1b]0;OWNED\x07\xc2\x9b"
							 "2J.txt";
	server.files[name] = "x";
	server.files[long_folder + "\x07/f"] = "x";
	server.set_handler([&name](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "list")
			return false;
		// The three entries reach three different messages: one is installed, one is refused
		// because it does not lie below the root, and one fails because its folder name is too
		// long. Each message has to escape on its own.
		s.answer(r.id,
			"\"list\" : [\"root/" + name + "\", \"\x1b[31mroot/../evil\", \"root/" + long_folder +
				"\x07/f\"], \"root\" : \"root\"");
		return true;
	});
	ASSERT_TRUE(connect());
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	client().install(FileSystem(folder.path().c_str(), 1));
	const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
	EXPECT_EQ(log.find('\x07'), std::string::npos) << log;
	EXPECT_EQ(log.find("\xc2\x9b"), std::string::npos) << log;
	// The expected text has the backslashes doubled in the source: the log shows a backslash, an x
	// and two digits where the raw byte was.
	EXPECT_NE(log.find("Installing: \\x1b]0;OWNED\\x07\\xc2\\x9b2J.txt"), std::string::npos) << log;
	EXPECT_NE(log.find("Not installed: \\x1b[31mroot/../evil"), std::string::npos) << log;
	EXPECT_NE(log.find(long_folder + "\\x07/f"), std::string::npos) << log;
}

TEST_F(FileClient2013, a_list_without_entries_installs_nothing)
{
	test_support::ScratchFolder folder;
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "list")
			return false;
		// The list is null and not an empty array; the client takes it as no entries and the
		// connection goes on.
		s.answer(r.id, "\"list\" : null, \"root\" : \"root\"");
		return true;
	});
	ASSERT_TRUE(connect());
	client().install(FileSystem(folder.path().c_str(), 1));
	EXPECT_TRUE(test_support::folder_entries(folder.path()).empty());
	EXPECT_TRUE(client().connected());
}

TEST_F(FileClient2013, a_short_read_keeps_only_the_bytes_that_came)
{
	server.files["f"] = "abcdefghij";
	bool shorted = false;
	// Only the first read is cut short. It announces 3 bytes and sends 3, so the reply is
	// consistent in itself and merely smaller than the request.
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "read" || shorted)
			return false;
		shorted = true;
		s.answer(r.id, "\"data\" : 3", "abc");
		return true;
	});
	ASSERT_TRUE(connect());
	const FileSystem fs("");
	SharedPtr<InputBuffer> in = fs.open_input("f", *memory_globals::default_allocator());
	in->ensure(1);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(in->cursor()), in->available()), "abc");
	in->consume(3);
	// Three bytes were enough for ensure(1), so the short answer was no failure. The remaining 7
	// of the 10 bytes are asked for from position 3, where the received bytes end, and not from
	// where the first request would have ended.
	in->ensure(7);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(in->cursor()), in->available()), "defghij");
	EXPECT_EQ(json_member(server.lines().back(), "position"), "3");
}

// Each reply a client must not trust ends in a failure of the request (or of the connection), never
// in a crash, a write outside the request's bytes or a hang.
struct BadReply
{
	// Written for the reader; the instantiation below turns the spaces into underscores to get a
	// valid test name.
	const char *name;
	// What the server sends for the "exists" request with this id.
	std::string (*reply)(long long id);
	// Whether the connection survives it.
	bool connection_survives;
};

std::string id_text(long long id) { return std::to_string(id); }

// The connection ends where the reply cannot be tied to a request or its byte count cannot be
// used, since the start of the next reply is then unknown. It survives where the line parses, has
// a good id and says how many raw bytes follow: the four bytes after "data" : 4 can be skipped,
// and only the request fails.
const BadReply bad_replies[] = {
	{"not json", [](long long) { return std::string("this is not json\n"); }, false},
	{"misspelt literal", [](long long id) { return "{\"id\" : " + id_text(id) + ", \"exists\" : tru}\n"; },
		false},
	{"no id", [](long long) { return std::string("{\"exists\" : true}\n"); }, false},
	{"id of the wrong kind",
		[](long long id) { return "{\"id\" : \"" + id_text(id) + "\", \"exists\" : true}\n"; }, false},
	{"negative id", [](long long) { return std::string("{\"id\" : -1, \"exists\" : true}\n"); }, false},
	{"not an object", [](long long) { return std::string("[1, 2]\n"); }, false},
	{"negative data", [](long long id) { return "{\"id\" : " + id_text(id) + ", \"data\" : -5}\n"; }, false},
	{"data larger than any read",
		[](long long id) { return "{\"id\" : " + id_text(id) + ", \"data\" : 70000}\n"; }, false},
	{"data that is not a count",
		[](long long id) { return "{\"id\" : " + id_text(id) + ", \"data\" : \"x\"}\n"; }, false},
	{"data for a request without target",
		[](long long id) { return "{\"id\" : " + id_text(id) + ", \"exists\" : true, \"data\" : 4}\nabcd"; },
		true},
	{"member of the wrong kind",
		[](long long id) { return "{\"id\" : " + id_text(id) + ", \"exists\" : 1}\n"; }, true},
	{"nesting beyond the parser's limit",
		[](long long id) {
			// 5,000 brackets are opened and closed correctly, so it is the depth alone that the
			// parser refuses.
			return "{\"id\" : " + id_text(id) + ", \"x\" : " + std::string(5000, '[') +
				std::string(5000, ']') + "}\n";
		},
		false},
};

class FileClientBadReply2013 : public FileClient2013, public testing::WithParamInterface<BadReply>
{};

TEST_P(FileClientBadReply2013, fails_the_request_and_the_client_goes_on_or_fails_fast)
{
	const BadReply &bad = GetParam();
	server.files["a"] = "x";
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		// Only the name "bad" gets the bad reply. The question about "a" is answered normally and
		// therefore tells whether the connection still works.
		if (r.command != "exists" || r.file != "bad")
			return false;
		s.send(bad.reply(r.id));
		return true;
	});
	ASSERT_TRUE(connect());
	const double start = system::monotonic_seconds();
	EXPECT_FALSE(client().exists("bad"));
	EXPECT_EQ(client().connected(), bad.connection_survives);
	EXPECT_EQ(client().exists("a"), bad.connection_survives);
	// The limit of 4 seconds covers both requests and lies below REPLY_SECONDS, so a caller left
	// waiting for its timeout would fail the check.
	EXPECT_LT(system::monotonic_seconds() - start, 4.0) << "no wait for the time limit";
}

INSTANTIATE_TEST_SUITE_P(Cases, FileClientBadReply2013, testing::ValuesIn(bad_replies),
	[](const testing::TestParamInfo<BadReply> &info) {
		std::string name = info.param.name;
		// A name such as "not json" becomes "not_json". The cast is needed because isalnum is
		// undefined for negative char values.
		for (char &c : name)
			if (!std::isalnum(static_cast<unsigned char>(c)))
				c = '_';
		return name;
	});

TEST_F(FileClient2013, read_data_beyond_the_requested_size_never_reaches_the_window)
{
	server.files["f"] = "abcdefghij";
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "read")
			return false;
		s.answer(r.id, "\"data\" : 20", std::string(20, 'Z'));
		return true;
	});
	ASSERT_TRUE(connect());
	const RemoteFile f = client().open("f");
	// The request covers 10 bytes and 16 more stand behind it as a guard. All 26 must still be 'o'
	// at the end: the 20 bytes sent are neither written past the request nor cut down to fit it.
	std::vector<uint8_t> target(10 + 16, 'o');
	FileClientRequest r(client().allocator());
	// read() only sends the request; its success says nothing about the answer. The failure comes
	// from wait_reply, and `target` and `r` have to stay alive until then.
	ASSERT_TRUE(client().read(f.handle, target.data(), 0, 10, r));
	EXPECT_FALSE(client().wait_reply(r));
	EXPECT_EQ(std::string(target.begin(), target.end()), std::string(26, 'o'));
	EXPECT_TRUE(client().connected()) << "the bytes were read and dropped";
	// A further question works only if exactly the 20 surplus bytes were taken from the stream;
	// otherwise the next reply line would begin in the middle of them.
	EXPECT_EQ(client().size("f"), 10);
}

TEST_F(FileClient2013, a_reply_for_an_id_nobody_waits_for_is_dropped)
{
	server.files["f"] = "abc";
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "size")
			return false;
		// The size question has id 1, so these go to 1001, whose 4 bytes must be skipped, and to
		// 2, which is the id the next request would use. Returning false then lets the standard
		// answer follow, and that is the one the caller must get.
		s.answer(r.id + 1000, "\"data\" : 4", "WXYZ");
		s.answer(r.id + 1, "\"size\" : 99");
		return false;
	});
	ASSERT_TRUE(connect());
	EXPECT_EQ(client().size("f"), 3);
	EXPECT_TRUE(client().connected());
}

TEST_F(FileClient2013, a_closed_server_wakes_every_waiting_caller_with_a_failure)
{
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "size")
			return false;
		// Four lines are the connect and the three size questions, so the connection closes when
		// all three callers are waiting. The sizes start at 0, so the -1 checked below can only
		// come from the calls.
		if (s.lines().size() == 4)
			s.close_connection();
		return true;
	});
	ASSERT_TRUE(connect());
	int32_t sizes[3] = {0, 0, 0};
	std::vector<std::thread> callers;
	for (int i = 0; i < 3; ++i)
		callers.emplace_back([&, i] { sizes[i] = client().size("f"); });
	for (std::thread &t : callers)
		t.join();
	EXPECT_EQ(sizes[0], -1);
	EXPECT_EQ(sizes[1], -1);
	EXPECT_EQ(sizes[2], -1);
	EXPECT_FALSE(client().connected());
	const double start = system::monotonic_seconds();
	EXPECT_FALSE(client().exists("f"));
	EXPECT_LT(system::monotonic_seconds() - start, 1.0) << "later requests fail at once";
}

TEST_F(FileClient2013, a_silent_server_times_the_caller_out)
{
	set_file_client_settings({server.port(), 5.0f, REPLY_SECONDS});
	server.files["f"] = "abc";
	// Returning true without answering tells the server that the request is dealt with, so the
	// caller hears nothing.
	server.set_handler([&](FakeFileServer &, const FakeRequest &r) { return r.command == "size"; });
	ASSERT_TRUE(connect());
	const double start = system::monotonic_seconds();
	EXPECT_EQ(client().size("f"), -1);
	// The caller waits its time, which a loaded machine lengthens by tenths of a second, not tenfold.
	const double took = system::monotonic_seconds() - start;
	// The lower bound shows that the caller waited its full time and did not fail early, for
	// example because the connection was lost.
	EXPECT_GE(took, double(REPLY_SECONDS));
	EXPECT_LT(took, double(REPLY_SECONDS) + 3.0);
	// Without a handler the standard answers are back. The timeout failed one request and left the
	// connection in use, so the next size comes through.
	server.set_handler(nullptr);
	EXPECT_EQ(client().size("f"), 3) << "a late answer to another request does not hurt";
}

TEST_F(FileClient2013, a_reply_line_larger_than_the_input_ring_fails_the_connection)
{
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "hash")
			return false;
		// There is no line feed in these bytes, so the line is still unfinished when the ring is
		// full, and no room is left to read its end.
		s.send(std::string(FileClient::INPUT_RING_BYTES + 100, 'x'));
		return true;
	});
	ASSERT_TRUE(connect());
	EXPECT_STREQ(client().hash("x").c_str(), "");
	EXPECT_FALSE(client().connected());
}

TEST_F(FileClient2013, a_negative_file_size_opens_nothing_and_closes_the_handle)
{
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		if (r.command == "exists")
			s.answer(r.id, "\"exists\" : true");
		else if (r.command == "open")
			s.answer(r.id, "\"handle\" : 4, \"size\" : -2");
		else
			return false;
		return true;
	});
	ASSERT_TRUE(connect());
	const FileSystem fs("");
	EXPECT_FALSE(fs.open_input("f", *memory_globals::default_allocator()));
	// The server did open something, so handle 4 is given back although the size made the file
	// unusable. The ids are connect 0, exists 1, open 2 and close 3.
	EXPECT_EQ(server.lines().back(), "{ \"command\" : \"close\", \"handle\" : 4, \"id\" : 3}");
}

TEST_F(FileClient2013, reads_end_at_the_last_position_the_protocol_carries)
{
	const long long big = 0x7fffffffLL + 100;
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		if (r.command == "open") {
			s.answer(r.id, "\"handle\" : 1, \"size\" : 2147483647");
		} else if (r.command == "read") {
			s.answer(r.id, "\"data\" : " + std::to_string(r.size), std::string(size_t(r.size), 'q'));
		} else
			return false;
		return true;
	});
	ASSERT_TRUE(connect());
	RemoteFile f = client().open("f");
	ASSERT_TRUE(f.opened);
	// The server cannot state a size this large, because replies carry 32-bit integers. The test
	// raises it in its own copy and builds the buffer from that, to get past the last position a
	// read can name.
	f.size = uint64_t(big);
	FileClientInputBuffer in(f, *memory_globals::default_allocator());
	in.set_position(0x7fffffffLL - 10);
	// From 2147483637 these 11 bytes end with position 2147483647, the largest signed 32-bit
	// value, so they are the last that can be asked for.
	in.ensure(11);
	EXPECT_EQ(in.available(), 11u);
	EXPECT_EQ(json_member(server.lines().back(), "position"), "2147483637");
	in.consume(11);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	// The next byte is at 2147483648, which the request cannot carry. The buffer fails and lowers
	// its size to that position, although the file was said to have 99 more bytes.
	in.ensure(1);
	testing::internal::GetCapturedStdout();
	testing::internal::GetCapturedStderr();
	EXPECT_TRUE(in.failed());
	EXPECT_EQ(in.available(), 0u) << "nothing stands in for the byte that did not come";
	EXPECT_EQ(in.size(), 0x80000000ull) << "the stream ends at the last position the protocol carries";
	FileClientRequest r(client().allocator());
	uint8_t target[4];
	// Asked directly, the client refuses such a position as well. The loop below makes sure that
	// no read left with a position wrapped to a negative number.
	EXPECT_FALSE(client().read(f.handle, target, 0x80000000LL, 4, r));
	for (const std::string &line : server.lines()) {
		if (json_member(line, "command") == "read") {
			EXPECT_GE(std::stoll(json_member(line, "position")), 0) << line;
		}
	}
}

TEST_F(FileClient2013, make_file_client_checks_its_host_and_project)
{
	// Set beforehand so that the check after the failed call shows that the call cleared it, and
	// not merely that it was never set.
	use_file_client = true;
	EXPECT_FALSE(make_file_client(
		"", "proj", false, *memory_globals::default_allocator(), *manager, 0, false, "", 0, false));
	EXPECT_FALSE(use_file_client);
	EXPECT_FALSE(make_file_client(
		"127.0.0.1", "", false, *memory_globals::default_allocator(), *manager, 0, false, "", 0, false));
	EXPECT_EQ(file_client_instance(), nullptr);
	// A start count of 0 means that a refused call leaves no network start behind that nobody
	// would undo.
	EXPECT_EQ(network::start_count(), 0);
}

TEST_F(FileClient2013, a_name_is_looked_up_and_a_refusal_fails_the_connect)
{
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "connect")
			return false;
		// The server is reached and says no. The client has to undo what it had set up by then:
		// both pointers, the routing flag and the network start.
		s.answer(r.id, "\"success\" : false");
		return true;
	});
	EXPECT_FALSE(connect("localhost"));
	EXPECT_EQ(server.lines().size(), 1u) << "the name reached the server";
	EXPECT_FALSE(use_file_client);
	EXPECT_EQ(file_client, nullptr);
	EXPECT_EQ(file_client_instance(), nullptr);
	EXPECT_EQ(network::start_count(), 0);
}

TEST_F(FileClient2013, no_server_within_the_connect_time_limit_fails_the_connect)
{
	// A port that is bound but not listening refuses every connection.
	const int bound = ::socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a = {};
	a.sin_family = AF_INET;
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t length = sizeof a;
	ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
	// The port in `a` was 0, so the system chose a free one; getsockname tells which, and the
	// settings below point the client at it.
	ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr *>(&a), &length), 0);
	set_file_client_settings({ntohs(a.sin_port), 1.5f, 1.0f});
	const double start = system::monotonic_seconds();
	EXPECT_FALSE(connect());
	const double took = system::monotonic_seconds() - start;
	::close(bound);
	// A refused connection comes back at once, so taking at least a second shows that the client
	// keeps trying until its 1.5 seconds are nearly over. That leaves time for a server that
	// starts a little later.
	EXPECT_GE(took, 1.0);
	EXPECT_LT(took, 5.0);
	EXPECT_FALSE(use_file_client);
}

TEST_F(FileClient2013, destroying_the_client_clears_the_routing)
{
	server.files["a"] = "x";
	ASSERT_TRUE(connect());
	EXPECT_EQ(network::start_count(), 1);
	destroy_file_client();
	EXPECT_FALSE(use_file_client);
	EXPECT_EQ(file_client, nullptr);
	EXPECT_EQ(file_client_instance(), nullptr);
	EXPECT_EQ(network::start_count(), 0);
	// A second call with no client left has to do nothing; TearDown makes one more after it.
	destroy_file_client();
	const FileSystem later("");
	EXPECT_FALSE(later.routes_to_file_client());
}

TEST_F(FileClient2013, drop_after_connect_leaves_no_client)
{
	// The connect itself succeeded, so the result is true although neither a client nor the
	// routing remains. The server saw the connect request and nothing after it.
	EXPECT_TRUE(connect("127.0.0.1", true));
	EXPECT_FALSE(use_file_client);
	EXPECT_EQ(file_client_instance(), nullptr);
	EXPECT_EQ(server.lines().size(), 1u);
}

TEST_F(FileClient2013, replies_beyond_the_input_ring_wait_in_the_socket_until_there_is_room)
{
	constexpr int readers = 24;
	const std::string content = bytes(size_t(readers) * FileClient::MAX_READ, 11);
	server.files["f"] = content;
	std::vector<FakeRequest> held;
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "read")
			return false;
		held.push_back(r);
		// The replies are held until all 24 reads are there and then sent in one piece. They go in
		// the order the threads happened to ask, so each takes its bytes from its own request's
		// position.
		if (held.size() == readers) {
			std::string all;
			for (const FakeRequest &h : held)
				all += "{\"id\" : " + std::to_string(h.id) + ", \"data\" : " + std::to_string(h.size) +
					"}\n" + content.substr(size_t(h.position), size_t(h.size));
			// The test proves something only while the replies together are larger than the ring;
			// this fails if the ring is ever made big enough to hold them.
			EXPECT_GT(all.size(), FileClient::INPUT_RING_BYTES);
			s.send(all);
		}
		return true;
	});
	ASSERT_TRUE(connect());
	const RemoteFile f = client().open("f");
	std::vector<std::vector<uint8_t>> targets(readers, std::vector<uint8_t>(FileClient::MAX_READ));
	// Elements of type int and not bool: the threads write neighbouring elements at the same time,
	// and vector<bool> would pack those into shared bytes.
	std::vector<int> answered(readers, 0);
	std::vector<std::thread> threads;
	for (int i = 0; i < readers; ++i) {
		threads.emplace_back([&, i] {
			FileClientRequest r(client().allocator());
			// Each thread has its own request object and its own target, both alive until
			// wait_reply returns, because the reply is written there from outside the thread.
			if (client().read(
					f.handle, targets[i].data(), uint64_t(i) * FileClient::MAX_READ, FileClient::MAX_READ, r))
				answered[i] = client().wait_reply(r);
		});
	}
	for (std::thread &t : threads)
		t.join();
	for (int i = 0; i < readers; ++i) {
		EXPECT_TRUE(answered[i]) << i;
		EXPECT_TRUE(std::string(targets[i].begin(), targets[i].end()) ==
			content.substr(size_t(i) * FileClient::MAX_READ, FileClient::MAX_READ))
			<< i;
	}
	EXPECT_TRUE(client().connected());
}

TEST_F(FileClient2013, poll_tells_whether_the_read_in_flight_has_come)
{
	const std::string content = bytes(200000, 5);
	server.files["f"] = content;
	std::vector<FakeRequest> held;
	// The server thread fills `held` while the test thread looks at its size, so both take this
	// lock.
	std::mutex held_lock;
	server.set_handler([&](FakeFileServer &, const FakeRequest &r) {
		if (r.command != "read" || r.position == 0)
			return false;
		std::lock_guard<std::mutex> hold(held_lock);
		held.push_back(r);
		return true;
	});
	ASSERT_TRUE(connect());
	const FileSystem fs("");
	SharedPtr<InputBuffer> in = fs.open_input("f", *memory_globals::default_allocator());
	in->ensure(1);
	in->consume(10);
	// The window still has bytes, so this returns without waiting, yet by now a read for the part
	// after the window is under way. That is the one the server holds.
	in->ensure(1);
	// The server holds the second read (connect, exists, open and two reads came).
	size_t held_reads = 0;
	// Up to 500 steps of 10 ms, so about 5 seconds. The request is sent ahead of need, and no call
	// of the test waits for it to arrive.
	for (int i = 0; i < 500 && held_reads == 0; ++i) {
		system::sleep_milliseconds(10);
		std::lock_guard<std::mutex> hold(held_lock);
		held_reads = held.size();
	}
	ASSERT_EQ(held_reads, 1u);
	EXPECT_EQ(server.lines().size(), 5u);
	EXPECT_FALSE(in->poll());
	// Reads that follow are answered at once again; the ensure(100000) below needs more than the
	// one held answer.
	server.set_handler(nullptr);
	// Answered from the test thread through the server's own connection.
	server.answer_standard(held[0]);
	for (int i = 0; i < 500 && !in->poll(); ++i)
		system::sleep_milliseconds(10);
	EXPECT_TRUE(in->poll());
	// The second answer is there, but the window is still the first 65,536 bytes less the 10
	// consumed, which is 65,526. poll() only reports, so a pointer from cursor() is not moved by
	// it.
	EXPECT_EQ(in->available(), 65536u - 10u) << "the window grows at the next ensure";
	in->ensure(100000);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(in->cursor()), 100000), content.substr(10, 100000));
}

// A server that answers at random: rightly, short, with bytes for nobody, too many bytes, garbage, a
// bad count, or a closed connection. Whatever the client hands out must be the file's own bytes at
// their position, and every call must end within the time limits.
class FileClientHostileServer2013 : public FileClient2013, public testing::WithParamInterface<uint32_t>
{};

TEST_P(FileClientHostileServer2013, hands_out_only_the_files_bytes)
{
	set_file_client_settings({server.port(), 5.0f, REPLY_SECONDS});
	// The server thread may still answer a late request after this body: what it uses is its own.
	struct Script
	{
		std::string content;
		std::mt19937 random;
	};
	// The lambda holds a share of the script, so the content and the random numbers live on if the
	// server still handles a request after the body has returned. Both are seeded from the
	// parameter.
	const auto script = std::make_shared<Script>(Script{bytes(300000, GetParam()), std::mt19937(GetParam())});
	const std::string &content = script->content;
	server.files["f"] = content;
	server.set_handler([script](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "read")
			return false;
		const std::string right = script->content.substr(size_t(r.position), size_t(r.size));
		// Of the ten values, 0 to 5 disturb the read and 6 to 9 give the standard answer. Value 1
		// does both: it sends 5 bytes to an id that is not asking and then lets the right answer
		// follow.
		switch (script->random() % 10) {
		case 0: s.answer(r.id, "\"data\" : 7", right.substr(0, 7)); break;
		case 1: s.answer(r.id + 7, "\"data\" : 5", "abcde"); return false;
		case 2: s.answer(r.id, "\"data\" : " + std::to_string(r.size + 3), right + "xyz"); break;
		case 3: s.send("{{{ not a reply\n"); break;
		case 4: s.answer(r.id, "\"data\" : -3"); break;
		case 5: s.close_connection(); break;
		default: return false;
		}
		return true;
	});
	ASSERT_TRUE(connect());
	const double start = system::monotonic_seconds();
	const RemoteFile f = client().open("f");
	ASSERT_TRUE(f.opened);
	uint64_t checked = 0;
	{
		FileClientInputBuffer in(f, *memory_globals::default_allocator());
		// fill_some() returns false at the end of the file as well as after a failure, so failed()
		// is asked afterwards to tell the two apart.
		while (in.fill_some()) {
			const uint64_t at = in.position();
			ASSERT_EQ(std::string(reinterpret_cast<const char *>(in.cursor()), in.available()),
				content.substr(size_t(at), in.available()))
				<< "at " << at;
			checked += in.available();
			in.consume(in.available());
		}
		// A stream that ends early must say so: without a failure all 300,000 bytes have to have
		// been compared.
		EXPECT_TRUE(in.failed() || checked == content.size());
	}
	EXPECT_LT(system::monotonic_seconds() - start, 30.0);
}

// The upper end of Range is not included, so the seeds are 1 to 12.
INSTANTIATE_TEST_SUITE_P(Seeds, FileClientHostileServer2013, testing::Range(1u, 13u));

// A reply that stalls or comes short fails the read; it never ends the process. The host holding
// an InputBuffer sees the failure there, and the stream ends after the bytes that came: nothing
// stands in for the missing ones.
struct ShortRead
{
	const char *name;
	// Bytes the server sends of each read (the count it gives too); -1 answers nothing.
	int sent;
};

class FileClientShortRead2013 : public FileClient2013, public testing::WithParamInterface<ShortRead>
{};

// 20 bytes are asked for and at most 5 come. The call has to return with failed() set and the size
// lowered, for instance from 100 to 5, so that a host looping up to size() stops by itself.
TEST_P(FileClientShortRead2013, fails_the_read_and_the_host_goes_on)
{
	const int sent = GetParam().sent;
	set_file_client_settings({server.port(), 5.0f, REPLY_SECONDS});
	server.files["f"] = std::string(100, 'q');
	server.set_handler([sent](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "read")
			return false;
		// With 0 the server does answer, with a count of 0 and no bytes. With -1 it sends nothing,
		// and the read ends by the time limit.
		if (sent >= 0)
			s.answer(r.id, "\"data\" : " + std::to_string(sent), std::string(size_t(sent), 'q'));
		return true;
	});
	ASSERT_TRUE(connect());
	const FileSystem fs("");
	SharedPtr<InputBuffer> in = fs.open_input("f", *memory_globals::default_allocator());
	ASSERT_TRUE(in);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	const std::string assertion = assertion_text([&] { in->ensure(20); });
	const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	EXPECT_EQ(assertion, "");
	EXPECT_TRUE(in->failed());
	const size_t came = size_t(sent < 0 ? 0 : sent);
	EXPECT_EQ(in->size(), came) << "the stream ends after the bytes that came";
	ASSERT_EQ(in->available(), came);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(in->cursor()), came), std::string(came, 'q'));
	EXPECT_NE(log.find("did not come from the file server"), std::string::npos) << log;
	// Asking again past the short end neither asserts nor invents bytes.
	in->consume(in->available());
	// The failure is lasting: after the 5 bytes are consumed the position equals the lowered size,
	// and a further ensure leaves both as they are.
	EXPECT_EQ(assertion_text([&] { in->ensure(1); }), "");
	EXPECT_EQ(in->available(), 0u);
	EXPECT_EQ(in->position(), in->size());
}

INSTANTIATE_TEST_SUITE_P(Replies, FileClientShortRead2013,
	testing::Values(ShortRead{"stalls", -1}, ShortRead{"comes_short", 5}, ShortRead{"comes_empty", 0}),
	[](const testing::TestParamInfo<ShortRead> &info) { return std::string(info.param.name); });

// A host reads the whole file through the InputBuffer it holds, as far as size() goes.
struct HostRead
{
	std::string text;
	bool failed = false;
	uint64_t size = 0;
};

// failed and size are read after the loop, when a failure has already lowered the size. If the
// file could not be opened the result is empty with `failed` false, so the tests check the size
// and text too.
HostRead host_read(const char *name)
{
	const FileSystem fs("");
	SharedPtr<InputBuffer> in = fs.open_input(name, *memory_globals::default_allocator());
	HostRead read;
	if (!in)
		return read;
	while (in->position() < in->size()) {
		in->ensure(1);
		read.text.append(reinterpret_cast<const char *>(in->cursor()), in->available());
		in->consume(in->available());
	}
	read.failed = in->failed();
	read.size = in->size();
	return read;
}

// What a server that answers short or stops half way hands a host: only the bytes it sent, and the
// failure on the InputBuffer.
struct BrokenServer
{
	const char *name;
	size_t file_size;
	// The bytes answered of a read at (position, size); -1 answers nothing.
	long long (*answered)(long long position, long long size);
	// The bytes the host gets.
	size_t came;
};

// In the first case the read of 33 bytes gets 26, and the one for the remaining 7 gets 0. In the
// others the reads at 0, 65,536 and 131,072 start before 150,000 and are answered whole, and the
// one at 196,608, which is 3 * 65,536, is not. The answer -2 closes the connection.
const BrokenServer broken_servers[] = {
	{"seven_bytes_short", 33, [](long long, long long size) { return size - 7 > 0 ? size - 7 : 0; }, 26},
	{"stalls_half_way", 300000,
		[](long long position, long long size) { return position < 150000 ? size : -1; }, 3 * 65536},
	{"closes_half_way", 300000,
		[](long long position, long long size) { return position < 150000 ? size : -2; }, 3 * 65536},
};

class FileClientBrokenServer2013 : public FileClient2013, public testing::WithParamInterface<BrokenServer>
{};

TEST_P(FileClientBrokenServer2013, hands_the_host_only_the_bytes_it_sent)
{
	const BrokenServer &broken = GetParam();
	set_file_client_settings({server.port(), 5.0f, REPLY_SECONDS});
	const std::string content = bytes(broken.file_size, 17);
	server.files["a.txt"] = content;
	// The content and the function pointer are captured by value, so the handler does not depend
	// on locals of this body.
	server.set_handler([content, answered = broken.answered](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "read")
			return false;
		const long long n = answered(r.position, r.size);
		if (n == -2)
			s.close_connection();
		else if (n >= 0)
			s.answer(r.id, "\"data\" : " + std::to_string(n), content.substr(size_t(r.position), size_t(n)));
		return true;
	});
	ASSERT_TRUE(connect());
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	const HostRead read = host_read("a.txt");
	testing::internal::GetCapturedStdout();
	testing::internal::GetCapturedStderr();
	EXPECT_TRUE(read.failed);
	EXPECT_EQ(read.size, broken.came);
	// An ASSERT, so that a wrong length ends the test before the contents are compared.
	ASSERT_EQ(read.text.size(), broken.came);
	EXPECT_TRUE(read.text == content.substr(0, broken.came)) << "no byte the server did not send";
}

INSTANTIATE_TEST_SUITE_P(Servers, FileClientBrokenServer2013, testing::ValuesIn(broken_servers),
	[](const testing::TestParamInfo<BrokenServer> &info) { return std::string(info.param.name); });

// A configuration read through the client from a server that stops in the middle: the host gets the
// text that came, sees the failure, and the reader fails with its own text about the cut.
TEST_F(FileClient2013, a_configuration_cut_short_fails_in_its_reader)
{
	set_file_client_settings({server.port(), 5.0f, REPLY_SECONDS});
	const std::string config =
		"title = \"a window title long enough to be cut\"\nwidth = 1280\nheight = 720\n";
	// The first 24 characters end inside the quoted title, after "a window title ", so the parser
	// runs out of text in the middle of a string. A cut between two lines would leave a shorter
	// text that could still parse.
	constexpr size_t CUT = 24;
	server.files["settings.config"] = config;
	server.set_handler([&config](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "read")
			return false;
		// A read at position 0 gets 24 bytes and one at 24 gets none, which the client takes as a
		// failed read.
		const size_t n = r.position < static_cast<long long>(CUT) ? CUT - size_t(r.position) : 0;
		s.answer(r.id, "\"data\" : " + std::to_string(n), config.substr(size_t(r.position), n));
		return true;
	});
	ASSERT_TRUE(connect());
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	const HostRead read = host_read("settings.config");
	testing::internal::GetCapturedStdout();
	testing::internal::GetCapturedStderr();
	EXPECT_TRUE(read.failed);
	EXPECT_EQ(read.text, config.substr(0, CUT));
	DynamicConfigValue value(*memory_globals::default_allocator());
	char report[256];
	EXPECT_FALSE(try_parse_simplified_json(
		read.text.data(), uint32_t(read.text.size()), value, report, sizeof report));
	EXPECT_NE(std::string(report).find("Reached end of string while parsing"), std::string::npos) << report;
}

// The reader keeps integers in 32 bits; a larger one from the server is refused, never wrapped.
TEST_F(FileClient2013, sizes_beyond_32_bits_are_refused)
{
	// The numbers are chosen so that a wrapped value would look like a real size: 1099511627776 is
	// 2^40 and would become 0, and 4294967306 is 2^32 + 10 and would become 10. The exists reply
	// has long digits only inside a name and a string, which must not be refused.
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		if (r.command == "size")
			s.answer(r.id, "\"size\" : 1099511627776");
		else if (r.command == "open")
			s.answer(r.id, "\"handle\" : 1, \"size\" : 4294967306");
		else if (r.command == "exists")
			s.answer(r.id, "\"exists\" : true, \"note12345678901\" : \"9999999999\"");
		else
			return false;
		return true;
	});
	ASSERT_TRUE(connect());
	EXPECT_TRUE(client().exists("f")) << "digits in names and strings are no numbers";
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	EXPECT_EQ(client().size("f"), -1);
	EXPECT_FALSE(client().connected()) << "the reply failed the connection";
	// The connection is already gone through the size reply, so the open fails too and gives a
	// RemoteFile that is not opened.
	EXPECT_FALSE(client().open("f").opened);
	testing::internal::GetCapturedStdout();
	testing::internal::GetCapturedStderr();
}

TEST_F(FileClient2013, a_reply_that_does_not_parse_is_quoted_escaped)
{
	server.set_handler([&](FakeFileServer &s, const FakeRequest &r) {
		if (r.command != "size")
			return false;
		// The bytes after the id are not JSON, so the client quotes the line in its log. They hold
		// terminal sequences and the bytes ff and fe, which cannot occur in UTF-8, so escaping has
		// to cover more than control characters.
		s.send("{\"id\" : " + std::to_string(r.id) + " \x1b]0;OWNED\x07\x1b[2J\xff\xfe}\n");
		return true;
	});
	ASSERT_TRUE(connect());
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	EXPECT_EQ(client().size("f"), -1);
	const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
	EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
	EXPECT_EQ(log.find('\xff'), std::string::npos) << log;
	EXPECT_NE(log.find("\\x1b]0;OWNED\\x07\\x1b[2J\\xff\\xfe"), std::string::npos) << log;
}

TEST_F(FileClient2013, a_second_client_is_refused_and_the_first_keeps_routing)
{
	server.files["a.txt"] = "hello";
	ASSERT_TRUE(connect());
	FileClient *first = file_client_instance();
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	// Other failed connects clear the flag and leave no instance. Here the refusal must touch
	// neither, since both belong to the first client, which still has to serve the read below.
	EXPECT_FALSE(connect());
	testing::internal::GetCapturedStdout();
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(file_client_instance(), first);
	EXPECT_TRUE(use_file_client);
	EXPECT_EQ(read_all("a.txt"), "hello") << "a file system made afterwards reaches the live client";
}
