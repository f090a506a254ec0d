// The stand-in's process state: the call results in flight, the registered waiters, the open
// queries and item updates. Results are computed when a call is made and held until a pump finds
// them due; a waiter registered for a call gets exactly one delivery.
#include "steamworks/steam_api.h"

#include "steamworks/standin_faults.h"
#include "steamworks/workshop_store.h"

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace steam_standin {
namespace {

using Clock = std::chrono::steady_clock;

// One posted result on its way to a waiter. The result struct is held as raw bytes, so results of
// different types share one list; run() gets a pointer to these bytes and casts it back.
struct Pending
{
	SteamAPICall_t _call = k_uAPICallInvalid;
	std::string _name;
	std::vector<unsigned char> _result;
	bool _io_failure = false;
	bool _lost = false;
	Clock::time_point _due;
	// Number of pumps that have looked at this result, the delivering one included; it appears in
	// the journal's deliver line.
	unsigned _pumps = 0;
};

// A details query: _ids is copied at creation, _found is filled when the request is sent. Ids that
// cannot be loaded or belong to another app are left out of _found, so an index into it need not
// match the index in _ids.
struct Query
{
	std::vector<PublishedFileId_t> _ids;
	std::vector<WorkshopItem> _found;
	bool _completed = false;
};

// Edits collected by the setters until submission. An empty optional means the setter did not
// succeed and the stored value stays, which differs from a value set to an empty string or an
// empty tag list.
struct Update
{
	PublishedFileId_t _item = 0;
	std::optional<std::string> _title, _description, _language, _visibility, _content, _preview;
	std::optional<std::vector<std::string>> _tags;
};

struct State
{
	bool _initialised = false;
	std::string _folder;
	Faults _faults;
	// One counter serves calls, queries and updates, so no two of them share a number within a
	// session. It starts at 1 because 0 is k_uAPICallInvalid.
	uint64_t _next_handle = 1;
	std::vector<Pending> _pending;
	std::map<SteamAPICall_t, CCallbackBase *> _waiters;
	std::map<UGCQueryHandle_t, Query> _queries;
	std::map<UGCUpdateHandle_t, Update> _updates;
};

// Guards g_state. It is not recursive, so the helpers below that touch g_state without locking
// expect the caller to hold it; set_text is the exception and locks for itself.
std::mutex g_mutex;
State g_state;
ISteamUtils g_utils;
ISteamUGC g_ugc;

// Writes into the folder of the current state, so SteamAPI_Init has to store _folder before its
// first call here.
void log_call(const std::string &line) { journal(g_state._folder, line); }

// Queues a finished result under a new call handle and returns that handle. The io_failure and
// lost faults are fixed here by call name but take effect in the pump. T must be trivially
// copyable, since its bytes are copied with memcpy.
template <class T> SteamAPICall_t post(const char *name, const T &result)
{
	Pending pending;
	pending._call = g_state._next_handle++;
	pending._name = name;
	pending._result.resize(sizeof(T));
	std::memcpy(pending._result.data(), &result, sizeof(T));
	pending._io_failure = g_state._faults._io_failure.count(name) != 0;
	pending._lost = g_state._faults._lost.count(name) != 0;
	pending._due = Clock::now() + std::chrono::milliseconds(kStandinResultDelayMs);
	g_state._pending.push_back(std::move(pending));
	// pending has been moved from, so the handle is read from the stored element.
	return g_state._pending.back()._call;
}

// The pointer refers to the map's own element: it survives insertion of other updates but not the
// erase in SubmitItemUpdate.
Update *find_update(UGCUpdateHandle_t handle)
{
	auto it = g_state._updates.find(handle);
	return it == g_state._updates.end() ? nullptr : &it->second;
}

// Common gate of the update setters: a live handle and no fault for this setter.
Update *setter_target(const char *fault, UGCUpdateHandle_t handle, const std::string &value)
{
	// Journalled before any check, so refused calls show up too.
	log_call(std::string(fault) + " " + value);
	if (g_state._faults.setter_fails(fault))
		return nullptr;
	return find_update(handle);
}

// The largest size_t; no strlen result exceeds it.
constexpr size_t kNoLimit = ~size_t(0);

// The text setters: a live handle, no fault, a value within `limit` bytes.
bool set_text(const char *fault, UGCUpdateHandle_t handle, const char *value,
	std::optional<std::string> Update::*field, size_t limit)
{
	std::lock_guard<std::mutex> lock(g_mutex);
	// A null value is journalled as "(null)" and then refused below. The limit counts bytes
	// without the terminator and is inclusive: the title limit is 129 - 1, so 128 bytes pass and
	// 129 do not.
	Update *update = setter_target(fault, handle, value ? value : "(null)");
	if (!update || !value || std::strlen(value) > limit)
		return false;
	update->*field = value;
	return true;
}

bool is_folder(const std::string &path)
{
	struct stat info;
	return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_empty_folder(const std::string &path)
{
	// A folder that cannot be opened counts as empty, so check_files answers k_EResultFail for it
	// instead of accepting content it could not list.
	DIR *dir = ::opendir(path.c_str());
	if (!dir)
		return true;
	bool empty = true;
	while (dirent *entry = ::readdir(dir)) {
		// readdir also reports the folder itself and its parent; without this test no folder would
		// count as empty.
		if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
			empty = false;
			break;
		}
	}
	::closedir(dir);
	return empty;
}

// Checks the paths at submission, not when they are set, so files may still be created in between.
// Only paths given in this update are checked, content before preview; the first problem decides
// the code. A preview of exactly 1048576 bytes passes.
EResult check_files(const Update &update)
{
	if (update._content) {
		if (!is_folder(*update._content))
			return k_EResultFileNotFound;
		if (is_empty_folder(*update._content))
			return k_EResultFail;
	}
	if (update._preview) {
		struct stat info;
		if (::stat(update._preview->c_str(), &info) != 0 || !S_ISREG(info.st_mode))
			return k_EResultFileNotFound;
		if (uint64_t(info.st_size) > kStandinPreviewMaxBytes)
			return k_EResultLimitExceeded;
	}
	return k_EResultOK;
}

// Merges the collected edits into the stored item. All checks come before the first change, and
// the item is written once at the end, so a refused update leaves the stored item as it was.
EResult apply_update(const Update &update, const char *change_note)
{
	auto item = load_item(g_state._folder, update._item);
	// An item of another app is reported just like a missing one.
	if (!item || item->_app_id != kStandinAppId)
		return k_EResultFileNotFound;
	if (EResult files = check_files(update); files != k_EResultOK)
		return files;
	if (update._title)
		item->_title = *update._title;
	if (update._description)
		item->_description = *update._description;
	if (update._language)
		item->_language = *update._language;
	if (update._visibility)
		item->_visibility = *update._visibility;
	if (update._content)
		item->_content = *update._content;
	if (update._preview)
		item->_preview = *update._preview;
	if (update._tags)
		item->_tags = *update._tags;
	// A null note adds no entry, while an empty string adds an empty one.
	if (change_note)
		item->_change_notes.push_back(change_note);
	return save_item(g_state._folder, *item) ? k_EResultOK : k_EResultFail;
}

} // namespace
} // namespace steam_standin

