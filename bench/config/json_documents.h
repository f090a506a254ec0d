/*
 * Builds three JSON texts in memory by string appending and hands them out by index. The first
 * document() call runs all three makers, whichever index it asks for, and a function-local static
 * keeps the results, so later calls only index. Each maker seeds its own generator, so changing
 * the draws in one leaves the other texts alone. Nothing here escapes what it appends: each piece
 * must already be valid JSON.
 */
#pragma once

// The benchmark documents every revision's reader and writers are measured on, generated (no data
// files): number-heavy (canada), object-heavy (citm) and string-heavy with escapes and UTF-8
// (twitter), all plain JSON. document(i) makes each once.

#include <cstdio>
#include <random>
#include <string>

namespace bench_documents {

inline std::string number_text(double v)
{
	// Seventeen significant digits read back as the same double. The longest form, such as
	// -1.7976931348623157e+308, takes 24 characters and a terminator.
	char buf[32];
	snprintf(buf, sizeof buf, "%.17g", v);
	return buf;
}

// ~2.2 MB: polygons of coordinate pairs.
inline std::string make_canada()
{
	std::mt19937 rng(1);
	std::uniform_real_distribution<double> lon(-141.0, -52.0), lat(41.0, 83.0);
	std::string s = "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{"
					"\"name\":\"Canada\"},"
					"\"geometry\":{\"type\":\"Polygon\",\"coordinates\":[";
	for (int ring = 0; ring < 480; ++ring) {
		s += ring ? ",[" : "[";
		for (int p = 0; p < 120; ++p) {
			s += p ? ",[" : "[";
			s += number_text(lon(rng)) + "," + number_text(lat(rng)) + "]";
		}
		s += "]";
	}
	s += "]}}]}";
	return s;
}

// ~1.7 MB: many small objects with ids, names and short arrays.
inline std::string make_citm()
{
	std::mt19937 rng(2);
	std::string s = "{\"areaNames\":{";
	for (int i = 0; i < 2000; ++i)
		s += (i ? ",\"" : "\"") + std::to_string(205705993 + i) + "\":\"Area " + std::to_string(i) + "\"";
	s += "},\"events\":{";
	for (int i = 0; i < 4000; ++i) {
		// The step of 7 keeps the member names distinct; the same digits appear again as the
		// number "id".
		std::string id = std::to_string(138586341 + i * 7);
		s += (i ? ",\"" : "\"") + id + "\":{\"description\":null,\"id\":" + id +
			",\"logo\":\"/images/UE0AAAAACEKo6QAAAAZDSVRN\","
			"\"name\":\"Event " +
			std::to_string(i) +
			"\",\"subTopicIds\":[337184269,337184283],\"subjectCode\":null,"
			"\"subtitle\":null,\"topicIds\":[" +
			std::to_string(rng() % 1000000) + "," + std::to_string(rng() % 1000000) +
			"],"
			"\"prices\":[{\"amount\":" +
			std::to_string(rng() % 100000) +
			",\"audienceSubCategoryId\":337100890,\"seatCategoryId\":338937295}]}";
	}
	s += "}}";
	return s;
}

// ~1.5 MB: statuses with escaped and non-ASCII texts.
inline std::string make_twitter()
{
	std::mt19937 rng(3);
	// A doubled backslash leaves the escape in the JSON for the parser to decode, while the \x
	// bytes are raw UTF-8.
	const char *words[] = {"hello", "\\u3053\\u3093\\u306b\\u3061\\u306f", "\xe4\xb8\x96\xe7\x95\x8c", "RT",
		"@user", "\\\"quoted\\\"", "line\\nbreak", "tab\\there", "http:\\/\\/t.co\\/x", "caf\xc3\xa9",
		"\xf0\x9f\x98\x80"};
	std::string s = "{\"statuses\":[";
	for (int i = 0; i < 2500; ++i) {
		std::string text;
		for (int w = 0; w < 20; ++w)
			text += std::string(w ? " " : "") + words[rng() % 11];
		// These ids lie above 2^53, where neighbouring doubles are 64 apart, so a double cannot
		// hold most of them exactly.
		s += std::string(i ? "," : "") + "{\"created_at\":\"Sun Aug 31 00:29:15 +0000 2014\",\"id\":" +
			std::to_string(505874924095815681ll + i) + ",\"text\":\"" + text + "\",\"user\":{\"name\":\"" +
			words[rng() % 11] + "\",\"screen_name\":\"user_" + std::to_string(i) + "\",\"description\":\"" +
			text + "\",\"followers_count\":" + std::to_string(rng() % 10000) +
			",\"verified\":false},\"retweet_count\":" + std::to_string(rng() % 100) +
			",\"favorited\":false,\"lang\":\"ja\"}";
	}
	s += "],\"search_metadata\":{\"count\":100}}";
	return s;
}

// `which` must be 0, 1 or 2; it is not checked.
inline const std::string &document(int which)
{
	static const std::string docs[3] = {make_canada(), make_citm(), make_twitter()};
	return docs[which];
}

// Same order as docs in document().
inline const char *const NAMES[3] = {"canada", "citm", "twitter"};

} // namespace bench_documents
