/*
 * Keeps a set of the 64-bit ids whose texts are already stored and appends each new text to the
 * file. The constructor fills the set by rehashing the stored texts, record() adds to set and file
 * together, and close() ends the output while keeping the set. The _busy flag turns records away
 * during loading, writing and closing.
 */
#include "foundation/collection/id_string_repository.h"

#include "foundation/collection/hash_function.h"
#include "foundation/collection/id_string.h"
#include "foundation/io/file_system_interface.h"
#include "foundation/io/file_tree.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/temp_allocator.h"

namespace gorvane {

namespace {

const char REPOSITORY_FILE[] = "strings.txt";

void record_function(IdStringRepository &r, const char *s, unsigned length, uint64_t id)
{
	r.record(s, length, id);
}
void close_function(IdStringRepository &r) { r.close(); }

} // namespace

IdStringRepository::IdStringRepository(Allocator &a, IWritableFileSystem &fs, const char *filename)
	: _allocator(a), _fs(fs), _filename(a, filename), _ids(a), _open(false), _busy(true)
{
	if (_fs.exists(filename)) {
		TempAllocator<256> ta;
		Error<SharedPtr<InputBuffer>> in = _fs.open_input(filename, ta, false);
		if (in.is_some()) {
			InputArchive archive(in.value());
			uint32_t n = uint32_t(archive.size());
			char *text = static_cast<char *>(ta.allocate(n + 1, 4));
			archive.read(text, n);
			uint32_t begin = 0;
			for (uint32_t i = 0; i < n; ++i) {
				if (text[i] != 0)
					continue;
				// Must be the same hash and seed as IdString64 uses, or stored texts would be
				// appended again. For "ab", zero, "c", zero, the zeros at 2 and 4 give lengths 2
				// and 1.
				_ids.insert(murmur_hash_64(text + begin, int32_t(i - begin), 0));
				begin = i + 1;
			}
		}
	}
	_busy = false;
}

IdStringRepository::~IdStringRepository() { close(); }

void IdStringRepository::record(const char *s, unsigned length, uint64_t id)
{
	CriticalSectionHolder holder(_lock);
	if (_busy || _ids.has(id))
		return;
	_busy = true;
	_ids.insert(id);
	// Opened on the first new text, so a run that adds none leaves the file unopened for output.
	if (!_open) {
		_archive = OutputArchive(_fs.open_output(_filename.c_str(), _allocator, true).value());
		_open = true;
	}
	const char zero = 0;
	_archive.write(s, length);
	_archive.write(&zero, 1);
	_busy = false;
}

void IdStringRepository::close()
{
	_busy = true;
	if (_open) {
		// Assigning an empty archive lets go of the output; _ids stays, so texts already written
		// are not repeated after reopening.
		_archive = OutputArchive();
		_open = false;
	}
	_busy = false;
}

void IdStringRepository::flush(IWritableFileSystem &target)
{
	bool copied = false;
	if (_fs.exists(REPOSITORY_FILE)) {
		close();
		copied = copy_file_contents(_fs, REPOSITORY_FILE, target, REPOSITORY_FILE);
	}
	GV_ASSERT(copied);
}

namespace idstring {

IdStringRepository *make_respository(IWritableFileSystem &fs, const char *filename, Allocator &a)
{
	// Set before construction, but nothing arrives until set_repository() installs the result.
	set_repository_functions(record_function, close_function);
	return new_object<IdStringRepository>(a, a, fs, filename);
}

// Accepts null. The installed pointer is not cleared here, so remove an installed repository with
// set_repository(nullptr) first.
void destroy_repository(IdStringRepository *repository)
{
	if (!repository)
		return;
	delete_object(repository->_allocator, repository);
}

} // namespace idstring
} // namespace gorvane
