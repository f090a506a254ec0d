/*
 * Keeps a process-wide set of animations and lets callers create, load, edit, play, save and close
 * them by id or by name. Calls that touch the set take the library's lock first, then work through
 * helpers that expect it to be held. Functions that edit or start an animation by name load it
 * from the file of that name when it is not open yet. Playing only sets flags on the animation.
 * Each call writes a journal line, under the lock where one is taken, so those lines follow the
 * order in which the calls had their effect.
 */
#include "chroma/chroma_editor.h"

#include "chroma_animation.h"
#include "device_journal/device_journal.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace chroma {

namespace {

#define JOURNAL(...) device_journal::write_line("CHROMA_JOURNAL", __VA_ARGS__)

// _lock guards the other fields. It is not re-entrant, so a helper called with it held must not
// take it again.
struct Library
{
	std::mutex _lock;
	std::map<int, Animation> _animations;
	int _next_id = 0;
	bool _initialized = false;
};

Library &library()
{
	// Made at the first call; the language makes that safe when several threads arrive at once.
	static Library instance;
	return instance;
}

// Passing null to %s is undefined, so the journal gets a text in its place.
const char *text_or_null(const char *text) { return text != nullptr ? text : "(null)"; }

// The pointer stays good while other animations are added or erased, since std::map does not move
// its elements; it ends when this animation is closed.
Animation *find(Library &lib, int id)
{
	auto it = lib._animations.find(id);
	return it == lib._animations.end() ? nullptr : &it->second;
}

int find_name(Library &lib, const char *name)
{
	if (name == nullptr)
		return -1;
	// The map is ordered by id, so when several animations share a name the one with the lowest id
	// is found.
	for (auto &[id, animation] : lib._animations)
		if (animation._name == name)
			return id;
	return -1;
}

// The one place that hands out ids and turns _initialized on. Ids count up from 0 and are not
// reused after a close, so an old id does not come to mean a newer animation.
int add(Library &lib, Animation animation)
{
	lib._initialized = true;
	int id = lib._next_id++;
	lib._animations.emplace(id, std::move(animation));
	return id;
}

// Returns -1 for a null path, an unreadable file or malformed text, and adds nothing in those
// cases. The path becomes the name, which is how a later call finds the animation without reading
// the file again.
int open_file(Library &lib, const char *path)
{
	if (path == nullptr)
		return -1;
	std::ifstream file(path, std::ios::binary);
	if (!file)
		return -1;
	std::ostringstream text;
	text << file.rdbuf();
	Animation animation;
	if (!from_text(text.str().c_str(), animation))
		return -1;
	animation._name = path;
	return add(lib, std::move(animation));
}

// The open animation of that name, opening its file when needed.
Animation *named(Library &lib, const char *name)
{
	int id = find_name(lib, name);
	if (id < 0)
		id = open_file(lib, name);
	return id < 0 ? nullptr : find(lib, id);
}

int channel(int color, int shift) { return (color >> shift) & 0xff; }

// Red sits in the lowest byte: 255, 128, 0 gives 0x0080ff. Clamping each part first keeps a sum or
// product that is too large from spilling into the next channel.
int rgb(int red, int green, int blue)
{
	auto clamp = [](int v) { return std::clamp(v, 0, 255); };
	return clamp(red) | (clamp(green) << 8) | (clamp(blue) << 16);
}

} // namespace

} // namespace chroma

void PluginAddNonZeroAllKeysAllFramesName(const char *source_name, const char *target_name)
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	JOURNAL("PluginAddNonZeroAllKeysAllFramesName \"%s\" \"%s\"", chroma::text_or_null(source_name),
		chroma::text_or_null(target_name));
	// Opening the target may add to the map, which leaves the source pointer valid. Both names may
	// mean the same animation; its colours are then added to themselves.
	chroma::Animation *source = chroma::named(lib, source_name);
	chroma::Animation *target = named(lib, target_name);
	// An empty source must be turned away here, because the frame index below is taken modulo its
	// size.
	if (source == nullptr || target == nullptr || source->_frames.empty())
		return;
	for (size_t f = 0; f < target->_frames.size(); ++f) {
		// A shorter source repeats: with 3 source frames, target frames 0 to 4 take source frames
		// 0, 1, 2, 0, 1.
		const chroma::Frame &from = source->_frames[f % source->_frames.size()];
		chroma::Frame &to = target->_frames[f];
		// The two animations may have different grids; cells beyond the smaller one are left
		// alone.
		size_t cells = std::min(from._colors.size(), to._colors.size());
		for (size_t i = 0; i < cells; ++i) {
			int add = from._colors[i];
			if (add == 0)
				continue;
			int old = to._colors[i];
			// Channels saturate: 200 plus 100 gives 255.
			to._colors[i] = chroma::rgb(chroma::channel(old, 0) + chroma::channel(add, 0),
				chroma::channel(old, 8) + chroma::channel(add, 8),
				chroma::channel(old, 16) + chroma::channel(add, 16));
		}
	}
}

