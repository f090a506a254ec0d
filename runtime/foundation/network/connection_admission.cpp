/*
 * Works only on times the caller passes in; no function here reads a system clock.
 */
#include "foundation/network/connection_admission.h"

namespace gorvane {
namespace connection_admission {

double read(HearingClock &c, double now)
{
	if (now <= c.read_at)
		return c.at;
	// Readings at 10.0 and then 17.5 move `at` by 1.0, not 7.5; `read_at` still becomes 17.5, so
	// the rest of the pause is never counted later.
	c.at += now - c.read_at > PING_AFTER ? PING_AFTER : now - c.read_at;
	c.read_at = now;
	return c.at;
}

Presence arrived(double now) { return Presence{false, now}; }

void request_came(Presence &p, double now) { p.heard_at = now; }

void heard(Presence &p, double now)
{
	p.heard = true;
	p.heard_at = now;
}

bool is_live(const Presence &p, double now) { return p.heard && now - p.heard_at < LIVE_SECONDS; }

bool leaves_before(const Presence &a, const Presence &b)
{
	if (a.heard != b.heard)
		return !a.heard;
	return a.heard_at < b.heard_at;
}

} // namespace connection_admission
} // namespace gorvane
