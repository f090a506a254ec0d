#pragma once

// The console server's message forms, apart from the network:
//   out, text frame:   the message as indented JSON;
//   out, binary frame: that JSON, one zero byte, the binary data;
//   in, text frame:    SJSON;
//   in, binary frame:  SJSON up to the first zero byte, the binary part after it.
// Client input is never trusted: a message that does not parse, or a binary frame without a zero
// byte, is refused with the warning "Error parsing console message: %s" under "ConsoleServer".

#include "foundation/collection/buffer.h"
#include "foundation/collection/id_string.h"

#include <cstdint>

namespace gorvane {

class DynamicConfigValue;
class StringStream;

namespace console_message {

// Reads an incoming text frame into out; false (and the warning) when it does not parse.
bool read_text(const char *text, uint32_t size, DynamicConfigValue &out);

// Reads an incoming binary frame: the SJSON before the first zero byte into out, and the bytes
// after it as *binary (a range inside data, possibly empty). False (and the warning) when there is
// no zero byte or the SJSON does not parse.
bool read_binary(const char *data, uint32_t size, DynamicConfigValue &out, Buffer *binary);

// Appends the outgoing frame to out: the indented JSON, and when length > 0 a zero byte and the
// data. out.size() is then the frame's size.
void write_frame(const DynamicConfigValue &message, const void *data, uint32_t length, StringStream &out);

// The receiver key: the IdString64 of the "type" text of an object, else the empty id (0).
IdString64 type_key(const DynamicConfigValue &message);

// True for an object whose "command" is the text "reboot"; anything else is no reboot.
bool is_reboot(const DynamicConfigValue &message);

} // namespace console_message
} // namespace gorvane
