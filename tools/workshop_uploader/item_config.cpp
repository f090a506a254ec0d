#include "item_config.h"

#include "logger.h"

#include "safe_save/safe_save.h"

#include <libconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace workshop_uploader {
namespace {

// Owns a libconfig object for one scope.
struct Config
{
	config_t _config;
	Config() { config_init(&_config); }
	~Config() { config_destroy(&_config); }
	Config(const Config &) = delete;
	Config &operator=(const Config &) = delete;
};

bool read_text(config_t *config, const char *key, std::string &out)
{
	config_setting_t *setting = config_lookup(config, key);
	if (!setting)
		return true;
	if (config_setting_type(setting) != CONFIG_TYPE_STRING) {
		log_error("config field '%s' must be a text", key);
		return false;
	}
	out = config_setting_get_string(setting);
	return true;
}

bool read_sanction(config_t *config, ItemConfig &item)
{
	config_setting_t *setting = config_lookup(config, "apply_for_sanctioned_status");
	if (!setting) {
		item._apply_for_sanctioned_status = kSanctionUnset;
		return true;
	}
	if (config_setting_type(setting) != CONFIG_TYPE_BOOL) {
		log_error("config field '%s' must be true or false", "apply_for_sanctioned_status");
		return false;
	}
	item._apply_for_sanctioned_status = config_setting_get_bool(setting) ? kSanctionTrue : kSanctionFalse;
	return true;
}

bool read_tags(config_t *config, ItemConfig &item)
{
	config_setting_t *tags = config_lookup(config, "tags");
	if (!tags)
		return true;
	if (!config_setting_is_list(tags) && !config_setting_is_array(tags)) {
		log_error("config field '%s' must be a list or array of texts", "tags");
		return false;
	}
	size_t text_length = 0;
	for (int i = 0; i < config_setting_length(tags); ++i) {
		const char *tag = config_setting_get_string_elem(tags, i);
		if (!tag) {
			log_error("config field '%s' must hold only texts; element %d is not one", "tags", i);
			return false;
		}
		// The Workshop refuses these; found here, nothing has been created yet.
		if (!*tag) {
			log_error("tag %d is empty; the Workshop refuses empty tags", i + 1);
			return false;
		}
		if (std::strchr(tag, ',')) {
			log_error("tag \"%.40s\" holds a comma; the Workshop refuses tags with commas", tag);
			return false;
		}
		if (std::strlen(tag) > kMaxTagLength) {
			log_error("tag \"%.40s...\" is longer than %zu characters", tag, kMaxTagLength);
			return false;
		}
		text_length += std::strlen(tag) + (i ? 1 : 0);
		item._tags.push_back(tag);
	}
	if (text_length > kMaxTagTextLength) {
		log_error("tags take %zu characters together; at most %zu fit", text_length, kMaxTagTextLength);
		return false;
	}
	return true;
}

bool read_published_id(config_t *config, ItemConfig &item)
{
	config_setting_t *setting = config_lookup(config, "published_id");
	if (!setting)
		return true;
	int type = config_setting_type(setting);
	if (type != CONFIG_TYPE_INT && type != CONFIG_TYPE_INT64) {
		log_error("config field '%s' must be an integer", "published_id");
		return false;
	}
	long long id = config_setting_get_int64(setting);
	if (id < 0) {
		log_error("config field '%s' may not be negative", "published_id");
		return false;
	}
	item._published_id = id;
	return true;
}

std::string system_error(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

// The whole file, when it exists and is at most kMaxItemFileSize bytes; otherwise false with
// the message to log.
bool read_whole_file(const std::string &path, std::string &text, std::string &error)
{
	std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
	if (!file) {
		error = "item config file not found";
		return false;
	}
	text.clear();
	char block[65536];
	size_t n;
	while ((n = std::fread(block, 1, sizeof block, file.get())) > 0) {
		if (text.size() + n > kMaxItemFileSize) {
			error = "item config file is larger than 1 MiB: " + path;
			return false;
		}
		text.append(block, n);
	}
	if (std::ferror(file.get())) {
		error = "item config file not found";
		return false;
	}
	return true;
}

// Where the value of the top-level `published_id` assignment lies in libconfig text, or npos.
// Only tokens matter: comments and quoted texts are stepped over, and settings inside groups,
// lists and arrays are not at the top level.
struct Span
{
	size_t _begin = std::string::npos;
	size_t _end = std::string::npos;
};

Span published_id_value(const std::string &text)
{
	enum Kind
	{
		kWord,
		kSeparator,
		kOther
	};
	struct Token
	{
		Kind _kind = kOther;
		size_t _begin = 0, _end = 0;
	} previous[2];
	const char *stops = " \t\r\n\f=:;,{}[]()\"#";
	int depth = 0;
	size_t i = 0;
	const size_t n = text.size();
	while (i < n) {
		char c = text[i];
		if (std::strchr(" \t\r\n\f", c)) {
			++i;
			continue;
		}
		if (c == '#' || c == '@' || (c == '/' && i + 1 < n && text[i + 1] == '/')) { // to the end of the line
			while (i < n && text[i] != '\n')
				++i;
			continue;
		}
		if (c == '/' && i + 1 < n && text[i + 1] == '*') {
			size_t close = text.find("*/", i + 2);
			i = close == std::string::npos ? n : close + 2;
			continue;
		}
		Token token;
		token._begin = i;
		if (c == '"') {
			for (++i; i < n && text[i] != '"'; ++i) {
				if (text[i] == '\\')
					++i;
			}
			i = std::min(i + 1, n);
		} else if (std::strchr("=:;,{}[]()", c)) {
			token._kind = c == '=' || c == ':' ? kSeparator : kOther;
			if (c == '{' || c == '[' || c == '(')
				++depth;
			if (c == '}' || c == ']' || c == ')')
				--depth;
			++i;
		} else {
			token._kind = kWord;
			while (i < n && !std::strchr(stops, text[i]))
				++i;
		}
		token._end = i;
		bool top_level =
			depth == 0 || (depth == 1 && token._end == token._begin + 1 && std::strchr("{[(", c));
		if (!top_level)
			continue;
		if (token._kind == kWord && previous[1]._kind == kSeparator && previous[0]._kind == kWord &&
			text.compare(previous[0]._begin, previous[0]._end - previous[0]._begin, "published_id") == 0)
			return {token._begin, token._end};
		previous[0] = previous[1];
		previous[1] = token;
	}
	return {};
}

// The file's text with `published_id` set to `id`: the value of its assignment replaced, or an
// assignment added at the end. Every other byte stays as it was.
std::string with_published_id(const std::string &text, int64_t id)
{
	std::string value = std::to_string(id) + "L";
	Span span = published_id_value(text);
	if (span._begin != std::string::npos)
		return text.substr(0, span._begin) + value + text.substr(span._end);
	std::string out = text;
	if (!out.empty() && out.back() != '\n')
		out += '\n';
	return out + "published_id = " + value + ";\n";
}

// Replaces the file `path` names with `text` through the save library: links kept, a file with
// other hard links written into, owner, group, attributes and mode kept (set-ID bits dropped), a
// read-only file refused, and the text flushed before it takes the name. A file that vanished is
// not made again.
bool replace_file(const std::string &path, const std::string &text, std::string &error)
{
	safe_save::Save save;
	int e = safe_save::plan(path.c_str(), save);
	if (e == 0 && !save._existed)
		e = ENOENT;
	if (e == 0)
		e = safe_save::open(save);
	if (e != 0) {
		error = std::string("cannot replace the file: ") + safe_save::reason(save, e);
		return false;
	}
	e = safe_save::write(save, text.data(), text.size());
	if (e == 0)
		e = safe_save::commit(save);
	// Copies of the old content that stopped saves left are shown whatever the outcome (a failure
	// worded by the save names them already), and count as told once they were.
	if (save._found[0] && (e == 0 || save._failed == safe_save::Step::FOLDER))
		log_info("%s: %s", path.c_str(), safe_save::found(save));
	if (e != 0 && save._failed == safe_save::Step::FOLDER)
		error = std::string("the file was saved, but the flush of its folder failed: ") + std::strerror(e);
	else if (e != 0)
		error = std::string("cannot write the file: ") + safe_save::reason(save, e);
	else if (save._left[0])
		log_info("The file was saved, but %s could not be removed", save._left);
	if (e == 0 || save._failed == safe_save::Step::FOLDER)
		safe_save::told(save);
	return e == 0;
}

} // namespace

bool read_item_config(const std::string &path, ItemConfig &item)
{
	std::string error;
	if (!read_whole_file(path, item._file_text, error)) {
		log_error("%s", error.c_str());
		return false;
	}
	Config config;
	if (!config_read_string(&config._config, item._file_text.c_str())) {
		log_error("item config file not found");
		return false;
	}
	config_t *c = &config._config;
	config_setting_t *preview = config_lookup(c, "preview");
	if (!preview || config_setting_type(preview) != CONFIG_TYPE_STRING) {
		log_error("required field: '%s' was not found in config file", "preview");
		return false;
	}
	item._preview = config_setting_get_string(preview);
	return read_text(c, "title", item._title) && read_text(c, "description", item._description) &&
		read_text(c, "content", item._content) && read_text(c, "language", item._language) &&
		read_text(c, "visibility", item._visibility) && read_sanction(c, item) && read_tags(c, item) &&
		read_published_id(c, item);
}

bool write_item_config(const std::string &path, const ItemConfig &item, std::string &error)
{
	// A symbolic link stays a link: the file it names is the one replaced.
	std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
	if (!real) {
		error = system_error("cannot find the file");
		return false;
	}
	std::string current;
	if (!read_whole_file(real.get(), current, error))
		return false;
	if (current != item._file_text) {
		error = "the file changed since it was read";
		return false;
	}
	return replace_file(path, with_published_id(current, item._published_id), error);
}

} // namespace workshop_uploader
