/*
 * Cuts the option text at each ';' and each piece at its first '=', then writes straight into the
 * caller's settings, so a flag that no piece names keeps the value it came in with.
 */
#include "export_settings.h"

#include <cstring>

namespace gorvane {

namespace {

// The text is not terminated at length, so the lengths must agree before the characters are
// compared.
bool equals(const char *text, size_t length, const char *word)
{
	return std::strlen(word) == length && std::strncmp(text, word, length) == 0;
}

void apply_option(const char *piece, size_t length, ExportSettings &settings)
{
	const char *separator = static_cast<const char *>(std::memchr(piece, '=', length));
	if (!separator)
		return;
	const size_t key_length = size_t(separator - piece);
	const char *value = separator + 1;
	// For "export_hidden=true", 18 characters, the key has 13 and the value 18 - 13 - 1 = 4.
	const size_t value_length = length - key_length - 1;
	const uint8_t on = equals(value, value_length, "true") ? 1 : 0;
	if (equals(piece, key_length, "export_hidden"))
		settings.export_hidden = on;
	else if (equals(piece, key_length, "animation_only"))
		settings.animations = on;
}

} // namespace

void parse_translator_options(const char *text, ExportSettings &settings)
{
	if (!text)
		return;
	for (const char *piece = text;;) {
		const char *end = std::strchr(piece, ';');
		const size_t length = end ? size_t(end - piece) : std::strlen(piece);
		apply_option(piece, length, settings);
		if (!end)
			return;
		piece = end + 1;
	}
}

} // namespace gorvane
