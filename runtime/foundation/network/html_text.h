#pragma once

// Text that goes into an HTML page.

namespace gorvane {

class StringStream;

// Appends the text with & < > " ' written as character references, so that text from a request
// (a path) shows as text and never as markup.
void append_html_escaped(StringStream &s, const char *text);

} // namespace gorvane
