#include "foundation/config/number_text.h"

#include <charconv>

namespace gorvane {

unsigned number_text(double v, char (&buf)[NUMBER_TEXT_SIZE])
{
	// to_chars with general format and precision 17 is specified as printf's "%.17g".
	std::to_chars_result r = std::to_chars(buf, buf + NUMBER_TEXT_SIZE - 1, v, std::chars_format::general, 17);
	*r.ptr = 0;
	return unsigned(r.ptr - buf);
}

} // namespace gorvane
