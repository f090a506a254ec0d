#pragma once

// IdString64: a text stood for by murmur_hash_64(text, length, 0); the text is not kept. When an
// id-string repository exists, every id made from a text records the text.
// IdString32: the upper 32 bits of the IdString64 of the same text.

#include <cstdint>

namespace gorvane {

class IdString64
{
public:
	IdString64() = default;
	explicit IdString64(const char *text);
	// A precomputed id, kept unchecked (ids of texts known at build time).
	IdString64(const char *text, uint64_t id);
	uint64_t id() const { return _id; }
	bool operator==(IdString64 other) const { return _id == other._id; }
	bool operator!=(IdString64 other) const { return _id != other._id; }

private:
	uint64_t _id = 0;
};

class IdString32
{
public:
	IdString32() = default;
	explicit IdString32(IdString64 id) : _id(uint32_t(id.id() >> 32)) {}
	uint32_t id() const { return _id; }

private:
	uint32_t _id = 0;
};

namespace id_string {
// The repository's recorder (length, text, id); null while no repository exists.
typedef void (*Recorder)(uint32_t length, const char *text, uint64_t id);
void set_recorder(Recorder recorder);
// The id of "-- all requests --", made when the library is loaded.
IdString64 all_requests();
} // namespace id_string

} // namespace gorvane
