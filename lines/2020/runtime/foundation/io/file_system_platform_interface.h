#pragma once

// The operating-system layer of the file system: free functions on absolute UTF-8 paths, passed
// to the system as they are (no conversion, so any byte sequence names the file it names).
//  - Sharing is emulated with advisory locks: an input holds a shared lock, an appending or raw
//    output an exclusive one; a conflict is the sharing violation (code 32), retried for 2 s in
//    100 ms steps. Error codes in texts are those of the original platform: 2 file not found, 3
//    path not found, 5 access denied, 32 sharing violation.
//  - A non-appending output replaces its path the safe way (libs/safe_save): links followed, a
//    regular file written beside and moved or copied over it when complete (see FileOutputBuffer),
//    so the path keeps its old content until then; a device or pipe written in place; a read-only
//    file refused (5). The path itself is locked meanwhile, as an appending output locks it.
//  - Drive forms ("c:", "c:/.") count as existing directories; nothing else is taken for granted.

#include <cstdint>

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"
#include "foundation/io/error_value.h"
#include "foundation/io/system_file.h"

namespace safe_save {
struct Save;
}

namespace gorvane {

struct FileEntry;

namespace file_system_platform_interface {

bool exists(const char *path);
Error<bool> is_directory(const char *path);
void entries(const char *path, Vector<FileEntry> &out);
void make_directory(const char *path);
void make_tree(const char *path);
Error<SystemFile> open_input(const char *path);
Error<SystemFile> open_output(const char *path, bool append, bool exclusive);
// What a replacing output of `path` is written to, prepared in `save` (which holds the path locked
// until it is committed or abandoned).
Error<SystemFile> open_output_replacing(const char *path, safe_save::Save &save);
void remove_directory(const char *path);
const char *rename(const char *from, const char *to);

// Where the retries sleep and read the time; tests replace them.
struct Clock
{
	void (*sleep_ms)(uint32_t);
	double (*seconds)();
};
Clock &clock();

// The original platform's code for a system error number.
uint32_t error_code(int errno_value, bool output, const char *path);

} // namespace file_system_platform_interface
} // namespace gorvane
