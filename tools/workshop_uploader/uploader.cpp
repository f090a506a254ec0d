/*
 * Drives one upload from command line to exit code. run_uploader does the local checks first;
 * upload then opens the Steam session, creates an item or queries the configured one's tags,
 * stages the changes on an update handle and submits them. The ItemConfig is the shared state:
 * resolve_paths fills in its absolute paths and create_item its id, which later steps read. A step
 * that must stop the run logs its reason and returns false, which becomes exit code 1.
 */
#include "uploader.h"

#include "command_line.h"
#include "item_config.h"
#include "licence.h"
#include "logger.h"
#include "paths.h"
#include "review_tags.h"
#include "steam_calls.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace workshop_uploader {
namespace {

// Negative because Steam's own visibility values start at 0, which is public; a zero sentinel
// would be mistaken for it.
constexpr int kVisibilityUnset = -1;

// Shuts the Steam API down on every way out once it is up.
struct SteamSession
{
	bool _up = false;
	~SteamSession()
	{
		if (_up)
			SteamAPI_Shutdown();
	}
};

// Releases a tag query on every way out.
struct QueryRelease
{
	// Borrowed from Steam. The query has to be released while the session is still up, which holds
	// because this guard dies inside fetch_review_status, before upload's SteamSession.
	ISteamUGC *_ugc;
	UGCQueryHandle_t _handle;
	~QueryRelease() { _ugc->ReleaseQueryUGCRequest(_handle); }
};

// Matches the exact lower-case words; other text, including an empty string, gives
// kVisibilityUnset, and set_item_fields then leaves the item's visibility alone.
int visibility_of(const std::string &text)
{
	if (text == "public")
		return k_ERemoteStoragePublishedFileVisibilityPublic;
	if (text == "friends")
		return k_ERemoteStoragePublishedFileVisibilityFriendsOnly;
	if (text == "private")
		return k_ERemoteStoragePublishedFileVisibilityPrivate;
	return kVisibilityUnset;
}

std::string resolve(const std::string &base, const std::string &path)
{
	return is_absolute(path) ? path : join_path(base, path);
}

bool is_kind(const std::string &path, mode_t kind)
{
	// Filled only when stat returns 0, so that test must stay first. S_IFMT masks off the
	// permission bits, and since stat follows symbolic links, a link to a folder counts as a
	// folder.
	struct stat info;
	return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == kind;
}

// The content folder and the preview are checked before Steam starts, so a wrong path leaves no
// new, empty item behind.
bool upload_files_exist(const ItemConfig &item)
{
	if (!is_kind(item._resolved_content, S_IFDIR)) {
		log_error("content folder not found: %s", item._resolved_content.c_str());
		return false;
	}
	if (!is_kind(item._resolved_preview, S_IFREG)) {
		log_error("preview image not found: %s", item._resolved_preview.c_str());
		return false;
	}
	return true;
}

// Relative upload paths count from the configuration file's folder, not the current one. With
// "mods/item.cfg" started in /work, base goes from "mods" to "/work/mods", and content "data"
// becomes "/work/mods/data".
bool resolve_paths(const std::string &config_path, ItemConfig &item)
{
	std::string base = directory_of(config_path);
	if (!is_absolute(base)) {
		std::optional<std::string> current = current_directory();
		if (!current) {
			log_error("Cannot read the current folder to resolve \"%s\".", config_path.c_str());
			return false;
		}
		base = join_path(*current, base);
	}
	item._resolved_content = resolve(base, item._content);
	item._resolved_preview = resolve(base, item._preview);
	return true;
}

// Logs why a wait ended without a result; true when the result is there.
bool waited(CallStatus status, const char *failure)
{
	if (status == CallStatus::io_failure)
		log_error("%s: Steam reported an input/output failure.", failure);
	if (status == CallStatus::timed_out)
		log_error("%s: no answer from Steam in %d minutes.", failure, int(kSteamCallTimeout.count()));
	return status == CallStatus::done;
}

// Creates the item and records its id in the configuration. A failed record is reported with
// the id to add by hand; the upload still goes on so the new item does not stay empty.
bool create_item(
	ISteamUGC *ugc, AppId_t app, const std::string &config_path, ItemConfig &item, bool &recorded)
{
	log_info("Creating new workshop item..");
	CreateItemResult_t result{};
	if (!waited(await_call(ugc->CreateItem(app, k_EWorkshopFileTypeCommunity), result),
			"Failed to create workshop item"))
		return false;
	if (result.m_eResult != k_EResultOK) {
		log_error("Failed to create workshop item: \"%s\" (0x%x)", result_text(result.m_eResult),
			unsigned(result.m_eResult));
		return false;
	}
	log_info("New workshop item created with publisher_id: %" PRIu64, result.m_nPublishedFileId);
	// Set before write_item_config so the file receives the id; upload passes the same field to
	// StartItemUpdate even when the write fails.
	item._published_id = int64_t(result.m_nPublishedFileId);
	std::string error;
	recorded = write_item_config(config_path, item, error);
	if (!recorded)
		log_error("Could not write the new id into \"%s\" (%s); add published_id = %" PRIu64
				  "L to it by hand.",
			config_path.c_str(), error.c_str(), result.m_nPublishedFileId);
	return true;
}

// Reads the item's review status from its tags; `tags_known` is false when they came truncated.
bool fetch_review_status(ISteamUGC *ugc, PublishedFileId_t id, ReviewStatus &status, bool &tags_known)
{
	log_info("Fetching existing Workshop Item tags..");
	UGCQueryHandle_t query = ugc->CreateQueryUGCDetailsRequest(&id, 1);
	if (query == k_UGCQueryHandleInvalid) {
		log_error("Failed to fetch tags from workshop item: Steam internal error.");
		return false;
	}
	// Declared after the invalid-handle check so that only a real query is released, and kept to
	// the end because GetQueryUGCResult still reads from the handle.
	QueryRelease release{ugc, query};
	SteamUGCQueryCompleted_t completed{};
	if (!waited(await_call(ugc->SendQueryUGCRequest(query), completed),
			"Failed to fetch tags from workshop item"))
		return false;
	if (completed.m_eResult != k_EResultOK) {
		log_error("Failed to fetch tags from workshop item: \"%s\", (0x%x)", result_text(completed.m_eResult),
			unsigned(completed.m_eResult));
		return false;
	}
	if (completed.m_unNumResultsReturned != 1) {
		log_error(
			"Tag query received unexpected number Workshop items: %i", int(completed.m_unNumResultsReturned));
		return false;
	}
	SteamUGCDetails_t details{};
	if (!ugc->GetQueryUGCResult(query, 0, &details)) {
		log_error("Failed to query workshop item.");
		return false;
	}
	if (details.m_bTagsTruncated) {
		log_error("Unable to fetch tags, list truncated due to length, assuming all flags false.");
		// A cut-off list could hide a status tag, so status keeps the caller's value and set_tags
		// leaves the item's tags alone; returning true lets the other fields still go up.
		tags_known = false;
		return true;
	}
	status = review_status_of(details.m_rgchTags);
	if (status._approved)
		log_info("Mod is Sanction Approved");
	if (status._denied)
		log_info("Mod is Sanction Denied");
	if (status._applied)
		log_info("Mod has Applied for Sanction review");
	tags_known = true;
	return true;
}

// Logs a refused setter without stopping, so the remaining fields are still staged; of the
// setters, only SetItemTags also affects the exit code.
void check_setter(bool ok, const char *name)
{
	if (!ok)
		log_error("%s failed.", name);
}

// Stages changes on the update handle; they reach the item only through submit. An empty title or
// description is skipped, so an update leaves the existing text in place.
void set_item_fields(ISteamUGC *ugc, UGCUpdateHandle_t update, const ItemConfig &item, bool skip_content)
{
	if (!item._title.empty())
		check_setter(ugc->SetItemTitle(update, item._title.c_str()), "SetItemTitle");
	if (!item._description.empty())
		check_setter(ugc->SetItemDescription(update, item._description.c_str()), "SetItemDescription");
	if (!item._language.empty())
		check_setter(ugc->SetItemUpdateLanguage(update, item._language.c_str()), "SetItemUpdateLanguage");
	int visibility = visibility_of(item._visibility);
	if (visibility != kVisibilityUnset)
		check_setter(ugc->SetItemVisibility(update, ERemoteStoragePublishedFileVisibility(visibility)),
			"SetItemVisibility");
	if (skip_content)
		return;
	if (item._content.empty())
		log_info("No content folder given; uploading the configuration's folder: %s",
			item._resolved_content.c_str());
	check_setter(ugc->SetItemContent(update, item._resolved_content.c_str()), "SetItemContent");
	check_setter(ugc->SetItemPreview(update, item._resolved_preview.c_str()), "SetItemPreview");
}

// The status tags belong to the program. Checked before Steam starts, so a refused tag leaves
// no new, empty item behind.
bool user_tags_allowed(const ItemConfig &item)
{
	for (const std::string &tag : item._tags) {
		if (is_reserved_tag(tag)) {
			log_error("Upload Failed: invalid tag \"%s\".", tag.c_str());
			return false;
		}
	}
	return true;
}

// Sets the composed list, unless it is empty or the item's current tags are unknown (setting
// them then could drop its status); false when Steam refused the list.
bool set_tags(ISteamUGC *ugc, UGCUpdateHandle_t update, const ItemConfig &item, const ReviewStatus &status,
	bool tags_known)
{
	if (status._applied && status._denied)
		log_info("Clearing Denied tag since applying for new Sanction review");
	std::vector<std::string> tags = compose_tags(item._tags, status);
	if (tags.empty())
		return true;
	if (!tags_known) {
		log_info("Leaving the item's tags unchanged since its current tags could not be read in full.");
		return true;
	}
	// These pointers borrow from tags, and the Steam struct borrows from texts, so both vectors
	// must stay unchanged until SetItemTags returns.
	std::vector<const char *> texts;
	for (const std::string &tag : tags)
		texts.push_back(tag.c_str());
	SteamParamStringArray_t list{texts.data(), int32_t(texts.size())};
	bool set = ugc->SetItemTags(update, &list);
	check_setter(set, "SetItemTags");
	return set;
}

bool submit(ISteamUGC *ugc, UGCUpdateHandle_t update, const std::string &change_note)
{
	log_info("Uploading to Workshop..");
	SubmitItemUpdateResult_t result{};
	SteamAPICall_t call = ugc->SubmitItemUpdate(update, change_note.empty() ? nullptr : change_note.c_str());
	if (!waited(await_call(call, result), "Upload Failed"))
		return false;
	if (result.m_eResult != k_EResultOK) {
		log_error("Upload Failed: \"%s\", (0x%x)", result_text(result.m_eResult), unsigned(result.m_eResult));
		return false;
	}
	log_info("Upload finished");
	return true;
}

bool read_answer(const Options &options)
{
	return options._answer_from_stdin ? read_answer_from_stream(stdin) : read_answer_from_keys(STDIN_FILENO);
}

// Needs resolved paths and checked tags. The session is declared first so that it is destroyed
// last, after the Steam interfaces are done with.
int upload(const Options &options, ItemConfig &item)
{
	SteamSession session;
	session._up = SteamAPI_Init();
	if (!session._up) {
		log_error("SteamAPI_Init failed.");
		return 1;
	}
	ISteamUGC *ugc = SteamUGC();
	AppId_t app = SteamUtils()->GetAppID();

	ReviewStatus status;
	bool tags_known = true;
	bool recorded = true;
	// An id of 0 means no item exists yet. A new item has no tags to query, so status keeps its
	// defaults and tags_known stays true.
	if (item._published_id == 0) {
		if (!create_item(ugc, app, options._config_path, item, recorded))
			return 1;
	} else if (!fetch_review_status(ugc, PublishedFileId_t(item._published_id), status, tags_known)) {
		return 1;
	}
	// The configuration's choice overrides the fetched one, and unset keeps what Steam returned:
	// an item that has applied stays so with unset, but loses the flag with a value other than
	// kSanctionTrue.
	if (item._apply_for_sanctioned_status != kSanctionUnset)
		status._applied = item._apply_for_sanctioned_status == kSanctionTrue;

	UGCUpdateHandle_t update = ugc->StartItemUpdate(app, PublishedFileId_t(item._published_id));
	set_item_fields(ugc, update, item, options._skip_content);
	// The rest of the update still goes up (a new item is not left empty), but the run has failed.
	bool tags_set = set_tags(ugc, update, item, status, tags_known);
	if (!submit(ugc, update, options._change_note))
		return 1;
	if (!tags_set)
		log_error("The item's tags were not set; run the upload again.");
	// An unrecorded id counts as failure although the upload finished: until the id is added by
	// hand, a rerun would find 0 again and create a second item.
	return recorded && tags_set ? 0 : 1;
}

} // namespace

