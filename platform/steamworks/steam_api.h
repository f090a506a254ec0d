// Stand-in for the Steam API calls the Workshop uploader makes, over a local Workshop.
//
// The Workshop lives in a state folder: STEAM_STANDIN_DIR, else "$XDG_DATA_HOME/steam_standin",
// else "$HOME/.local/share/steam_standin". Each item is one readable text file "item_<id>.txt"
// (id, app id, title, description, language, visibility, tags, content, preview, change notes);
// every call is appended to "journal.log" beside the items, so tests and people can look.
//
// Asynchronous calls (CreateItem, SendQueryUGCRequest, SubmitItemUpdate) return a call handle; the
// result reaches the registered CCallResult only from inside SteamAPI_RunCallbacks, at the first
// pump at least kStandinResultDelayMs after the call. Nothing is ever delivered from another place.
//
// STEAM_STANDIN_FAULTS switches faults on, comma-separated, some with "=value":
//   init                      SteamAPI_Init fails
//   create[=code]             CreateItem completes with that result code (default 2)
//   query[=code]              SendQueryUGCRequest completes with that result code (default 2)
//   query_handle              CreateQueryUGCDetailsRequest gives the invalid handle
//   query_count=n             the query reports n results
//   query_result              GetQueryUGCResult fails
//   truncated_tags            the queried tag text is reported truncated
//   submit[=code]             SubmitItemUpdate completes with that result code (default 2)
//   io_failure[=call]         the call (create, query, submit; default all) completes with io_failure set
//   lost[=call]               the call's result is never delivered (default all)
//   set_title, set_description, set_language, set_visibility, set_content, set_preview, set_tags
//                             that setter returns false
// An unknown fault name makes SteamAPI_Init fail with a message on stderr.
#pragma once

#include <cstdint>

using AppId_t = uint32_t;
using PublishedFileId_t = uint64_t;
using SteamAPICall_t = uint64_t;
using UGCQueryHandle_t = uint64_t;
using UGCUpdateHandle_t = uint64_t;

constexpr SteamAPICall_t k_uAPICallInvalid = 0;
constexpr UGCQueryHandle_t k_UGCQueryHandleInvalid = ~UGCQueryHandle_t(0);
constexpr UGCUpdateHandle_t k_UGCUpdateHandleInvalid = ~UGCUpdateHandle_t(0);
constexpr int kStandinResultDelayMs = 20;

// Result codes; only those the uploader names.
enum EResult : int
{
	k_EResultOK = 1,
	k_EResultFail = 2,
	k_EResultInvalidParam = 8,
	k_EResultFileNotFound = 9,
	k_EResultAccessDenied = 15,
	k_EResultLimitExceeded = 25,
	k_EResultLockingFailed = 33,
};

enum EWorkshopFileType : int
{
	k_EWorkshopFileTypeCommunity = 0
};

enum ERemoteStoragePublishedFileVisibility : int
{
	k_ERemoteStoragePublishedFileVisibilityPublic = 0,
	k_ERemoteStoragePublishedFileVisibilityFriendsOnly = 1,
	k_ERemoteStoragePublishedFileVisibilityPrivate = 2,
};

// Limits the Workshop enforces.
constexpr int k_cchPublishedDocumentTitleMax = 128 + 1;
constexpr int k_cchPublishedDocumentDescriptionMax = 8000;
constexpr int k_cchTagListMax = 1024 + 1;
constexpr int kStandinTagMax = 255;
constexpr uint64_t kStandinPreviewMaxBytes = 1024 * 1024;

struct CreateItemResult_t
{
	enum
	{
		k_iCallback = 3403
	};
	EResult m_eResult;
	PublishedFileId_t m_nPublishedFileId;
	bool m_bUserNeedsToAcceptWorkshopLegalAgreement;
};

struct SteamUGCQueryCompleted_t
{
	enum
	{
		k_iCallback = 3401
	};
	UGCQueryHandle_t m_handle;
	EResult m_eResult;
	uint32_t m_unNumResultsReturned;
	uint32_t m_unTotalMatchingResults;
	bool m_bCachedData;
};

struct SubmitItemUpdateResult_t
{
	enum
	{
		k_iCallback = 3404
	};
	EResult m_eResult;
	bool m_bUserNeedsToAcceptWorkshopLegalAgreement;
	PublishedFileId_t m_nPublishedFileId;
};

