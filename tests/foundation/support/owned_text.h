#pragma once

// A small allocator-bound text for container tests, standing in for the foundation's own strings:
// built from an Allocator&, assignment copies into its own allocator, and it survives byte moves.

#include "foundation/memory/allocator.h"

#include <string>

namespace gorvane_test {

struct OwnedText
{
	explicit OwnedText(gorvane::Allocator &a) : allocator(&a) {}
	OwnedText(gorvane::Allocator &a, const char *s) : allocator(&a) { assign(s); }
	OwnedText(const OwnedText &o) : allocator(o.allocator) { assign(o.c_str()); }
	~OwnedText();
	OwnedText &operator=(const OwnedText &o);
	OwnedText &operator=(const char *s)
	{
		assign(s);
		return *this;
	}

	const char *c_str() const { return text ? text : ""; }
	uint32_t length() const;
	void assign(const char *s);

	gorvane::Allocator *allocator;
	char *text = nullptr;
	// Every destroyed text followed by ',', in destruction order (tests reset it).
	static std::string destruction_log;
};

} // namespace gorvane_test