int run_uploader(int argc, const char *const *argv)
{
	if (asks_for_help(argc, argv)) {
		std::printf("%s\n%s", kUsage, kHelp);
		return 0;
	}
	set_echo(true);
	print_licence_prompt();
	Options options;
	std::string bad;
	// An invalid parameter ends the run before an answer is awaited, and read_answer needs the
	// options filled in here to choose its input.
	if (!parse_command_line(argc, argv, options, bad)) {
		log_plain("invalid parameter: %s\n%s", bad.c_str(), kUsage);
		return 1;
	}
	if (!read_answer(options)) {
		log_plain("You did not agree to the EULA.");
		return 1;
	}
	if (!options._has_config) {
		log_plain("no config file specified\n%s", kUsage);
		return 1;
	}
	ItemConfig item;
	if (!read_item_config(options._config_path, item)) {
		log_error("failed to load config file: %s", options._config_path.c_str());
		return 1;
	}
	if (!resolve_paths(options._config_path, item) || !user_tags_allowed(item))
		return 1;
	// Reads the paths resolve_paths filled in, so it must follow that call; with content skipped,
	// neither path is sent to Steam and missing files do not matter.
	if (!options._skip_content && !upload_files_exist(item))
		return 1;
	return upload(options, item);
}

} // namespace workshop_uploader
