/*
 * Reads the review state out of a comma-separated tag text and builds the tag list from the user's
 * tags and that state. Matching ignores case, but compose_tags writes one fixed spelling. It
 * copies the user's tags unfiltered; is_reserved_tag is the separate test for names that would
 * clash.
 */
#include "review_tags.h"

#include <string_view>
#include <strings.h>

namespace workshop_uploader {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool same_without_case(std::string_view a, std::string_view word)
{
	if (a.size() != word.size())
		return false;
	for (size_t i = 0; i < a.size(); ++i) {
		if (ascii_lower(a[i]) != ascii_lower(word[i]))
			return false;
	}
	return true;
}

// Whether `word` is one of the comma-separated tags of `tag_text`, whole and in any case.
bool holds(const std::string &tag_text, std::string_view word)
{
	std::string_view rest = tag_text;
	for (;;) {
		const size_t comma = rest.find(',');
		// Without a comma the piece runs to the end, so the last tag is compared before the loop
		// stops. In "Maps,Applied", "Maps" fails, five characters are dropped and "Applied"
		// matches. Spaces are not trimmed.
		if (same_without_case(rest.substr(0, comma), word))
			return true;
		if (comma == std::string_view::npos)
			return false;
		rest.remove_prefix(comma + 1);
	}
}

} // namespace

ReviewStatus review_status_of(const std::string &tag_text)
{
	ReviewStatus status;
	status._approved = holds(tag_text, "approved");
	status._denied = holds(tag_text, "denied");
	status._applied = holds(tag_text, "applied");
	return status;
}

bool is_reserved_tag(const std::string &tag)
{
	for (const char *reserved : {"approved", "denied", "applied"}) {
		if (::strcasecmp(tag.c_str(), reserved) == 0)
			return true;
	}
	return false;
}

std::vector<std::string> compose_tags(const std::vector<std::string> &user_tags, const ReviewStatus &status)
{
	std::vector<std::string> tags = user_tags;
	// Applied hides Denied when both flags are set, while Approved is added independently.
	if (status._applied)
		tags.emplace_back("Applied");
	else if (status._denied)
		tags.emplace_back("Denied");
	if (status._approved)
		tags.emplace_back("Approved");
	return tags;
}

} // namespace workshop_uploader