bool SteamAPI_Init()
{
	std::lock_guard<std::mutex> lock(steam_standin::g_mutex);
	// A repeated call succeeds without rereading the environment, and keeps pending results and
	// open handles.
	if (steam_standin::g_state._initialised)
		return true;
	std::string error;
	const char *fault_text = std::getenv("STEAM_STANDIN_FAULTS");
	auto faults = steam_standin::parse_faults(fault_text ? fault_text : "", error);
	if (!faults) {
		std::fprintf(stderr, "steam stand-in: STEAM_STANDIN_FAULTS: %s\n", error.c_str());
		return false;
	}
	std::string folder = steam_standin::state_folder_from_environment();
	if (!steam_standin::ensure_folder(folder)) {
		std::fprintf(stderr, "steam stand-in: cannot use the state folder '%s'\n", folder.c_str());
		return false;
	}
	// Reached only with a valid fault text and a usable folder. Starting from a fresh State drops
	// leftovers, and folder and faults must be set after it or they would be wiped.
	steam_standin::g_state = steam_standin::State();
	steam_standin::g_state._folder = folder;
	steam_standin::g_state._faults = *faults;
	// The init fault is handled after the folder is stored so that the failure can be journalled;
	// _initialised stays false, so SteamUtils() and SteamUGC() keep returning null.
	if (faults->_init) {
		steam_standin::log_call("SteamAPI_Init failed");
		return false;
	}
	steam_standin::g_state._initialised = true;
	steam_standin::log_call("SteamAPI_Init");
	return true;
}

void SteamAPI_Shutdown()
{
	std::lock_guard<std::mutex> lock(steam_standin::g_mutex);
	if (!steam_standin::g_state._initialised)
		return;
	steam_standin::log_call(
		"SteamAPI_Shutdown open_queries=" + std::to_string(steam_standin::g_state._queries.size()));
	// Drops undelivered results, waiters, queries and updates together. Handles restart at 1 after
	// the next SteamAPI_Init, so old ones must not be kept across a shutdown.
	steam_standin::g_state = steam_standin::State();
}

