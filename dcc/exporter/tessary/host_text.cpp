#include "host_text.h"

#include "foundation/utility/encoding.h"

namespace gorvane {

void host_text_to_utf8(const TessaryChar *text, DynamicString &out)
{
	if (!text) {
		out = "";
		return;
	}
#if TESSARY_TEXT_8BIT
	out = text;
#else
	encoding::wstr_to_utf8(text, out._data);
#endif
}

} // namespace gorvane
