/*
 * Turns workshop items into text and back, and moves that text in and out of one folder. Saving
 * runs format_item, writes the result to a temporary sibling and renames it over the final name;
 * loading runs read_all, then parse_item, then checks the id found against the one asked for.
 * create_item works out an id from the file names present and reserves it before saving. Nothing
 * is cached between calls, so the folder holds all the state and has to exist, through
 * ensure_folder, before an item is saved or created.
 */
#include "steamworks/workshop_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace steam_standin {
namespace {

const char kItemPrefix[] = "item_";
const char kItemSuffix[] = ".txt";

std::string escape(const std::string &text)
{
	std::string out;
	for (char c : text) {
		if (c == '\\')
			out += "\\\\";
		else if (c == '\n')
			out += "\\n";
		else
			out += c;
	}
	return out;
}

// Works left to right in one pass, so a stored double backslash followed by n comes back as a
// backslash and an n, not as a line break. Before any other character the backslash is dropped; a
// lone one at the very end is kept.
std::string unescape(const std::string &text)
{
	std::string out;
	for (size_t i = 0; i < text.size(); ++i) {
		if (text[i] != '\\' || i + 1 == text.size()) {
			out += text[i];
			continue;
		}
		++i;
		out += text[i] == 'n' ? '\n' : text[i];
	}
	return out;
}

std::string join(const std::vector<std::string> &parts, char separator)
{
	std::string out;
	for (size_t i = 0; i < parts.size(); ++i) {
		if (i)
			out += separator;
		out += parts[i];
	}
	return out;
}

// Empty pieces are kept: "a,,b" gives three parts. An empty text gives no parts at all, so an
// empty tags line loads as no tags instead of one empty tag.
std::vector<std::string> split(const std::string &text, char separator)
{
	std::vector<std::string> parts;
	if (text.empty())
		return parts;
	size_t start = 0;
	for (;;) {
		size_t end = text.find(separator, start);
		parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
		if (end == std::string::npos)
			return parts;
		start = end + 1;
	}
}

std::optional<uint64_t> parse_u64(const std::string &text)
{
	// strtoull alone would skip leading blanks and accept a sign, turning "-1" into the largest
	// value, so the first character must be a digit.
	if (text.empty() || text[0] < '0' || text[0] > '9')
		return std::nullopt;
	errno = 0;
	char *end = nullptr;
	unsigned long long value = std::strtoull(text.c_str(), &end, 10);
	// errno reports overflow, and the end test refuses trailing characters, as in "12x".
	if (errno != 0 || *end != '\0')
		return std::nullopt;
	return value;
}

bool write_all(int fd, const std::string &data)
{
	// write may take fewer bytes than it is offered, so the loop resumes after the part already
	// written.
	size_t done = 0;
	while (done < data.size()) {
		ssize_t n = ::write(fd, data.data() + done, data.size() - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += size_t(n);
	}
	return true;
}

// Appends to `out` without clearing it; after a failed read it may hold the part read so far.
bool read_all(const std::string &path, std::string &out)
{
	int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	char buffer[4096];
	for (;;) {
		ssize_t n = ::read(fd, buffer, sizeof buffer);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			::close(fd);
			return false;
		}
		if (n == 0)
			break;
		out.append(buffer, size_t(n));
	}
	::close(fd);
	return true;
}

uint64_t highest_item_id(const std::string &folder)
{
	uint64_t highest = 0;
	DIR *dir = ::opendir(folder.c_str());
	if (!dir)
		return 0;
	while (dirent *entry = ::readdir(dir)) {
		std::string name = entry->d_name;
		// The sizes leave out the terminating zero, so they are 5 and 4. A name must be longer
		// than 9 characters to hold a digit: "item_7.txt" has 10, leaving "7".
		size_t prefix = sizeof kItemPrefix - 1, suffix = sizeof kItemSuffix - 1;
		if (name.size() <= prefix + suffix || name.compare(0, prefix, kItemPrefix) != 0 ||
			name.compare(name.size() - suffix, suffix, kItemSuffix) != 0)
			continue;
		if (auto id = parse_u64(name.substr(prefix, name.size() - prefix - suffix)))
			highest = std::max(highest, *id);
	}
	::closedir(dir);
	return highest;
}

} // namespace

