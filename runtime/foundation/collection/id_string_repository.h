#pragma once

// IdStringRepository: records every text that an id is made from, once, in a file of its file
// system, so that ids can be turned back into texts when debugging.
//  - The file holds the texts one after another, each followed by one zero byte, in the order first
//    recorded; new texts are appended, so the file grows from run to run. Bytes after the last zero
//    byte are ignored when the file is read back.
//  - record() may run on any thread (under the repository lock). While the repository is loading,
//    writing or closing it records nothing, so an id made inside its own file writing cannot recurse.
//  - Construction, close, flush and destruction take no lock and must not overlap with records.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_set.h"
#include "foundation/io/output_archive.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class IWritableFileSystem;

class IdStringRepository
{
public:
	IdStringRepository(Allocator &a, IWritableFileSystem &fs, const char *filename);
	// Closes the file.
	~IdStringRepository();

	// Appends the `length` bytes of s and a zero byte when the id is not yet in the file.
	void record(const char *s, unsigned length, uint64_t id);
	// Completes the file; the next record opens it again.
	void close();
	// Closes the repository and copies its "strings.txt" to "strings.txt" of `target`; asserts "copied".
	void flush(IWritableFileSystem &target);

	Allocator &_allocator;
	IWritableFileSystem &_fs;
	DynamicString _filename;
	CriticalSection _lock;
	HashSet<uint64_t> _ids;
	bool _open;
	OutputArchive _archive;
	bool _busy;
};

namespace idstring {

// Makes a repository in `a` over the file `filename` of `fs`, reading the texts already there.
// It is not installed by this (set_repository).
IdStringRepository *make_respository(IWritableFileSystem &fs, const char *filename, Allocator &a);
// Destroys the repository (closing its file) and frees it through its own allocator.
void destroy_repository(IdStringRepository *repository);

} // namespace idstring
} // namespace gorvane
