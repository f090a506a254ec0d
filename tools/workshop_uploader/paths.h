// Path helpers: turn the configuration file's place and the item's relative paths into the
// paths handed to Steam. Separators may be backslashes or forward slashes; joined paths use
// forward slashes only.
#pragma once

#include <optional>
#include <string>

namespace workshop_uploader {

// The working folder with forward slashes; nothing when it cannot be read.
// Its case is kept: lower-casing would name a folder that does not exist here.
std::optional<std::string> current_directory();

// The text before the last separator; "" without one; "/" for a file directly under the root.
std::string directory_of(const std::string &path);

// A leading '/', a drive colon anywhere, or two backslashes in a row (a network share).
bool is_absolute(const std::string &path);

// base + "/" + name, every backslash turned into a forward slash.
std::string join_path(const std::string &base, const std::string &name);

void to_forward_slashes(std::string &text);
void to_lower(std::string &text);
// Position of the last backslash or forward slash; std::string::npos when there is none.
size_t last_separator(const std::string &path);

} // namespace workshop_uploader
