/*
 * Builds tree, copy, listing and replace operations purely from the file-system interfaces, so
 * source and target may be different implementations. Copies pump bytes between an input and an
 * output window and look for recorded failures once the pump has ended. The listings share one
 * walker that applies the filter and hands accepted entries to a callback; the recursive listing
 * calls itself from that callback. The two user-folder lookups at the end use the environment and
 * the password database instead of a file system.
 */
#include "foundation/io/file_tree.h"

#include "foundation/error/format.h"
#include "foundation/io/path.h"
#include "foundation/memory/temp_allocator.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gorvane {

// Climbs by recursion until a folder exists, then creates on the way back. With only `a` present,
// `a/b/c` makes `a/b` first and `a/b/c` second; a failure stops the deeper ones.
const char *make_tree(IWritableFileSystem &fs, const char *path)
{
	// Nothing above these can be made; they are where the climb ends.
	if (path[0] == 0 || strcmp(path, "/") == 0)
		return nullptr;
	if (fs.exists(path))
		return nullptr;
	TempAllocator<256> ta;
	if (const char *e = make_tree(fs, path::directory(path, ta).c_str()))
		return e;
	return fs.make_directory(path);
}

namespace {

// Copies what is left of `in` to `out`; the output's last bytes go when it is released.
void copy_contents(InputBuffer &in, OutputBuffer &out)
{
	uint64_t remaining = in.size() - in.position();
	while (remaining > 0) {
		in.ensure(1);
		out.ensure(1);
		// Each round moves what both windows can take: with 100 bytes readable and room for 30, it
		// copies 30 and leaves 70 for the next round.
		uint32_t n = in.available() < out.available() ? in.available() : out.available();
		if (n > remaining)
			n = uint32_t(remaining);
		memcpy(out.cursor(), in.cursor(), n);
		in.consume(n);
		out.produce(n);
		remaining -= n;
	}
	out.flush();
}

// The first failure of either side, or null.
const char *copy_failure(
	const InputBuffer &in, const OutputBuffer &out, const char *source, const char *target)
{
	// The source is checked first: after a read failure the target has received zeros in place of
	// the missing bytes, even if each write succeeded.
	if (in.failure().failed())
		return error::format("Cannot copy `%s`: %s", source, in.error());
	if (out.failure().failed())
		return error::format("Cannot copy to `%s`: %s", target, out.error());
	return nullptr;
}

} // namespace

const char *copy_file(
	IFileSystem &source_fs, const char *source, IWritableFileSystem &target_fs, const char *target)
{
	TempAllocator<256> ta;
	// Opening the source first means a missing source returns before open_output can truncate the
	// target.
	Error<SharedPtr<InputBuffer>> in = source_fs.open_input(source, ta, false);
	if (in.is_error())
		return in.error();
	Error<SharedPtr<OutputBuffer>> out = target_fs.open_output(target, ta, false);
	if (out.is_error())
		return out.error();
	copy_contents(*in.value(), *out.value());
	return copy_failure(*in.value(), *out.value(), source, target);
}

bool copy_file_contents(
	IFileSystem &source_fs, const char *source, IWritableFileSystem &target_fs, const char *target)
{
	// A source that cannot be read must not cost the target its contents.
	return copy_file(source_fs, source, target_fs, target) == nullptr;
}

const char *copy_file_to_directory(
	IFileSystem &source_fs, const char *source, IWritableFileSystem &target_fs, const char *target_directory)
{
	TempAllocator<256> ta;
	DynamicString target = path::join(target_directory, path::filename(source), ta);
	// open_output makes no folder, so the directory must exist before the copy starts.
	if (const char *e = make_tree(target_fs, target_directory))
		return e;
	return copy_file(source_fs, source, target_fs, target.c_str());
}

const char *copy_files(IFileSystem &source_fs, const char *source_directory,
	const Vector<DynamicString> &names, IWritableFileSystem &target_fs, const char *target_directory)
{
	for (uint32_t i = 0; i < names.size(); ++i) {
		TempAllocator<512> ta;
		DynamicString source = path::join(source_directory, names[i].c_str(), ta);
		DynamicString target = path::join(target_directory, names[i].c_str(), ta);
		// A name may itself contain folders, so the tree is made for each target's own directory.
		// Files copied before an error stay in place.
		if (const char *e = make_tree(target_fs, path::directory(target.c_str(), ta).c_str()))
			return e;
		if (const char *e = copy_file(source_fs, source.c_str(), target_fs, target.c_str()))
			return e;
	}
	return nullptr;
}

