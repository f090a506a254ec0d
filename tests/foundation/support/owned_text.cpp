/*
 * Keeps a private copy of a text in the given allocator and logs its content on destruction.
 */
#include "support/owned_text.h"

#include <cstring>

namespace gorvane_test {

std::string OwnedText::destruction_log;

OwnedText::~OwnedText()
{
	destruction_log += c_str();
	destruction_log += ',';
	allocator->deallocate(text);
}

OwnedText &OwnedText::operator=(const OwnedText &o)
{
	if (this != &o)
		assign(o.c_str());
	return *this;
}

uint32_t OwnedText::length() const { return uint32_t(std::strlen(c_str())); }

void OwnedText::assign(const char *s)
{
	uint64_t n = std::strlen(s) + 1;
	char *copy = static_cast<char *>(allocator->allocate(n, 1));
	std::memcpy(copy, s, n);
	// The old block goes last, so s may point into the current text.
	allocator->deallocate(text);
	text = copy;
}

} // namespace gorvane_test
