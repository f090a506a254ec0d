/*
 * Hashes a file's contents through the virtual open_input, so one body serves each file system
 * that doesn't override it.
 */
#include "foundation/io/file_system_interface.h"

#include "foundation/collection/hash_function.h"
#include "foundation/io/input_archive.h"
#include "foundation/memory/temp_allocator.h"

namespace gorvane {

Error<uint64_t> IFileSystem::hash(const char *path)
{
	const uint32_t PIECE = 65536;
	TempAllocator<256> ta;
	Error<SharedPtr<InputBuffer>> in = open_input(path, ta, false);
	if (in.is_error())
		return Error<uint64_t>(in.error());
	InputArchive archive(in.value());
	uint64_t left = archive.size();
	MurmurHash64State state = murmur_hash_64_init(left, 0);
	char piece[PIECE];
	// 150000 bytes make two full pieces and a tail of 18928; exactly 65536 bytes are all tail.
	while (left > PIECE) {
		archive.read(piece, PIECE);
		state = murmur_hash_64_update(state, piece, PIECE);
		left -= PIECE;
	}
	archive.read(piece, uint32_t(left));
	state = murmur_hash_64_update(state, piece, uint32_t(left));
	// Missing bytes arrive as zeros, so the hash counts only when no failure was recorded.
	if (const char *e = archive.buffer()->error())
		return Error<uint64_t>(e);
	return Error<uint64_t>(murmur_hash_64_final(state));
}

} // namespace gorvane
