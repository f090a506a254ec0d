/*
 * Gives tests a folder of their own that is deleted with its contents, and small file helpers
 * around it. Failures to create the folder, make a subfolder or write a file throw, while reading
 * or listing something missing gives an empty result.
 */
#include "temp_folder.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {
namespace {

// Called by nftw for each entry; a nonzero return from remove stops the walk, leaving the rest in
// place.
int remove_entry(const char* path, const struct stat*, int, FTW*) {
	return ::remove(path);
}

}  // namespace

TempFolder::TempFolder() {
	const char* base = std::getenv("TMPDIR");
	// An empty TMPDIR counts as unset. mkdtemp then replaces the six X characters in place, so
	// pattern becomes the real path.
	std::string pattern = std::string(base && *base ? base : "/tmp") + "/uploader_test_XXXXXX";
	if (!::mkdtemp(pattern.data()))
		throw std::runtime_error("mkdtemp failed");
	_path = pattern;
}

TempFolder::~TempFolder() {
	::nftw(_path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string read_file(const std::string& path) {
	std::ifstream in(path, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

void write_file(const std::string& path, const std::string& text) {
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << text;
	if (!out)
		throw std::runtime_error("cannot write " + path);
}

void make_folder(const std::string& path) {
	if (::mkdir(path.c_str(), 0755) != 0)
		throw std::runtime_error("cannot make " + path);
}

// lstat does not follow links, so a dangling symbolic link exists too.
bool exists(const std::string& path) {
	struct stat info;
	return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> folder_entries(const std::string& path) {
	std::vector<std::string> names;
	if (DIR* dir = ::opendir(path.c_str())) {
		while (dirent* entry = ::readdir(dir)) {
			std::string name = entry->d_name;
			if (name != "." && name != "..")
				names.push_back(name);
		}
		::closedir(dir);
	}
	// readdir gives no fixed order; sorting lets tests compare whole lists.
	std::sort(names.begin(), names.end());
	return names;
}

}  // namespace test_support
