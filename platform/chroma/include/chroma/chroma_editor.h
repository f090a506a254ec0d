#pragma once
// Stand-in of the Chroma editor library: keyboard and mouse animations kept in memory,
// saved to and opened from files of its own text form, with every call written to the
// journal named by CHROMA_JOURNAL. A plug-in loads the library by file name and resolves
// every "Plugin" entry point below by name.
//
// Animations are known by id and by name (the path they were created, opened or loaded
// with). Colours are 0x00BBGGRR. Key codes are row * 256 + column of the device's grid:
// keyboard 6 x 22, mouse 9 x 7.

#define CHROMA_EDITOR_EXPORT extern "C" __attribute__((visibility("default")))

// File name of the library, beside the plug-in that loads it.
#define CHROMA_EDITOR_LIBRARY_FILE "CChromaEditorLibrary64.so"

namespace chroma {
constexpr int DEVICE_TYPE_1D = 0;
constexpr int DEVICE_TYPE_2D = 1;
constexpr int DEVICE_KEYBOARD = 0;
constexpr int DEVICE_MOUSE = 2;
} // namespace chroma

// Adds every non-black key of the source's frames onto the target's frames (per channel, capped at 255).
CHROMA_EDITOR_EXPORT void PluginAddNonZeroAllKeysAllFramesName(
	const char *source_name, const char *target_name);
// Closes every open animation.
CHROMA_EDITOR_EXPORT void PluginCloseAll();
// Closes one animation; -1 when the id is unknown.
CHROMA_EDITOR_EXPORT int PluginCloseAnimation(int animation_id);
// New empty animation named `path` for the device; its id.
CHROMA_EDITOR_EXPORT int PluginCreateAnimation(const char *path, int device_type, int device);
// Id of the open animation named `path`, else the animation opened from that file; -1 when neither.
CHROMA_EDITOR_EXPORT int PluginGetAnimation(const char *path);
// The colour of three channels 0..255.
CHROMA_EDITOR_EXPORT int PluginGetRGB(int red, int green, int blue);
// True from the first call that uses the device until PluginUninit.
CHROMA_EDITOR_EXPORT bool PluginIsInitialized();
// Replaces the frames by `frame_count` frames of one colour; -1 when the id is unknown.
CHROMA_EDITOR_EXPORT int PluginMakeBlankFrames(int animation_id, int frame_count, float duration, int color);
// Scales every key of every frame by channel / 255.
CHROMA_EDITOR_EXPORT void PluginMultiplyIntensityAllFramesRGBName(
	const char *name, int red, int green, int blue);
// Opens an animation from its file bytes (ended by its "end" line) under `name`; its id or -1.
CHROMA_EDITOR_EXPORT int PluginOpenAnimationFromMemory(const unsigned char *data, const char *name);
// Plays an open animation on its device.
CHROMA_EDITOR_EXPORT void PluginPlayAnimationLoop(int animation_id, bool loop);
// Plays the animation of that name, opening its file when it is not open.
CHROMA_EDITOR_EXPORT void PluginPlayAnimationName(const char *name, bool loop);
// Writes the animation to `path`; -1 when the id is unknown or the file cannot be written.
CHROMA_EDITOR_EXPORT int PluginSaveAnimation(int animation_id, const char *path);
// Marks every frame as using its custom key colours.
CHROMA_EDITOR_EXPORT void PluginSetChromaCustomColorAllFrames(int animation_id);
// Sets the custom-colour flag of the animation.
CHROMA_EDITOR_EXPORT void PluginSetChromaCustomFlag(int animation_id, bool flag);
// Colours one key of one frame; keys outside the grid are ignored.
CHROMA_EDITOR_EXPORT void PluginSetKeyColorRGB(
	int animation_id, int frame_id, int key, int red, int green, int blue);
// Stops the animation of that name.
CHROMA_EDITOR_EXPORT void PluginStopAnimationName(const char *name);
// Removes one frame; nothing when there is no such frame.
CHROMA_EDITOR_EXPORT void PluginTrimFrame(int animation_id, int frame_id);
// Closes everything and leaves the device.
CHROMA_EDITOR_EXPORT void PluginUninit();
