/*
 * Converts an IpAddress to and from dotted text. Both readers share scan_numbers():
 * ipv4_from_string() keeps whatever was converted over zeroed parts, while is_ipv4_string()
 * insists on four numbers in range.
 */
#include "foundation/network/address_text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace gorvane {

namespace address_text {

int32_t scan_numbers(const char *text, const char *separators, int64_t *out, int32_t max)
{
	const char *p = text;
	int32_t count = 0;
	while (count < max) {
		char *end = nullptr;
		errno = 0;
		// Base 0 lets the prefix choose the base, so "010" reads as 8 and "0x10" as 16.
		const long long v = std::strtoll(p, &end, 0);
		if (end == p)
			break;
		out[count++] = v;
		const char separator = separators[count - 1];
		// The number is already counted when its separator turns out to be missing, so "1.2"
		// returns 2.
		if (count == max || separator == 0 || *end != separator)
			break;
		p = end + 1;
	}
	return count;
}

} // namespace address_text

namespace {

bool is_part(int64_t v) { return v >= 0 && v <= 255; }

} // namespace

IpAddress ipv4_from_string(const char *text)
{
	int64_t parts[4] = {0, 0, 0, 0};
	address_text::scan_numbers(text, "...", parts, 4);
	return IpAddress(uint32_t(parts[0]), uint32_t(parts[1]), uint32_t(parts[2]), uint32_t(parts[3]));
}

void ipv4_to_string(IpAddress ip, char *buffer)
{
	std::snprintf(
		buffer, 16, "%i.%i.%i.%i", int(ip.part(0)), int(ip.part(1)), int(ip.part(2)), int(ip.part(3)));
}

bool is_ipv4_string(const char *text)
{
	int64_t parts[4];
	if (address_text::scan_numbers(text, "...", parts, 4) != 4)
		return false;
	return is_part(parts[0]) && is_part(parts[1]) && is_part(parts[2]) && is_part(parts[3]);
}

} // namespace gorvane
