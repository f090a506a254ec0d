#pragma once

// Operations on zero-terminated UTF-8 texts, 16-bit texts and DynamicStrings. Results that are
// strings are new DynamicStrings on the caller's allocator. Character classes are the "C" locale's.

#include "foundation/collection/dynamic_string.h"

#include <cstdint>

namespace gorvane {
namespace string {

// -1 when absent or when part is longer; the empty part is found at 0.
int32_t index_of(const char *text, const char *part);
// -1 when absent; the empty part is found at the text's length.
int32_t last_index_of(const char *text, const char *part);
void to_upper(char *text);
bool contains_char(const char *text, char c);
bool consists_of(const char *text, const char *set);
bool begins_with(const char *text, const char *prefix);
bool ends_with(const char *text, const char *suffix);
uint32_t length_wide(const char16_t *text);
bool ends_with_wide(const char16_t *text, const char16_t *suffix);

// The longest prefix of src made of whole UTF-8 sequences that fits in n - 1 bytes, terminated;
// the rest of the n bytes zero. Never writes before dest, even for malformed input.
void utf8_truncate_copy(char *dest, const char *src, uint32_t n);
// Units up to and with the zero; after n units without one, unit n - 1 becomes 0; n = 0 does nothing.
void copy_wide(char16_t *dest, const char16_t *src, uint32_t n);
// Appends within a buffer of dest_size bytes ("Target string is too long." when it is already full).
void append_to_buffer(char *dest, const char *src, uint32_t dest_size);
void append_to_buffer_wide(char16_t *dest, const char16_t *src, uint32_t dest_size);

// At the first separator: the text before it and the text after it; without one, the whole text
// and "".
void split(const char *text, const char *separator, DynamicString &before, DynamicString &after);
void join(const char *const *strings, uint32_t count, const char *separator, DynamicString &out);
// Replaces bytes [position, position + count) by the text.
void replace(DynamicString &s, uint32_t position, uint32_t count, const char *text);
DynamicString camel_to_snake(const char *text, Allocator &allocator);
DynamicString remove_char(const char *text, char c, Allocator &allocator);
// start cut to the text's length, count to what remains.
DynamicString substring(const char *text, uint32_t start, uint32_t count, Allocator &allocator);
// Without leading and trailing space, tab, CR and LF.
DynamicString trim(const char *text, Allocator &allocator);
// Lines of `columns` (1 to 48) bytes: "%02x " per byte (three spaces past the end), then, with
// show_text, three spaces and the bytes ('.' for those not printable), then "\n".
DynamicString hex_dump(
	const void *data, uint32_t size, uint32_t columns, bool show_text, Allocator &allocator);

} // namespace string

// Platform names: 0 "win32", 1 "ps3", 2 "x360", 3 "android", 4 "macosx", 5 "ios", 6 "ps4".
uint32_t platform_count();
// Null for any index past the table.
const char *platform_name(uint32_t i);
bool is_platform_name(const char *text);

// A text of n spaces, n up to 200 (a tail of one static text).
const char *spaces(uint32_t n);

} // namespace gorvane
