#pragma once

// IdStringRepository: the text behind every id string made while it is installed, so ids can be
// turned back into text; each new text is also appended to a file (its bytes and a zero byte),
// unless the repository is memory only. The first text recorded for an id wins. flush() closes
// the file (the crash road calls it before reporting); the next new text reopens it for
// appending. Nothing in the library makes a repository: embedders and tests install one.

#include <cstdint>

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/hash_map.h"
#include "foundation/collection/hash_set.h"
#include "foundation/collection/shared_ptr.h"
#include "foundation/collection/vector.h"
#include "foundation/io/file_system.h"
#include "foundation/io/output_buffer.h"
#include "foundation/thread/critical_section.h"

namespace gorvane {

class IdStringRepository
{
public:
	// `root` and `path` name the file as FileSystem::open_output takes them.
	IdStringRepository(Allocator &allocator, const char *root, const char *path, bool memory_only);
	~IdStringRepository();

	void record(uint32_t length, const char *text, uint64_t id);
	void flush();

	// The stored text of an id, null when none was recorded.
	const char *lookup(uint64_t id);
	const char *lookup32(uint32_t id);

	// Makes this the process-wide repository that id strings record into (and that the crash
	// road flushes); uninstall before destroying it.
	void install();
	void uninstall();
	static IdStringRepository *instance();

	Allocator *_allocator;
	FileSystem _file_system;
	DynamicString _path;
	HashSet<uint64_t> _recorded;
	bool _opened = false;
	bool _memory_only;
	SharedPtr<OutputBuffer> _output;
	CriticalSection _lock;
	HashMap<uint64_t, const char *, raw_hash<uint64_t>> _by_id64;
	HashMap<uint32_t, const char *, raw_hash<uint32_t>> _by_id32;
	Vector<DynamicString> _texts;

private:
	void open_file();
};

} // namespace gorvane
