#include "foundation/network/console_text.h"

#include "foundation/collection/dynamic_string.h"

#include <cstdio>
#include <cstring>

namespace gorvane {
namespace console_text {

namespace {

const char REPLACEMENT[] = "\xEF\xBF\xBD";

// The length of the well-formed sequence at `p` (1 to 4) and its code point; 0 when malformed.
uint32_t sequence(const unsigned char *p, const unsigned char *end, uint32_t &cp)
{
	const unsigned char b = p[0];
	if (b < 0x80) {
		cp = b;
		return 1;
	}
	uint32_t n;
	uint32_t min;
	if (b >= 0xC2 && b <= 0xDF) {
		n = 2, cp = b & 0x1F, min = 0x80;
	} else if (b >= 0xE0 && b <= 0xEF) {
		n = 3, cp = b & 0x0F, min = 0x800;
	} else if (b >= 0xF0 && b <= 0xF4) {
		n = 4, cp = b & 0x07, min = 0x10000;
	} else {
		return 0;
	}
	if (end - p < long(n))
		return 0;
	for (uint32_t i = 1; i < n; ++i) {
		if ((p[i] & 0xC0) != 0x80)
			return 0;
		cp = cp << 6 | (p[i] & 0x3F);
	}
	if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
		return 0;
	return n;
}

bool is_control(uint32_t cp)
{
	if (cp == '\t' || cp == '\n' || cp == '\r')
		return false;
	return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

void append(Vector<char> &out, const void *bytes, uint32_t n)
{
	const uint32_t old = out.size();
	out.resize(old + n);
	std::memcpy(out.begin() + old, bytes, n);
}

// Walks the text; each well-formed, allowed sequence is copied, anything else goes to `bad`.
template <class Bad> void walk(const char *text, uint32_t length, Vector<char> &out, Bad bad)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
	const unsigned char *end = p + length;
	while (p < end) {
		uint32_t cp = 0;
		const uint32_t n = sequence(p, end, cp);
		if (n == 0) {
			append(out, REPLACEMENT, 3);
			++p;
		} else if (is_control(cp)) {
			bad(cp);
			p += n;
		} else {
			append(out, p, n);
			p += n;
		}
	}
}

// The bytes the repaired text takes.
uint32_t repaired_length(const char *text, uint32_t length)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
	const unsigned char *end = p + length;
	uint32_t n = 0;
	while (p < end) {
		uint32_t cp = 0;
		const uint32_t k = sequence(p, end, cp);
		n += k == 0 || is_control(cp) ? 3 : k;
		p += k == 0 ? 1 : k;
	}
	return n;
}

// The repaired text, terminated, in a buffer of its exact size: what a repair takes is the text it
// makes, once.
void repair_exactly(const char *text, uint32_t length, Vector<char> &out)
{
	out.reserve(out.size() + repaired_length(text, length) + 1);
	repair(text, length, out);
	out.push_back('\0');
}

void repair_string(DynamicConfigValue &value, Allocator &scratch)
{
	const char *s = value.to_string();
	const uint32_t n = uint32_t(std::strlen(s));
	if (is_safe(s, n))
		return;
	Vector<char> fixed(scratch);
	repair_exactly(s, n, fixed);
	value.set_string(fixed.begin(), fixed.size() - 1);
}

} // namespace

bool is_safe(const char *text, uint32_t length)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
	const unsigned char *end = p + length;
	while (p < end) {
		uint32_t cp = 0;
		const uint32_t n = sequence(p, end, cp);
		if (n == 0 || is_control(cp))
			return false;
		p += n;
	}
	return true;
}

void repair(const char *text, uint32_t length, Vector<char> &out)
{
	walk(text, length, out, [&](uint32_t) { append(out, REPLACEMENT, 3); });
}

void escape_json(const char *json, uint32_t length, Vector<char> &out)
{
	walk(json, length, out, [&](uint32_t cp) {
		char escape[8];
		std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(cp));
		append(out, escape, 6);
	});
}

void escape_for_log(const char *text, uint32_t length, Vector<char> &out)
{
	static const char HEX[] = "0123456789abcdef";
	const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
	const unsigned char *end = p + length;
	while (p < end) {
		uint32_t cp = 0;
		uint32_t n = sequence(p, end, cp);
		// A carriage return would let the text overwrite the line it is printed on.
		const bool keep = n != 0 && cp != '\r' && !is_control(cp);
		if (keep && cp == '\\') {
			append(out, "\\\\", 2);
		} else if (keep) {
			append(out, p, n);
		} else {
			n = n == 0 ? 1 : n;
			for (uint32_t i = 0; i < n; ++i) {
				const char escape[4] = {'\\', 'x', HEX[p[i] >> 4], HEX[p[i] & 15]};
				append(out, escape, 4);
			}
		}
		p += n;
	}
}

LogText::LogText(const char *text, Allocator &allocator) : _escaped(allocator)
{
	escape_for_log(text, uint32_t(std::strlen(text)), _escaped);
	_escaped.push_back('\0');
}

void repair_message(DynamicConfigValue &message)
{
	Allocator *allocator = message.allocator();
	switch (message.kind()) {
	case DynamicConfigValue::STRING: repair_string(message, *allocator); return;
	case DynamicConfigValue::ARRAY:
		for (uint32_t i = 0; i < message.size(); ++i)
			repair_message(message[i]);
		return;
	case DynamicConfigValue::OBJECT: break;
	default: return;
	}
	bool keys_safe = true;
	for (DynamicConfigValue::Iterator it = message.begin(); it != message.end(); ++it) {
		const DynamicString &key = it->first;
		keys_safe = keys_safe && is_safe(key.c_str(), key.length());
		repair_message(it->second);
	}
	if (keys_safe)
		return;
	// The members move to an object of repaired keys; nothing below them is copied.
	DynamicConfigValue fixed(*allocator);
	fixed.set_empty_object();
	Vector<char> key(*allocator);
	for (DynamicConfigValue::Iterator it = message.begin(); it != message.end(); ++it) {
		key.resize(0);
		repair_exactly(it->first.c_str(), it->first.length(), key);
		// Two keys may repair to one: the later replaces the earlier, whatever its kind.
		DynamicConfigValue &member = fixed.find_or_make(key.begin(), key.size() - 1);
		member.set_nil(*allocator);
		member.swap(it->second);
	}
	message.swap(fixed);
}

} // namespace console_text
} // namespace gorvane