void SteamAPI_RunCallbacks()
{
	// Due results are moved here under the lock and run after it is released. A handler that
	// called the API with g_mutex held would lock it a second time.
	std::vector<std::pair<CCallbackBase *, steam_standin::Pending>> due;
	{
		std::lock_guard<std::mutex> lock(steam_standin::g_mutex);
		steam_standin::Clock::time_point now = steam_standin::Clock::now();
		std::vector<steam_standin::Pending> waiting;
		for (steam_standin::Pending &pending : steam_standin::g_state._pending) {
			// With a 20 ms delay, pumps at 5, 15 and 25 ms after the call deliver on the third and
			// journal pumps=3.
			++pending._pumps;
			// A lost result is kept in the list at every pump and goes away only when the state is
			// reset.
			if (pending._lost || now < pending._due) {
				waiting.push_back(std::move(pending));
				continue;
			}
			// A waiter has to be registered before the first pump that finds the result due; one
			// that comes later is never run.
			auto waiter = steam_standin::g_state._waiters.find(pending._call);
			if (waiter == steam_standin::g_state._waiters.end())
				continue; // nobody waits for it: dropped
			steam_standin::log_call("deliver " + pending._name + " pumps=" + std::to_string(pending._pumps) +
				(pending._io_failure ? " io_failure" : ""));
			due.emplace_back(waiter->second, std::move(pending));
			// Removed before run(), so a handler can reuse the same waiter for a new call without
			// this pump erasing that registration.
			steam_standin::g_state._waiters.erase(waiter);
		}
		steam_standin::g_state._pending = std::move(waiting);
	}
	// Waiters run unlocked: they may start new calls.
	for (auto &[waiter, pending] : due) {
		// Overwrites the result so that a handler reading it despite io_failure finds m_eResult as
		// 0xcdcdcdcd, not a believable code.
		if (pending._io_failure)
			std::memset(pending._result.data(), 0xcd, pending._result.size());
		waiter->run(pending._result.data(), pending._io_failure, pending._call);
	}
}

void SteamAPI_RegisterCallResult(CCallbackBase *callback, SteamAPICall_t call)
{
	std::lock_guard<std::mutex> lock(steam_standin::g_mutex);
	// A second registration for the same call replaces the first.
	steam_standin::g_state._waiters[call] = callback;
}

void SteamAPI_UnregisterCallResult(CCallbackBase *callback, SteamAPICall_t call)
{
	std::lock_guard<std::mutex> lock(steam_standin::g_mutex);
	auto it = steam_standin::g_state._waiters.find(call);
	// The pointer comparison keeps a replaced waiter from removing its successor's registration.
	if (it != steam_standin::g_state._waiters.end() && it->second == callback)
		steam_standin::g_state._waiters.erase(it);
}

ISteamUtils *SteamUtils()
{
	std::lock_guard<std::mutex> lock(steam_standin::g_mutex);
	return steam_standin::g_state._initialised ? &steam_standin::g_utils : nullptr;
}

ISteamUGC *SteamUGC()
{
	std::lock_guard<std::mutex> lock(steam_standin::g_mutex);
	return steam_standin::g_state._initialised ? &steam_standin::g_ugc : nullptr;
}

AppId_t ISteamUtils::GetAppID() { return kStandinAppId; }

SteamAPICall_t ISteamUGC::CreateItem(AppId_t app, EWorkshopFileType type)
{
	std::lock_guard<std::mutex> lock(steam_standin::g_mutex);
	steam_standin::log_call("CreateItem app=" + std::to_string(app) + " type=" + std::to_string(int(type)));
	CreateItemResult_t result{};
	// The fault wins over the argument checks and creates no item, so even "create=1" completes
	// with k_EResultOK but id 0.
	if (steam_standin::g_state._faults._create_result) {
		result.m_eResult = EResult(*steam_standin::g_state._faults._create_result);
	} else if (app != kStandinAppId || type != k_EWorkshopFileTypeCommunity) {
		result.m_eResult = k_EResultInvalidParam;
	} else {
		// An id of 0 from create_item counts as failure.
		result.m_nPublishedFileId = steam_standin::create_item(steam_standin::g_state._folder, app);
		result.m_eResult = result.m_nPublishedFileId ? k_EResultOK : k_EResultFail;
	}
	return steam_standin::post(steam_standin::kCallCreate, result);
}

