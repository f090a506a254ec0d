#pragma once
// An animation of the stand-in: frames of key colours on one device's grid, and its text
// form. The text form is
//   chroma-standin 1
//   device <type> <device> <rows> <columns>
//   frame <duration> <rows * columns colours in hex>     (one line per frame)
//   end
// and is read back up to its "end" line, so bytes handed over without a length still stop.
#include <string>
#include <vector>

namespace chroma {

struct Frame
{
	float _duration = 0.0f;
	std::vector<int> _colors; // row-major, rows * columns
};

struct Animation
{
	std::string _name;
	int _device_type = 0;
	int _device = 0;
	int _rows = 0;
	int _columns = 0;
	std::vector<Frame> _frames;
	bool _custom = false;
	bool _playing = false;
	bool _loop = false;
};

// Grid size of a device: keyboard 6 x 22, mouse 9 x 7, anything else 1 x 1.
void grid_of(int device_type, int device, int &rows, int &columns);

// The animation's text form.
std::string to_text(const Animation &animation);

// Reads the text form from `text` (stopping at its end line or a zero byte); false when malformed.
bool from_text(const char *text, Animation &animation);

} // namespace chroma
