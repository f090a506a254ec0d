// HTTP and WebSocket hooks of the console server, with curl, the Python client and a headless
// browser as the peers.

#include "foundation/collection/string_stream.h"
#include "foundation/error/logging.h"
#include "foundation/memory/system_allocator.h"
#include "foundation/network/console_server.h"
#include "foundation/network/network.h"
#include "foundation/network/socket_address.h"
#include "foundation/network/web_server.h"

#include "console_fixture.h"
#include "test_support/child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace gorvane {
namespace {

using gorvane_test::ChildProcess;
using gorvane_test::console_client_command;

// Each test starts a real client as a child process and pumps the server on its own thread until
// that child exits, so hooks run on the test's thread and can write to the test's locals without
// locking.
struct ConsoleHooksTest : gorvane_test::ConsoleFixture
{
	// The whole HTTP response curl gets for the path.
	std::string get(const std::string &path)
	{
		// `-i` puts the status line and headers ahead of the body, which `body_of` later splits
		// off; `--path-as-is` stops curl from normalising dot segments, so the server sees the
		// path as the case wrote it.
		ChildProcess curl({"/usr/bin/curl", "-s", "-i", "--path-as-is", "--max-time", "20",
			"http://127.0.0.1:" + std::to_string(port) + path});
		// The server only moves when pumped, so waiting for curl without the pumper would leave
		// its request unanswered until curl's own time limit.
		EXPECT_EQ(0, curl.finish(pumper(), 30)) << path;
		return curl.output();
	}