namespace {

// A symbolic link on the local disk. A link to a folder above it would make the listing repeat
// the tree until the system's path limit, and two such links would never end.
bool is_local_link(IFileSystem &fs, const char *path, Allocator &a)
{
	DynamicString local(a);
	struct stat st;
	// lstat looks at the link itself, where stat would report the folder it points to. A file
	// without a local path counts as no link.
	return fs.absolute_path(path, local) && lstat(local.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Calls visit(full path, name, is directory) for each entry of directory that filter accepts;
// an entry whose kind cannot be read is passed over.
template <class Visit>
void visit_entries(IFileSystem &fs, const char *directory, FileFilter filter, Visit visit)
{
	TempAllocator<1024> ta;
	Vector<DynamicString> names(ta);
	fs.entries(directory, names);
	for (uint32_t i = 0; i < names.size(); ++i) {
		DynamicString full = path::join(directory, names[i].c_str(), ta);
		Error<bool> is_dir = fs.is_directory(full.c_str());
		if (is_dir.is_error())
			continue;
		// The filter decides on folders too: one it rejects is never visited, so list_files
		// doesn't descend into it either.
		if (filter(is_dir.value(), directory, names[i].c_str()))
			visit(full.c_str(), names[i].c_str(), is_dir.value());
	}
}

} // namespace

void list_files(IFileSystem &fs, const char *directory, Vector<DynamicString> &out, FileFilter filter,
	bool include_directories)
{
	visit_entries(fs, directory, filter, [&](const char *full, const char *, bool is_dir) {
		TempAllocator<1024> ta;
		// Descending before the push puts contents ahead of their folder: `d/f` comes before `d`,
		// an order in which a caller could delete them.
		if (is_dir && !is_local_link(fs, full, ta))
			list_files(fs, full, out, filter, include_directories);
		if (!is_dir || include_directories)
			out.push_back(DynamicString(out.allocator(), full));
	});
}

void list_directory(IFileSystem &fs, const char *directory, Vector<DynamicString> &out, FileFilter filter)
{
	visit_entries(fs, directory, filter,
		[&](const char *, const char *name, bool) { out.push_back(DynamicString(out.allocator(), name)); });
}

void list_directory_paths(
	IFileSystem &fs, const char *directory, Vector<DynamicString> &out, FileFilter filter)
{
	TempAllocator<1024> ta;
	Vector<DynamicString> names(ta);
	list_directory(fs, directory, names, filter);
	path::join_all(directory, names, out);
}

const char *write_and_swap(
	IWritableFileSystem &fs, const char *target, const char *written, const char *backup)
{
	fs.flush();
	if (!fs.exists(written))
		return error::format("Failed write_and_swap, file `%s` does not exist", written);
	// A stale backup has to go first, because rename never replaces an existing path. It also
	// means that a backup found after a failed swap is the old target moved by this call.
	if (fs.exists(backup) && fs.remove_file(backup))
		return error::format("Failed write_and_swap while removing `%s`", backup);
	if (fs.exists(target) && fs.rename(target, backup))
		return error::format("Failed write_and_swap while renaming `%s` to `%s`", target, backup);
	if (fs.rename(written, target)) {
		// Puts the old target back. When there was no target to begin with, there is no backup and
		// nothing to restore.
		if (fs.exists(backup))
			fs.rename(backup, target);
		return error::format("Failed write_and_swap while renaming `%s` to `%s`", written, target);
	}
	// The swap is already done, so a failed removal isn't reported; the next call with this backup
	// name tries again.
	fs.remove_file(backup);
	return nullptr;
}

namespace {

bool xdg_folder(const char *variable, const char *fallback, DynamicString &out)
{
	const char *value = getenv(variable);
	// Only an absolute value is accepted; a relative or empty one falls through to the home
	// folder. With HOME as `/home/u` and `.config` as fallback, the result is `/home/u/.config`.
	if (value && value[0] == '/') {
		out = value;
		return true;
	}
	const char *home = getenv("HOME");
	if (!home || !*home) {
		// Without a usable HOME, the password entry of the real user id supplies the folder.
		passwd *pw = getpwuid(getuid());
		home = pw ? pw->pw_dir : nullptr;
	}
	if (!home || !*home)
		return false;
	TempAllocator<256> ta;
	out = path::join(home, fallback, ta);
	return true;
}

} // namespace

bool application_data_directory(DynamicString &out) { return xdg_folder("XDG_CONFIG_HOME", ".config", out); }

bool local_application_data_directory(DynamicString &out)
{
	return xdg_folder("XDG_DATA_HOME", ".local/share", out);
}

} // namespace gorvane
