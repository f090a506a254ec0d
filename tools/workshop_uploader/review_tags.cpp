#include "review_tags.h"

#include <regex>
#include <strings.h>

namespace workshop_uploader {
namespace {

bool holds(const std::string &tag_text, const char *pattern)
{
	std::regex expression(pattern, std::regex::ECMAScript | std::regex::icase);
	return std::regex_search(tag_text, expression);
}

} // namespace

ReviewStatus review_status_of(const std::string &tag_text)
{
	ReviewStatus status;
	status._approved = holds(tag_text, "(,|^)approved(,|$)");
	status._denied = holds(tag_text, "(,|^)denied(,|$)");
	status._applied = holds(tag_text, "(,|^)applied(,|$)");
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
	if (status._applied)
		tags.emplace_back("Applied");
	else if (status._denied)
		tags.emplace_back("Denied");
	if (status._approved)
		tags.emplace_back("Approved");
	return tags;
}

} // namespace workshop_uploader
