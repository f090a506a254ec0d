/*
 * Splits, joins and tests path strings; only current_directory asks the system for anything. Both
 * kinds of slash count as separators when a path is split, while current_directory and join_path
 * give out forward slashes only.
 */
#include "paths.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

namespace workshop_uploader {

std::optional<std::string> current_directory()
{
	std::vector<char> buffer(1024);
	while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
		// ERANGE means the buffer was too small, so it doubles from 1024 to 2048 and so on; other
		// errors end the search.
		if (errno != ERANGE)
			return std::nullopt;
		buffer.resize(buffer.size() * 2);
	}
	std::string directory = buffer.data();
	to_forward_slashes(directory);
	return directory;
}

std::string directory_of(const std::string &path)
{
	size_t separator = last_separator(path);
	if (separator == std::string::npos)
		return {};
	// Keeps the root itself: "/item.cfg" gives "/", where a cut at 0 would give an empty text.
	if (separator == 0)
		return path.substr(0, 1);
	return path.substr(0, separator);
}

bool is_absolute(const std::string &path)
{
	if (!path.empty() && path[0] == '/')
		return true;
	return path.find(':') != std::string::npos || path.find("\\\\") != std::string::npos;
}

std::string join_path(const std::string &base, const std::string &name)
{
	std::string joined = base + "/" + name;
	to_forward_slashes(joined);
	return joined;
}

void to_forward_slashes(std::string &text)
{
	for (char &c : text) {
		if (c == '\\')
			c = '/';
	}
}

void to_lower(std::string &text)
{
	// The cast matters because tolower is undefined for negative char values other than EOF.
	for (char &c : text)
		c = char(std::tolower(static_cast<unsigned char>(c)));
}

size_t last_separator(const std::string &path) { return path.find_last_of("\\/"); }

} // namespace workshop_uploader
