#pragma once

// Free functions on zero-terminated byte texts and on DynamicString.
//  - Texts are bytes. Case functions are the C library's per-byte ones in the C locale: only ASCII
//    letters change case.
//  - Index results are signed 32-bit; -1 means nothing was found.
//  - Functions that return a DynamicString build it in the Allocator they are given.
//  - Every C-string argument must be non-null, except the text of split().
//
// Sections: measuring · searches and tests · changes in place · new texts · splitting and joining ·
// bounded copies into fixed buffers · formatting · hex dump.

#include <cstdarg>
#include <cstdint>

namespace gorvane {

class Allocator;
class DynamicString;
template <class T> class Vector;

// Length of a C string as an unsigned 32-bit value.
uint32_t strlen32(const char *s);

namespace string {

// --- Searches and tests ---------------------------------------------------------------------------

// s starts with prefix byte for byte; an empty prefix gives true.
bool begins_with(const char *s, const char *prefix);
// As begins_with, comparing tolower of each byte.
bool begins_with_nocase(const char *s, const char *prefix);
// False when suffix is longer than s, else whether s ends with it.
bool ends_with(const char *s, const char *suffix);
bool ends_with_nocase(const char *s, const char *suffix);
// ends_with for zero-terminated 16-bit texts.
bool ends_with_wide(const char16_t *s, const char16_t *suffix);
// Byte-wise equality after tolower; true only when both end together.
bool equals_nocase(const char *a, const char *b);
// First index (0..length inclusive: the terminator is found at the length) whose byte is c.
int32_t find(const char *s, char c);
// Last index below the length whose byte is c.
int32_t rfind(const char *s, char c);
// First index from `start` at which sub occurs; an empty sub is found at start.
int32_t find_substring(const char *s, const char *sub, uint32_t start = 0);
// Last index at which sub occurs.
int32_t rfind_substring(const char *s, const char *sub);
// find_substring of the one-byte text c is not -1.
bool contains(const char *s, char c);
// Every byte of s occurs in set (true for an empty s).
bool consists_of(const char *s, const char *set);
// No byte of s is an upper-case letter.
bool has_no_upper_case(const char *s);
// 16-bit units before the terminator.
uint32_t wide_length(const char16_t *s);

// --- Changes in place ------------------------------------------------------------------------------

void to_lower(char *s);
void to_upper(char *s);
// Replaces the count bytes at pos with `with`; pos + count must not exceed the length.
void replace(DynamicString &s, uint32_t pos, uint32_t count, const char *with);
// Replaces every occurrence of a non-empty pattern, never searching text just inserted; returns the
// number of replacements.
uint32_t replace_all(DynamicString &s, const char *pattern, const char *with);

// --- New texts -------------------------------------------------------------------------------------

// A copy of s in a block (alignment 4) from a; the caller frees it through a.
char *duplicate(const char *s, Allocator &a);
// At most count bytes from start; both are clamped to the text.
DynamicString substring(const char *s, uint32_t start, uint32_t count, Allocator &a);
// Without leading and trailing spaces, tabs, carriage returns and line feeds.
DynamicString trim(const char *s, Allocator &a);
// Without any occurrence of c.
DynamicString remove_char(const char *s, char c, Allocator &a);
// Lower case with '_' before each upper-case letter that is neither first nor followed by another
// upper-case letter: HashMap -> hash_map, IDString -> id_string, ABC -> ab_c.
DynamicString to_snake_case(const char *s, Allocator &a);

// --- Splitting and joining -------------------------------------------------------------------------

// Appends the pieces of text between non-empty separators to out (copies in out's allocator); empty
// pieces only when keep_empty, but a separator at the very end never yields an empty last piece.
// A null or empty text adds nothing.
void split(const char *text, const char *separator, Vector<DynamicString> &out, bool keep_empty);
// head = the bytes before the first separator, tail = the bytes after it; without a separator head
// is the whole text and tail is cleared.
void split_first(const char *text, const char *separator, DynamicString &head, DynamicString &tail);
// Appends the strings to out (not cleared first) with the separator between two appended strings;
// empty strings are skipped unless include_empty.
void join(const DynamicString *strings, uint32_t count, const char *separator, DynamicString &out,
	bool include_empty);

// --- Bounded copies into fixed buffers ---------------------------------------------------------------

// Copies at most size bytes (zero-padded like strncpy), then cuts the text to fit in size - 1 bytes
// without leaving part of a UTF-8 sequence. Size 0 does nothing.
void utf8_truncate_copy(char *dest, const char *src, uint32_t size);
// Appends as much of src as fits in a buffer of dest_size bytes, cut at a whole character. Asserts
// "Target string is too long." when dest already fills the buffer.
void append_to_buffer(char *dest, const char *src, uint32_t dest_size);
// Copies units up to and including the terminator, at most size; cut to size - 1 units otherwise.
void truncate_copy_wide(char16_t *dest, const char16_t *src, uint32_t size);
// The 16-bit form of append_to_buffer.
void append_to_buffer_wide(char16_t *dest, const char16_t *src, uint32_t dest_size);

// --- Formatting --------------------------------------------------------------------------------------

// The formatted text in a block of exactly its length + 1 (alignment 4) from a; free it through a.
char *vformat(Allocator &a, const char *format, va_list args);
char *format(Allocator &a, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Formats into buffer (size bytes); always terminated when size > 0, a longer text is cut to
// size - 1 bytes. Returns buffer.
char *vformat_to_buffer(char *buffer, uint32_t size, const char *format, va_list args);
char *format_to_buffer(char *buffer, uint32_t size, const char *format, ...)
	__attribute__((format(printf, 3, 4)));

// --- Hex dump ----------------------------------------------------------------------------------------

// Rows of `columns` (at most 48) bytes as "%02x " with "   " for missing columns, with "   " and the
// printable characters ('.' for the others) when ascii is set; each row ends in "\n".
DynamicString hex_dump(Allocator &a, const void *data, uint32_t size, uint32_t columns, bool ascii);

} // namespace string
} // namespace gorvane
