#pragma once

// The shared message formatter. It needs no allocator for texts below 2048 characters: results live
// in 16 rotating static buffers of 2048 bytes, shared by all threads. A result stays valid until 16
// more format() calls have been made by any thread; copy it before formatting many more.

namespace gorvane {
namespace error {

// printf-style formatting into the next rotating buffer.
// A text of 2048 characters or more comes back as its first 1008 characters, "\n\n[...]\n\n" and its
// last 1024 characters; a text over 524287 characters (or one with an encoding error) comes back cut
// to its first 2047 characters.
const char *format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace error
} // namespace gorvane
