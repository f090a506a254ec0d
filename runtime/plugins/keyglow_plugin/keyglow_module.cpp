/*
 * Gives scripts control of keyboard and mouse lighting through the Chroma entry points.
 * Registration publishes the constants and functions, then creates two one-frame animations whose
 * ids live in the plug-in's shared state. The colour functions edit those two by id, after saving
 * and reopening them, so a stored id may change with each call. The playing and mixing functions
 * work by animation name instead, and load_chroma_file opens a chroma resource under such a name.
 * Each script function tests the ready flag before it touches the engine tables or the library.
 */
#include "keyglow_module.h"

#include "keyglow_state.h"
#include "script_module.h"

namespace keyglow {

namespace {

constexpr const char *MODULE = "RazerChroma";
constexpr const char *KEYBOARD_FILE = "keyboard.chroma";
constexpr const char *MOUSE_FILE = "mouse.chroma";
constexpr const char *RESOURCE_TYPE = "chroma";
constexpr int DEVICE_TYPE_2D = 1;
// These device numbers go to PluginCreateAnimation and are separate from the script constants
// below, where KEYBOARD is 1.
constexpr int DEVICE_KEYBOARD = 0;
constexpr int DEVICE_MOUSE = 2;

struct Constant
{
	const char *_name;
	int _value;
};

// Key codes are row * 256 + column of the key on the keyboard grid.
constexpr int key(int row, int column) { return row * 256 + column; }

// Numbers published to scripts under these names. For example, F1 is 0 * 256 + 3 = 3, A is 3 * 256
// + 2 = 770 and ENTER is 3 * 256 + 14 = 782. set_key_color hands such a code to the library
// unchanged.
constexpr Constant CONSTANTS[] = {
	{"GAMEPAD", 0},
	{"KEYBOARD", 1},
	{"MOUSE", 2},
	{"F1", key(0, 3)},
	{"F2", key(0, 4)},
	{"F3", key(0, 5)},
	{"F4", key(0, 6)},
	{"F5", key(0, 7)},
	{"F6", key(0, 8)},
	{"F7", key(0, 9)},
	{"F8", key(0, 10)},
	{"F9", key(0, 11)},
	{"F10", key(0, 12)},
	{"F11", key(0, 13)},
	{"F12", key(0, 14)},
	{"KEY1", key(1, 2)},
	{"KEY2", key(1, 3)},
	{"KEY3", key(1, 4)},
	{"KEY4", key(1, 5)},
	{"KEY5", key(1, 6)},
	{"KEY6", key(1, 7)},
	{"KEY7", key(1, 8)},
	{"KEY8", key(1, 9)},
	{"KEY9", key(1, 10)},
	{"KEY0", key(1, 11)},
	{"TAB", key(2, 1)},
	{"Q", key(2, 2)},
	{"W", key(2, 3)},
	{"E", key(2, 4)},
	{"R", key(2, 5)},
	{"T", key(2, 6)},
	{"Y", key(2, 7)},
	{"U", key(2, 8)},
	{"I", key(2, 9)},
	{"O", key(2, 10)},
	{"P", key(2, 11)},
	{"CAPSLOCK", key(3, 1)},
	{"A", key(3, 2)},
	{"S", key(3, 3)},
	{"D", key(3, 4)},
	{"F", key(3, 5)},
	{"G", key(3, 6)},
	{"H", key(3, 7)},
	{"J", key(3, 8)},
	{"K", key(3, 9)},
	{"L", key(3, 10)},
	{"ENTER", key(3, 14)},
	{"LSHIFT", key(4, 1)},
	{"Z", key(4, 3)},
	{"X", key(4, 4)},
	{"C", key(4, 5)},
	{"V", key(4, 6)},
	{"B", key(4, 7)},
	{"N", key(4, 8)},
	{"M", key(4, 9)},
	{"RSHIFT", key(4, 14)},
	{"LCTRL", key(5, 1)},
	{"LALT", key(5, 3)},
	{"SPACE", key(5, 7)},
	{"RALT", key(5, 11)},
	{"RCTRL", key(5, 14)},
};
static_assert(sizeof CONSTANTS / sizeof CONSTANTS[0] == 61, "3 devices and 58 keys");

int integer_argument(lua_State *L, int index) { return static_cast<int>(tables._lua->tointeger(L, index)); }

// The result may be null, so callers test it before passing it to the library.
const char *text_argument(lua_State *L, int index) { return tables._lua->tolstring(L, index, nullptr); }

// The library keeps edits in memory; saving and reopening makes it take them up for playback.
void refresh(int32_t &animation, const char *file)
{
	// The save has to come before the close, or the edits held under the old id would be lost. The
	// id found by file name is written back through the reference, so the shared variable does not
	// keep the closed one.
	chroma_entries.PluginSaveAnimation(animation, file);
	chroma_entries.PluginCloseAnimation(animation);
	animation = chroma_entries.PluginGetAnimation(file);
}

// Expects the id that refresh has just stored; both callers refresh first.
void show_custom_colours(int32_t animation)
{
	chroma_entries.PluginSetChromaCustomFlag(animation, true);
	chroma_entries.PluginSetChromaCustomColorAllFrames(animation);
	chroma_entries.PluginPlayAnimationLoop(animation, true);
}

// Paints a whole device in one colour, taken from script arguments 1 to 3. The animation and the
// file must belong together, because refresh saves to that file and looks the new id up by it.
void set_device_color(lua_State *L, int32_t &animation, const char *file)
{
	int red = integer_argument(L, 1);
	int green = integer_argument(L, 2);
	int blue = integer_argument(L, 3);
	refresh(animation, file);
	chroma_entries.PluginTrimFrame(animation, 0);
	// One frame of duration 1.0f, filled with the packed colour.
	chroma_entries.PluginMakeBlankFrames(animation, 1, 1.0f, chroma_entries.PluginGetRGB(red, green, blue));
	show_custom_colours(animation);
}

// Changes one key in frame 0 and leaves the other keys as they were, unlike set_keyboard_color,
// which fills the frame anew. The colour goes in as three separate parts here, not packed by
// PluginGetRGB.
int set_key_color(lua_State *L)
{
	if (!ready)
		return 0;
	int key_code = integer_argument(L, 1);
	int red = integer_argument(L, 2);
	int green = integer_argument(L, 3);
	int blue = integer_argument(L, 4);
	refresh(keyboard_animation, KEYBOARD_FILE);
	chroma_entries.PluginSetKeyColorRGB(keyboard_animation, 0, key_code, red, green, blue);
	show_custom_colours(keyboard_animation);
	return 0;
}

int set_keyboard_color(lua_State *L)
{
	if (!ready)
		return 0;
	set_device_color(L, keyboard_animation, KEYBOARD_FILE);
	return 0;
}

int set_mouse_color(lua_State *L)
{
	if (!ready)
		return 0;
	set_device_color(L, mouse_animation, MOUSE_FILE);
	return 0;
}

// Returns the id of the opened animation, or -1 when the name is null or no such resource exists.
// Before setup has finished it returns no value at all, so a script can tell the two cases apart.
// The compiler copies sources byte for byte, so the library gets the file's original contents.
int load_chroma_file(lua_State *L)
{
	if (!ready)
		return 0;
	const char *name = text_argument(L, 1);
	int id = -1;
	if (name != nullptr && tables._resource->has(RESOURCE_TYPE, name) != 0) {
		const void *data = tables._resource->get(RESOURCE_TYPE, name);
		id = chroma_entries.PluginOpenAnimationFromMemory(static_cast<const unsigned char *>(data), name);
	}
	tables._lua->pushinteger(L, id);
	return 1;
}

int play_animation(lua_State *L)
{
	if (!ready)
		return 0;
	const char *name = text_argument(L, 1);
	bool loop = tables._lua->toboolean(L, 2) != 0;
	if (name != nullptr)
		chroma_entries.PluginPlayAnimationName(name, loop);
	return 0;
}

int stop_animation(lua_State *L)
{
	if (!ready)
		return 0;
	const char *name = text_argument(L, 1);
	if (name != nullptr)
		chroma_entries.PluginStopAnimationName(name);
	return 0;
}

int blend_animation_rgb(lua_State *L)
{
	if (!ready)
		return 0;
	const char *name = text_argument(L, 1);
	int red = integer_argument(L, 2);
	int green = integer_argument(L, 3);
	int blue = integer_argument(L, 4);
	if (name != nullptr)
		chroma_entries.PluginMultiplyIntensityAllFramesRGBName(name, red, green, blue);
	return 0;
}

// The second argument names the animation that is changed: the non-zero key colours of the first
// are added to it, frame by frame.
int combine_animations(lua_State *L)
{
	if (!ready)
		return 0;
	const char *source = text_argument(L, 1);
	const char *target = text_argument(L, 2);
	if (source != nullptr && target != nullptr)
		chroma_entries.PluginAddNonZeroAllKeysAllFramesName(source, target);
	return 0;
}

int close_all_chroma_files(lua_State *)
{
	if (!ready)
		return 0;
	chroma_entries.PluginCloseAll();
	return 0;
}

// The names scripts call. The handlers are local to this file, so one left out of this table
// cannot be reached.
constexpr plugins::ModuleFunction FUNCTIONS[] = {
	{"set_key_color", set_key_color},
	{"set_keyboard_color", set_keyboard_color},
	{"set_mouse_color", set_mouse_color},
	{"load_chroma_file", load_chroma_file},
	{"play_animation", play_animation},
	{"stop_animation", stop_animation},
	{"blend_animation_rgb", blend_animation_rgb},
	{"combine_animations", combine_animations},
	{"close_all_chroma_files", close_all_chroma_files},
};

// Starts the device on a single red frame, played in a loop, and returns the id that the colour
// functions will later edit.
int32_t create_default_animation(const char *file, int device)
{
	int32_t animation = chroma_entries.PluginCreateAnimation(file, DEVICE_TYPE_2D, device);
	chroma_entries.PluginMakeBlankFrames(animation, 1, 1.0f, chroma_entries.PluginGetRGB(255, 0, 0));
	chroma_entries.PluginPlayAnimationLoop(animation, true);
	return animation;
}

} // namespace

// Needs the Lua table fetched and the Chroma entry points resolved. The caller sets the ready flag
// only after this returns, so the script functions do nothing until both animations exist.
void register_module()
{
	for (const Constant &constant : CONSTANTS)
		tables._lua->set_module_number(MODULE, constant._name, constant._value);
	plugins::add_module_functions(*tables._lua, MODULE, FUNCTIONS);
	keyboard_animation = create_default_animation(KEYBOARD_FILE, DEVICE_KEYBOARD);
	mouse_animation = create_default_animation(MOUSE_FILE, DEVICE_MOUSE);
}

} // namespace keyglow