std::string state_folder_from_environment()
{
	if (const char *dir = std::getenv("STEAM_STANDIN_DIR"); dir && *dir)
		return dir;
	// A relative path in this variable is passed over, and the home folder is tried next.
	if (const char *data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
		return std::string(data) + "/steam_standin";
	if (const char *home = std::getenv("HOME"); home && *home)
		return std::string(home) + "/.local/share/steam_standin";
	return {};
}

bool ensure_folder(const std::string &folder)
{
	if (folder.empty())
		return false;
	// The search starts at 1 so that a leading slash yields no empty part. For "/a/b" the loop
	// makes "/a", then finds no further slash and makes "/a/b".
	for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
		std::string part = folder.substr(0, slash);
		if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
			return false;
		if (slash == std::string::npos)
			break;
	}
	// EEXIST is also what mkdir reports when a plain file has the name, so the final type is
	// checked here.
	struct stat info;
	return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string item_path(const std::string &folder, uint64_t id)
{
	return folder + "/" + kItemPrefix + std::to_string(id) + kItemSuffix;
}

std::string format_item(const WorkshopItem &item)
{
	std::ostringstream out;
	out << "id: " << item._id << "\n";
	out << "app_id: " << item._app_id << "\n";
	out << "title: " << escape(item._title) << "\n";
	out << "description: " << escape(item._description) << "\n";
	out << "language: " << escape(item._language) << "\n";
	out << "visibility: " << escape(item._visibility) << "\n";
	out << "tags: " << escape(join(item._tags, ',')) << "\n";
	out << "content: " << escape(item._content) << "\n";
	out << "preview: " << escape(item._preview) << "\n";
	for (const std::string &note : item._change_notes)
		out << "change_note: " << escape(note) << "\n";
	return out.str();
}

std::optional<WorkshopItem> parse_item(const std::string &text)
{
	WorkshopItem item;
	bool has_id = false;
	for (const std::string &line : split(text, '\n')) {
		if (line.empty() || line[0] == '#')
			continue;
		size_t colon = line.find(": ");
		// A line such as "title:" lacks the blank after the colon but still sets its key, to an
		// empty value. Unknown keys are ignored.
		std::string key = line.substr(0, colon == std::string::npos ? line.find(':') : colon);
		std::string value = colon == std::string::npos ? std::string() : unescape(line.substr(colon + 2));
		if (key == "id") {
			auto id = parse_u64(value);
			if (!id)
				return std::nullopt;
			item._id = *id;
			has_id = true;
		} else if (key == "app_id") {
			auto app = parse_u64(value);
			if (!app)
				return std::nullopt;
			item._app_id = uint32_t(*app);
		} else if (key == "title") {
			item._title = value;
		} else if (key == "description") {
			item._description = value;
		} else if (key == "language") {
			item._language = value;
		} else if (key == "visibility") {
			item._visibility = value;
		} else if (key == "tags") {
			item._tags = split(value, ',');
		} else if (key == "content") {
			item._content = value;
		} else if (key == "preview") {
			item._preview = value;
		} else if (key == "change_note") {
			item._change_notes.push_back(value);
		}
	}
	if (!has_id)
		return std::nullopt;
	return item;
}

std::optional<WorkshopItem> load_item(const std::string &folder, uint64_t id)
{
	std::string text;
	if (!read_all(item_path(folder, id), text))
		return std::nullopt;
	auto item = parse_item(text);
	if (!item || item->_id != id)
		return std::nullopt;
	return item;
}

bool save_item(const std::string &folder, const WorkshopItem &item)
{
	std::string path = item_path(folder, item._id);
	// The temporary file sits in the same folder because rename replaces a file atomically only
	// within one file system. mkstemp fills in the six X characters in place.
	std::string temporary = path + ".XXXXXX";
	int fd = ::mkstemp(temporary.data());
	if (fd < 0)
		return false;
	// mkstemp creates the file for its owner only, so the mode is widened here. fsync comes before
	// the rename, so the final name is not given to data that has yet to reach the disk.
	bool ok = ::fchmod(fd, 0644) == 0 && write_all(fd, format_item(item)) && ::fsync(fd) == 0;
	ok = ::close(fd) == 0 && ok;
	if (ok && ::rename(temporary.c_str(), path.c_str()) == 0)
		return true;
	::unlink(temporary.c_str());
	return false;
}

uint64_t create_item(const std::string &folder, uint32_t app_id)
{
	// In an empty folder the highest id is 0, so kFirstItemId wins; with 2000000005 present the
	// next id is 2000000006.
	uint64_t id = std::max(highest_item_id(folder) + 1, kFirstItemId);
	for (int attempt = 0; attempt < 64; ++attempt, ++id) {
		// O_EXCL claims the id even when another process is creating items at the same time.
		int fd = ::open(item_path(folder, id).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
		if (fd < 0 && errno == EEXIST)
			continue;
		if (fd < 0)
			return 0;
		::close(fd);
		// Until save_item renames the real content over it, the claimed file is empty and
		// load_item refuses it. A failed save removes the claim again.
		WorkshopItem item;
		item._id = id;
		item._app_id = app_id;
		if (save_item(folder, item))
			return id;
		::unlink(item_path(folder, id).c_str());
		return 0;
	}
	return 0;
}

void journal(const std::string &folder, const std::string &line)
{
	int fd = ::open((folder + "/journal.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	write_all(fd, line + "\n");
	::close(fd);
}

} // namespace steam_standin