void PluginCloseAll()
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	JOURNAL("PluginCloseAll");
	// _initialized and _next_id stay as they are, so ids continue from where they were.
	lib._animations.clear();
}

int PluginCloseAnimation(int animation_id)
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	int result = lib._animations.erase(animation_id) == 1 ? 0 : -1;
	JOURNAL("PluginCloseAnimation %d -> %d", animation_id, result);
	return result;
}

// Makes an animation in memory without touching the file at `path`. It has a grid but no frames
// until PluginMakeBlankFrames() gives it some. An animation already open under that name is not
// replaced.
int PluginCreateAnimation(const char *path, int device_type, int device)
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	int id = -1;
	if (path != nullptr) {
		chroma::Animation animation;
		animation._name = path;
		animation._device_type = device_type;
		animation._device = device;
		chroma::grid_of(device_type, device, animation._rows, animation._columns);
		id = chroma::add(lib, std::move(animation));
	}
	JOURNAL("PluginCreateAnimation \"%s\" %d %d -> %d", chroma::text_or_null(path), device_type, device, id);
	return id;
}

int PluginGetAnimation(const char *path)
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	int id = chroma::find_name(lib, path);
	// Opens the file only when the name is not known yet, so repeated calls return the same id
	// while the animation stays open.
	if (id < 0)
		id = chroma::open_file(lib, path);
	JOURNAL("PluginGetAnimation \"%s\" -> %d", chroma::text_or_null(path), id);
	return id;
}

// Takes no lock because it uses nothing from the library.
int PluginGetRGB(int red, int green, int blue)
{
	int color = chroma::rgb(red, green, blue);
	JOURNAL("PluginGetRGB %d %d %d -> %06x", red, green, blue, static_cast<unsigned>(color));
	return color;
}

bool PluginIsInitialized()
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	JOURNAL("PluginIsInitialized -> %s", lib._initialized ? "true" : "false");
	return lib._initialized;
}

// Replaces all frames the animation had; a count of 0 leaves it with none. An unknown id or a
// negative count returns -1 and changes nothing.
int PluginMakeBlankFrames(int animation_id, int frame_count, float duration, int color)
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	chroma::Animation *animation = chroma::find(lib, animation_id);
	int result = -1;
	if (animation != nullptr && frame_count >= 0) {
		chroma::Frame frame;
		frame._duration = duration;
		frame._colors.assign(static_cast<size_t>(animation->_rows * animation->_columns), color);
		animation->_frames.assign(static_cast<size_t>(frame_count), frame);
		result = 0;
	}
	JOURNAL("PluginMakeBlankFrames %d %d %g %06x -> %d", animation_id, frame_count, duration,
		static_cast<unsigned>(color), result);
	return result;
}

void PluginMultiplyIntensityAllFramesRGBName(const char *name, int red, int green, int blue)
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	JOURNAL("PluginMultiplyIntensityAllFramesRGBName \"%s\" %d %d %d", chroma::text_or_null(name), red, green,
		blue);
	chroma::Animation *animation = chroma::named(lib, name);
	if (animation == nullptr)
		return;
	// A factor of 255 keeps a channel and 0 clears it. The product comes before the division, so
	// 200 with factor 128 is 25600 / 255 = 100; dividing first would lose the fraction.
	for (chroma::Frame &frame : animation->_frames)
		for (int &color : frame._colors)
			color = chroma::rgb(chroma::channel(color, 0) * red / 255,
				chroma::channel(color, 8) * green / 255, chroma::channel(color, 16) * blue / 255);
}

// Replaces an open animation of the same name, but only once the new text was read in full, so
// malformed data leaves the old one in place. The replacement gets a new id and the old id is no
// longer found.
int PluginOpenAnimationFromMemory(const unsigned char *data, const char *name)
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	int id = -1;
	chroma::Animation animation;
	if (name != nullptr && chroma::from_text(reinterpret_cast<const char *>(data), animation)) {
		animation._name = name;
		int open = chroma::find_name(lib, name);
		if (open >= 0)
			lib._animations.erase(open);
		id = chroma::add(lib, std::move(animation));
	}
	JOURNAL("PluginOpenAnimationFromMemory \"%s\" -> %d", chroma::text_or_null(name), id);
	return id;
}

