// Review-status tags: "Approved", "Denied" and "Applied" belong to the program; the user's tags
// come first, the status tags after them. The Workshop's comma-separated tag text is searched for
// the status words without regard to case, since the program itself writes them capitalised.
#pragma once

#include <string>
#include <vector>

namespace workshop_uploader {

struct ReviewStatus
{
	bool _approved = false;
	bool _denied = false;
	bool _applied = false;
};

// The status words found in a comma-separated tag text.
ReviewStatus review_status_of(const std::string &tag_text);

// True for "approved", "denied" and "applied" in any case.
bool is_reserved_tag(const std::string &tag);

// The user's tags followed by "Applied", or else "Denied", then "Approved".
std::vector<std::string> compose_tags(const std::vector<std::string> &user_tags, const ReviewStatus &status);

} // namespace workshop_uploader
