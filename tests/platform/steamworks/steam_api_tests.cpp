#include "steamworks/steam_api.h"

#include "steamworks/workshop_store.h"
#include "test_support/files.h"
#include "test_support/scratch_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using test_support::read_text;
using test_support::ScratchFolder;
using test_support::write_text;

// Receives one call result of type T. The callback runs inside SteamAPI_RunCallbacks on the
// pumping thread, so the plain fields need no lock. Use a new Waiter for each call, since _done is
// not reset and a second wait would return at once with the old result.
template <class T> struct Waiter
{
	T _result{};
	bool _done = false;
	bool _io_failure = false;
	CCallResult<Waiter, T> _call_result;
	void on_result(T *result, bool io_failure)
	{
		_io_failure = io_failure;
		// The result is copied because the pointer is only good during the callback. This happens
		// on an I/O failure too, so check _io_failure before trusting the fields.
		_result = *result;
		_done = true;
	}
	// Pumps until the result came; false after two seconds.
	bool wait(SteamAPICall_t call)
	{
		_call_result.Set(call, this, &Waiter::on_result);
		auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
		while (!_done && std::chrono::steady_clock::now() < deadline) {
			SteamAPI_RunCallbacks();
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
		return _done;
	}
};

class SteamStandin : public ::testing::Test
{
protected:
	// Environment variables outlive a test, so a fault text set by an earlier one has to be
	// cleared here.
	void SetUp() override
	{
		::setenv("STEAM_STANDIN_DIR", _state.path().c_str(), 1);
		::unsetenv("STEAM_STANDIN_FAULTS");
	}
	// Also runs after tests that shut down themselves or never got through SteamAPI_Init, so
	// shutdown must tolerate both.
	void TearDown() override { SteamAPI_Shutdown(); }

	// Faults have to be in the environment before SteamAPI_Init, which rejects a bad text. A
	// failed ASSERT leaves only this helper, not the calling test, and _ugc then stays null.
	void start(const char *faults = nullptr)
	{
		if (faults)
			::setenv("STEAM_STANDIN_FAULTS", faults, 1);
		ASSERT_TRUE(SteamAPI_Init());
		_ugc = SteamUGC();
	}

	// Uses EXPECT because ASSERT cannot return from a function with a result. The test goes on
	// after a failure, with whatever id the result holds.
	PublishedFileId_t create()
	{
		Waiter<CreateItemResult_t> created;
		EXPECT_TRUE(created.wait(_ugc->CreateItem(kStandinAppId, k_EWorkshopFileTypeCommunity)));
		EXPECT_EQ(created._result.m_eResult, k_EResultOK);
		return created._result.m_nPublishedFileId;
	}

	EResult submit(UGCUpdateHandle_t update, const char *note = nullptr)
	{
		Waiter<SubmitItemUpdateResult_t> submitted;
		EXPECT_TRUE(submitted.wait(_ugc->SubmitItemUpdate(update, note)));
		return submitted._result.m_eResult;
	}

	// Reads the whole journal anew each time, so lines written since the last call are seen.
	std::string journal() { return read_text(_state / "journal.log"); }

	ScratchFolder _state;
	ScratchFolder _files;
	ISteamUGC *_ugc = nullptr;
};

TEST_F(SteamStandin, interfaces_exist_only_between_init_and_shutdown)
{
	EXPECT_EQ(SteamUGC(), nullptr);
	start();
	EXPECT_NE(SteamUGC(), nullptr);
	EXPECT_EQ(SteamUtils()->GetAppID(), kStandinAppId);
	SteamAPI_Shutdown();
	EXPECT_EQ(SteamUtils(), nullptr);
}

TEST_F(SteamStandin, init_fails_on_its_fault_and_on_an_unknown_fault)
{
	::setenv("STEAM_STANDIN_FAULTS", "init", 1);
	EXPECT_FALSE(SteamAPI_Init());
	::setenv("STEAM_STANDIN_FAULTS", "no_such_fault", 1);
	EXPECT_FALSE(SteamAPI_Init());
	EXPECT_EQ(SteamUGC(), nullptr);
}

TEST_F(SteamStandin, results_arrive_only_through_the_pump_after_the_delay)
{
	start();
	Waiter<CreateItemResult_t> created;
	created._call_result.Set(_ugc->CreateItem(kStandinAppId, k_EWorkshopFileTypeCommunity), &created,
		&Waiter<CreateItemResult_t>::on_result);
	// Twice the delay makes the result due, so only the missing pump can hold it back.
	std::this_thread::sleep_for(std::chrono::milliseconds(2 * kStandinResultDelayMs));
	EXPECT_FALSE(created._done); // time alone delivers nothing
	SteamAPI_RunCallbacks();
	ASSERT_TRUE(created._done);
	EXPECT_FALSE(created._io_failure);
	// The state folder is new, so numbering starts at kFirstItemId.
	EXPECT_EQ(created._result.m_nPublishedFileId, steam_standin::kFirstItemId);
	EXPECT_TRUE(test_support::file_exists(
		steam_standin::item_path(_state.path(), created._result.m_nPublishedFileId)));
}

TEST_F(SteamStandin, a_cancelled_waiter_gets_nothing)
{
	start();
	Waiter<CreateItemResult_t> created;
	created._call_result.Set(_ugc->CreateItem(kStandinAppId, k_EWorkshopFileTypeCommunity), &created,
		&Waiter<CreateItemResult_t>::on_result);
	created._call_result.Cancel();
	// Waits until the result would be due; otherwise the test would pass even if Cancel did
	// nothing.
	std::this_thread::sleep_for(std::chrono::milliseconds(2 * kStandinResultDelayMs));
	SteamAPI_RunCallbacks();
	EXPECT_FALSE(created._done);
}

TEST_F(SteamStandin, an_update_is_written_to_the_item_file_on_submit)
{
	start();
	PublishedFileId_t id = create();
	test_support::make_folder(_files / "content");
	write_text(_files / "content/a.txt", "a");
	write_text(_files / "preview.png", "png");
	// The setters only collect changes under this handle; the item file is read after submit,
	// which is when they must be there.
	UGCUpdateHandle_t update = _ugc->StartItemUpdate(kStandinAppId, id);
	const char *tags[] = {"Maps", "Approved"};
	SteamParamStringArray_t list{tags, 2};
	EXPECT_TRUE(_ugc->SetItemTitle(update, "Title"));
	EXPECT_TRUE(_ugc->SetItemVisibility(update, k_ERemoteStoragePublishedFileVisibilityFriendsOnly));
	EXPECT_TRUE(_ugc->SetItemContent(update, (_files / "content").c_str()));
	EXPECT_TRUE(_ugc->SetItemPreview(update, (_files / "preview.png").c_str()));
	EXPECT_TRUE(_ugc->SetItemTags(update, &list));
	EXPECT_EQ(submit(update, "note"), k_EResultOK);
	auto item = steam_standin::load_item(_state.path(), id);
	ASSERT_TRUE(item);
	EXPECT_EQ(item->_title, "Title");
	EXPECT_EQ(item->_visibility, "friends");
	EXPECT_EQ(item->_tags, (std::vector<std::string>{"Maps", "Approved"}));
	EXPECT_EQ(item->_content, _files / "content");
	EXPECT_EQ(item->_change_notes, std::vector<std::string>{"note"});
	EXPECT_NE(journal().find("SubmitItemUpdate note=\"note\""), std::string::npos);
}

TEST_F(SteamStandin, submit_checks_the_files_and_the_item)
{
	start();
	PublishedFileId_t id = create();
	test_support::make_folder(_files / "empty");
	write_text(_files / "big.png", std::string(kStandinPreviewMaxBytes + 1, 'x'));
	// Each failing case has one thing wrong, so its code has one cause. An empty text skips that
	// setter, and the last case shows that a submit without files is accepted.
	struct Case
	{
		std::string content, preview;
		PublishedFileId_t item;
		EResult expected;
	} cases[] = {
		{_files / "missing", "", id, k_EResultFileNotFound},
		{_files / "empty", "", id, k_EResultFail},
		{"", _files / "missing.png", id, k_EResultFileNotFound},
		{"", _files / "big.png", id, k_EResultLimitExceeded},
		{"", "", id + 100, k_EResultFileNotFound},
		{"", "", id, k_EResultOK},
	};
	for (const Case &c : cases) {
		UGCUpdateHandle_t update = _ugc->StartItemUpdate(kStandinAppId, c.item);
		if (!c.content.empty())
			_ugc->SetItemContent(update, c.content.c_str());
		if (!c.preview.empty())
			_ugc->SetItemPreview(update, c.preview.c_str());
		EXPECT_EQ(submit(update), c.expected) << c.content << c.preview;
	}
}

TEST_F(SteamStandin, setters_refuse_what_the_workshop_would)
{
	start();
	// Item 1 does not exist, but starting an update does not check that, so the handle is valid
	// and the refusals below come from the setters.
	UGCUpdateHandle_t update = _ugc->StartItemUpdate(kStandinAppId, 1);
	std::string long_tag(kStandinTagMax + 1, 't');
	// A comma inside a tag is refused because a query returns the tags joined by commas, where
	// "a,b" would read as two tags.
	const char *comma[] = {"a,b"};
	const char *too_long[] = {long_tag.c_str()};
	const char *empty[] = {""};
	SteamParamStringArray_t lists[] = {{comma, 1}, {too_long, 1}, {empty, 1}};
	for (const auto &list : lists)
		EXPECT_FALSE(_ugc->SetItemTags(update, &list));
	// A title of exactly k_cchPublishedDocumentTitleMax characters is already too long, so the
	// longest accepted one must be shorter.
	EXPECT_FALSE(_ugc->SetItemTitle(update, std::string(k_cchPublishedDocumentTitleMax, 't').c_str()));
	EXPECT_FALSE(_ugc->SetItemVisibility(update, ERemoteStoragePublishedFileVisibility(3)));
	EXPECT_FALSE(_ugc->SetItemTitle(update + 1000, "no such update"));
	EXPECT_EQ(_ugc->StartItemUpdate(kStandinAppId + 1, 1), k_UGCUpdateHandleInvalid);
}

TEST_F(SteamStandin, query_returns_the_tags_joined_and_marks_long_ones_truncated)
{
	start();
	PublishedFileId_t id = create();
	auto item = steam_standin::load_item(_state.path(), id);
	item->_tags = {"Maps", "approved"};
	ASSERT_TRUE(steam_standin::save_item(_state.path(), *item));
	PublishedFileId_t long_id = create();
	auto long_item = steam_standin::load_item(_state.path(), long_id);
	// Five tags of 250 characters and four commas make 1254 characters, more than the tag field
	// holds. Saving through the store gets them in without SetItemTags.
	long_item->_tags.assign(5, std::string(250, 'x'));
	ASSERT_TRUE(steam_standin::save_item(_state.path(), *long_item));

	for (PublishedFileId_t queried : {id, long_id}) {
		UGCQueryHandle_t query = _ugc->CreateQueryUGCDetailsRequest(&queried, 1);
		ASSERT_NE(query, k_UGCQueryHandleInvalid);
		Waiter<SteamUGCQueryCompleted_t> completed;
		ASSERT_TRUE(completed.wait(_ugc->SendQueryUGCRequest(query)));
		EXPECT_EQ(completed._result.m_eResult, k_EResultOK);
		EXPECT_EQ(completed._result.m_unNumResultsReturned, 1u);
		SteamUGCDetails_t details;
		ASSERT_TRUE(_ugc->GetQueryUGCResult(query, 0, &details));
		// One item was asked for, so index 0 is the only valid result.
		EXPECT_FALSE(_ugc->GetQueryUGCResult(query, 1, &details));
		if (queried == id) {
			EXPECT_STREQ(details.m_rgchTags, "Maps,approved");
			EXPECT_FALSE(details.m_bTagsTruncated);
		} else {
			// One place of the field goes to the terminating zero, hence the maximum minus one.
			EXPECT_EQ(std::string(details.m_rgchTags).size(), size_t(k_cchTagListMax - 1));
			EXPECT_TRUE(details.m_bTagsTruncated);
		}
		EXPECT_TRUE(_ugc->ReleaseQueryUGCRequest(query));
	}
	// The count of open queries is journalled at shutdown, so the journal is read after it. Both
	// queries were released, which gives 0.
	SteamAPI_Shutdown();
	EXPECT_NE(journal().find("SteamAPI_Shutdown open_queries=0"), std::string::npos);
}

TEST_F(SteamStandin, a_missing_item_is_a_query_with_no_result)
{
	start();
	PublishedFileId_t missing = 77;
	UGCQueryHandle_t query = _ugc->CreateQueryUGCDetailsRequest(&missing, 1);
	Waiter<SteamUGCQueryCompleted_t> completed;
	ASSERT_TRUE(completed.wait(_ugc->SendQueryUGCRequest(query)));
	EXPECT_EQ(completed._result.m_unNumResultsReturned, 0u);
	// The query is left unreleased on purpose, so that shutdown reports one open query.
	SteamAPI_Shutdown();
	EXPECT_NE(journal().find("SteamAPI_Shutdown open_queries=1"), std::string::npos);
}

TEST_F(SteamStandin, faults_shape_the_results)
{
	// Each entry hits a different call: create completes with code 33, submit reports an I/O
	// failure, no query handle is given out, and SetItemTitle returns false. Starting an update is
	// not affected.
	start("create=33,io_failure=submit,query_handle,set_title");
	Waiter<CreateItemResult_t> created;
	ASSERT_TRUE(created.wait(_ugc->CreateItem(kStandinAppId, k_EWorkshopFileTypeCommunity)));
	EXPECT_EQ(created._result.m_eResult, k_EResultLockingFailed);
	PublishedFileId_t id = 1;
	EXPECT_EQ(_ugc->CreateQueryUGCDetailsRequest(&id, 1), k_UGCQueryHandleInvalid);
	UGCUpdateHandle_t update = _ugc->StartItemUpdate(kStandinAppId, id);
	EXPECT_FALSE(_ugc->SetItemTitle(update, "t"));
	Waiter<SubmitItemUpdateResult_t> submitted;
	// An I/O failure still reaches the callback, so wait succeeds and only the flag tells; a lost
	// result would run into the timeout instead.
	ASSERT_TRUE(submitted.wait(_ugc->SubmitItemUpdate(update, nullptr)));
	EXPECT_TRUE(submitted._io_failure);
	EXPECT_NE(journal().find("SubmitItemUpdate note=(null)"), std::string::npos);
}

TEST_F(SteamStandin, a_lost_result_never_arrives)
{
	start("lost=create");
	Waiter<CreateItemResult_t> created;
	created._call_result.Set(_ugc->CreateItem(kStandinAppId, k_EWorkshopFileTypeCommunity), &created,
		&Waiter<CreateItemResult_t>::on_result);
	// Ten rounds of half the delay pump for about five delays, well past the time the result would
	// be due.
	for (int i = 0; i < 10; ++i) {
		std::this_thread::sleep_for(std::chrono::milliseconds(kStandinResultDelayMs / 2));
		SteamAPI_RunCallbacks();
	}
	EXPECT_FALSE(created._done);
}

} // namespace
