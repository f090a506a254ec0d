#pragma once

// The hand-built databases whose texts are checked in under golden/, one per file.

#include "kvx_scene/scene_database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kvx_scene_2013_test {

struct GoldenScene
{
	const char *file; // below golden/
	void (*build)(gorvane::SceneDatabase &db);
};

const std::vector<GoldenScene> &golden_scenes();

// The text of a golden file.
std::string golden_text(const char *file);

// A parameterised golden test's name: its file without the extension.
std::string golden_scene_name(const testing::TestParamInfo<GoldenScene> &info);

} // namespace kvx_scene_2013_test
