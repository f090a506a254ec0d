/*
 * Writes an animation as lines of text and reads it back. The text carries the device, the grid
 * and the frames, but neither the name nor the play flags, so whoever reads an animation must name
 * it. from_text() fills its target as it goes, so after a false return the target may be partly
 * overwritten and should be thrown away.
 */
#include "chroma_animation.h"

#include "chroma/chroma_editor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace chroma {

namespace {

constexpr int MAX_CELLS = 64 * 64;
constexpr int MAX_FRAMES = 10000;

// Next line of `text` from `at`; false at a zero byte with nothing read.
bool next_line(const char *&at, std::string &line)
{
	line.clear();
	if (*at == '\0')
		return false;
	while (*at != '\0' && *at != '\n')
		line.push_back(*at++);
	if (*at == '\n')
		++at;
	// An empty line still counts as read, so false means the end of the text and nothing else.
	return true;
}

} // namespace

void grid_of(int device_type, int device, int &rows, int &columns)
{
	rows = 1;
	columns = 1;
	if (device_type != DEVICE_TYPE_2D)
		return;
	if (device == DEVICE_KEYBOARD) {
		rows = 6;
		columns = 22;
	} else if (device == DEVICE_MOUSE) {
		rows = 9;
		columns = 7;
	}
}

std::string to_text(const Animation &animation)
{
	std::ostringstream out;
	out << "chroma-standin 1\n";
	out << "device " << animation._device_type << ' ' << animation._device << ' ' << animation._rows << ' '
		<< animation._columns << '\n';
	for (const Frame &frame : animation._frames) {
		char duration[32];
		// Nine significant digits are enough for a float to come back with the same value.
		std::snprintf(duration, sizeof duration, "%.9g", frame._duration);
		out << "frame " << duration;
		for (int color : frame._colors) {
			char hex[16];
			// The leading space separates the colours, which lets the reader split them with >>.
			std::snprintf(hex, sizeof hex, " %06x", static_cast<unsigned>(color));
			out << hex;
		}
		out << '\n';
	}
	out << "end\n";
	return out.str();
}

bool from_text(const char *text, Animation &animation)
{
	if (text == nullptr)
		return false;
	const char *at = text;
	std::string line;
	if (!next_line(at, line) || line != "chroma-standin 1")
		return false;
	if (!next_line(at, line))
		return false;
	std::istringstream device(line);
	std::string word;
	device >> word >> animation._device_type >> animation._device >> animation._rows >> animation._columns;
	if (!device || word != "device" || animation._rows <= 0 || animation._columns <= 0 ||
		animation._rows * animation._columns > MAX_CELLS)
		return false;
	animation._frames.clear();
	while (next_line(at, line)) {
		if (line == "end")
			return true;
		std::istringstream in(line);
		Frame frame;
		in >> word >> frame._duration;
		if (!in || word != "frame" || animation._frames.size() >= MAX_FRAMES)
			return false;
		std::string hex;
		while (in >> hex)
			frame._colors.push_back(static_cast<int>(std::strtoul(hex.c_str(), nullptr, 16)));
		// Code that indexes _colors by row and column relies on each frame holding the full grid.
		if (frame._colors.size() != static_cast<size_t>(animation._rows * animation._columns))
			return false;
		animation._frames.push_back(frame);
	}
	// The text ran out before its "end" line, so a truncated animation is refused even when its
	// frames were well formed.
	return false;
}

} // namespace chroma
