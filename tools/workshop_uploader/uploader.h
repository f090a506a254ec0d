// The uploader's main flow: licence question, command line, item configuration, then creation or
// tag query of the Workshop item, the item update and its submission.
#pragma once

namespace workshop_uploader {

// Runs one upload as the command line asks; the process exit code: 0 when the upload finished,
// 1 for every failure.
int run_uploader(int argc, const char *const *argv);

} // namespace workshop_uploader
