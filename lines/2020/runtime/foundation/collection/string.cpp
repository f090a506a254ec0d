#include "foundation/collection/string.h"

#include <cstring>

namespace gorvane {
namespace string {

bool begins_with(const char *text, const char *prefix)
{
	for (; *prefix; ++text, ++prefix)
		if (*text != *prefix)
			return false;
	return true;
}

int32_t index_of(const char *text, char c)
{
	for (int32_t i = 0;; ++i) {
		if (text[i] == c)
			return i;
		if (text[i] == 0)
			return -1;
	}
}

void copy_to_buffer(char *destination, const char *source, uint32_t capacity)
{
	if (capacity == 0)
		return;
	std::strncpy(destination, source, capacity);
	uint32_t i = capacity - 1;
	// Continuation bytes (10xxxxxx) at the end belong to a character that may not fit.
	while (i > 0 && (static_cast<unsigned char>(destination[i]) & 0xC0) == 0x80)
		destination[i--] = 0;
	destination[i] = 0;
}

} // namespace string
} // namespace gorvane