	// Answers with "<name>: <path>" where name is the user data.
	static void answer(void *user_data, const PendingRequest &request, WebServer &web)
	{
		web.respond_html(request.client_id,
			(std::string(static_cast<const char *>(user_data)) + ": " + request.path).c_str());
	}
};

// The four skipped bytes are the blank line itself. Without the npos check the sum would wrap
// round to 3 and return a piece of the status line as if it were the body.
std::string body_of(const std::string &response)
{
	const size_t blank = response.find("\r\n\r\n");
	return blank == std::string::npos ? "<no header end>" : response.substr(blank + 4);
}

// The `/ab/c?x=1` case shows that a prefix need not end at a slash and that the hook gets the
// query string with the path.
TEST_F(ConsoleHooksTest, http_hooks_answer_the_paths_they_prefix)
{
	static char a[] = "hook a";
	server->hook_http(a, "/a", answer);
	const struct
	{
		const char *path;
		const char *body;
	} cases[] = {
		{"/a", "hook a: /a\n"},
		{"/ab/c?x=1", "hook a: /ab/c?x=1\n"},
		{"/b", "<h1>No HTTP hook responds at `/b`.</h1>\n"},
		{"/", "<h1>No HTTP hook responds at `/`.</h1>\n"},
		// A path cannot put markup into the page.
		{"/<script>alert('x')</script>&\"",
			"<h1>No HTTP hook responds at "
			"`/&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;`.</h1>\n"},
	};
	for (const auto &c : cases) {
		const std::string response = get(c.path);
		// Position 0 means the response begins with exactly these headers; this holds for unhooked
		// paths too, which are answered with 200 and an explanatory page.
		EXPECT_EQ(0u, response.find("HTTP/1.1 200 OK\r\nContent-type: text/html\r\n\r\n")) << response;
		// The expected bodies end in a newline that the response lacks, so one is added here
		// before comparing.
		EXPECT_EQ(c.body, body_of(response) + "\n") << c.path;
	}
}

TEST_F(ConsoleHooksTest, unhook_http_removes_every_hook_of_the_user_data)
{
	// The address of the array is what `unhook_http` matches. Registering `other` between the
	// `shared` hooks checks removal on both sides of a hook that must survive, and of two
	// neighbours in a row.
	static char shared[] = "shared", other[] = "other";
	server->hook_http(shared, "/s1", answer);
	server->hook_http(other, "/o", answer);
	server->hook_http(shared, "/s2", answer);
	server->hook_http(shared, "/s3", answer);
	server->unhook_http(shared);
	for (const char *path : {"/s1", "/s2", "/s3"})
		EXPECT_EQ("<h1>No HTTP hook responds at `" + std::string(path) + "`.</h1>", body_of(get(path)));
	EXPECT_EQ("other: /o", body_of(get("/o")));
}

struct HookEvents
{
	std::vector<std::string> seen;
};

void record_event(void *user_data, const WebSocketEvent &event, WebServer &)
{
	const char *names[] = {"OPEN", "TEXT", "BINARY", "CLOSE", "ERROR"};
	// The event's numeric value is the index, so `names` must keep the enum's order and grow with
	// it.
	std::string line = names[uint32_t(event.event)];
	// Events without a payload carry a null pointer, which must not reach the string constructor;
	// the size is passed so the text need not end in a zero.
	if (event.data)
		line += " " + std::string(event.data, event.size);
	static_cast<HookEvents *>(user_data)->seen.push_back(line);
}

TEST_F(ConsoleHooksTest, websocket_hooks_serve_their_own_paths)
{
	HookEvents events;
	server->hook_websocket(&events, IdString64("/game"), record_event);
	ChildProcess c(console_client_command(port, {"send-text", "hi", "sleep", "0.2", "close"}, "/game"));
	ASSERT_EQ(0, c.finish(pumper(), 20)) << c.output();
	// Pumping stops once the client has exited, so these further passes let the server take in the
	// close and deliver CLOSE.
	for (int i = 0; i < 50; ++i)
		pump();
	EXPECT_EQ((std::vector<std::string>{"OPEN", "TEXT hi", "CLOSE"}), events.seen);
	// Not a console client: log lines do not go there.
	EXPECT_EQ(0u, server->client_count());

	server->unhook_websocket(&events);
	ChildProcess after(console_client_command(port, {"recv", "1"}, "/game"));
	ASSERT_EQ(0, after.finish(pumper(), 20)) << after.output();
	EXPECT_TRUE(after.has_line("text \"Web socket interface not implemented `" +
		std::string(IdString64("/game").to_string()) + "`\""))
		<< after.output();
	// Still the three events of the first connection: the second one reached the server but not
	// the removed hook.
	EXPECT_EQ(3u, events.seen.size());
}

// The page the browser loads.
void serve_page(void *, const PendingRequest &request, WebServer &web)
{
	std::ifstream file(gorvane_test::network_test_dir() + "/console_page.html");
	std::stringstream page;
	page << file.rdbuf();
	web.respond_html(request.client_id, page.str().c_str());
}

// The page asks for log lines once its console connection is open.
void log_for_browser(void *, uint32_t, DynamicConfigValue &, const char *, uint32_t)
{
	// The numbers 0 to 4 let the test check both that every line arrived and that their order was
	// kept.
	for (int i = 0; i < 5; ++i)
		logging::info("browser_test", ("browser line " + std::to_string(i)).c_str());
}

// The page says it has written the last line.
void note_page_done(void *user_data, uint32_t, DynamicConfigValue &, const char *, uint32_t)
{
	*static_cast<bool *>(user_data) = true;
}

// Left unanswered (and offered again at every update) until the page has the lines: the pending
// image keeps the page's load event, and so the dump, back until then.
void answer_when_done(void *user_data, const PendingRequest &request, WebServer &web)
{
	// Returning without a response is what keeps the request pending; once `note_page_done` has
	// set the flag, the next offer is answered and the page can finish loading.
	if (*static_cast<bool *>(user_data))
		web.respond(request.client_id, "HTTP/1.1 204 No Content\r\n\r\n");
}

TEST_F(ConsoleHooksTest, a_browser_page_receives_the_log_lines)
{
	if (access("/usr/bin/chromium", X_OK) != 0)
		GTEST_SKIP() << "chromium is not installed (scripts/setup installs it)";
	// Shared by address between the `/wait` hook and the `browser_done` receiver, so it must
	// outlive the pumping below.
	bool done = false;
	server->hook_http(nullptr, "/page", serve_page);
	server->hook_http(&done, "/wait", answer_when_done);
	server->hook_receiver("browser_ready", nullptr, log_for_browser);
	server->hook_receiver("browser_done", &done, note_page_done);
	char profile[] = "/tmp/console_browser_XXXXXX";
	// `mkdtemp` writes the chosen name over the X's, hence a writable array; a fresh profile keeps
	// runs from sharing browser state.
	ASSERT_NE(nullptr, mkdtemp(profile));
	ChildProcess browser({"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu",
							 "--disable-background-networking", "--disable-component-update",
							 "--disable-sync", "--no-first-run", std::string("--user-data-dir=") + profile,
							 "--dump-dom", "http://127.0.0.1:" + std::to_string(port) + "/page"},
		false);
	// Log lines also go to stdout, so they are captured and thrown away while the browser runs.
	testing::internal::CaptureStdout();
	const int status = browser.finish(pumper(), 60);
	testing::internal::GetCapturedStdout();
	// Removed before the status is asserted, because a failed ASSERT returns at once and would
	// leave the directory behind.
	std::system((std::string("rm -rf ") + profile).c_str());
	ASSERT_EQ(0, status) << browser.output();
	const std::string dom = browser.output();
	// One unbroken string, so a missing, repeated or reordered line, or any other log line between
	// them, fails the test.
	EXPECT_NE(std::string::npos,
		dom.find("<pre id=\"log\">browser line 0\nbrowser line 1\nbrowser line 2\nbrowser line 3\nbrowser "
				 "line 4\n</pre>"))
		<< dom;
}

} // namespace
} // namespace gorvane
