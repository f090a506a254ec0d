#pragma once

// Hashed text identifiers. IdString64 is murmur_hash_64 of the text with seed 0; IdString32 the
// upper 32 bits of the same hash. When an id-string repository exists, every text made into an id
// is handed to it (with the full 64-bit id).
//
// to_string() writes "#ID[<hex>]" into a static ring of 200 bytes per kind, not guarded: a text
// stays valid until 8 more 64-bit texts (22 bytes each) or 13 more 32-bit texts (14 bytes each)
// were made, on any thread.

#include <cstdint>

namespace gorvane {

struct IdString64
{
	IdString64() : _id(0) {}
	explicit IdString64(const char *text);
	IdString64(uint32_t length, const char *text);
	// Takes the id as given.
	IdString64(const char *text, uint64_t id);

	uint64_t id() const { return _id; }
	const char *to_string() const;
	// "%016llx" into a buffer of at least 17 bytes.
	void to_hex(char *buffer) const;
	// The 8-byte key whose hash is the id.
	uint64_t preimage() const;

	bool operator==(const IdString64 &o) const { return _id == o._id; }
	bool operator!=(const IdString64 &o) const { return _id != o._id; }
	bool operator<(const IdString64 &o) const { return _id < o._id; }

	uint64_t _id;
};

struct IdString32
{
	IdString32() : _id(0) {}
	explicit IdString32(const char *text);
	IdString32(uint32_t length, const char *text);

	uint32_t id() const { return _id; }
	const char *to_string() const;
	// "%08x" into a buffer of at least 9 bytes.
	void to_hex(char *buffer) const;

	bool operator==(const IdString32 &o) const { return _id == o._id; }
	bool operator!=(const IdString32 &o) const { return _id != o._id; }

	uint32_t _id;
};

namespace idstring {

// Hands the text to the repository when one exists.
void add_to_repository(const char *text, uint64_t id);

} // namespace idstring

// Hash of an IdString64 for the hash containers: murmur_hash_32 of its 8 bytes.
uint32_t hash_of(const IdString64 &id);

} // namespace gorvane
