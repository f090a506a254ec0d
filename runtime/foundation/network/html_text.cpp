/*
 * Copies text into a stream byte by byte, replacing five markup characters; UTF-8 sequences pass
 * unchanged because their bytes never match those characters.
 */
#include "foundation/network/html_text.h"

#include "foundation/collection/string_stream.h"

namespace gorvane {

void append_html_escaped(StringStream &s, const char *text)
{
	for (const char *p = text; *p; ++p) {
		switch (*p) {
		case '&': s << "&amp;"; break;
		case '<': s << "&lt;"; break;
		case '>': s << "&gt;"; break;
		case '"': s << "&quot;"; break;
		case '\'': s << "&#39;"; break;
		default: s << *p; break;
		}
	}
}

} // namespace gorvane