struct SteamUGCDetails_t
{
	PublishedFileId_t m_nPublishedFileId;
	EResult m_eResult;
	char m_rgchTitle[k_cchPublishedDocumentTitleMax];
	char m_rgchTags[k_cchTagListMax]; // comma-separated, always terminated
	bool m_bTagsTruncated;
};

struct SteamParamStringArray_t
{
	const char **m_ppStrings;
	int32_t m_nNumStrings;
};

// Target of one asynchronous result; the pump calls run() once and forgets the registration.
class CCallbackBase
{
public:
	virtual ~CCallbackBase() = default;
	virtual void run(void *result, bool io_failure, SteamAPICall_t call) = 0;
	virtual int result_size() const = 0;
};

// --- process-wide entry points ---
bool SteamAPI_Init(); // false when a fault says so or the state folder is unusable
void SteamAPI_Shutdown(); // journals the query handles still open
void SteamAPI_RunCallbacks(); // delivers every result that is due, on the calling thread
void SteamAPI_RegisterCallResult(CCallbackBase *callback, SteamAPICall_t call);
void SteamAPI_UnregisterCallResult(CCallbackBase *callback, SteamAPICall_t call);

// Waiter for one call's result: Set() registers it; destruction or a new Set() unregisters.
template <class P, class T> class CCallResult final : public CCallbackBase
{
public:
	using Handler = void (P::*)(T *result, bool io_failure);
	CCallResult() = default;
	CCallResult(const CCallResult &) = delete;
	CCallResult &operator=(const CCallResult &) = delete;
	~CCallResult() override { Cancel(); }

	void Set(SteamAPICall_t call, P *object, Handler handler)
	{
		Cancel();
		_call = call;
		_object = object;
		_handler = handler;
		if (call != k_uAPICallInvalid)
			SteamAPI_RegisterCallResult(this, call);
	}
	bool IsActive() const { return _call != k_uAPICallInvalid; }
	void Cancel()
	{
		if (_call != k_uAPICallInvalid)
			SteamAPI_UnregisterCallResult(this, _call);
		_call = k_uAPICallInvalid;
	}

	void run(void *result, bool io_failure, SteamAPICall_t call) override
	{
		if (call != _call)
			return;
		_call = k_uAPICallInvalid;
		(_object->*_handler)(static_cast<T *>(result), io_failure);
	}
	int result_size() const override { return sizeof(T); }

private:
	SteamAPICall_t _call = k_uAPICallInvalid;
	P *_object = nullptr;
	Handler _handler = nullptr;
};

// --- utilities interface ---
class ISteamUtils
{
public:
	AppId_t GetAppID();
};

// --- UGC interface ---
class ISteamUGC
{
public:
	SteamAPICall_t CreateItem(AppId_t app, EWorkshopFileType type);
	UGCQueryHandle_t CreateQueryUGCDetailsRequest(PublishedFileId_t *ids, uint32_t count);
	SteamAPICall_t SendQueryUGCRequest(UGCQueryHandle_t query);
	bool GetQueryUGCResult(UGCQueryHandle_t query, uint32_t index, SteamUGCDetails_t *details);
	bool ReleaseQueryUGCRequest(UGCQueryHandle_t query);

	UGCUpdateHandle_t StartItemUpdate(AppId_t app, PublishedFileId_t item);
	bool SetItemTitle(UGCUpdateHandle_t update, const char *title);
	bool SetItemDescription(UGCUpdateHandle_t update, const char *description);
	bool SetItemUpdateLanguage(UGCUpdateHandle_t update, const char *language);
	bool SetItemVisibility(UGCUpdateHandle_t update, ERemoteStoragePublishedFileVisibility visibility);
	bool SetItemContent(UGCUpdateHandle_t update, const char *folder);
	bool SetItemPreview(UGCUpdateHandle_t update, const char *file);
	bool SetItemTags(UGCUpdateHandle_t update, const SteamParamStringArray_t *tags);
	SteamAPICall_t SubmitItemUpdate(UGCUpdateHandle_t update, const char *change_note);
};

ISteamUtils *SteamUtils(); // null before SteamAPI_Init
ISteamUGC *SteamUGC(); // null before SteamAPI_Init

// The stand-in's fixed application id.
constexpr AppId_t kStandinAppId = 4007;
