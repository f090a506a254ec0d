// writer -> reader -> writer over random databases: the second text is the first, and the database
// read back equals the one written (floats to the six digits of the text).

#include "memory_globals_scope.h"
#include "scene_builders.h"
#include "scene_database_difference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

using namespace gorvane;
using namespace kvx_scene_2013_test;
using foundation_2013_test::CountingAllocator;

namespace {

class SceneRoundTrip2013 : public foundation_2013_test::WithMemoryGlobals
{};

// Builds a random but valid SceneDatabase from one seed. The draws share one generator, so adding,
// removing or reordering a draw changes the rest of the scene for that seed.
class RandomScene
{
public:
	explicit RandomScene(uint32_t seed) : _random(seed) {}

	void build(SceneDatabase &db)
	{
		// Counts start at 0 here and below, so databases without nodes, geometries, skins or
		// animations come up as well.
		const uint32_t nodes = below(12);
		std::vector<std::string> names;
		for (uint32_t i = 0; i < nodes; ++i) {
			// The index after the last underscore keeps names apart when name() repeats: "n" drawn
			// twice gives "n_0" and "n_1". A repeated name would land on the same node and list it
			// a second time.
			names.push_back(name() + "_" + std::to_string(i));
			// A parent is picked among earlier nodes, so it already exists and no loop can form.
			// names already holds this node at index i, which below(i) leaves out.
			const std::string parent = i == 0 || below(3) == 0 ? "" : names[below(i)];
			add_node(db, names.back().c_str(), parent.c_str(), matrix());
			if (below(3) == 0)
				add_text(find_or_make_node(db, names.back().c_str()).geometries, names.back().c_str());
		}
		for (uint32_t i = below(4); i > 0; --i)
			geometry(find_or_make_geometry(db, (name() + "_g" + std::to_string(i)).c_str()));
		for (uint32_t i = below(3); i > 0; --i)
			skin(find_or_make_skin(db, (name() + "_s" + std::to_string(i)).c_str()));
		db.animations.resize(below(3));
		for (Animation &animation : db.animations) {
			animation.node = name().c_str();
			animation.parameter = "matrix";
			const uint32_t samples = below(4);
			for (uint32_t i = 0; i < samples; ++i)
				animation.times.push_back(number());
			// One stream element for each time, as both use the same count.
			stream(animation.stream, samples);
		}
		db.source_path = (name() + "/" + name() + ".mb").c_str();
	}

private:
	uint32_t below(uint32_t n) { return n ? uint32_t(_random() % n) : 0; }

	// Letters, digits, underscores, and bytes that make a key quoted (a colon, a blank, UTF-8).
	std::string name()
	{
		static const char *const pieces[] = {
			"a", "Z", "_", "7", ":", " ", "\xC3\xA9", "\xE2\x82\xAC", "x", "\\", "\""};
		// The leading letter keeps a name from being empty, which add_node would take as "no
		// parent".
		std::string out = "n";
		for (uint32_t i = below(6); i > 0; --i)
			out += pieces[below(sizeof pieces / sizeof pieces[0])];
		return out;
	}

	// Finite floats of every scale, with the small integers and simple fractions that files hold most.
	float number()
	{
		switch (below(4)) {
		case 0: return float(int32_t(below(2001)) - 1000);
		case 1: return float(int32_t(below(2001)) - 1000) / 64.0f;
		// A fraction from -0.5 up to 0.5 times a power of two from -40 to 39, so magnitudes reach
		// 2^38.
		case 2: return float(std::ldexp(double(_random()) / 4294967296.0 - 0.5, int(below(80)) - 40));
		default: {
			float f;
			// Draws raw bits again until they form a normal float. NaN, infinity and subnormals
			// are dropped; zero still comes from the integer case.
			do {
				const uint32_t bits = uint32_t(_random());
				std::memcpy(&f, &bits, sizeof f);
			} while (!std::isnormal(f));
			return f;
		}
		}
	}

	std::vector<float> matrix()
	{
		std::vector<float> m(16);
		for (float &f : m)
			f = number();
		return m;
	}

	// Expects a new stream, since channels and stride are added to what is there. With no channels
	// the stride stays as it was and no floats are written.
	void stream(Stream &s, uint32_t size)
	{
		const uint32_t channels = below(4);
		std::vector<float> numbers;
		uint32_t floats = 0;
		for (uint32_t c = 0; c < channels; ++c) {
			s.channels.resize(s.channels.size() + 1);
			s.channels.back().name = name().c_str();
			s.channels.back().index = below(3) == 0 ? 0xFFFFFFFFu : below(4);
			s.channels.back().type = ChannelType(below(NAMED_CHANNEL_TYPES));
			s.stride += channel_type_size(s.channels.back().type);
			floats += channel_type_floats(s.channels.back().type);
		}
		s.size = size;
		s.data.resize(size * s.stride);
		for (uint32_t i = 0; i < size * floats; ++i) {
			// The float at 4 * i fills the data because the types drawn hold nothing but floats: a
			// FLOAT3 and a FLOAT2 make 20 bytes and 5 floats an element.
			const float f = number();
			std::memcpy(s.data.begin() + 4 * i, &f, sizeof f);
		}
	}

	void integers(Vector<unsigned> &out, uint32_t n)
	{
		// A quarter of the values lie in the last sixteen below 2^32, which a signed integer in
		// the text shows as negative.
		for (uint32_t i = 0; i < n; ++i)
			out.push_back(below(4) == 0 ? 0xFFFFFFF0u + below(16) : below(100000));
	}

	void geometry(Geometry &g)
	{
		g.streams.resize(below(4));
		for (Stream &s : g.streams)
			stream(s, below(5));
		// Without an index list the file has no "indices" (nor their size).
		if (below(2)) {
			g.indices.size = below(4) == 0 ? 0xFFFFFFFFu : below(30);
			// At least one list, even without streams, because a size without a list would not be
			// written and so would not come back.
			g.indices.streams.resize(1 + g.streams.size());
			for (Vector<unsigned> &list : g.indices.streams)
				integers(list, below(7));
		}
		g.materials.resize(below(3));
		for (Geometry::Material &m : g.materials) {
			m.name = name().c_str();
			integers(m.primitives, below(5));
		}
		integers(g.smoothing, below(2) ? below(4) : 0);
		if (below(2))
			g.skin = name().c_str();
	}

	void skin(Skin &s)
	{
		set_matrix(s.bind_matrix, matrix());
		s.joints.resize(below(4));
		for (Skin::Joint &j : s.joints) {
			j.name = name().c_str();
			set_matrix(j.inv_bind_matrix, matrix());
		}
	}

	std::mt19937 _random;
};

} // namespace

TEST_F(SceneRoundTrip2013, writer_reader_writer_is_the_identity_on_random_databases)
{
	for (uint32_t seed = 1; seed <= 300; ++seed) {
		SCOPED_TRACE("seed " + std::to_string(seed));
		// Declared before both databases, so it outlives them.
		CountingAllocator a;
		SceneDatabase written(a);
		RandomScene(seed).build(written);
		const std::string text = kvx_text(written);
		SceneDatabase read(a);
		read_kvx_text(read, text);
		ASSERT_EQ(kvx_text(read), text);
		// A member the writer leaves out gives two equal texts; comparing the databases shows the
		// loss.
		ASSERT_EQ(scene_database_difference(written, read), "");
	}
}
