#pragma once

// IdStringRepository: a file that collects every text made into a string id, so that tools can
// turn ids back into texts. The file is the texts in the order first seen, each followed by one
// zero byte; nothing else. Making a repository over an existing file learns the ids of its complete
// entries (bytes after the last zero are ignored, so such a text is written again when it comes).
//
// The file opens for appending on the first new text and closes at flush(); the next new text
// opens it again. A text whose id the repository already knows is not written again (it knows only
// ids). When the file cannot be opened the text is not counted as known, so a later add writes it.
// Not guarded: ids that reach it must be made on one thread at a time.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_set.h"
#include "foundation/io/file_system.h"
#include "foundation/io/output_archive.h"
#include "foundation/utility/id_string.h"

#include <cstdint>

namespace gorvane {

class IdStringRepository
{
public:
	IdStringRepository(const FileSystem &file_system, const char *file_name, Allocator &allocator);
	~IdStringRepository();
	IdStringRepository(const IdStringRepository &) = delete;
	IdStringRepository &operator=(const IdStringRepository &) = delete;

	void add(const char *text, uint64_t id);
	// Closes the file so that what was written reaches it.
	void flush();

	bool knows(IdString64 id) const { return _known_ids.has(id); }
	uint32_t known_count() const { return _known_ids.size(); }
	bool is_open() const { return _open; }
	Allocator &allocator() const { return *_allocator; }

private:
	void learn_file();
	void close();

	Allocator *_allocator;
	FileSystem _file_system;
	DynamicString _file_name;
	HashSet<IdString64> _known_ids;
	bool _open;
	SharedPtr<OutputBuffer> _output;
	OutputArchive *_writer;
};

namespace idstring {

// Null when the allocator gives no memory. On a thread with a thread profiler the making (reading an
// existing file) is the profiler scope "idstring::make_respository".
IdStringRepository *make_respository(
	const FileSystem &file_system, const char *file_name, Allocator &allocator);
// Runs the destructor (which closes the file) and gives the storage back. Clears the process-wide
// repository when it is this one.
void destroy_repository(IdStringRepository *repository);

// The process-wide repository that the id constructors and the assertion handler use; null for none.
void set_repository(IdStringRepository *repository);
IdStringRepository *repository();

} // namespace idstring
} // namespace gorvane
