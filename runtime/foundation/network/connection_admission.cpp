#include "foundation/network/connection_admission.h"

namespace gorvane {
namespace connection_admission {

Presence arrived(uint32_t address, double now) { return Presence{address, false, now, 0}; }

void request_came(Presence &p, double now)
{
	p.heard_at = now;
	p.unheard_bytes = 0;
}

void frame_came(Presence &p, double now)
{
	p.heard = true;
	p.heard_at = now;
	p.unheard_bytes = 0;
}

void bytes_came(Presence &p, uint32_t n, double now)
{
	// A trickle adds up to nothing for as long as it takes to send HEARD_BYTES.
	if (n >= HEARD_BYTES - p.unheard_bytes)
		frame_came(p, now);
	else
		p.unheard_bytes += n;
}

uint32_t crowd_size(uint32_t ceiling) { return ceiling / 8 > 2 ? ceiling / 8 : 2; }

bool leaves_before(const Presence &a, const Presence &b)
{
	if (a.heard != b.heard)
		return !a.heard;
	return a.heard_at < b.heard_at;
}

AddressCount::AddressCount(Allocator &scratch, uint32_t connections) : _slots(scratch)
{
	uint32_t size = 16;
	while (size < 2 * connections)
		size *= 2;
	_slots.resize(size);
	for (uint64_t &s : _slots)
		s = 0;
}

uint32_t AddressCount::slot(uint32_t address) const
{
	const uint32_t mask = _slots.size() - 1;
	// Fibonacci hashing spreads neighbouring addresses (127.0.0.x) over the table.
	uint32_t i = uint32_t((uint64_t(address) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
	while (uint32_t(_slots[i]) != 0 && uint32_t(_slots[i] >> 32) != address)
		i = (i + 1) & mask;
	return i;
}

void AddressCount::add(uint32_t address)
{
	uint64_t &s = _slots[slot(address)];
	const uint32_t n = uint32_t(s) + 1;
	s = (uint64_t(address) << 32) | n;
	if (n > _most)
		_most = n;
}

uint32_t AddressCount::count(uint32_t address) const { return uint32_t(_slots[slot(address)]); }

} // namespace connection_admission
} // namespace gorvane
