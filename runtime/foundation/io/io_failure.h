#pragma once

// IoFailure: the first failure a file buffer met, kept so that it is never lost. A buffer that has
// one keeps it for its whole life; text() describes it (a formatted text, valid until 16 further
// messages have been formatted).

#include <cstdint>

namespace gorvane {

struct IoFailure
{
	enum Kind : uint32_t
	{
		NONE,
		READ,
		SHORT_READ,
		WRITE,
		CLOSE
	};

	Kind kind = NONE;
	int system_error = 0;
	uint64_t offset = 0;
	uint32_t wanted = 0;
	uint32_t got = 0;

	bool failed() const { return kind != NONE; }
	// Records a failure unless one is already recorded.
	void record(Kind k, int error, uint64_t at, uint32_t want, uint32_t have);
	// Null when nothing failed.
	const char *text() const;
};

} // namespace gorvane
