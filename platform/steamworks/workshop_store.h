// The stand-in's Workshop on disk: one text file per item, written whole through a temporary file
// and a rename so a reader never sees half an item. Lines are "key: value"; backslashes and line
// breaks inside values are escaped ("\\", "\n"); tags are one line, separated by commas; each
// change note is a line of its own, oldest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace steam_standin {

struct WorkshopItem
{
	uint64_t _id = 0;
	uint32_t _app_id = 0;
	std::string _title;
	std::string _description;
	std::string _language;
	std::string _visibility = "private"; // "public", "friends" or "private"
	std::vector<std::string> _tags;
	std::string _content;
	std::string _preview;
	std::vector<std::string> _change_notes;
};

constexpr uint64_t kFirstItemId = 2000000001;

// The state folder named by the environment; empty when neither it nor a home folder is known.
std::string state_folder_from_environment();
// Creates the folder and its parents; false when it cannot be made.
bool ensure_folder(const std::string &folder);

std::string item_path(const std::string &folder, uint64_t id);
// The item, or nothing when its file is missing or malformed.
std::optional<WorkshopItem> load_item(const std::string &folder, uint64_t id);
bool save_item(const std::string &folder, const WorkshopItem &item);
// Claims the next free id (one above the highest present) and saves an empty item; 0 on failure.
uint64_t create_item(const std::string &folder, uint32_t app_id);

std::string format_item(const WorkshopItem &item);
std::optional<WorkshopItem> parse_item(const std::string &text);

// Appends one line to "journal.log" in the folder.
void journal(const std::string &folder, const std::string &line);

} // namespace steam_standin
