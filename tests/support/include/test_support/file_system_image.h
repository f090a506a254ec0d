#pragma once

// Real file systems for a test, made from an image (through a loop device, or a FUSE driver for
// FAT, exFAT and NTFS) or in memory, mounted in a child process's own mount namespace so that nothing of
// them outlives the child.

#include <functional>
#include <string>

namespace test_support {

// What on_file_system answers where the file system cannot be made here (`why` says what lacks).
constexpr int NO_FILE_SYSTEM = 77;

// Runs `body(mount_point)` in a child process (as root, which mounting needs) on a fresh file
// system of `kind` ("btrfs", "xfs", "ext3", "ext4", "tmpfs", "ramfs", "vfat", "exfat", "ntfs", "ntfs_without_streams": no extended attributes, every file root's 0600) of
// `megabytes`, its image and mount point made in `dir`; the child's exit code (see in_child), or
// NO_FILE_SYSTEM with `why` set.
int on_file_system(const std::string &kind, unsigned megabytes, const std::string &dir,
	const std::function<int(const std::string &mount_point)> &body, std::string &why);

// The same file system mounted in this process's own mount namespace, for a test whose process
// must see it (exFAT excepted); its mount point, or "" with `why` set. The test unmounts it
// (umount2 with MNT_DETACH), which lets its loop device go.
std::string mount_file_system(
	const std::string &kind, unsigned megabytes, const std::string &dir, std::string &why);

} // namespace test_support
