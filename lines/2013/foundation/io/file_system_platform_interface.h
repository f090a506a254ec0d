#pragma once

// The disk under FileSystem: free functions on full (already joined) UTF-8 paths. Both '\' and
// '/' separate; the text reaches the system with '/' only. The asserting queries fail a check when
// the object is missing; the checking forms answer false and leave their output alone. A drive
// form ("c:", "c:\.") exists without a call; on this system no such folder exists otherwise.
// open_output answers false (no check) when the file cannot be made, so callers can report it.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/io/system_file.h"

#include <cstdint>

namespace gorvane {
namespace file_system_platform_interface {

bool is_drive_root(const char *path);
bool exists(const char *path);
// 100-nanosecond intervals since 1601-01-01 UTC.
uint64_t last_modified_time(const char *path);
bool last_modified_time(const char *path, uint64_t &time);
bool is_directory(const char *path);
bool is_directory(const char *path, bool &directory);
uint32_t size(const char *path);
bool size(const char *path, uint32_t &bytes);
SystemFile open_input(const char *path, bool async);
// False when the file cannot be opened or made; file is then untouched.
bool open_output(const char *path, bool append, SystemFile &file);
void make_file(const char *path);
void remove_file(const char *path);
void make_directory(const char *path);
void remove_directory(const char *path);
// Never replaces an existing target.
bool rename(const char *from, const char *to);
// Appends the entry names, those starting with '.' left out.
void list(const char *path, Vector<DynamicString> &names);
void make_tree(const char *path);
// make_tree's checking form: false when a part of the chain is no folder or cannot be made.
bool try_make_tree(const char *path);
// $XDG_CONFIG_HOME, else $HOME/.config.
bool app_data_folder(DynamicString &out);

} // namespace file_system_platform_interface
} // namespace gorvane
