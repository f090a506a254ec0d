#pragma once

// Hashed text identifiers. IdString64 is murmur_hash_64 (seed 0) of the text; IdString32 is its
// upper half. Every id made from a text is offered to the installed IdStringRepository (none by
// default) so that ids can be turned back into texts when debugging.
// to_string() texts live in per-thread rings of 200 bytes: a 32-bit text stays valid for the next
// 12 calls on the thread, a 64-bit text for the next 7.

#include <cstdint>

namespace gorvane {

class IdStringRepository;

// Upper 32 bits of murmur_hash_64(key, length, seed).
uint32_t murmur_hash_id32(const void *key, unsigned length, uint64_t seed);

class IdString64
{
public:
	IdString64() : _id(0) {}
	explicit IdString64(uint64_t id) : _id(id) {}
	explicit IdString64(const char *s);
	// Hash and record exactly the first length bytes of s.
	IdString64(unsigned length, const char *s);
	// An id computed ahead of time; asserts that it is the hash of s.
	IdString64(const char *s, uint64_t id);

	uint64_t id() const { return _id; }
	// "#ID[%016llx]" in the 64-bit text ring.
	const char *to_string() const;
	// Writes 16 bytes and a zero byte whose IdString64 is this id.
	void preimage(char *out) const;

	bool operator==(const IdString64 &o) const { return _id == o._id; }
	bool operator!=(const IdString64 &o) const { return _id != o._id; }
	bool operator<(const IdString64 &o) const { return _id < o._id; }

private:
	uint64_t _id;
};

class IdString32
{
public:
	IdString32() : _id(0) {}
	explicit IdString32(uint32_t id) : _id(id) {}
	explicit IdString32(const char *s);
	IdString32(unsigned length, const char *s);
	// An id computed ahead of time; asserts that it is the 32-bit hash of s.
	IdString32(const char *s, uint32_t id);

	uint32_t id() const { return _id; }
	// "#ID[%08x]" in the 32-bit text ring.
	const char *to_string() const;
	// to_string() of the IdString64 holding this id widened with zeros (not shifted).
	const char *to_string64() const;
	// Preimage of the IdString64 with this id in its upper half.
	void preimage(char *out) const;

	bool operator==(const IdString32 &o) const { return _id == o._id; }
	bool operator!=(const IdString32 &o) const { return _id != o._id; }
	bool operator<(const IdString32 &o) const { return _id < o._id; }

private:
	uint32_t _id;
};

namespace idstring {

// Installs (null removes) the process-wide repository.
void set_repository(IdStringRepository *repository);
IdStringRepository *repository();
// Offers length bytes of s to the installed repository; nothing when none is installed.
void record(const char *s, unsigned length, uint64_t id);

// Closes the installed repository's file (the crash report does, so the file is complete).
void close_repository();

// How ids reach a repository: the repository module sets these when it makes one, so ids link
// without the file system.
typedef void (*RecordFunction)(IdStringRepository &repository, const char *s, unsigned length, uint64_t id);
typedef void (*CloseFunction)(IdStringRepository &repository);
void set_repository_functions(RecordFunction record, CloseFunction close);

} // namespace idstring

} // namespace gorvane
