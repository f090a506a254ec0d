#pragma once

// Path helpers. Both '/' and '\' separate on input; '/' is written.

#include "foundation/collection/dynamic_string.h"
#include "foundation/collection/vector.h"

namespace gorvane {
namespace path {

// root, then "/" when root and path are both non-empty and root is not exactly "/", then path.
// A root that already ends in a separator (other than the lone "/") gets a second one.
DynamicString join(const char *root, const char *path, Allocator &allocator);
// The text after the last separator; the whole text when there is none.
DynamicString filename(const char *path, Allocator &allocator);
// Clears `list` and fills it with the components of path, first first: "/" leads for a path that
// starts with a separator, a network host (//server) is one component, a doubled or trailing
// separator gives an empty component.
void components(const char *path, Vector<DynamicString> &list);

} // namespace path
} // namespace gorvane
