// The item configuration file (libconfig format): what to publish for one mod, and the Workshop
// item id once the item exists. The file is read once, at most 1 MiB of it, and parsed once.
// Reading never changes it; the one rewrite replaces the value of the `published_id` assignment
// (or adds one at the end) and keeps every other byte, comments and number spellings included.
// It replaces the file through the save library (libs/safe_save): links, other hard links, owner,
// group, attributes and mode stay (set-ID bits dropped), and a failed write leaves the old file whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace workshop_uploader {

constexpr int32_t kSanctionFalse = 0;
constexpr int32_t kSanctionTrue = 1;
constexpr int32_t kSanctionUnset = 2;

constexpr size_t kMaxItemFileSize = 1024 * 1024;
constexpr size_t kMaxTagLength = 255;
// The tags of the file, joined with commas, leave room for ",Applied,Approved" in the
// Workshop's 1024-character tag text.
constexpr size_t kMaxTagTextLength = 1024 - 17;

struct ItemConfig
{
	int64_t _published_id = 0;
	std::string _title;
	std::string _description;
	std::string _language;
	std::string _visibility;
	std::string _preview;
	std::string _content;
	std::string _resolved_preview; // filled by the upload, not by reading
	std::string _resolved_content;
	int32_t _apply_for_sanctioned_status = kSanctionUnset;
	std::vector<std::string> _tags;
	std::string _file_text; // the file as read, for the rewrite
};

// Reads the file into `item`; false after logging why (missing, too large or malformed file,
// missing `preview`, a key of the wrong type, a tag the Workshop refuses).
bool read_item_config(const std::string &path, ItemConfig &item);

// Sets `published_id` to the item's id in the file at `path`, which must still hold the text that
// was read into `item`; false with the reason in `error`.
bool write_item_config(const std::string &path, const ItemConfig &item, std::string &error);

} // namespace workshop_uploader
