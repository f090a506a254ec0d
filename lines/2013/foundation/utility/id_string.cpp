/*
 * Hashes text into ids, passes the text on to the id-string repository when there is one, and
 * prints ids as hex. Both widths start from the same 64-bit hash, and the repository gets that
 * full value either way. Printing goes through one static ring for each width, whose space is
 * reused lap after lap.
 */
#include "foundation/utility/id_string.h"

#include "foundation/error/outputs.h"
#include "foundation/memory/temp_allocator.h"
#include "foundation/utility/murmur_hash.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace gorvane {
namespace {

constexpr int RING_BYTES = 200;

struct Ring
{
	char bytes[RING_BYTES];
	char *cursor = bytes;

	// Room for `worst` bytes from the cursor on, else the ring's start.
	const char *write(const char *hex, int worst)
	{
		// `worst` is above what is really written (27 against 22 bytes, 19 against 14), so a lap
		// ends a little early: after 8 texts of 22 bytes the cursor is at 176, and 176 + 27 passes
		// 200.
		if (cursor + worst > bytes + RING_BYTES)
			cursor = bytes;
		char *text = cursor;
		const int n = std::snprintf(text, size_t(bytes + RING_BYTES - text), "#ID[%s]", hex);
		// Steps over the terminator too, so the next text doesn't overwrite it.
		cursor += n + 1;
		return text;
	}
};

Ring ring_64;
Ring ring_32;

// The seed must stay 0: preimage() inverts with it, and the repository hashes the entries of its
// file with it.
uint64_t hash_text(const char *text, uint32_t length) { return murmur_hash_64(text, length, 0); }

void add_copy_to_repository(const char *text, uint32_t length, uint64_t id, char *copy)
{
	std::memcpy(copy, text, length);
	copy[length] = 0;
	idstring::add_to_repository(copy, id);
}

// The repository gets the bytes that were hashed, not the whole text they were taken from. Short
// prefixes are copied on the stack, so ids need no memory system until a text is long.
void add_prefix_to_repository(const char *text, uint32_t length, uint64_t id)
{
	if (!outputs::repository())
		return;
	char small[256];
	// Strictly less, to leave a byte for the terminator: 255 fits, 256 goes to the scratch
	// allocator.
	if (length < sizeof small)
		return add_copy_to_repository(text, length, id, small);
	TempAllocator scratch;
	add_copy_to_repository(text, length, id, static_cast<char *>(scratch.allocate(length + 1, 4)));
}

} // namespace

namespace idstring {

void add_to_repository(const char *text, uint64_t id)
{
	if (const outputs::RepositoryOutput *repository = outputs::repository())
		repository->add(text, id);
}

} // namespace idstring

IdString64::IdString64(const char *text) : _id(hash_text(text, uint32_t(std::strlen(text))))
{
	idstring::add_to_repository(text, _id);
}

IdString64::IdString64(uint32_t length, const char *text) : _id(hash_text(text, length))
{
	add_prefix_to_repository(text, length, _id);
}

// The id isn't compared with the text's hash.
IdString64::IdString64(const char *text, uint64_t id) : _id(id) { idstring::add_to_repository(text, _id); }

const char *IdString64::to_string() const
{
	char hex[17];
	to_hex(hex);
	return ring_64.write(hex, 27);
}

void IdString64::to_hex(char *buffer) const { std::snprintf(buffer, 17, "%016" PRIx64, _id); }

uint64_t IdString64::preimage() const { return murmur_hash_64_inverse(_id, 0); }

IdString32::IdString32(const char *text)
{
	const uint64_t full = hash_text(text, uint32_t(std::strlen(text)));
	// A full hash of 0x1122334455667788 gives 0x11223344.
	_id = uint32_t(full >> 32);
	idstring::add_to_repository(text, full);
}

IdString32::IdString32(uint32_t length, const char *text)
{
	const uint64_t full = hash_text(text, length);
	_id = uint32_t(full >> 32);
	add_prefix_to_repository(text, length, full);
}

const char *IdString32::to_string() const
{
	char hex[9];
	to_hex(hex);
	return ring_32.write(hex, 19);
}

void IdString32::to_hex(char *buffer) const { std::snprintf(buffer, 9, "%08x", unsigned(_id)); }

uint32_t hash_of(const IdString64 &id) { return murmur_hash_32(&id._id, 8, 0); }

} // namespace gorvane
