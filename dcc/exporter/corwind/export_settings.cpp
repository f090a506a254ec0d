#include "export_settings.h"

#include <cstring>

namespace gorvane {

namespace {

// True when [begin, end) holds exactly `text`.
bool equals(const char *begin, const char *end, const char *text)
{
	size_t n = std::strlen(text);
	return size_t(end - begin) == n && std::memcmp(begin, text, n) == 0;
}

void apply_option(const char *begin, const char *end, ExportSettings &settings)
{
	const char *eq = static_cast<const char *>(std::memchr(begin, '=', size_t(end - begin)));
	// A key without a value has nothing to compare: the option is ignored.
	if (!eq)
		return;
	// The value is the second '='-separated part.
	const char *value_end = static_cast<const char *>(std::memchr(eq + 1, '=', size_t(end - eq - 1)));
	bool value = equals(eq + 1, value_end ? value_end : end, "true");
	if (equals(begin, eq, "export_hidden"))
		settings.export_hidden = value;
	else if (equals(begin, eq, "animation_only"))
		settings.animations = value;
}

} // namespace

void parse_translator_options(const char *text, ExportSettings &settings)
{
	if (!text)
		return;
	const char *begin = text;
	for (;;) {
		const char *end = std::strchr(begin, ';');
		if (!end)
			end = begin + std::strlen(begin);
		apply_option(begin, end, settings);
		if (*end == 0)
			return;
		begin = end + 1;
	}
}

} // namespace gorvane
