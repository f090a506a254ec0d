/*
 * Turns a script file into lists of words, one list per directive, and reads single words as
 * numbers with a fallback.
 */
#include "device_journal/device_script.h"

#include <cstdlib>
#include <fstream>

namespace device_script {

Line split(const std::string &text)
{
	Line words;
	size_t i = 0;
	while (i < text.size()) {
		while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r'))
			++i;
		if (i == text.size())
			break;
		std::string word;
		if (text[i] == '"') {
			size_t end = text.find('"', i + 1);
			// Without a closing quote the word runs to the end of the text, and i lands past it,
			// which ends both loops.
			if (end == std::string::npos)
				end = text.size();
			word = text.substr(i + 1, end - i - 1);
			i = end + 1;
		} else {
			size_t end = text.find_first_of(" \t\r", i);
			if (end == std::string::npos)
				end = text.size();
			word = text.substr(i, end - i);
			i = end;
		}
		words.push_back(word);
	}
	return words;
}

std::vector<Line> read(const char *variable)
{
	std::vector<Line> lines;
	const char *path = std::getenv(variable);
	if (path == nullptr || *path == '\0')
		return lines;
	std::ifstream file(path);
	std::string text;
	while (std::getline(file, text)) {
		Line words = split(text);
		// Words can be empty when quoted; index 0 then reads the terminator, so such a line is
		// kept.
		if (words.empty() || words[0][0] == '#')
			continue;
		lines.push_back(words);
	}
	return lines;
}

double number(const Line &line, size_t index, double fallback)
{
	if (index >= line.size())
		return fallback;
	const char *text = line[index].c_str();
	char *end = nullptr;
	double value = std::strtod(text, &end);
	// The whole word must parse: "12" gives 12, while "12x" and an empty word give the fallback.
	return (end == text || *end != '\0') ? fallback : value;
}

} // namespace device_script
