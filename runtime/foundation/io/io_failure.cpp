/*
 * Keeps a stream's first failure as plain values and formats the message only when asked.
 */
#include "foundation/io/io_failure.h"

#include "foundation/error/format.h"

#include <cstring>

namespace gorvane {

void IoFailure::record(Kind k, int error, uint64_t at, uint32_t want, uint32_t have)
{
	// Later failures are often consequences of the first, so they must not overwrite it.
	if (failed())
		return;
	kind = k;
	system_error = error;
	offset = at;
	wanted = want;
	got = have;
}

const char *IoFailure::text() const
{
	unsigned long long at = offset;
	switch (kind) {
	case NONE: return nullptr;
	case READ:
		return error::format("Cannot read %u bytes at offset %llu: %s", wanted, at, strerror(system_error));
	case SHORT_READ:
		// A short read has no system error to name, so the text gives the byte counts instead.
		return error::format("File ended early: read %u of %u bytes at offset %llu", got, wanted, at);
	case WRITE:
		return error::format("Cannot write %u bytes at offset %llu: %s", wanted, at, strerror(system_error));
	case CLOSE: return error::format("Cannot close file after %llu bytes: %s", at, strerror(system_error));
	}
	return nullptr;
}

} // namespace gorvane