UGCQueryHandle_t ISteamUGC::CreateQueryUGCDetailsRequest(PublishedFileId_t *ids, uint32_t count)
{
	std::lock_guard<std::mutex> lock(steam_standin::g_mutex);
	steam_standin::log_call("CreateQueryUGCDetailsRequest count=" + std::to_string(count));
	if (steam_standin::g_state._faults._query_handle || !ids || count == 0)
		return k_UGCQueryHandleInvalid;
	UGCQueryHandle_t handle = steam_standin::g_state._next_handle++;
	steam_standin::g_state._queries[handle]._ids.assign(ids, ids + count);
	return handle;
}

SteamAPICall_t ISteamUGC::SendQueryUGCRequest(UGCQueryHandle_t handle)
{
	std::lock_guard<std::mutex> lock(steam_standin::g_mutex);
	steam_standin::log_call("SendQueryUGCRequest");
	SteamUGCQueryCompleted_t result{};
	result.m_handle = handle;
	auto query = steam_standin::g_state._queries.find(handle);
	// An unknown handle still yields a call handle; the error arrives through the pump like any
	// other result.
	if (query == steam_standin::g_state._queries.end()) {
		result.m_eResult = k_EResultInvalidParam;
		return steam_standin::post(steam_standin::kCallQuery, result);
	}
	for (PublishedFileId_t id : query->second._ids) {
		auto item = steam_standin::load_item(steam_standin::g_state._folder, id);
		if (item && item->_app_id == kStandinAppId)
			query->second._found.push_back(*item);
	}
	query->second._completed = true;
	result.m_eResult = EResult(steam_standin::g_state._faults._query_result.value_or(k_EResultOK));
	// The fault changes only the reported count. With query_count=5 and two items found, the
	// caller is told 5, but GetQueryUGCResult succeeds only for index 0 and 1.
	result.m_unNumResultsReturned =
		steam_standin::g_state._faults._query_count.value_or(unsigned(query->second._found.size()));
	result.m_unTotalMatchingResults = result.m_unNumResultsReturned;
	return steam_standin::post(steam_standin::kCallQuery, result);
}

bool ISteamUGC::GetQueryUGCResult(UGCQueryHandle_t handle, uint32_t index, SteamUGCDetails_t *details)
{
	std::lock_guard<std::mutex> lock(steam_standin::g_mutex);
	steam_standin::log_call("GetQueryUGCResult index=" + std::to_string(index));
	auto query = steam_standin::g_state._queries.find(handle);
	// Any refusal returns before *details is written. _completed is set when the request is sent,
	// so this does not depend on the result having been delivered.
	if (steam_standin::g_state._faults._query_details || !details ||
		query == steam_standin::g_state._queries.end() || !query->second._completed ||
		index >= query->second._found.size())
		return false;
	const steam_standin::WorkshopItem &item = query->second._found[index];
	*details = SteamUGCDetails_t{};
	details->m_nPublishedFileId = item._id;
	details->m_eResult = k_EResultOK;
	std::snprintf(details->m_rgchTitle, sizeof details->m_rgchTitle, "%s", item._title.c_str());
	std::string tags;
	for (size_t i = 0; i < item._tags.size(); ++i)
		tags += (i ? "," : "") + item._tags[i];
	std::snprintf(details->m_rgchTags, sizeof details->m_rgchTags, "%s", tags.c_str());
	// m_rgchTags holds 1025 bytes with the terminator: 1024 bytes of tags fit whole, while 1025
	// lose their last one and set the flag.
	details->m_bTagsTruncated =
		steam_standin::g_state._faults._truncated_tags || tags.size() >= sizeof details->m_rgchTags;
	return true;
}

bool ISteamUGC::ReleaseQueryUGCRequest(UGCQueryHandle_t handle)
{
	std::lock_guard<std::mutex> lock(steam_standin::g_mutex);
	steam_standin::log_call("ReleaseQueryUGCRequest");
	return steam_standin::g_state._queries.erase(handle) != 0;
}

UGCUpdateHandle_t ISteamUGC::StartItemUpdate(AppId_t app, PublishedFileId_t item)
{
	std::lock_guard<std::mutex> lock(steam_standin::g_mutex);
	steam_standin::log_call("StartItemUpdate app=" + std::to_string(app) + " item=" + std::to_string(item));
	if (app != kStandinAppId)
		return k_UGCUpdateHandleInvalid;
	UGCUpdateHandle_t handle = steam_standin::g_state._next_handle++;
	// The item id is stored unchecked; whether the item exists is found out at submission.
	steam_standin::g_state._updates[handle]._item = item;
	return handle;
}

