#include "item_config.h"

#include "logger.h"

#include <libconfig.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace workshop_uploader {
namespace {

// Owns a libconfig object for one scope.
struct Config {
	config_t _config;
	Config() { config_init(&_config); }
	~Config() { config_destroy(&_config); }
	Config(const Config&) = delete;
	Config& operator=(const Config&) = delete;
};

bool read_text(config_t* config, const char* key, std::string& out) {
	config_setting_t* setting = config_lookup(config, key);
	if (!setting)
		return true;
	if (config_setting_type(setting) != CONFIG_TYPE_STRING) {
		log_error("config field '%s' must be a text", key);
		return false;
	}
	out = config_setting_get_string(setting);
	return true;
}

bool read_sanction(config_t* config, ItemConfig& item) {
	config_setting_t* setting = config_lookup(config, "apply_for_sanctioned_status");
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

bool read_tags(config_t* config, ItemConfig& item) {
	config_setting_t* tags = config_lookup(config, "tags");
	if (!tags)
		return true;
	if (!config_setting_is_list(tags) && !config_setting_is_array(tags)) {
		log_error("config field '%s' must be a list or array of texts", "tags");
		return false;
	}
	size_t text_length = 0;
	for (int i = 0; i < config_setting_length(tags); ++i) {
		const char* tag = config_setting_get_string_elem(tags, i);
		if (!tag) {
			log_error("config field '%s' must hold only texts; element %d is not one", "tags", i);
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

bool read_published_id(config_t* config, ItemConfig& item) {
	config_setting_t* setting = config_lookup(config, "published_id");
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

bool set_published_id(config_t* config, int64_t id) {
	config_setting_t* root = config_root_setting(config);
	config_setting_t* setting = config_setting_get_member(root, "published_id");
	if (setting && config_setting_type(setting) == CONFIG_TYPE_INT)
		setting->type = CONFIG_TYPE_INT64;  // widen in place: keeps its position in the file
	if (setting && config_setting_type(setting) != CONFIG_TYPE_INT64) {
		config_setting_remove(root, "published_id");
		setting = nullptr;
	}
	if (!setting)
		setting = config_setting_add(root, "published_id", CONFIG_TYPE_INT64);
	return setting && config_setting_set_int64(setting, id) && config_setting_get_int64(setting) == id;
}

std::string system_error(const char* what) {
	return std::string(what) + ": " + std::strerror(errno);
}

// Writes the configuration beside `target` and renames it over `target`.
bool replace_file(config_t* config, const std::string& target, std::string& error) {
	struct stat info;
	if (::stat(target.c_str(), &info) != 0) {
		error = system_error("cannot inspect the file");
		return false;
	}
	std::string temporary = target + ".XXXXXX";
	int fd = ::mkstemp(temporary.data());
	if (fd < 0) {
		error = system_error("cannot create a temporary file");
		return false;
	}
	::fchmod(fd, info.st_mode & 07777);
	FILE* file = ::fdopen(fd, "w");
	if (!file) {
		error = system_error("cannot open the temporary file");
		::close(fd);
		::unlink(temporary.c_str());
		return false;
	}
	config_write(config, file);
	bool written = std::fflush(file) == 0 && !std::ferror(file) && ::fsync(fd) == 0;
	if (!written)
		error = system_error("cannot write the temporary file");
	if (std::fclose(file) != 0 && written) {
		written = false;
		error = system_error("cannot close the temporary file");
	}
	if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
		written = false;
		error = system_error("cannot replace the file");
	}
	if (!written)
		::unlink(temporary.c_str());
	return written;
}

}  // namespace

bool read_item_config(const std::string& path, ItemConfig& item) {
	Config config;
	if (!config_read_file(&config._config, path.c_str())) {
		log_error("item config file not found");
		if (config_error_type(&config._config) == CONFIG_ERR_PARSE)
			log_error("%s:%d: %s", path.c_str(), config_error_line(&config._config), config_error_text(&config._config));
		return false;
	}
	config_t* c = &config._config;
	config_setting_t* preview = config_lookup(c, "preview");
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

bool write_item_config(const std::string& path, const ItemConfig& item, std::string& error) {
	// A symbolic link stays a link: the file it names is the one replaced.
	std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
	if (!real) {
		error = system_error("cannot find the file");
		return false;
	}
	Config config;
	if (!config_read_file(&config._config, real.get())) {
		error = std::string("cannot read the file again: ") + config_error_text(&config._config);
		return false;
	}
	if (!set_published_id(&config._config, item._published_id)) {
		error = "cannot set published_id";
		return false;
	}
	return replace_file(&config._config, real.get(), error);
}

}  // namespace workshop_uploader
