#pragma once

// What crosses the console connection as text is well-formed UTF-8 without terminal controls, both
// ways, so that one peer's bytes never reach another peer or the terminal raw.
//
// A "safe" text is strict UTF-8 (no overlong forms, surrogates or code points above 0x10FFFF) whose
// only control characters are tab, line feed and carriage return. Repair replaces every byte of a
// malformed sequence, and every other control character (C0, DEL, C1), with U+FFFD.

#include "foundation/collection/vector.h"
#include "foundation/config/dynamic_config_value.h"

#include <cstdint>

namespace gorvane {
namespace console_text {

bool is_safe(const char *text, uint32_t length);
// Appends the repaired text (no terminator).
void repair(const char *text, uint32_t length, Vector<char> &out);
// Repairs every string and key of a parsed message in place. A repaired key that meets an existing
// one replaces it.
void repair_message(DynamicConfigValue &message);
// Appends JSON text with malformed UTF-8 replaced by U+FFFD and control characters (other than the
// JSON writer's own) written as \u00XX escapes; the JSON text reads back to the repaired strings.
void escape_json(const char *json, uint32_t length, Vector<char> &out);
// Appends the text fit for a terminal and a log file (no terminator): line feed, tab and printable
// UTF-8 stay; every other control character's bytes and every byte of a malformed sequence become
// \xHH, and a backslash is doubled, so the escapes cannot be forged.
void escape_for_log(const char *text, uint32_t length, Vector<char> &out);

// A peer's text as a log line shows it: escape_for_log's text, terminated.
struct LogText
{
	LogText(const char *text, Allocator &allocator);
	const char *c_str() const { return _escaped.begin(); }

	Vector<char> _escaped;
};

} // namespace console_text
} // namespace gorvane