void PluginPlayAnimationLoop(int animation_id, bool loop)
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	JOURNAL("PluginPlayAnimationLoop %d %s", animation_id, loop ? "true" : "false");
	if (chroma::Animation *animation = chroma::find(lib, animation_id)) {
		animation->_playing = true;
		animation->_loop = loop;
	}
}

// Unlike PluginPlayAnimationLoop(), which needs an open animation's id, this loads the file when
// needed. Playing again just updates the loop flag.
void PluginPlayAnimationName(const char *name, bool loop)
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	JOURNAL("PluginPlayAnimationName \"%s\" %s", chroma::text_or_null(name), loop ? "true" : "false");
	if (chroma::Animation *animation = chroma::named(lib, name)) {
		animation->_playing = true;
		animation->_loop = loop;
	}
}

// Saving does not rename: the animation is still found under its former name, not under `path`.
int PluginSaveAnimation(int animation_id, const char *path)
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	chroma::Animation *animation = chroma::find(lib, animation_id);
	int result = -1;
	if (animation != nullptr && path != nullptr) {
		std::ofstream file(path, std::ios::binary | std::ios::trunc);
		file << chroma::to_text(*animation);
		result = file.good() ? 0 : -1;
	}
	JOURNAL("PluginSaveAnimation %d \"%s\" -> %d", animation_id, chroma::text_or_null(path), result);
	return result;
}

void PluginSetChromaCustomColorAllFrames(int animation_id)
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	JOURNAL("PluginSetChromaCustomColorAllFrames %d", animation_id);
}

void PluginSetChromaCustomFlag(int animation_id, bool flag)
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	JOURNAL("PluginSetChromaCustomFlag %d %s", animation_id, flag ? "true" : "false");
	if (chroma::Animation *animation = chroma::find(lib, animation_id))
		animation->_custom = flag;
}

void PluginSetKeyColorRGB(int animation_id, int frame_id, int key, int red, int green, int blue)
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	// The key packs row and column: 517 is row 2, column 5, which on a 22-column grid is cell 2 *
	// 22 + 5 = 49.
	int row = key / 256;
	int column = key % 256;
	JOURNAL("PluginSetKeyColorRGB %d %d %d %d %d %d (row %d, column %d)", animation_id, frame_id, key, red,
		green, blue, row, column);
	chroma::Animation *animation = chroma::find(lib, animation_id);
	if (animation == nullptr || frame_id < 0 || static_cast<size_t>(frame_id) >= animation->_frames.size())
		return;
	// A negative key needs its own test, since -1 splits into row 0 and column -1 and would pass
	// the two upper bounds.
	if (key < 0 || row >= animation->_rows || column >= animation->_columns)
		return;
	animation->_frames[static_cast<size_t>(frame_id)]
		._colors[static_cast<size_t>(row * animation->_columns + column)] = chroma::rgb(red, green, blue);
}

void PluginStopAnimationName(const char *name)
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	JOURNAL("PluginStopAnimationName \"%s\"", chroma::text_or_null(name));
	// Looks among the open animations only: stopping one that is not open must not load its file.
	// The id was just found, so the [] below cannot insert an empty animation.
	int id = chroma::find_name(lib, name);
	if (id >= 0)
		lib._animations[id]._playing = false;
}

#ifndef CHROMA_STANDIN_WITHOUT_TRIM_FRAME
void PluginTrimFrame(int animation_id, int frame_id)
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	JOURNAL("PluginTrimFrame %d %d", animation_id, frame_id);
	chroma::Animation *animation = chroma::find(lib, animation_id);
	if (animation == nullptr || frame_id < 0 || static_cast<size_t>(frame_id) >= animation->_frames.size())
		return;
	// Later frames move down by one, so a caller that trims several should go from the highest
	// index to the lowest.
	animation->_frames.erase(animation->_frames.begin() + frame_id);
}
#endif

// Does what PluginCloseAll() does and also clears _initialized, which the next animation added
// sets again.
void PluginUninit()
{
	chroma::Library &lib = chroma::library();
	std::lock_guard<std::mutex> hold(lib._lock);
	JOURNAL("PluginUninit");
	lib._animations.clear();
	lib._initialized = false;
}

#undef JOURNAL
