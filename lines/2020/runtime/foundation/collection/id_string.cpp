/*
 * Turns texts into 64-bit ids and reports each text to an optional recorder held in one atomic
 * pointer. Ids made before set_recorder() is called are not reported.
 */
#include "foundation/collection/id_string.h"

#include <atomic>
#include <cstring>

#include "foundation/collection/murmur_hash.h"

namespace gorvane {

namespace {

std::atomic<id_string::Recorder> recorder{nullptr};

void record(uint32_t length, const char *text, uint64_t id)
{
	// The pointer is loaded once, so the one tested is the one called even if set_recorder()
	// changes it meanwhile.
	if (id_string::Recorder r = recorder.load(std::memory_order_acquire))
		r(length, text, id);
}

const IdString64 all_requests_id("-- all requests --", 0x130f0b57b180ac33ull);

} // namespace

IdString64::IdString64(const char *text)
{
	const uint32_t length = uint32_t(std::strlen(text));
	_id = murmur_hash_64(text, int(length), 0);
	record(length, text, _id);
}

IdString64::IdString64(const char *text, uint64_t id) : _id(id)
{
	record(uint32_t(std::strlen(text)), text, id);
}

namespace id_string {
void set_recorder(Recorder r) { recorder.store(r, std::memory_order_release); }
IdString64 all_requests() { return all_requests_id; }
} // namespace id_string

} // namespace gorvane
