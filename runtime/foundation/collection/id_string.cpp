/*
 * Hashes texts into 64-bit or 32-bit ids and turns ids back into printable or hashable text. The
 * constructors that take a text pass it, with its full 64-bit hash, to idstring::record(), which
 * forwards it through two function pointers to the installed repository or drops it when a pointer
 * is null. Printing uses per-thread rings, so the returned pointers are borrowed and get
 * overwritten by later calls.
 */
#include "foundation/collection/id_string.h"

#include "foundation/collection/hash_function.h"
#include "foundation/error/assert.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace gorvane {

namespace {

// These three are read without a lock whenever an id is made from a text, so set them before other
// threads make such ids.
IdStringRepository *_repository = nullptr;
idstring::RecordFunction _record_function = nullptr;
idstring::CloseFunction _close_function = nullptr;

constexpr unsigned RING_SIZE = 200;

// A text ring: the cursor goes back to the start when fewer than `reserve` bytes remain.
// Per thread, so that one thread's texts are never overwritten by another's.
struct TextRing
{
	char buffer[RING_SIZE];
	unsigned cursor;
};

thread_local TextRing _ring32 = {};
thread_local TextRing _ring64 = {};

const char *ring_print(TextRing &ring, unsigned reserve, const char *format, unsigned long long v)
{
	// A 32-bit text takes 14 bytes with its zero; after 13 of them the cursor is 182, the 18 bytes
	// left are below the reserve of 19, and the next text overwrites the first.
	if (RING_SIZE - ring.cursor < reserve)
		ring.cursor = 0;
	char *out = ring.buffer + ring.cursor;
	int n = snprintf(out, RING_SIZE - ring.cursor, format, v);
	ring.cursor += unsigned(n) + 1;
	return out;
}

unsigned text_length(const char *s) { return unsigned(strlen(s)); }

uint64_t hash64(const char *s, unsigned length) { return murmur_hash_64(s, int32_t(length), 0); }

} // namespace

uint32_t murmur_hash_id32(const void *key, unsigned length, uint64_t seed)
{
	return uint32_t(murmur_hash_64(key, int32_t(length), seed) >> 32);
}

namespace idstring {

void set_repository(IdStringRepository *repository) { _repository = repository; }

IdStringRepository *repository() { return _repository; }

void set_repository_functions(RecordFunction record, CloseFunction close)
{
	_record_function = record;
	_close_function = close;
}

// The repository stays installed, so ids made afterwards still reach it.
void close_repository()
{
	if (_repository && _close_function)
		_close_function(*_repository);
}

void record(const char *s, unsigned length, uint64_t id)
{
	if (_repository && _record_function)
		_record_function(*_repository, s, length, id);
}

} // namespace idstring

IdString64::IdString64(const char *s) : IdString64(text_length(s), s) {}

IdString64::IdString64(unsigned length, const char *s) : _id(hash64(s, length))
{
	idstring::record(s, length, _id);
}

IdString64::IdString64(const char *s, uint64_t id) : _id(id)
{
	GV_ASSERT_MESSAGE(_id == murmur_hash_64(s, int32_t(text_length(s)), 0), "Bad static idstring `%s`", s);
	idstring::record(s, text_length(s), _id);
}

const char *IdString64::to_string() const { return ring_print(_ring64, 27, "#ID[%016llx]", _id); }

void IdString64::preimage(char *out) const
{
	char prefix[8];
	memcpy(prefix, "#IDPRE_!", 8);
	uint64_t suffix = 0;
	// The suffix is solved so that prefix and suffix together hash to _id. A zero byte in it would
	// end the text early for strlen, so the prefix's last character is varied until the suffix has
	// none.
	for (int last = '!'; last <= '~'; ++last) {
		prefix[7] = char(last);
		uint64_t word;
		memcpy(&word, prefix, 8);
		suffix = murmur_hash_64_preimage_suffix(_id, word, 0);
		bool has_zero = false;
		for (int i = 0; i < 8; ++i)
			has_zero |= ((suffix >> (8 * i)) & 0xFF) == 0;
		if (!has_zero)
			break;
	}
	memcpy(out, prefix, 8);
	memcpy(out + 8, &suffix, 8);
	out[16] = 0;
}

IdString32::IdString32(const char *s) : IdString32(text_length(s), s) {}

IdString32::IdString32(unsigned length, const char *s)
{
	uint64_t id = hash64(s, length);
	_id = uint32_t(id >> 32);
	// The full hash is recorded although only its upper half is kept, because the repository tells
	// texts apart by 64-bit ids.
	idstring::record(s, length, id);
}

IdString32::IdString32(const char *s, uint32_t id) : _id(id)
{
	GV_ASSERT_MESSAGE(_id == murmur_hash_id32(s, text_length(s), 0), "Bad static idstring `%s`", s);
	idstring::record(s, text_length(s), hash64(s, text_length(s)));
}

const char *IdString32::to_string() const { return ring_print(_ring32, 19, "#ID[%08llx]", _id); }

const char *IdString32::to_string64() const { return IdString64(uint64_t(_id)).to_string(); }

// The shift puts the id where IdString32 takes it from: 0x12345678 becomes 0x1234567800000000,
// whose upper half is the id again.
void IdString32::preimage(char *out) const { IdString64(uint64_t(_id) << 32).preimage(out); }

} // namespace gorvane
