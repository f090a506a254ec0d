#pragma once

// One table of what an export does to the file it is given, run against every exporter through
// its host: a regular file, links (to a file, a chain, dangling), a device, a pipe (read, with no
// reader, and with a reader that leaves), a read-only file, a file with two links, a name of 249
// bytes, a full device, a write cut short by the file size limit, a missing folder, a new file, a
// file with set-ID bits, another user's file with attributes, a link another user planted in a
// shared sticky folder (the last two need root and are skipped elsewhere), a close and a flush of
// the written file that fail, a pipe named through /dev/fd, a folder whose default access list must
// not reach a file that had none, a link planted mid-path in a sticky folder, the copy road on a
// full disk, a folder flush that fails after the file was saved, a loop of links, a copy into a
// file whose folder may not be written that fails (the old content kept in $TMPDIR, named), and a
// save whose kept copy cannot be removed after, a name of another case over a file on FAT, a
// deleted file named through /dev/fd, a path longer than one path may be once its link is
// expanded, a $TMPDIR that may not be written or is full (the copy kept in /tmp; for a full one,
// the content written there goes on in /tmp too), one that /tmp
// cannot stand in for either (refused, naming both), one on NTFS without streams, which holds no mark on a copy
// (the copy kept in /tmp), one reached through another user's link or
// owned by another user (passed over), a file nobody may write but not read on btrfs, XFS sharing
// its blocks, ext3 and NTFS (refused saying why and what to do), and a last truncation that fails
// with the put-back (the file holds the new content, said so); a $TMPDIR another user may write
// through its group or its access list, below a folder anyone may write, or on a file system
// another user's program serves (passed over), one of a group that the group file lists no one
// else in but another user's process holds, through the mode, a named group or the owning group's
// entry of its access list, one a server names "user_id=0" as its source, one on a disk kept in
// another user's file, directly or through a FUSE server (all passed over), and ones only the saver
// may write by their access list or on a disk of the saver's file (used); a copy that has
// no room beside the file (or runs out of quota there) kept in /tmp, and no room anywhere (refused,
// naming each place); content beyond the room memory has for it, or beyond what the memory control
// group leaves (refused), and content in memory where the address space is capped (saved); no folder for the old
// content (kept in memory, saved; refused before the content is made where memory has no room for
// it either), a $TMPDIR of the saver's own group with /tmp unusable too (saved; where memory has no
// room, refused saying which folder to fix and how); a write-only file's scratch on NTFS removed (never
// hidden) or named where it stays, and one whose truncation fails (holds all of the new content
// and the old one's end); a save killed midway, whose copy the next save names once, also where
// that save replaces the file (its other link removed); another user's rename of a private file of
// the saver's onto a copy's name, or a forged mark on one that user may write by its mode or its
// group (neither named nor changed); 2, 9 and 30 saves killed in turn, also on tmpfs, which lists
// the newest first (the whole copy named as the old content, the cut ones after, as many as a
// save may name, and never as the old content by the next); a save killed as it keeps its copy on
// NTFS (the copy and the scratch removed). Each exporter
// brings how it exports to a path and how its line words each failure.

#include <functional>
#include <string>
#include <vector>

namespace test_support {

enum class SaveFailure
{
	NONE,
	DENIED, // a regular file its mode bits keep from being written
	MISSING_FOLDER, // the folder of the path does not exist
	NO_READER, // a pipe nobody reads
	WRITE, // the content could not be written whole
	NO_SPACE, // the disk is full on the copy road: the file is left as it was
	FOLDER_FLUSH, // the file holds the new content; the flush of its folder failed
	REFUSED, // refused before it was opened, for a reason the line says after its words
	KEPT, // the copy into the file failed; the old content is kept in a named copy
	// The copy into the file failed or was refused after the content was made; why follows the line's
	// words (the case's own text).
	NOT_COPIED,
};

struct SaveRoad
{
	// Exports the loaded scene to `path`; true when the exporter reports success. `log` gets
	// what it told the user.
	std::function<bool(const std::string &path, std::string &log)> export_to;
	// A text the line's log holds for a failure of `kind` on `path`.
	std::function<std::string(const std::string &path, SaveFailure kind)> failure_text;
	// Makes closing the written file fail with EIO (or stop failing) for a line whose saves close
	// through calls of its own; unset: the save library's calls.
	std::function<void(bool failing)> fail_close;
	// False when the exporter is a plug-in with its own copy of the save library, whose calls a test
	// cannot reach: the cases of failing calls are skipped.
	bool calls_reachable = true;
};

// The names of the cases, for a parameterized test.
std::vector<std::string> save_case_names();

// Runs the named case in a scratch folder of its own: a reference export gives the content a
// whole export writes, then the case's files are made, the export runs and everything the case
// promises is checked (GoogleTest failures; a skip where the case cannot be made here).
void run_save_case(const std::string &name, const SaveRoad &road);

} // namespace test_support
