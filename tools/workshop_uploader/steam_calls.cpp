/*
 * Turns a numeric Steam result into a phrase for the log; the pointers name string literals, so
 * callers never free them, and unlisted codes share the default text.
 */
#include "steam_calls.h"

namespace workshop_uploader {

const char *result_text(int code)
{
	switch (code) {
	case 1: return "succeeded";
	case 2: return "generic failure (probably empty content directory)";
	case 8: return "invalid param";
	case 9: return "file not found; invalid workshop item, invalid preview file or invalid content path";
	case 15: return "access denied";
	case 25: return "preview file too large or steam cloud limit reached";
	case 33: return "failed to aquire ugc lock";
	default: return "unkown error";
	}
}

} // namespace workshop_uploader