bool ISteamUGC::SetItemTitle(UGCUpdateHandle_t handle, const char *title)
{
	return steam_standin::set_text(
		"set_title", handle, title, &steam_standin::Update::_title, k_cchPublishedDocumentTitleMax - 1);
}

bool ISteamUGC::SetItemDescription(UGCUpdateHandle_t handle, const char *description)
{
	return steam_standin::set_text("set_description", handle, description,
		&steam_standin::Update::_description, k_cchPublishedDocumentDescriptionMax);
}

bool ISteamUGC::SetItemUpdateLanguage(UGCUpdateHandle_t handle, const char *language)
{
	return steam_standin::set_text(
		"set_language", handle, language, &steam_standin::Update::_language, steam_standin::kNoLimit);
}

bool ISteamUGC::SetItemVisibility(UGCUpdateHandle_t handle, ERemoteStoragePublishedFileVisibility visibility)
{
	// Indexed by the enum value, so the order must follow 0, 1, 2; the range check below protects
	// the lookup.
	static const char *const kNames[] = {"public", "friends", "private"};
	std::lock_guard<std::mutex> lock(steam_standin::g_mutex);
	steam_standin::Update *update =
		steam_standin::setter_target("set_visibility", handle, std::to_string(int(visibility)));
	if (!update || int(visibility) < 0 || int(visibility) > 2)
		return false;
	update->_visibility = kNames[visibility];
	return true;
}

bool ISteamUGC::SetItemContent(UGCUpdateHandle_t handle, const char *folder)
{
	return steam_standin::set_text(
		"set_content", handle, folder, &steam_standin::Update::_content, steam_standin::kNoLimit);
}

bool ISteamUGC::SetItemPreview(UGCUpdateHandle_t handle, const char *file)
{
	return steam_standin::set_text(
		"set_preview", handle, file, &steam_standin::Update::_preview, steam_standin::kNoLimit);
}

bool ISteamUGC::SetItemTags(UGCUpdateHandle_t handle, const SteamParamStringArray_t *tags)
{
	std::lock_guard<std::mutex> lock(steam_standin::g_mutex);
	std::vector<std::string> list;
	std::string joined;
	// A null string becomes an empty tag, which the check below refuses. The list is joined before
	// the gate because setter_target journals it.
	for (int32_t i = 0; tags && tags->m_ppStrings && i < tags->m_nNumStrings; ++i) {
		list.emplace_back(tags->m_ppStrings[i] ? tags->m_ppStrings[i] : "");
		joined += (i ? "," : "") + list.back();
	}
	steam_standin::Update *update = steam_standin::setter_target("set_tags", handle, joined);
	if (!update || !tags || tags->m_nNumStrings < 0)
		return false;
	// One bad tag refuses the whole list and keeps the tags set earlier. A list of zero strings
	// passes and clears the item's tags on submission.
	for (const std::string &tag : list) {
		// A comma would make the item's comma-separated tag text ambiguous.
		if (tag.empty() || tag.size() > size_t(kStandinTagMax) || tag.find(',') != std::string::npos)
			return false;
	}
	update->_tags = std::move(list);
	return true;
}

SteamAPICall_t ISteamUGC::SubmitItemUpdate(UGCUpdateHandle_t handle, const char *change_note)
{
	std::lock_guard<std::mutex> lock(steam_standin::g_mutex);
	steam_standin::log_call(std::string("SubmitItemUpdate note=") +
		(change_note ? std::string("\"") + change_note + "\"" : "(null)"));
	SubmitItemUpdateResult_t result{};
	steam_standin::Update *update = steam_standin::find_update(handle);
	if (!update) {
		result.m_eResult = k_EResultInvalidParam;
		return steam_standin::post(steam_standin::kCallSubmit, result);
	}
	result.m_nPublishedFileId = update->_item;
	// A submit fault skips apply_update, so with "submit=15" the caller sees k_EResultAccessDenied
	// and the stored item is unchanged.
	if (steam_standin::g_state._faults._submit_result)
		result.m_eResult = EResult(*steam_standin::g_state._faults._submit_result);
	else
		result.m_eResult = steam_standin::apply_update(*update, change_note);
	// The handle is used up whatever the outcome, so a retry needs a new StartItemUpdate and its
	// setters again. update dangles from here on.
	steam_standin::g_state._updates.erase(handle);
	return steam_standin::post(steam_standin::kCallSubmit, result);
}
